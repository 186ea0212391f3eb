#include "tools/plover/ploverreport.h"

#include "common/store/store.h"

#include <algorithm>
#include <cmath>

namespace plover {

namespace {

bool newer(const QDate &d1, const QTime &t1, const QDate &d2, const QTime &t2)
{
    return d1 != d2 ? d1 > d2 : t1 > t2;
}

QString truncatedText(double v)
{
    const QString text = QString::number(std::trunc(v), 'f', 0);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace

QStringList columnCaptions()
{
    return {QStringLiteral("№"),
            QStringLiteral("Код счетчика"),
            QStringLiteral("Адресная часть"),
            QStringLiteral("Квартира (дом)"),
            QStringLiteral("Номер счетчика"),
            QStringLiteral("Марка счетчика"),
            QStringLiteral("Номер книги"),
            QStringLiteral("Номер абонента"),
            QStringLiteral("Показание Т1"),
            QStringLiteral("Показание Т2"),
            QStringLiteral("Показание Т3"),
            QStringLiteral("Дата показаний")};
}

QString addressText(const QString &street, const QString &house, const QString &flat)
{
    QString text = street.trimmed();
    for (const QString &part : {house.trimmed(), flat.trimmed()}) {
        if (!part.isEmpty())
            text += QLatin1Char(' ') + part;
    }
    return text;
}

void ReportBuilder::add(const ReadingRecord &reading)
{
    const auto key = qMakePair(reading.accountId, reading.unitId);
    auto it = m_index.find(key);
    if (it == m_index.end()) {
        it = m_index.insert(key, m_entries.size());
        Entry entry;
        entry.first = reading;
        m_entries.push_back(entry);
    }
    Entry &entry = m_entries[*it];
    const ReadingRecord &first = entry.first;
    if (reading.tariff < first.tariff
        || (reading.tariff == first.tariff && newer(reading.dateM, reading.timeM, first.dateM, first.timeM)))
        entry.first = reading;
    if (reading.tariff >= 0 && reading.tariff <= 2) {
        const int t = reading.tariff;
        if (!entry.has[t] || newer(reading.dateM, reading.timeM, entry.date[t], entry.time[t])) {
            entry.has[t] = true;
            entry.value[t] = reading.w;
            entry.date[t] = reading.dateM;
            entry.time[t] = reading.timeM;
        }
    }
}

QVector<QStringList> ReportBuilder::rows(const QLocale &locale) const
{
    std::vector<const Entry *> order;
    order.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const Entry *a, const Entry *b) {
        const ReadingRecord &x = a->first;
        const ReadingRecord &y = b->first;
        if (const int c = QString::compare(x.street, y.street); c != 0)
            return c < 0;
        if (const int c = QString::compare(x.house, y.house); c != 0)
            return c < 0;
        if (x.unitId != y.unitId)
            return x.unitId < y.unitId;
        return x.accountId < y.accountId;
    });

    QVector<QStringList> rows;
    rows.reserve(int(order.size()));
    for (const Entry *e : order) {
        const ReadingRecord &r = e->first;
        QStringList cells;
        cells.reserve(ColumnCount);
        cells << QString::number(rows.size() + 1) << QStringLiteral("1")
              << addressText(r.street, r.house, r.flat) << r.house << QString::number(r.number)
              << (r.reportName.trimmed().isEmpty() ? r.typeName : r.reportName) << r.prim1 << r.prim2;
        for (int t = 0; t < 3; ++t)
            cells << (e->has[t] ? truncatedText(e->value[t]) : QString());
        cells << locale.toString(r.dateM, QLocale::ShortFormat);
        rows.push_back(cells);
    }
    return rows;
}

QVector<QStringList> reportRows(const QVector<ReadingRecord> &readings, const QLocale &locale)
{
    ReportBuilder builder;
    for (const ReadingRecord &r : readings)
        builder.add(r);
    return builder.rows(locale);
}

namespace {

// Only the newest reading of each point, meter and tariff leaves the store;
// the builder makes the final choice and the order.
const QString ReportSql = QStringLiteral(
    "SELECT account.street,account.house,account.flat,account.prim_1,account.prim_2,"
    "unit.number_,type_unit.name,unit.report_name,"
    "m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
    "FROM (SELECT account_id,unit_id,date_m,time_m,tariff,w_,"
    "ROW_NUMBER() OVER (PARTITION BY account_id,unit_id,tariff "
    "ORDER BY date_m DESC,time_m DESC) AS rn "
    "FROM metering WHERE date_m <= :date_1) m,"
    "account,unit,type_unit "
    "WHERE m.rn = 1 AND account.account_id = m.account_id AND m.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id");

} // namespace

std::optional<QVector<QStringList>> queryReport(polvane::Store &store, const QDate &to, QString *error,
                                                const QLocale &locale)
{
    ReportBuilder builder;
    const bool ok = store.forEach(ReportSql, {{QStringLiteral("date_1"), to}},
                                  [&builder](const polvane::StoreRow &row) {
                                      ReadingRecord r;
                                      r.street = row.value(0).toString();
                                      r.house = row.value(1).toString();
                                      r.flat = row.value(2).toString();
                                      r.prim1 = row.value(3).toString();
                                      r.prim2 = row.value(4).toString();
                                      r.number = row.value(5).toLongLong();
                                      r.typeName = row.value(6).toString();
                                      r.reportName = row.value(7).toString();
                                      r.accountId = row.value(8).toInt();
                                      r.unitId = row.value(9).toInt();
                                      r.dateM = row.value(10).toDate();
                                      r.timeM = row.value(11).toTime();
                                      r.tariff = row.value(12).toInt();
                                      r.w = row.value(13).toDouble();
                                      builder.add(r);
                                      return true;
                                  });
    if (!ok) {
        if (error)
            *error = QStringLiteral("Не удалось прочитать данные из базы: %1").arg(store.lastError());
        return std::nullopt;
    }
    return builder.rows(locale);
}

} // namespace plover
