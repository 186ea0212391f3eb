/*
 * Builds the plover report rows from the store. queryReport() loads the account and meter tables
 * into hashes, then reads the newest readings up to a date, joins each one with its point and
 * meter, and passes it to ReportBuilder::add(). add() keeps one entry per (account, unit) pair:
 * for tariff indexes 0 to 2 it keeps the newest value and its moment, plus one reading whose
 * address fields and date fill the row. rows() sorts the entries and formats twelve cells for
 * each. reportRows() runs the same builder over a list already in memory.
 */
#include "tools/plover/ploverreport.h"

#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "tools/common/newestreadings.h"
#include "tools/common/storevalues.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace plover {

namespace {

// Drops the fraction toward zero and prints no decimals: 12.9 gives "12" and -3.7 gives "-3". A
// value between -1 and 0 truncates to negative zero, so a "-0" text is turned into "0".
QString truncatedText(double v)
{
    const QString text = QString::number(std::trunc(v), 'f', 0);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

} // namespace

// The captions follow the cell order that rows() writes, and their count matches ColumnCount.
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
    // The key is the pair, so one meter linked to two points makes two separate entries.
    const auto key = qMakePair(reading.accountId, reading.unitId);
    auto it = m_index.find(key);
    // On the first sighting of a pair, an entry is appended and its position is stored in m_index.
    // Entries keep first-seen order until rows() sorts them.
    if (it == m_index.end()) {
        it = m_index.insert(key, m_entries.size());
        Entry entry;
        entry.first = reading;
        m_entries.push_back(entry);
    }
    Entry &entry = m_entries[*it];
    const ReadingRecord &first = entry.first;
    // first holds the reading with the lowest tariff, and the newest one among readings of that
    // tariff. For example, a tariff 1 reading followed by a tariff 0 reading leaves the tariff 0
    // one, so its date becomes the row's date.
    if (reading.tariff < first.tariff
        || (reading.tariff == first.tariff && polvane::tools::IsNewer(reading.dateM, reading.timeM, first.dateM, first.timeM)))
        entry.first = reading;
    // Only tariff indexes 0 to 2 fill value cells. Any other tariff can still become first but
    // adds no value.
    if (reading.tariff >= 0 && reading.tariff <= 2) {
        const int t = reading.tariff;
        // A stored tariff value is replaced only when IsNewer reports the new date and time as
        // later than the kept ones.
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
    // Sorting pointers leaves m_entries in insertion order, which lets the method stay const.
    std::vector<const Entry *> order;
    order.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        order.push_back(&e);
    std::sort(order.begin(), order.end(), [](const Entry *a, const Entry *b) {
        const ReadingRecord &x = a->first;
        const ReadingRecord &y = b->first;
        // Rows are ordered by street, house, unit id and then account id, all taken from first.
        // QString::compare compares case-sensitively by character value, not in locale order.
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
        // The cells are: a running number from 1, a constant "1" as the counter code, the composed
        // address, the house, the meter number, the report name (or the type name when the report
        // name is blank after trimming), prim1 and prim2.
        cells << QString::number(rows.size() + 1) << QStringLiteral("1")
              << polvane::AddressText(r.street, r.house, r.flat) << r.house << QString::number(r.number)
              << (r.reportName.trimmed().isEmpty() ? r.typeName : r.reportName) << r.prim1 << r.prim2;
        for (int t = 0; t < 3; ++t)
            cells << (e->has[t] ? truncatedText(e->value[t]) : QString());
        // Each distinct date is formatted in the locale's short format only once; later rows reuse
        // the cached text.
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

// queryReport reads columns 0 to 5 by position into the account id and the PointInfo fields, so
// this column order must stay.
const QString AccountsSql = QStringLiteral("SELECT account_id,street,house,flat,prim_1,prim_2 FROM account");
// The inner join on type means a unit whose type_id has no type_unit row is left out of the meters
// hash, and its readings drop out.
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

QStringList reportStatements(polvane::Store::Engine engine)
{
    // Returns the same three statements queryReport runs, in the same order, with the readings
    // statement chosen for the engine.
    return {AccountsSql, UnitsSql, polvane::tools::NewestReadingsSql(engine, false)};
}

std::optional<QVector<QStringList>> queryReport(polvane::Store &store, const QDate &to, QString *error,
                                                const QLocale &locale)
{
    QHash<int, PointInfo> points;
    QHash<int, MeterInfo> meters;
    polvane::StoreCursor c(store);
    // Writes the cursor's last error into *error when asked and yields nullopt. Every failure exit
    // goes through it.
    const auto failed = [&c, error]() {
        if (error)
            *error = QStringLiteral("Не удалось прочитать данные из базы: %1").arg(c.lastError());
        return std::nullopt;
    };
    if (!c.exec(AccountsSql, {}))
        return failed();
    while (c.next())
        points.insert(c.toInt(0), {c.toString(1), c.toString(2), c.toString(3), c.toString(4), c.toString(5)});
    // Checking c.ok() after each loop catches a fetch error that ended next() early, which would
    // otherwise look like a short table.
    if (!c.ok() || !c.exec(UnitsSql, {}))
        return failed();
    while (c.next())
        meters.insert(c.toInt(0), {c.toLongLong(1), c.toString(2), c.toString(3)});
    if (!c.ok())
        return failed();

    ReportBuilder builder;
    // :date_1 is bound to to. The result columns 0 to 5 are read as account, unit, date, time,
    // tariff and value.
    if (!c.exec(polvane::tools::NewestReadingsSql(store.engine(), false), {{QStringLiteral("date_1"), to}}))
        return failed();
    while (c.next()) {
        // Readings whose point or meter is missing drop out, as in a join.
        const auto point = points.constFind(c.toInt(0));
        const auto meter = meters.constFind(c.toInt(1));
        if (point == points.cend() || meter == meters.cend())
            continue;
        // Copies the point and meter fields into a full record so that add() and rows() need no
        // lookups of their own.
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
        r.dateM = c.toDate(2);
        r.timeM = c.toTime(3);
        r.tariff = c.toInt(4);
        r.w = c.toDouble(5);
        builder.add(r);
    }
    if (!c.ok())
        return failed();
    return builder.rows(locale);
}

} // namespace plover
