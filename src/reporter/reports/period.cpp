// "Данные", "Годовой отчет", "Прием" and "Задания".
#include "reporter/reports/reports.h"

#include "common/reports/reportjob.h"
#include "common/reports/reportvalues.h"
#include "common/store/storecursor.h"
#include "common/vocab/address.h"
#include "common/vocab/texts.h"

#include <QHash>
#include <QLocale>
#include <QMap>

#include <cmath>

namespace reporter {

using polvane::StoreRow;
using polvane::StoreStatement;

// ------------------------------------------------------------------ "Данные"

StoreStatement DataStatement(const ReportFilter &filter, const ReportPeriod &period)
{
    // Fields 0..11 are read by position in DataReport. The order keeps the rows of one meter and
    // tariff together and in time order, which the decrease check depends on.
    StoreStatement st(QStringLiteral(
        "SELECT account.account_id,account.street,account.house,account.flat,unit.unit_id,unit.number_,"
        "type_unit.name,unit.report_name,metering.date_m,metering.time_m,metering.tariff,metering.w_ "
        "FROM account,unit,type_unit,metering "
        "WHERE account.account_id = metering.account_id AND metering.unit_id = unit.unit_id "
        "AND unit.type_id = type_unit.type_id AND metering.date_m >= :date_0 AND metering.date_m <= :date_1 "));
    st.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to);
    AddTail(st, filter);
    st.add(QStringLiteral("ORDER BY account.street,account.house,unit.unit_id,metering.tariff,metering.date_m,"
                          "metering.time_m"));
    return st;
}

bool DataReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                ReportRows *rows, QString *error)
{
    // The previous row's key, value and validity, for the decrease flag.
    int prevAccount = -1, prevUnit = -1, prevTariff = -1;
    double prevValue = 0;
    bool prevValid = false;
    int textAccount = -1, textUnit = -1;
    QString address, meter, unitText;
    const FixedFormat format;
    // For tariffs 0..7: the shown number t+1 and the raw number t.
    QString tariffs[8], tariffNumbers[8];
    for (int t = 0; t < 8; ++t) {
        tariffs[t] = QString::number(t + 1);
        tariffNumbers[t] = QString::number(t);
    }
    return WalkCursor(control, DataStatement(filter, period), [&](const polvane::StoreCursor &c) {
        const int accountId = c.toInt(0);
        const int unitId = c.toInt(4);
        const int tariff = c.toInt(10);
        // A null value gives 0 but not valid, so the cell is empty and the row takes no part in
        // the decrease comparison.
        const double value = c.isNull(11) ? 0 : c.toDouble(11);
        const bool valid = !c.isNull(11) && std::isfinite(value);
        const QDate date = c.toDate(8);
        const QTime time = c.toTime(9);
        ReportRow r;
        if (accountId != textAccount) {
            textAccount = accountId;
            textUnit = -1;
            // Address and meter texts are rebuilt only when the account or the unit changes; a new
            // account also resets the unit.
            address = polvane::AddressText(c.toString(1), c.toString(2), c.toString(3));
        }
        if (unitId != textUnit) {
            textUnit = unitId;
            meter = UnitString(c.toString(5), c.toString(6), c.toString(7), true);
            unitText = QString::number(unitId);
        }
        r.cells.reserve(7);
        // Cells: address, meter, date-time, shown tariff, value, unit id, raw tariff. The shown
        // tariff uses tariff & 7, so 9 shows "2", while the raw cell prints any number outside
        // 0..7 as it is.
        r.cells << address << meter << DateTimeText(date, time) << tariffs[tariff & 7]
                << (valid ? format.text(value, 2) : QString()) << unitText
                << (tariff >= 0 && tariff < 8 ? tariffNumbers[tariff] : QString::number(tariff));
        // True when the value is lower than the previous valid reading of the same account, unit
        // and tariff: 120 then 118 is flagged. An invalid row breaks the chain, since the next row
        // then sees prevValid false.
        r.decrease = valid && prevValid && accountId == prevAccount && unitId == prevUnit && tariff == prevTariff
                     && value < prevValue;
        // The key as stored, so the deletion finds exactly this reading.
        r.key = {accountId, unitId, date, time, tariff};
        rows->push_back(std::move(r));
        prevAccount = accountId;
        prevUnit = unitId;
        prevTariff = tariff;
        prevValue = value;
        prevValid = valid;
    }, error);
}

// Deletes every key inside one transaction and reports the total rows removed. Any failure returns
// before the commit and leaves deleted at 0.
bool DeleteReadings(polvane::Store &store, const QVector<QVariantList> &keys, int *deleted, QString *error)
{
    *deleted = 0;
    polvane::StoreTransaction transaction(store);
    if (!transaction.isActive())
        return Failed(store, error);
    // One statement prepared once, each key bound as stored.
    polvane::StoreCursor cursor(store);
    if (!cursor.prepare(QStringLiteral("DELETE FROM metering WHERE account_id = :account_id AND unit_id = :unit_id "
                                       "AND date_m = :date_m AND time_m = :time_m AND tariff = :tariff"))) {
        *error = cursor.lastError();
        return false;
    }
    int count = 0;
    for (const QVariantList &key : keys) {
        // A key without exactly five parts is skipped without an error.
        if (key.size() != 5)
            continue;
        // Positions 0..4 follow the placeholders account_id, unit_id, date_m, time_m, tariff, the
        // same order DataReport puts in r.key.
        for (int i = 0; i < 5; ++i)
            cursor.bind(i, key.at(i));
        if (!cursor.exec()) {
            *error = cursor.lastError();
            return false;
        }
        // A key that matches nothing, or repeats an earlier one, adds 0.
        count += cursor.rowsAffected();
    }
    if (!transaction.commit())
        return Failed(store, error);
    *deleted = count;
    return true;
}

// ----------------------------------------------------------- "Годовой отчет"

namespace {

// months holds the consumption per month; filled marks months that got a difference, so a true
// zero differs from no data.
struct YearRow
{
    QString caption, counter, tariff;
    double months[12] = {};
    bool filled[12] = {};
};

} // namespace

// Readings from the billing day of January up to, but not including, January 1 of the next year.
// The order keeps each account, meter number and tariff as one run in time order.
StoreStatement YearStatement(const ReportFilter &filter, const YearInput &input)
{
    StoreStatement st(QStringLiteral(
        "SELECT metering.account_id,metering.unit_id,unit.number_,metering.tariff,metering.w_,metering.date_m,"
        "type_unit.name,unit.report_name FROM account,metering,unit,type_unit "
        "WHERE account.account_id = metering.account_id AND metering.unit_id = unit.unit_id "
        "AND unit.type_id = type_unit.type_id AND metering.date_m >= :date_0 AND metering.date_m < :date_1 "));
    st.bind(QStringLiteral("date_0"), QDate(input.year, 1, input.billingDay))
        .bind(QStringLiteral("date_1"), QDate(input.year + 1, 1, 1));
    AddTail(st, filter);
    st.add(QStringLiteral("ORDER BY metering.account_id,unit.number_,metering.tariff,metering.date_m,metering.time_m"));
    return st;
}

// The first reading of a meter, tariff and account on or after date_0; YearReport binds date_0 to
// January 1 of the next year.
QString YearNextSql()
{
    return QStringLiteral("SELECT w_ FROM metering WHERE unit_id = :unit_id AND tariff = :tariff "
                          "AND date_m >= :date_0 AND account_id = :account_id ORDER BY date_m,time_m LIMIT 1");
}

bool YearReport(polvane::ReportControl &control, const ReportFilter &filter, const YearInput &input,
                ReportRows *rows, QString *error)
{
    polvane::Store &store = control.store();
    const QDate start(input.year, 1, input.billingDay);
    const QDate after(input.year + 1, 1, 1);

    // Group meters of the listed subscribers.
    struct Group
    {
        QString address, counter;
        int typeId = 0;
    };
    // Accounts listed here have their series folded into their group meters' rows instead of rows
    // of their own.
    QHash<int, QVector<Group>> groups;
    {
        const StoreStatement st = GroupMeterStatement(filter);
        if (!WalkRows(control, st, [&](const StoreRow &row) {
                groups[row.value(QStringLiteral("account_id")).toInt()].push_back(
                    {AccountString(row), MeterTextOf(row), row.value(QStringLiteral("type_id")).toInt()});
            }, error))
            return false;
    }

    // One statement for all listed points, bounded to the year.
    struct Reading
    {
        int unitId;
        double value;
        QDate date;
    };
    struct Series
    {
        int accountId = 0, unitId = 0, tariff = 0;
        QString counter;
        QVector<Reading> readings;
    };
    // Per account, one series per run of the same counter text and tariff.
    QHash<int, QVector<Series>> byAccount;
    int textUnit = -1;
    QString counter;
    if (!WalkCursor(control, YearStatement(filter, input), [&](const polvane::StoreCursor &c) {
            const int accountId = c.toInt(0);
            const int unitId = c.toInt(1);
            const int tariff = c.toInt(3);
            // The counter text is rebuilt only when the unit id changes.
            if (unitId != textUnit) {
                textUnit = unitId;
                counter = UnitString(c.toString(2), c.toString(6), c.toString(7), true);
            }
            QVector<Series> &list = byAccount[accountId];
            // The sort by account, number and tariff makes each meter and tariff one run, so a
            // change of counter text or tariff starts a new series.
            if (list.isEmpty() || list.last().counter != counter || list.last().tariff != tariff)
                list.push_back({accountId, unitId, tariff, counter, {}});
            // Null or non-finite values are left out of the series.
            const double v = c.isNull(4) ? 0 : c.toDouble(4);
            if (!c.isNull(4) && std::isfinite(v))
                list.last().readings.push_back({unitId, v, c.toDate(5)});
        }, error))
        return false;
    if (control.stopped())
        return true;
    // The first reading after the year: a seek per meter and tariff on one prepared statement.
    polvane::StoreCursor next(store);
    if (!next.prepare(YearNextSql())) {
        *error = next.lastError();
        return false;
    }
    // Parameter positions are looked up once. date_0 is bound once, since it is the same for every
    // seek.
    const int nextUnit = next.parameterIndex(QStringLiteral("unit_id"));
    const int nextTariff = next.parameterIndex(QStringLiteral("tariff"));
    const int nextDate = next.parameterIndex(QStringLiteral("date_0"));
    const int nextAccount = next.parameterIndex(QStringLiteral("account_id"));
    next.bind(nextDate, QVariant(after));

    QVector<YearRow> out;
    const int total = input.accounts.size();
    for (int a = 0; a < total; ++a) {
        if (control.stopped())
            return true;
        control.progress(a, total);
        const int accountId = input.accounts.at(a);
        const auto groupIt = groups.constFind(accountId);
        for (const Series &s : byAccount.value(accountId)) {
            // Slots 0..11 hold the reading that opens each billing period of the year; slot 12
            // holds the first reading after the year.
            double slot[13];
            bool has[13] = {};
            for (const Reading &r : s.readings) {
                const int month = r.date.month();
                // A reading on or after the billing day opens period month-1, an earlier one
                // belongs to month-2. With billing day 25, Mar 26 gives 2 and Mar 10 gives 1; Jan
                // 10 gives -1 and is dropped. Only the first reading of a slot is kept.
                const int period = r.date.day() >= input.billingDay ? month - 1 : month - 2;
                if (period >= 0 && period < 12 && !has[period]) {
                    slot[period] = r.value;
                    has[period] = true;
                }
            }
            // The first reading after the year: a seek per meter and tariff.
            next.bind(nextUnit, s.unitId);
            next.bind(nextTariff, s.tariff);
            next.bind(nextAccount, accountId);
            // A failure after a stop is treated as the stop and returns true.
            if (!next.exec()) {
                if (control.stopped())
                    return true;
                *error = next.lastError();
                return false;
            }
            if (next.next() && !next.isNull(0) && std::isfinite(next.toDouble(0))) {
                slot[12] = next.toDouble(0);
                has[12] = true;
            }
            // Checked after fetching, so a fetch error is caught as well as an exec error.
            if (!next.ok()) {
                if (control.stopped())
                    return true;
                *error = next.lastError();
                return false;
            }
            const QString tariffText = QString::number(s.tariff + 1);
            QVector<int> targets;
            // Each of the account's group meters collects into one row matched by address and
            // counter text, and by tariff too unless it is type 242, which holds every tariff in
            // one row "1". The last match is taken. Accounts without group meters always get a new
            // row, captioned from input.captions at the same position.
            if (groupIt != groups.constEnd()) {
                for (const Group &g : *groupIt) {
                    int found = -1;
                    for (int i = 0; i < out.size(); ++i)
                        if (out.at(i).caption == g.address && out.at(i).counter == g.counter
                            && (g.typeId == 242 || out.at(i).tariff == tariffText))
                            found = i;
                    if (found < 0) {
                        found = out.size();
                        out.push_back({g.address, g.counter, g.typeId == 242 ? QStringLiteral("1") : tariffText});
                    }
                    targets << found;
                }
            } else {
                targets << out.size();
                out.push_back({input.captions.value(a), s.counter, tariffText});
            }
            // A month's consumption is its slot minus the previous present slot, added to column
            // m-1, so a gap is charged to the later month. Slots 0, 1, 3 holding 100, 130, 190
            // give 30 for month 0 and 60 for month 2, with month 1 empty. Slot 12 closes December.
            for (const int t : targets) {
                YearRow *row = &out[t];
                int prev = has[0] ? 0 : -1;
                for (int m = 1; m <= 12; ++m) {
                    if (!has[m])
                        continue;
                    if (prev >= 0) {
                        row->months[m - 1] += slot[m] - slot[prev];
                        row->filled[m - 1] = true;
                    }
                    prev = m;
                }
            }
        }
    }
    control.progress(total, total);
    // Cells: caption, counter, tariff, twelve months (empty where not filled), and the total of
    // the filled months.
    for (const YearRow &y : std::as_const(out)) {
        ReportRow r;
        r.cells << y.caption << y.counter << y.tariff;
        double sum = 0;
        for (int m = 0; m < 12; ++m) {
            r.cells << (y.filled[m] ? FixedText(y.months[m], 2) : QString());
            sum += y.filled[m] ? y.months[m] : 0;
        }
        r.cells << FixedText(sum, 2);
        rows->push_back(std::move(r));
    }
    return true;
}

// -------------------------------------------------------------------- "Прием"

namespace {

// True when the account has any reading in [date_0, date_1); callers bind date_1 to the day after
// the period end, so the last day counts.
const QString kReadInPeriod = QStringLiteral(
    "EXISTS (SELECT 1 FROM metering WHERE metering.account_id = account.account_id "
    "AND metering.date_m >= :date_0 AND metering.date_m < :date_1)");

// Joins account to map through clasure; the WHERE is left open for the condition that follows.
QString planJoin()
{
    return QStringLiteral(" FROM account JOIN clasure ON account.point_id = clasure.point_id "
                          "JOIN map ON clasure.plan_id = map.plan_id WHERE ");
}

} // namespace

// Three counts grouped by plan name or transformer station: accounts with readings; accounts
// without readings that have any account_electro link; and accounts with readings that have a
// type-242 unit and some unit of type below 240 unread in the period.
QVector<StoreStatement> ReceiveStatements(bool byPlan, const ReportPeriod &period)
{
    const QString name = byPlan ? QStringLiteral("map.name") : QStringLiteral("account.trans_station");
    const QString from = byPlan ? planJoin() : QStringLiteral(" FROM account WHERE ");
    const QString sqlReceived = QStringLiteral("SELECT ") + name + QStringLiteral(",COUNT(account.account_id)") + from
                                + kReadInPeriod + QStringLiteral(" GROUP BY ") + name;
    const QString sqlMissing = QStringLiteral("SELECT ") + name + QStringLiteral(",COUNT(DISTINCT account.account_id)")
                               + from + QStringLiteral("NOT ") + kReadInPeriod
                               + QStringLiteral(" AND EXISTS (SELECT 1 FROM account_electro WHERE "
                                                "account_electro.account_id = account.account_id) GROUP BY ")
                               + name;
    const QString sqlPartial =
        QStringLiteral("SELECT ") + name + QStringLiteral(",COUNT(DISTINCT account.account_id)") + from + kReadInPeriod
        + QStringLiteral(" AND EXISTS (SELECT 1 FROM account_electro pe JOIN unit pu ON pu.unit_id = pe.unit_id "
                         "WHERE pe.account_id = account.account_id AND pu.type_id = 242) "
                         "AND EXISTS (SELECT 1 FROM account_electro oe JOIN unit ou ON ou.unit_id = oe.unit_id "
                         "WHERE oe.account_id = account.account_id AND ou.type_id < 240 AND NOT EXISTS "
                         "(SELECT 1 FROM metering om WHERE om.unit_id = oe.unit_id "
                         "AND om.date_m >= :date_0 AND om.date_m < :date_1)) GROUP BY ")
        + name;
    QVector<StoreStatement> out;
    for (const QString &sql : {sqlReceived, sqlMissing, sqlPartial}) {
        StoreStatement st(sql);
        // All three get the period as whole days, with an exclusive end one day after the last
        // date.
        st.bind(QStringLiteral("date_0"), period.from.date()).bind(QStringLiteral("date_1"), period.to.date().addDays(1));
        out << st;
    }
    return out;
}

bool ReceiveReport(polvane::ReportControl &control, bool byPlan, const ReportPeriod &period, ReportRows *rows,
                   QString *error)
{
    const QVector<StoreStatement> statements = ReceiveStatements(byPlan, period);
    // Each row is [name, received, missing, partial]; index maps a name to its row, in name order.
    QMap<QString, int> index; // name -> row
    QVector<QStringList> cells;
    // Writes one statement's count into the given column, making the row on first sight of a name.
    // Returning false on a stop ends the walk, and the caller then returns true because the report
    // was stopped.
    const auto count = [&](const StoreStatement &st, int column, bool partial) {
        return control.store().forEach(st.sql(), st.params(), [&](const StoreRow &row) {
            const QString key = row.value(0).toString();
            if (partial && key.trimmed().isEmpty()) {
                // An unnamed group leaves the list here.
                const auto it = index.find(key);
                // A cleared row stays in the index and is skipped at output; a blank name with no
                // row adds nothing.
                if (it != index.end())
                    cells[it.value()].clear();
                return true;
            }
            auto it = index.find(key);
            if (it == index.end()) {
                it = index.insert(key, cells.size());
                cells.push_back({key, QString(), QString(), QString()});
            }
            cells[it.value()][column] = row.value(1).toString();
            return !control.stopped();
        });
    };
    // The partial pass must run last so it can clear rows made by the first two; after a failure
    // the later passes are skipped.
    if (!count(statements.at(0), 1, false) || !count(statements.at(1), 2, false) || !count(statements.at(2), 3, true))
        return control.stopped() ? true : Failed(control.store(), error);
    // By name, text order (the map's order is that already).
    for (auto it = index.cbegin(); it != index.cend(); ++it) {
        if (cells.at(it.value()).isEmpty())
            continue;
        ReportRow r;
        r.cells = cells.at(it.value());
        rows->push_back(std::move(r));
    }
    return true;
}

bool ReceiveDetails(polvane::Store &store, bool byPlan, const QString &name, const ReportPeriod &period,
                    ReportRows *good, ReportRows *bad, QString *error)
{
    // The point condition shared by the three queries, by plan name or by station name.
    const QString c = byPlan ? QStringLiteral("account.point_id IN (SELECT point_id FROM clasure WHERE plan_id IN "
                                              "(SELECT plan_id FROM map WHERE name = :name)) ")
                             : QStringLiteral("account.trans_station = :name ");
    // The first two queries share these bindings; the third has no date placeholders and binds
    // only the name.
    const polvane::StoreParams params{{QStringLiteral("name"), name},
                                      {QStringLiteral("date_0"), period.from.date()},
                                      {QStringLiteral("date_1"), period.to.date().addDays(1)}};
    QSet<int> received;
    // good gets one row per point read in the period with its newest reading date, and received
    // collects those account ids.
    bool ok = store.forEach(
        QStringLiteral("SELECT account.street,account.house,account.flat,MAX(metering.date_m),account.account_id "
                       "FROM account,metering WHERE account.account_id = metering.account_id AND ")
            + c
            + QStringLiteral("AND metering.date_m >= :date_0 AND metering.date_m < :date_1 "
                             "GROUP BY account.street,account.house,account.flat,account.account_id"),
        params, [&](const StoreRow &row) {
            ReportRow r;
            r.cells << AccountString(row) << DateText(polvane::dateValue(row.value(3))) << row.value(4).toString();
            received.insert(row.value(4).toInt());
            good->push_back(std::move(r));
            return true;
        });
    if (!ok)
        return Failed(store, error);
    ReportRows missing;
    // Meters with no reading in the period on points of that name, with the date of their newest
    // reading, which lies outside the period; rows without a valid date are skipped.
    ok = store.forEach(
        QStringLiteral("SELECT account.street,account.house,account.flat,MAX(metering.date_m),account.account_id,"
                       "unit.number_,type_unit.name,unit.report_name "
                       "FROM account,metering,account_electro,unit,type_unit "
                       "WHERE account.account_id = metering.account_id AND account_electro.account_id = "
                       "account.account_id AND ")
            + c
            + QStringLiteral("AND account_electro.unit_id = metering.unit_id AND unit.type_id = type_unit.type_id "
                             "AND unit.unit_id = account_electro.unit_id AND NOT EXISTS (SELECT 1 FROM metering pm "
                             "WHERE pm.unit_id = account_electro.unit_id AND pm.date_m >= :date_0 "
                             "AND pm.date_m < :date_1) GROUP BY account.street,account.house,account.flat,"
                             "account.account_id,unit.number_,type_unit.name,unit.report_name"),
        params, [&](const StoreRow &row) {
            const QDate date = polvane::dateValue(row.value(3));
            if (!date.isValid())
                return true;
            ReportRow r;
            r.cells << AccountString(row) << MeterTextOf(row) << DateText(date) << row.value(4).toString();
            missing.push_back(std::move(r));
            return true;
        });
    if (!ok)
        return Failed(store, error);
    polvane::StoreParams neverParams{{QStringLiteral("name"), name}};
    // Meters of type below 240 never read at all; their date cell is left empty. c is trimmed
    // because the statement ends with it.
    ok = store.forEach(
        QStringLiteral("SELECT DISTINCT account.*,unit.number_,type_unit.name,unit.report_name "
                       "FROM account,account_electro,unit,type_unit WHERE account.account_id = "
                       "account_electro.account_id AND account_electro.unit_id = unit.unit_id "
                       "AND unit.type_id = type_unit.type_id AND unit.type_id < 240 AND NOT EXISTS "
                       "(SELECT 1 FROM metering nm WHERE nm.unit_id = account_electro.unit_id) AND ")
            + c.trimmed(),
        neverParams, [&](const StoreRow &row) {
            ReportRow r;
            r.cells << AccountString(row) << MeterTextOf(row) << QString()
                    << row.value(QStringLiteral("account_id")).toString();
            missing.push_back(std::move(r));
            return true;
        });
    if (!ok)
        return Failed(store, error);
    // A missing meter of a received point counts only under a type-242 group.
    QHash<int, bool> hasGroup;
    for (ReportRow &r : missing) {
        // Both missing queries put the account id in cell 3.
        const int accountId = r.cells.value(3).toInt();
        if (received.contains(accountId)) {
            auto it = hasGroup.find(accountId);
            if (it == hasGroup.end()) {
                bool q = true;
                const int n = store.scalar(QStringLiteral("SELECT COUNT(unit.unit_id) FROM unit,account_electro "
                                                          "WHERE unit.unit_id = account_electro.unit_id "
                                                          "AND account_electro.account_id = :account_id "
                                                          "AND unit.type_id IN (242)"),
                                           {{QStringLiteral("account_id"), accountId}}, &q)
                                  .toInt();
                if (!q)
                    return Failed(store, error);
                it = hasGroup.insert(accountId, n > 0);
            }
            if (!it.value())
                continue;
        }
        // A missing meter of a point with no reading in the period always goes to bad.
        bad->push_back(std::move(r));
    }
    return true;
}

// ------------------------------------------------------------------ "Задания"

QString TaskColumnCaption(int k)
{
    // Column caption for task kind 0..9; kind 2 has an empty caption and any other k gives an
    // empty text.
    static const char *const captions[] = {"Группа-адрес", "Канал",       "",      "№ ДД",             "Лимит",
                                           "Отключение",   "Период профиля", "Режим", "Отклонение, сек.", "Часовой пояс"};
    return k >= 0 && k < 10 ? QString::fromUtf8(captions[k]) : QString();
}

int TaskColumnKind(int k)
{
    static const int kinds[] = {4, 2, 4, 2, 2, 4, 2, 4, 4, 2};
    // Out-of-range kinds fall back to 4.
    return k >= 0 && k < 10 ? kinds[k] : 4;
}

QString TaskParamText(int k, const QVariant &param)
{
    // A null parameter or a kind outside 0..9 gives an empty text.
    if (param.isNull() || k < 0 || k > 9)
        return QString();
    const qint64 p = param.toLongLong();
    switch (k) {
    case 0:
        // Shown as the high and low byte: 770 gives "3-2".
        return QString::number(p / 256) + QLatin1Char('-') + QString::number(p % 256);
    case 5:
        return polvane::BreakerOptionsText(int(p));
    case 6: {
        static const char *const minutes[] = {"10", "12", "15", "20", "30", "60"};
        // Codes 7..12 map in turn to the listed minutes, e.g. 9 gives "15"; other codes print as
        // they are.
        return p >= 7 && p <= 12 ? QString::fromLatin1(minutes[p - 7]) : QString::number(p);
    }
    case 7:
        return p != 0 ? QStringLiteral("по модулю") : QStringLiteral("раздельный");
    default:
        return QString::number(p);
    }
}

// Whether a meter of this type and possibility can take task kind k: most kinds test one or more
// bits of possibility, kind 0 needs bit 15 clear, kind 7 looks only at types 58 and 59, and
// unknown kinds give false.
bool TaskApplies(int k, int typeId, qint64 possibility)
{
    const auto bit = [possibility](int b) { return (possibility >> b) & 1; };
    switch (k) {
    case 0: return !bit(15);
    case 1: return bit(14);
    case 2: return bit(9) || bit(10) || bit(22);
    case 3:
    case 4: return bit(18);
    case 5: return bit(20);
    case 6: return bit(19);
    case 7: return typeId == 58 || typeId == 59;
    case 8:
    case 9: return bit(22);
    default: return false;
    }
}

bool TaskReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period, int k,
                ReportRows *rows, QString *error)
{
    // The tasks of kind k done in the period, one row each with date-time and parameter text.
    StoreStatement done(QStringLiteral(
        "SELECT account.*,unit.number_,type_unit.name, task.date_m,task.time_m,task.operation,task.param, "
        "unit.report_name FROM account,unit,type_unit,task WHERE account.account_id = task.account_id "
        "AND task.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id AND task.date_m >= :date_0 "
        "AND task.date_m <= :date_1 AND task.operation = :operation "));
    done.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to)
        .bind(QStringLiteral("operation"), k);
    AddTail(done, filter);
    done.add(QStringLiteral("ORDER BY account.street,account.house,unit.number_,task.date_m,task.time_m"));
    if (!WalkRows(control, done, [&](const StoreRow &row) {
            ReportRow r;
            r.cells << AccountString(row) << MeterTextOf(row)
                    << DateTimeText(polvane::dateValue(row.value(QStringLiteral("date_m"))),
                                    polvane::timeValue(row.value(QStringLiteral("time_m"))))
                    << TaskParamText(k, row.value(QStringLiteral("param")));
            rows->push_back(std::move(r));
        }, error))
        return false;
    // Meters with no task of kind k in the period, matched by unit only; they get empty date and
    // parameter cells after the done rows.
    StoreStatement todo(QStringLiteral(
        "SELECT account.*,unit.number_,type_unit.name, type_unit.possibility,unit.report_name,unit.type_id "
        "FROM account,unit,type_unit,account_electro WHERE account.account_id = account_electro.account_id "
        "AND account_electro.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id AND NOT EXISTS "
        "(SELECT 1 FROM task WHERE task.unit_id = unit.unit_id AND task.date_m >= :date_0 "
        "AND task.date_m <= :date_1 AND task.operation = :operation) "));
    todo.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to)
        .bind(QStringLiteral("operation"), k);
    AddTail(todo, filter);
    todo.add(QStringLiteral("ORDER BY account.street,account.house,unit.number_"));
    return WalkRows(control, todo, [&](const StoreRow &row) {
        // Meters that cannot take this kind are dropped here, after the query.
        if (!TaskApplies(k, row.value(QStringLiteral("type_id")).toInt(),
                         row.value(QStringLiteral("possibility")).toLongLong()))
            return;
        ReportRow r;
        r.cells << AccountString(row) << MeterTextOf(row) << QString() << QString();
        rows->push_back(std::move(r));
    }, error);
}

} // namespace reporter
