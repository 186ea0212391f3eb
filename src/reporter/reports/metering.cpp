/*
 * Builds the rows of the readings report "Показания" and the value and tariff texts its cells use.
 * Ordinary meters are streamed straight from one query, one row per reading, or only the newest
 * per meter and tariff. Accounts matched by kGroupSubscriber are then handled apart:
 * MeteringReport reads their group meter records, gathers the readings of every meter of each such
 * account in time order, and walks the period day by day to sum those meters into one value per
 * group meter and day. Ordinary rows always come first, then group rows, and both share one cell
 * layout.
 */
#include "reporter/reports/metering.h"

#include "common/reports/reportjob.h"
#include "common/reports/reportvalues.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "reporter/export/readingstags.h"

#include <QLocale>

#include <cmath>

namespace reporter {

using polvane::StoreRow;
using polvane::StoreStatement;

namespace {

// Correlated on account.account_id, so any statement that appends it must have account in its
// FROM. The ordinary statement appends it with NOT and the group statements without, so each
// account's readings land on exactly one side.
const QString kGroupSubscriber = QStringLiteral(
    "EXISTS (SELECT 1 FROM account_electro ge, unit gu WHERE ge.account_id = account.account_id "
    "AND gu.unit_id = ge.unit_id AND gu.type_id IN (241,242))");

// The columns of a readings row, read by position on the cursor.
enum Column {
    // These positions must match the field order of kReadingColumns one for one, because the
    // cursor reads by index; adding a field to one and not the other shifts every later read. The
    // extra ROW_NUMBER field comes after w_, so these indices still hold for the "last" statement.
    CAccountId, CStreet, CHouse, CFlat, CAccount, CTenant, CTp, CPrim1, CPrim2,
    CUnitId, CNumber, CName, CReportName, CTypeId, CDate, CTime, CTariff, CW
};

const QString kReadingColumns = QStringLiteral(
    "account.account_id,account.street,account.house,account.flat,account.account,account.tenant,"
    "account.trans_station,account.prim_1,account.prim_2,unit.unit_id,unit.number_,type_unit.name,"
    "unit.report_name,type_unit.type_id,metering.date_m,metering.time_m,metering.tariff,metering.w_");

// Appends the ticked optional cells in the fixed order account, tenant, tp, prim1, prim2, the same
// order MeteringColumnCaptions uses, so captions and cells line up. text receives a Column value
// and returns that cell's text.
QStringList optionalCells(const MeteringOptions &o, const std::function<QString(int)> &text)
{
    QStringList cells;
    if (o.account)
        cells << text(CAccount);
    if (o.tenant)
        cells << text(CTenant);
    if (o.tp)
        cells << text(CTp);
    if (o.prim1)
        cells << text(CPrim1);
    if (o.prim2)
        cells << text(CPrim2);
    return cells;
}

// Maps a Column value to a field name by its offset from CAccount, which relies on
// CAccount..CPrim2 being consecutive and on the array keeping the same order; for example CTp -
// CAccount = 2 gives "trans_station".
QStringList optionalCells(const MeteringOptions &o, const StoreRow &row, RowColumns &col)
{
    static const char *const names[] = {"account", "tenant", "trans_station", "prim_1", "prim_2"};
    return optionalCells(o, [&](int c) { return col.value(row, QLatin1String(names[c - CAccount])).toString(); });
}

// A blank or whitespace-only report name falls back to the type name; e.g. report " " and name "X"
// give "X".
QString typeText(const QString &report, const QString &name)
{
    return report.trimmed().isEmpty() ? name : report;
}

// The address tag of a row whose fields are read by name rather than by position.
QString accountTagOf(const StoreRow &row, RowColumns &col)
{
    return AccountTag(col.value(row, QStringLiteral("street")).toString(), col.value(row, QStringLiteral("house")).toString(),
                      col.value(row, QStringLiteral("flat")).toString());
}

// The meter tag from number, type text (report name or type name) and type id, read by name.
QString counterTagOf(const StoreRow &row, RowColumns &col)
{
    return CounterTag(col.value(row, QStringLiteral("number_")).toString(),
                      typeText(col.value(row, QStringLiteral("report_name")).toString(),
                               col.value(row, QStringLiteral("name")).toString()),
                      col.value(row, QStringLiteral("type_id")).toString());
}

// The ordinary meters: every reading, or the newest per meter and tariff.
bool ordinaryMeters(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                    const MeteringOptions &o, ReportRows *rows, QString *error)
{
    // The ranked form of the statement is used only when lastMetering is 1.
    const StoreStatement st = OrdinaryMeteringStatement(filter, period, o.lastMetering == 1);
    const bool withType = o.nameCounter == 0;
    const FixedFormat format;
    // Texts for tariff numbers 1..8 worked out once. Rows index them with tariff & 7, so stored
    // tariff 0 shows the first text ("1", or day/night per the option) and tariff 8 wraps to the
    // same slot.
    QString tariffs[8];
    for (int t = 0; t < 8; ++t)
        tariffs[t] = GetMeteringTariff(o, t + 1);
    // Starting at -1 makes the first row always build its point and meter texts.
    int textAccount = -1, textUnit = -1;
    QString address, meter, accountTag, counterTag;
    QStringList optional;
    return WalkCursor(control, st, [&](const polvane::StoreCursor &c) {
        const int accountId = c.toInt(CAccountId);
        const int unitId = c.toInt(CUnitId);
        const int tariff = c.toInt(CTariff);
        const int typeId = c.toInt(CTypeId);
        // A null reading leaves the value cell empty; otherwise the options choose the format.
        const QString value = c.isNull(CW) ? QString() : GetMeteringValue(o, typeId, c.toDouble(CW), format);
        // Point and meter texts change only between runs of rows.
        if (accountId != textAccount) {
            textAccount = accountId;
            // Resetting the unit forces the meter texts to be rebuilt for a new account, even when
            // its first unit id equals the last one seen.
            textUnit = -1;
            const QString street = c.toString(CStreet), house = c.toString(CHouse), flat = c.toString(CFlat);
            address = polvane::AddressText(street, house, flat);
            // Here the optional cells are read by position from the cursor, not by name.
            optional = optionalCells(o, [&c](int column) { return c.toString(column); });
            accountTag = AccountTag(street, house, flat);
        }
        if (unitId != textUnit) {
            textUnit = unitId;
            const QString number = c.toString(CNumber), name = c.toString(CName), report = c.toString(CReportName);
            meter = UnitString(number, name, report, withType);
            counterTag = CounterTag(number, typeText(report, name), QString::number(typeId));
        }
        ReportRow r;
        r.cells.reserve(9 + optional.size());
        // Cell layout: address, meter, date-time, tariff, value, optional cells, empty mark cell,
        // account tag, counter tag; the group rows in MeteringReport keep the same layout.
        r.cells << address << meter << DateTimeText(c.toDate(CDate), c.toTime(CTime)) << tariffs[tariff & 7] << value;
        r.cells << optional << QString() << accountTag << counterTag;
        rows->push_back(std::move(r));
    }, error);
}

// Readings of the group subscribers in time order.
StoreStatement groupReadingStatement(const ReportFilter &filter, const ReportPeriod &period)
{
    // Fields 0..5 are read by position in MeteringReport. Ordering by date and time alone gives
    // every meter's measures in time order, which the day walk needs.
    StoreStatement st(QStringLiteral(
        "SELECT metering.account_id,metering.unit_id,metering.date_m,metering.time_m,metering.tariff,metering.w_ "
        "FROM account,metering WHERE account.account_id = metering.account_id "
        "AND metering.date_m >= :date_0 AND metering.date_m <= :date_1 AND ") + kGroupSubscriber);
    st.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to);
    // The filter's tail goes before ORDER BY.
    AddTail(st, filter);
    st.add(QStringLiteral("ORDER BY metering.date_m,metering.time_m"));
    return st;
}

// Every meter of the group subscribers (those that can belong to a group join it).
StoreStatement groupMemberStatement(const ReportFilter &filter)
{
    // Fields 0..2 (account, unit, possibility) are read by position in MeteringReport.
    StoreStatement st(QStringLiteral(
        "SELECT account.account_id,unit.unit_id,unit.possibility FROM account,unit,account_electro "
        "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id AND ")
                      + kGroupSubscriber);
    AddTail(st, filter);
    return st;
}

// The last value of one day for tariff 0 and tariff 1.
struct DayValues
{
    double v[2] = {0, 0};
};

// Loads the newest day before the period of a meter and its last values.
bool loadEarlier(polvane::Store &store, TElectro &e, const QDate &before, QString *error)
{
    // Setting the flag first means at most one query per meter, even when no earlier day exists
    // and earlier stays {0, 0}.
    e.earlierLoaded = true;
    bool ok = true;
    // The subquery finds the newest date strictly before the given day; that day's rows come by
    // time, so a later row of a tariff overwrites an earlier one. E.g. 08:00 t0=100 and 20:00
    // t0=105 leave earlier[0]=105.
    const auto rows = store.select(
        QStringLiteral("SELECT date_m,time_m,tariff,w_ FROM metering WHERE unit_id = :unit_id "
                       "AND date_m = (SELECT MAX(date_m) FROM metering WHERE unit_id = :unit_id AND date_m < :day) "
                       "ORDER BY time_m"),
        {{QStringLiteral("unit_id"), e.unit_id}, {QStringLiteral("day"), before}});
    if (!rows)
        return Failed(store, error);
    for (const StoreRow &r : *rows) {
        e.earlierDay = polvane::dateValue(r.value(0));
        const int t = r.value(2).toInt();
        // Only tariffs 0 and 1 are kept; other tariffs are ignored.
        if (t == 0 || t == 1) {
            const double v = r.value(3).toDouble();
            e.earlier[t] = std::isfinite(v) ? v : 0;
        }
    }
    return ok;
}

} // namespace

// With last, ROW_NUMBER ranks the rows of each account, unit and tariff newest first and the outer
// query keeps rank 1. The filter tail goes inside the subquery, so it narrows the rows before they
// are ranked.
StoreStatement OrdinaryMeteringStatement(const ReportFilter &filter, const ReportPeriod &period, bool last)
{
    const QString from = QStringLiteral(
        " FROM account,unit,type_unit,metering WHERE account.account_id = metering.account_id "
        "AND metering.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id "
        "AND metering.date_m >= :date_0 AND metering.date_m <= :date_1 AND NOT ") + kGroupSubscriber;
    // "последние": the newest row per meter and tariff, chosen by the engine.
    StoreStatement st(last ? QStringLiteral("SELECT * FROM (SELECT ") + kReadingColumns
                                 + QStringLiteral(",ROW_NUMBER() OVER (PARTITION BY metering.account_id,"
                                                  "metering.unit_id,metering.tariff ORDER BY metering.date_m DESC,"
                                                  "metering.time_m DESC) AS newest") + from
                           : QStringLiteral("SELECT ") + kReadingColumns + from);
    st.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to);
    AddTail(st, filter);
    // The outer query orders by unqualified names, since the fields now come from the derived
    // table.
    if (last)
        st.add(QStringLiteral(") newest_rows WHERE newest = 1 ORDER BY street,house,unit_id,tariff"));
    else
        st.add(QStringLiteral("ORDER BY account.street,account.house,unit.unit_id,metering.tariff,metering.date_m,"
                              "metering.time_m"));
    return st;
}

QVector<StoreStatement> MeteringStatements(const ReportFilter &filter, const ReportPeriod &period,
                                           const MeteringOptions &options)
{
    // The order here is the order MeteringReport runs them in.
    return {OrdinaryMeteringStatement(filter, period, options.lastMetering == 1), GroupMeterStatement(filter),
            groupReadingStatement(filter, period), groupMemberStatement(filter)};
}

// A linear search by unit id; an unknown id appends an empty TElectro. The returned reference is
// good only until the next append, since the vector may reallocate. The electros keep the order in
// which their units were first seen.
TElectro &TPult::electro(int unitId)
{
    for (TElectro &e : electros)
        if (e.unit_id == unitId)
            return e;
    electros.push_back(TElectro{});
    electros.last().unit_id = unitId;
    return electros.last();
}

QString PrecisionIndi(int typeId, double value)
{
    return PrecisionIndi(typeId, value, FixedFormat());
}

// Types 32 and 36 keep five integer digits and one decimal, all others six digits and two
// decimals; non-finite values give an empty text. E.g. type 10 with 1234567.891 becomes
// 234567.891, shown with 2 decimals.
QString PrecisionIndi(int typeId, double value, const FixedFormat &format)
{
    if (!std::isfinite(value))
        return QString();
    const bool five = typeId == 32 || typeId == 36;
    const double modulus = five ? 100000.0 : 1000000.0;
    // Only values at or above the modulus wrap; negative values are left as they are.
    if (value >= modulus)
        value = std::fmod(value, modulus);
    return format.text(value, five ? 1 : 2);
}

QString GetMeteringValue(const MeteringOptions &options, int typeId, double value)
{
    return GetMeteringValue(options, typeId, value, FixedFormat());
}

// Indicator precision wins over fraq. With fraq 0 or less the value is clamped to ±9e18 so it fits
// qint64, then truncated toward zero: -3.7 gives "-3".
QString GetMeteringValue(const MeteringOptions &options, int typeId, double value, const FixedFormat &format)
{
    if (!std::isfinite(value))
        return QString();
    if (options.precision == 1)
        return PrecisionIndi(typeId, value, format);
    if (options.fraq <= 0)
        return QString::number(qint64(std::trunc(std::clamp(value, -9e18, 9e18))));
    return format.text(value, options.fraq);
}

QString GetMeteringTariff(const MeteringOptions &options, int n)
{
    // Only tariffs 1 and 2 can get words: option 1 maps 1 to day, option 2 maps 1 to night; e.g.
    // option 2 and n=1 give "ночь", and n=3 gives "3" under any option.
    if (n == 1 || n == 2) {
        if (options.tariff == 1)
            return n == 1 ? QStringLiteral("день") : QStringLiteral("ночь");
        if (options.tariff == 2)
            return n == 1 ? QStringLiteral("ночь") : QStringLiteral("день");
    }
    // Digits, and the empty fourth choice also shows the number.
    return QString::number(n);
}

// The same order as optionalCells, so header captions match the cells.
QStringList MeteringColumnCaptions(const MeteringOptions &o)
{
    QStringList c;
    if (o.account)
        c << QStringLiteral("Л/сч");
    if (o.tenant)
        c << QStringLiteral("Абонент");
    if (o.tp)
        c << QStringLiteral("ТП");
    if (o.prim1)
        c << QStringLiteral("Прим. 1");
    if (o.prim2)
        c << QStringLiteral("Прим. 2");
    return c;
}

bool MeteringReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                    const MeteringOptions &o, ReportRows *rows, QString *error)
{
    polvane::Store &store = control.store();
    // Ordinary rows come first; a stop after them returns true with the rows so far, since
    // stopping is not an error.
    if (!ordinaryMeters(control, filter, period, o, rows, error))
        return false;
    if (control.stopped())
        return true;

    // One record per group meter; each is built from all the subscriber's meters.
    QVector<TPult> pults;
    // Maps an account to the indices of its group meters in pults; indices stay valid as pults
    // grows, references would not.
    QHash<int, QVector<int>> byAccount;
    {
        const StoreStatement st = GroupMeterStatement(filter);
        RowColumns col;
        // One TPult per group meter record, fields read by name; returning true keeps the walk
        // going.
        const bool ok = store.forEach(st.sql(), st.params(), [&](const StoreRow &row) {
            TPult p;
            p.account_id = row.value(QStringLiteral("account_id")).toInt();
            p.address = AccountString(row);
            p.counter = UnitString(row.value(QStringLiteral("number_")), row.value(QStringLiteral("name")).toString(),
                                   row.value(QStringLiteral("report_name")).toString(), o.nameCounter == 0);
            p.optional = optionalCells(o, row, col);
            p.type_id = row.value(QStringLiteral("type_id")).toInt();
            p.xml_address = accountTagOf(row, col);
            p.xml_unit = counterTagOf(row, col);
            // The index is taken before push_back, so it is the new element's position.
            byAccount[p.account_id].push_back(pults.size());
            pults.push_back(std::move(p));
            return true;
        });
        if (!ok)
            return Failed(store, error);
    }
    // With no group meters the three remaining queries are skipped.
    if (pults.isEmpty())
        return true;

    // Readings of the group subscribers in time order.
    if (!WalkCursor(control, groupReadingStatement(filter, period), [&](const polvane::StoreCursor &c) {
            // Readings of accounts with no group meter record are dropped.
            const auto it = byAccount.constFind(c.toInt(0));
            if (it == byAccount.constEnd())
                return;
            TMeasure m;
            m.date_m = c.toDate(2);
            m.time_m = c.toTime(3);
            m.tariff = c.toInt(4);
            // Unlike ordinary rows, a null or non-finite reading counts as 0 here.
            m.value = c.isNull(5) ? 0 : c.toDouble(5);
            if (!std::isfinite(m.value))
                m.value = 0;
            const int unitId = c.toInt(1);
            // Each group meter of the account gets the same measure under that unit. Because rows
            // arrive in time order, last_date ends as the date of the account's newest reading
            // over all its meters.
            for (const int i : *it) {
                pults[i].electro(unitId).measures.push_back(m);
                pults[i].last_date = m.date_m;
            }
        }, error))
        return false;
    if (control.stopped())
        return true;
    // Every meter that can belong to a group joins it, read or not.
    if (!WalkCursor(control, groupMemberStatement(filter), [&](const polvane::StoreCursor &c) {
            // Only units with bit 14 of possibility set join. The electro call adds an empty
            // TElectro for a unit with no readings, so the type-242 sum treats it as unread on
            // each summed day.
            if (!(c.toLongLong(2) & (1 << 14)))
                return;
            const auto it = byAccount.constFind(c.toInt(0));
            if (it != byAccount.constEnd())
                for (const int i : *it)
                    pults[i].electro(c.toInt(1));
        }, error))
        return false;

    const QDate first = period.from.date(), lastDay = period.to.date();
    // In this mode only the day of the account's newest reading is summed; an account with no
    // readings has an invalid last_date and gets no rows.
    const bool onlyLast = o.lastMetering == 1;
    for (TPult &p : pults) {
        if (control.stopped())
            return true;
        // Per meter: position in its measures, the newest earlier day seen and its values.
        struct Walk
        {
            int next = 0;
            QDate day;
            DayValues values;
        };
        // One walk state per electro, by the same index.
        QVector<Walk> walks(p.electros.size());
        // An invalid period start ends the loop at once.
        for (QDate d = first; d.isValid() && d <= lastDay; d = d.addDays(1)) {
            if (onlyLast && d != p.last_date)
                continue;
            double sum[2] = {0, 0};
            QVector<bool> read(p.electros.size(), false);
            for (int e = 0; e < p.electros.size(); ++e) {
                const QVector<TMeasure> &ms = p.electros.at(e).measures;
                Walk &w = walks[e];
                // Moves past every measure dated before d, so each day's values replace the
                // previous day's, and a tariff not read that day stays 0. Since measures are in
                // time order, each one is consumed once across the whole period.
                while (w.next < ms.size() && ms.at(w.next).date_m < d) {
                    const TMeasure &m = ms.at(w.next++);
                    if (m.date_m != w.day) {
                        w.day = m.date_m;
                        w.values = DayValues{};
                    }
                    if (m.tariff == 0 || m.tariff == 1)
                        w.values.v[m.tariff] = m.value;
                }
                double v[2] = {0, 0};
                // Day-d measures are read without advancing next; the following day's loop
                // consumes them, making d its earlier day. The last value of a tariff on d wins.
                for (int i = w.next; i < ms.size() && ms.at(i).date_m == d; ++i) {
                    const TMeasure &m = ms.at(i);
                    if (m.tariff == 0 || m.tariff == 1) {
                        v[m.tariff] = m.value;
                        read[e] = true;
                    }
                }
                // A meter not read on d adds 0 here.
                sum[0] += v[0];
                sum[1] += v[1];
            }
            // Type 242 gives one row with tariff "1" holding both tariffs together; days whose
            // total is not positive are skipped. Meters not read on d are then filled in and the
            // row is marked: e.g. A read on d with t0=50, t1=20 and B last read the day before
            // with t0=30 give 100 and "!".
            if (p.type_id == 242) {
                if (sum[0] + sum[1] <= 0)
                    continue;
                bool mark = false;
                for (int e = 0; e < p.electros.size(); ++e) {
                    if (read.at(e))
                        continue;
                    mark = true;
                    TElectro &el = p.electros[e];
                    const Walk &w = walks.at(e);
                    // The newest day before d inside the period comes first.
                    if (w.day.isValid()) {
                        sum[0] += w.values.v[0];
                        sum[1] += w.values.v[1];
                        continue;
                    }
                    // No earlier day inside the period: the newest before it.
                    if (!el.earlierLoaded && !loadEarlier(store, el, first, error))
                        return false;
                    sum[0] += el.earlier[0];
                    sum[1] += el.earlier[1];
                }
                ReportRow r;
                r.cells << p.address << p.counter << DateText(d) << QStringLiteral("1")
                        << GetMeteringValue(o, 242, sum[0] + sum[1]) << p.optional
                        << (mark ? QStringLiteral("!") : QString()) << p.xml_address << p.xml_unit;
                r.red = mark;
                rows->push_back(std::move(r));
            } else {
                // Other group types give one row per tariff 0 and 1 with a positive sum, shown as
                // tariff t+1; unread meters add nothing and no mark.
                for (int t = 0; t < 2; ++t) {
                    if (sum[t] <= 0)
                        continue;
                    ReportRow r;
                    r.cells << p.address << p.counter << DateText(d) << GetMeteringTariff(o, t + 1)
                            << GetMeteringValue(o, 241, sum[t]) << p.optional << QString() << p.xml_address
                            << p.xml_unit;
                    rows->push_back(std::move(r));
                }
            }
        }
    }
    return true;
}

} // namespace reporter
