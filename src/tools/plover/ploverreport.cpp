#include "tools/plover/ploverreport.h"

#include "common/store/store.h"
#include "common/vocab/address.h"
#include "tools/common/newestreadings.h"
#include "tools/common/storevalues.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace plover {

namespace {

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
        || (reading.tariff == first.tariff && polvane::tools::IsNewer(reading.dateM, reading.timeM, first.dateM, first.timeM)))
        entry.first = reading;
    if (reading.tariff >= 0 && reading.tariff <= 2) {
        const int t = reading.tariff;
        if (!entry.has[t] || polvane::tools::IsNewer(reading.dateM, reading.timeM, entry.date[t], entry.time[t])) {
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

    QHash<QDate, QString> dates; // a few hundred days repeat over many rows
    QVector<QStringList> rows;
    rows.reserve(int(order.size()));
    for (const Entry *e : order) {
        const ReadingRecord &r = e->first;
        QStringList cells;
        cells.reserve(ColumnCount);
        cells << QString::number(rows.size() + 1) << QStringLiteral("1")
              << polvane::AddressText(r.street, r.house, r.flat) << r.house << QString::number(r.number)
              << (r.reportName.trimmed().isEmpty() ? r.typeName : r.reportName) << r.prim1 << r.prim2;
        for (int t = 0; t < 3; ++t)
            cells << (e->has[t] ? truncatedText(e->value[t]) : QString());
        auto date = dates.constFind(r.dateM);
        if (date == dates.cend())
            date = dates.insert(r.dateM, locale.toString(r.dateM, QLocale::ShortFormat));
        cells << *date;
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

const QString AccountsSql = QStringLiteral("SELECT account_id,street,house,flat,prim_1,prim_2 FROM account");
const QString UnitsSql = QStringLiteral(
    "SELECT unit.unit_id,unit.number_,type_unit.name,unit.report_name FROM unit,type_unit "
    "WHERE unit.type_id = type_unit.type_id");

struct PointInfo
{
    QString street, house, flat, prim1, prim2;
};
struct MeterInfo
{
    qint64 number = 0;
    QString typeName, reportName;
};

} // namespace

std::optional<QVector<QStringList>> queryReport(polvane::Store &store, const QDate &to, QString *error,
                                                const QLocale &locale)
{
    QHash<int, PointInfo> points;
    QHash<int, MeterInfo> meters;
    bool ok = store.forEach(AccountsSql, {}, [&points](const polvane::StoreRow &row) {
        points.insert(row.value(0).toInt(), {row.value(1).toString(), row.value(2).toString(),
                                             row.value(3).toString(), row.value(4).toString(),
                                             row.value(5).toString()});
        return true;
    });
    ok = ok && store.forEach(UnitsSql, {}, [&meters](const polvane::StoreRow &row) {
        meters.insert(row.value(0).toInt(),
                      {row.value(1).toLongLong(), row.value(2).toString(), row.value(3).toString()});
        return true;
    });

    ReportBuilder builder;
    // Readings whose point or meter is missing drop out, as in a join.
    const auto take = [&](const polvane::StoreRow &row) {
        const auto point = points.constFind(row.value(0).toInt());
        const auto meter = meters.constFind(row.value(1).toInt());
        if (point == points.cend() || meter == meters.cend())
            return true;
        ReadingRecord r;
        r.accountId = point.key();
        r.unitId = meter.key();
        r.street = point->street;
        r.house = point->house;
        r.flat = point->flat;
        r.prim1 = point->prim1;
        r.prim2 = point->prim2;
        r.number = meter->number;
        r.typeName = meter->typeName;
        r.reportName = meter->reportName;
        r.dateM = polvane::tools::dateValue(row.value(2));
        r.timeM = polvane::tools::timeValue(row.value(3));
        r.tariff = row.value(4).toInt();
        r.w = row.value(5).toDouble();
        builder.add(r);
        return true;
    };
    const polvane::StoreParams date{{QStringLiteral("date_1"), to}};
    ok = ok && store.forEach(polvane::tools::NewestReadingsSql(false), date, take);
    if (!ok) {
        if (error)
            *error = QStringLiteral("Не удалось прочитать данные из базы: %1").arg(store.lastError());
        return std::nullopt;
    }
    return builder.rows(locale);
}

} // namespace plover
