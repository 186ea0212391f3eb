// "Служебная информация", "Текущее состояние", "Нетариф. и электропараметры",
// "Внешние воздействия", "Счетчики", "Баланс" and the duplicate repair.
#include "reporter/reports/reports.h"

#include "common/reports/reportjob.h"
#include "common/reports/reportvalues.h"
#include "common/store/storecursor.h"
#include "common/vocab/numbers.h"
#include "dlms/decoding.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace reporter {

using polvane::StoreRow;
using polvane::StoreStatement;

namespace {

// Turns a store value into cell text; a null value gives an empty cell instead of the "0" or empty
// text its conversion would give.
QString numberText(const QVariant &v)
{
    return v.isNull() ? QString() : v.toString();
}

// A null duration gives an empty cell; any other value is read as an integer and formatted by
// DurationTextReporter.
QString durationText(const QVariant &v)
{
    return v.isNull() ? QString() : polvane::DurationTextReporter(v.toLongLong());
}

// Reads the date and time columns named by the caller and joins them into one cell; state_dlms and
// tamper rows each carry several such pairs.
QString dateTimeOf(const StoreRow &row, const QString &date, const QString &time)
{
    return DateTimeText(polvane::dateValue(row.value(date)), polvane::timeValue(row.value(time)));
}

// Binds date_0 and date_1 to the period's bounds, adds the filter tail and only then the order.
// Each query text passed here therefore ends with a space after its last condition and carries no
// ORDER BY of its own.
StoreStatement periodStatement(const QString &sql, const ReportFilter &filter, const ReportPeriod &period,
                               const QString &order)
{
    StoreStatement st(sql);
    st.bind(QStringLiteral("date_0"), period.from).bind(QStringLiteral("date_1"), period.to);
    AddTail(st, filter);
    st.add(order);
    return st;
}

// Captions for unit_power.type. Kinds 2 and 4 share one caption, as do 3 and 5. A kind outside
// 0..10 gives an empty cell and never indexes the array.
QString paramKindText(int kind)
{
    static const char *const names[] = {"акт. прям. энер.",   "акт. обр. энер.",    "реакт. прям. энер.",
                                        "реакт. обр. энер.",  "реакт. прям. энер.", "реакт. обр. энер.",
                                        "энергия потерь",     "активная мощность",  "реактивная мощность",
                                        "частота",            "напряжение"};
    return kind >= 0 && kind <= 10 ? QString::fromUtf8(names[kind]) : QString();
}

} // namespace

// A NaN or infinite value gives an empty cell. With fraq 0 or below, the value is clamped into
// qint64's range before truncation, so -3.7 gives "-3". Otherwise it keeps fraq decimals, so
// 1234.567 with fraq 2 shows two decimals in NumberLocale's notation.
QString GetParamValue(const ParamOptions &options, double value)
{
    if (!std::isfinite(value))
        return QString();
    if (options.fraq <= 0)
        return QString::number(qint64(std::trunc(std::clamp(value, -9e18, 9e18))));
    return NumberLocale().toString(value, 'f', options.fraq);
}

// One row per additional_info record in the period. The ORDER BY keeps each meter's records
// together and in time order, so with last set, each later record overwrites the value cells of
// the row before it. Only the newest record of each account and meter then remains.
bool ServiceReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                   bool decode, bool last, ReportRows *rows, QString *error)
{
    const StoreStatement st = periodStatement(
        QStringLiteral("SELECT account.*,unit.number_,type_unit.name, additional_info.*,unit.type_id,"
                       "unit.report_name,type_unit.possibility FROM account,unit,type_unit,additional_info,"
                       "account_electro WHERE account.account_id = account_electro.account_id "
                       "AND account_electro.unit_id = unit.unit_id AND additional_info.unit_id = unit.unit_id "
                       "AND unit.type_id = type_unit.type_id AND additional_info.date_m >= :date_0 "
                       "AND additional_info.date_m <= :date_1 "),
        filter, period,
        QStringLiteral("ORDER BY account.street,account.house,additional_info.unit_id,additional_info.date_m,"
                       "additional_info.time_m"));
    // The -1 values cannot match a real account or unit, and the isEmpty test also keeps the first
    // record from overwriting anything.
    int prevAccount = -1, prevUnit = -1;
    return WalkRows(control, st, [&](const StoreRow &row) {
        const int accountId = row.value(QStringLiteral("account_id")).toInt();
        const int unitId = row.value(QStringLiteral("unit_id")).toInt();
        const int typeId = row.value(QStringLiteral("type_id")).toInt();
        const qint64 possibility = row.value(QStringLiteral("possibility")).toLongLong();
        const QDate date = polvane::dateValue(row.value(QStringLiteral("date_m")));
        const QTime time = polvane::timeValue(row.value(QStringLiteral("time_m")));
        const QVariant status = row.value(QStringLiteral("status"));
        QString statusText;
        // With decode, the status is passed to StateText as 32 bits, together with the type id and
        // bit 22 of the type's possibility mask. Without decode, the raw number is shown.
        if (!status.isNull())
            statusText = decode ? polvane::dlms::StateText(typeId, quint32(status.toLongLong()),
                                                           (possibility >> 22) & 1)
                                : status.toString();
        const QVariant lastSeance = row.value(QStringLiteral("last_seance"));
        QString seance;
        // last_seance is taken as minutes before the reading; a missing time counts as midnight. A
        // reading at 10:30 with last_seance 90 gives 09:00. Without a valid date the cell stays
        // empty.
        if (!lastSeance.isNull() && date.isValid()) {
            const QDateTime at = QDateTime(date, time.isValid() ? time : QTime(0, 0)).addSecs(-60 * lastSeance.toLongLong());
            seance = DateTimeText(at.date(), at.time());
        }
        // Ten value cells follow the account and meter cells, so they take cells 2 to 11; the type
        // id is the last.
        const QStringList values{DateTimeText(date, time),
                                 statusText,
                                 numberText(row.value(QStringLiteral("power"))),
                                 seance,
                                 numberText(row.value(QStringLiteral("ddm"))),
                                 durationText(row.value(QStringLiteral("works"))),
                                 numberText(row.value(QStringLiteral("summa"))),
                                 numberText(row.value(QStringLiteral("err"))),
                                 numberText(row.value(QStringLiteral("correction"))),
                                 QString::number(typeId)};
        // Same account and meter as the row before: cells 2 onward take the newer values. The
        // account and meter cells stay, and no row is added.
        if (last && !rows->isEmpty() && accountId == prevAccount && unitId == prevUnit) {
            QStringList &cells = rows->last().cells;
            for (int i = 0; i < values.size(); ++i)
                cells[2 + i] = values.at(i);
            return;
        }
        // A new account or meter starts a row; its ids are kept so the next record can be merged
        // into it.
        prevAccount = accountId;
        prevUnit = unitId;
        ReportRow r;
        r.cells << AccountString(row) << MeterTextOf(row) << values;
        rows->push_back(std::move(r));
    }, error);
}

// One row per state_dlms record in the period, with no last-only mode. The status goes through
// FaultText when decode is set, and a breaker value of 1 reads as on while any other non-null
// value reads as off.
bool StateDlmsReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                     bool decode, ReportRows *rows, QString *error)
{
    const StoreStatement st = periodStatement(
        QStringLiteral("SELECT account.street,account.house,account.flat,account.trans_station,account.route,"
                       "unit.number_,type_unit.name,state_dlms.*,unit.type_id,unit.report_name,type_unit.possibility "
                       "FROM account,unit,type_unit,state_dlms WHERE account.account_id = state_dlms.account_id "
                       "AND state_dlms.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id "
                       "AND state_dlms.date_m >= :date_0 AND state_dlms.date_m <= :date_1 "),
        filter, period, QStringLiteral("ORDER BY account.street,account.house,state_dlms.date_m,state_dlms.time_m"));
    // bias is shown through toString alone, so a null bias gives an empty cell without a test.
    return WalkRows(control, st, [&](const StoreRow &row) {
        const QVariant status = row.value(QStringLiteral("status"));
        const QVariant breaker = row.value(QStringLiteral("breaker"));
        ReportRow r;
        r.cells << AccountString(row) << MeterTextOf(row) << dateTimeOf(row, QStringLiteral("date_m"), QStringLiteral("time_m"))
                << (status.isNull() ? QString()
                                    : decode ? polvane::dlms::FaultText(quint32(status.toLongLong())) : status.toString())
                << numberText(row.value(QStringLiteral("delta")))
                << dateTimeOf(row, QStringLiteral("date_calendar"), QStringLiteral("time_calendar"))
                << numberText(row.value(QStringLiteral("period_profile")))
                << (breaker.isNull() ? QString()
                                     : breaker.toInt() == 1 ? QStringLiteral("включено") : QStringLiteral("выключено"))
                << row.value(QStringLiteral("bias")).toString()
                << dateTimeOf(row, QStringLiteral("date_activation"), QStringLiteral("time_activation"));
        rows->push_back(std::move(r));
    }, error);
}

// The order by meter number, kind, phase, date and time keeps every meter, kind and phase series
// together, with its newest value last.
bool ParamReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                 const ParamOptions &options, ReportRows *rows, QString *error)
{
    const StoreStatement st = periodStatement(
        QStringLiteral("SELECT account.*,unit.number_,type_unit.name, unit_power.date_m,unit_power.time_m,"
                       "unit_power.type,unit_power.phase,unit_power.power,unit.report_name,unit.unit_id "
                       "FROM account,unit,type_unit,unit_power WHERE account.account_id = unit_power.account_id "
                       "AND unit_power.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id "
                       "AND unit_power.date_m >= :date_0 AND unit_power.date_m <= :date_1 "),
        filter, period,
        QStringLiteral("ORDER BY account.street,account.house,unit.number_,unit_power.type,unit_power.phase,"
                       "unit_power.date_m,unit_power.time_m"));
    // "последние показания" keeps the newest value of each meter, kind and
    // phase; "все показания за период" lists every one.
    const bool last = options.lastMetering == 1;
    // As in ServiceReport, -1 cannot match a real id, so the first record always opens a row.
    int prevAccount = -1, prevUnit = -1, prevKind = -1, prevPhase = -1;
    return WalkRows(control, st, [&](const StoreRow &row) {
        const int accountId = row.value(QStringLiteral("account_id")).toInt();
        const int unitId = row.value(QStringLiteral("unit_id")).toInt();
        const int kind = row.value(QStringLiteral("type")).toInt();
        const int phase = row.value(QStringLiteral("phase")).toInt();
        const QVariant power = row.value(QStringLiteral("power"));
        const QString when = dateTimeOf(row, QStringLiteral("date_m"), QStringLiteral("time_m"));
        // A null power stays blank; any other goes through GetParamValue with the caller's
        // decimals.
        const QString value = power.isNull() ? QString() : GetParamValue(options, power.toDouble());
        // In last mode a repeat of the same series replaces cell 4 (time) and cell 5 (value) of
        // the six-cell row built below. The series keeps one row with its newest reading.
        if (last && !rows->isEmpty() && accountId == prevAccount && unitId == prevUnit && kind == prevKind
            && phase == prevPhase) {
            rows->last().cells[4] = when;
            rows->last().cells[5] = value;
            return;
        }
        prevAccount = accountId;
        prevUnit = unitId;
        prevKind = kind;
        prevPhase = phase;
        ReportRow r;
        // Phases 1, 2 and 3 show as A, B and C; any other phase leaves the cell empty. nameCounter
        // 0 is passed to MeterTextOf as its flag.
        r.cells << AccountString(row) << MeterTextOf(row, options.nameCounter == 0)
                << (phase >= 1 && phase <= 3 ? QString(QChar(u'A' + phase - 1)) : QString()) << paramKindText(kind)
                << when << value;
        rows->push_back(std::move(r));
    }, error);
}

// One row per tamper record whose fixing date falls in the period, ordered by meter and fixing
// time.
bool TamperReport(polvane::ReportControl &control, const ReportFilter &filter, const ReportPeriod &period,
                  ReportRows *rows, QString *error)
{
    const StoreStatement st = periodStatement(
        QStringLiteral("SELECT account.*,unit.number_,type_unit.name,tamper.*,unit.report_name "
                       "FROM account,unit,type_unit,tamper WHERE account.account_id = tamper.account_id "
                       "AND tamper.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id "
                       "AND tamper.date_fix >= :date_0 AND tamper.date_fix <= :date_1 "),
        filter, period,
        QStringLiteral("ORDER BY account.street,account.house,unit.number_,tamper.date_fix,tamper.time_fix"));
    // The kind from the last type_id column is named by InfluenceName; the counter and both
    // durations are blank when null.
    return WalkRows(control, st, [&](const StoreRow &row) {
        // tamper.type_id follows unit's columns: the kind is the last type_id.
        const int kind = row.value(row.columns().lastIndexOf(QStringLiteral("type_id"))).toInt();
        ReportRow r;
        r.cells << AccountString(row) << MeterTextOf(row) << polvane::dlms::InfluenceName(kind)
                << dateTimeOf(row, QStringLiteral("date_fix"), QStringLiteral("time_fix"))
                << numberText(row.value(QStringLiteral("n_counter")))
                << dateTimeOf(row, QStringLiteral("date_tamper"), QStringLiteral("time_tamper"))
                << durationText(row.value(QStringLiteral("sec_total")))
                << durationText(row.value(QStringLiteral("sec_last")));
        rows->push_back(std::move(r));
    }, error);
}

// Two passes over the filtered meters. The first covers meters with a plm_net record and fills the
// network group and address cells. The second covers meters with none and leaves those two cells
// blank. The output is therefore not one sorted list, only sorted within each pass.
bool InfoReport(polvane::ReportControl &control, const ReportFilter &filter, ReportRows *rows, QString *error)
{
    // The join with plm_net gives one row per plm_net record of a meter.
    StoreStatement with(QStringLiteral(
        "SELECT account.*,unit.number_,type_unit.name, unit.\"limit\",unit.pult,plm_net.l_group,plm_net.l_address,"
        "unit.report_name,unit.unit_id,unit.version FROM account,unit,type_unit,plm_net,account_electro "
        "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
        "AND unit.type_id = type_unit.type_id AND unit.unit_id = plm_net.unit_id "));
    AddTail(with, filter);
    with.add(QStringLiteral("ORDER BY account.account_id,unit.unit_id"));
    // Shared row builder for both passes; net says whether the plm_net columns exist in the row.
    const auto add = [&](const StoreRow &row, bool net) {
        const QVariant version = row.value(QStringLiteral("version"));
        ReportRow r;
        r.cells << AccountString(row) << MeterTextOf(row)
                << (net ? numberText(row.value(QStringLiteral("l_group"))) : QString())
                << (net ? numberText(row.value(QStringLiteral("l_address"))) : QString())
                << numberText(row.value(QStringLiteral("limit"))) << numberText(row.value(QStringLiteral("pult")))
                << (version.isNull() ? QString() : polvane::VersionTextTrimmed(version.toInt()))
                << row.value(QStringLiteral("unit_id")).toString();
        rows->push_back(std::move(r));
    };
    // A failure of the first pass stops the report before the meters without plm_net are read.
    if (!WalkRows(control, with, [&](const StoreRow &row) { add(row, true); }, error))
        return false;
    StoreStatement without(QStringLiteral(
        "SELECT account.*,unit.number_,type_unit.name, unit.\"limit\",unit.pult,unit.report_name,unit.unit_id,"
        "unit.version FROM account,unit,type_unit,account_electro WHERE account.account_id = "
        "account_electro.account_id AND account_electro.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id "
        "AND NOT EXISTS (SELECT 1 FROM plm_net WHERE plm_net.unit_id = unit.unit_id) "));
    AddTail(without, filter);
    without.add(QStringLiteral("ORDER BY account.account_id,unit.unit_id"));
    return WalkRows(control, without, [&](const StoreRow &row) { add(row, false); }, error);
}

// One summary row per group: feeding, consumers, loss percent and the count of records outside the
// balance. memo gets a header line and one line per such record. A stop returns true with the
// groups done so far.
bool BalanceReport(polvane::ReportControl &control, const QVector<BalanceGroup> &groups, const ReportPeriod &period,
                   ReportRows *rows, QStringList *memo, QString *error)
{
    polvane::Store &store = control.store();
    memo->clear();
    *memo << QStringLiteral("Вне баланса:");
    for (const BalanceGroup &g : groups) {
        if (control.stopped())
            return true;
        // One record per point and meter: a point with several meters gets one each.
        QVector<TBalance> points;
        // The group's points with their koeff (1 when null) and f_master flag; each serves as a
        // template for its meter records.
        const auto pointRows = store.select(
            QStringLiteral("SELECT account.street,account.house,account.flat,balance_account.* FROM account,"
                           "balance_account WHERE account.account_id = balance_account.account_id "
                           "AND balance_account.balance_id = :balance_id"),
            {{QStringLiteral("balance_id"), g.id}});
        if (!pointRows)
            return Failed(store, error);
        // templates gives a point's settings by account; order keeps the group's listing order for
        // the points without readings.
        QHash<int, TBalance> templates;
        QVector<int> order;
        for (const StoreRow &row : *pointRows) {
            TBalance b;
            b.account_id = row.value(QStringLiteral("account_id")).toInt();
            b.address = AccountString(row);
            b.koeff = row.value(QStringLiteral("koeff")).isNull() ? 1 : row.value(QStringLiteral("koeff")).toDouble();
            b.f_master = row.value(QStringLiteral("f_master")).toBool();
            templates.insert(b.account_id, b);
            order << b.account_id;
        }
        QHash<QPair<int, int>, int> index; // (account, unit) -> points
        // For each account, meter and tariff of the group, takes the smallest reading dated on or
        // after from. The start pass stores it in w_0 and creates a record per new account and
        // meter. The end pass only fills w_1 of records the start pass made.
        const auto values = [&](const QDateTime &from, bool end) {
            return store.forEach(
                QStringLiteral("SELECT MIN(w_),tariff,unit_id,account_id FROM metering WHERE date_m >= :date_0 AND "
                               "EXISTS (SELECT 1 FROM balance_account WHERE balance_account.account_id = "
                               "metering.account_id AND balance_id = :balance_id) GROUP BY account_id,unit_id,tariff"),
                {{QStringLiteral("date_0"), from}, {QStringLiteral("balance_id"), g.id}}, [&](const StoreRow &row) {
                    const int accountId = row.value(3).toInt();
                    const int unitId = row.value(2).toInt();
                    const int tariff = row.value(1).toInt();
                    const double v = row.value(0).toDouble();
                    // Tariffs outside 0..7 would overrun the eight-slot arrays. Accounts without a
                    // template and non-finite readings are skipped too, and the walk goes on.
                    if (tariff < 0 || tariff > 7 || !templates.contains(accountId) || !std::isfinite(v))
                        return true;
                    auto it = index.find({accountId, unitId});
                    // A meter first seen in the end pass has no start value, so it gets no record.
                    if (it == index.end()) {
                        if (end)
                            return true;
                        TBalance b = templates.value(accountId);
                        b.unit_id = unitId;
                        it = index.insert({accountId, unitId}, points.size());
                        points.push_back(b);
                    }
                    (end ? points[it.value()].w_1 : points[it.value()].w_0)[tariff] = v;
                    return true;
                });
        };
        // The start pass must run first: the end pass relies on the records it creates.
        if (!values(period.from, false) || !values(period.to, true))
            return Failed(store, error);
        // Points without any reading from the start on stay as records of their own.
        for (const int accountId : std::as_const(order)) {
            bool any = false;
            for (const TBalance &b : std::as_const(points))
                any = any || b.account_id == accountId;
            if (!any)
                points.push_back(templates.value(accountId));
        }
        // Per tariff only a rise counts: w_0 100 and w_1 150 add 50, while a fall adds nothing.
        double feeding = 0, consumers = 0;
        int outside = 0;
        for (const TBalance &b : std::as_const(points)) {
            double consumption = 0;
            for (int t = 0; t < 8; ++t)
                if (b.w_1[t] > b.w_0[t])
                    consumption += b.w_1[t] - b.w_0[t];
            // The rise is scaled by koeff and added to feeding for master points and to consumers
            // otherwise. A rise of 50 with koeff 2 adds 100.
            if (consumption > 0) {
                (b.f_master ? feeding : consumers) += consumption * b.koeff;
            } else {
                *memo << g.name + QStringLiteral(" - ") + b.address;
                ++outside;
            }
        }
        ReportRow r;
        // The loss is (feeding - consumers) / feeding in percent, only when feeding is positive:
        // feeding 200 and consumers 180 give 10.00. The last cell shows only when some record is
        // outside.
        r.cells << g.name << FixedText(feeding, 2) << FixedText(consumers, 2)
                << (feeding > 0 ? FixedText((feeding - consumers) / feeding * 100, 2) : QString())
                << (outside > 0 ? QStringLiteral("Вне баланса: ") + QString::number(outside) : QString());
        rows->push_back(std::move(r));
    }
    return true;
}

namespace {

// The readings walked in the pairing order and compared on the client (a
// store file: the walk is as quick as the engine's own sort).
bool clientPairs(polvane::ReportControl &control, QVector<QVariantList> *later, QString *error)
{
    // Each reading is compared with the one before it in the scan order. The order makes
    // neighbours share account, meter and tariff, with date and time rising.
    polvane::Store &store = control.store();
    int prevAccount = -1, prevUnit = -1, prevTariff = -1;
    QDate prevDate;
    QTime prevTime;
    double prevValue = 0;
    bool prevValid = false;
    // The count serves only the progress, reported every 20000 readings.
    const int total = store.scalar(QStringLiteral("SELECT COUNT(*) FROM metering")).toInt();
    int seen = 0;
    const polvane::StoreStatement scan(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff,w_ FROM metering "
                                                      "ORDER BY account_id,unit_id,tariff,date_m,time_m"));
    return WalkCursor(control, scan, [&](const polvane::StoreCursor &c) {
            if (++seen % 20000 == 0)
                control.progress(seen, total);
            const int accountId = c.toInt(0);
            const int unitId = c.toInt(1);
            const QDate date = c.toDate(2);
            const QTime time = c.toTime(3);
            const int tariff = c.toInt(4);
            const bool valid = !c.isNull(5) && std::isfinite(c.toDouble(5));
            const double value = valid ? c.toDouble(5) : 0;
            // A pair needs both values present and finite, the same account, meter, tariff and
            // date, two valid times under 2000 ms apart and values less than 0.01 apart. Readings
            // at 12:00:00.500 and 12:00:01.900 of 10.000 and 10.005 put the later one, as its
            // five-field key, in later. In a run of three such readings, the second and third are
            // both listed.
            if (prevValid && valid && accountId == prevAccount && unitId == prevUnit && tariff == prevTariff
                && date == prevDate && time.isValid() && prevTime.isValid() && prevTime.msecsTo(time) < 2000
                && std::fabs(value - prevValue) < 0.01)
                later->push_back({accountId, unitId, date, time, tariff});
            // Every reading becomes the previous one, a null value included, so a reading without
            // a value breaks a run.
            prevAccount = accountId;
            prevUnit = unitId;
            prevTariff = tariff;
            prevDate = date;
            prevTime = time;
            prevValue = value;
            prevValid = valid;
        }, error);
}

// On a server the readings stay where they are: the server sets each one
// beside the one before it of the same account, meter, tariff and date in
// one statement (quicker there than in parts) and sends only the later
// rows of the pairs, as it finds them, and, for the progress, the first
// reading of each meter and tariff on the first day of the store. Progress
// goes by subscriber.
bool serverPairs(polvane::ReportControl &control, QVector<QVariantList> *later, QString *error)
{
    // The ascending account list lets lower_bound turn the current account into a position for the
    // progress.
    polvane::Store &store = control.store();
    // A count of the readings would take the server a walk over all of them.
    std::vector<int> accounts;
    if (!WalkCursor(control, polvane::StoreStatement(QStringLiteral("SELECT account_id FROM account ORDER BY account_id")),
                    [&](const polvane::StoreCursor &c) { accounts.push_back(c.toInt(0)); }, error))
        return false;
    const int total = int(accounts.size());
    if (control.stopped())
        return true;
    bool ok = false;
    // A NULL minimum gives an invalid date, which means no readings and nothing to repair. A
    // failed query counts as a stop when the job was stopped meanwhile.
    const QDate firstDay =
        polvane::dateValue(store.scalar(QStringLiteral("SELECT MIN(date_m) FROM metering"), {}, &ok));
    if (!ok)
        return control.stopped() || Failed(store, error);
    if (!firstDay.isValid())
        return true; // no readings
    // A streaming cursor takes rows as the server sends them instead of loading the whole result
    // first.
    polvane::StoreCursor cursor(store);
    cursor.setStreaming(true);
    const polvane::StoreStatement pairs = RepairPairsStatement(firstDay);
    // On a failure the message is kept, but a stopped job still returns true.
    if (!cursor.prepare(pairs.sql()) || !cursor.bindAll(pairs.params()) || !cursor.exec()) {
        *error = cursor.lastError();
        return control.stopped();
    }
    int account = std::numeric_limits<int>::min();
    // Rows come ordered by account, so the progress moves only when the account changes.
    while (!control.stopped() && cursor.next()) {
        if (cursor.toInt(0) != account) {
            account = cursor.toInt(0);
            control.progress(int(std::lower_bound(accounts.begin(), accounts.end(), account) - accounts.begin()),
                             total);
        }
        // Column 5 is the pair flag. The first-day readings the statement also sends feed only the
        // progress and are not listed.
        if (cursor.toBool(5))
            later->push_back({cursor.toInt(0), cursor.toInt(1), cursor.toDate(2), cursor.toTime(3), cursor.toInt(4)});
    }
    if (!cursor.ok()) {
        *error = cursor.lastError();
        return control.stopped();
    }
    // The full progress is shown only when the walk ran to its end.
    if (!control.stopped())
        control.progress(total, total);
    return true;
}

} // namespace

// The window groups the readings by account, meter, date and tariff in time order. LAG sets each
// beside the one before it: w_0 is that reading's value and apart the time between them. Without a
// first day only the later rows of the pairs come back. With one, a pair flag column is added
// along with each series' first reading on that day (apart NULL), ordered by account.
polvane::StoreStatement RepairPairsStatement(const QDate &firstDay)
{
    // Readings beyond 1e307 are compared for equality only: their difference
    // may overflow, which the server refuses.
    const QString pair = QStringLiteral(
        "apart < INTERVAL '2 seconds' AND CASE WHEN abs(w_) < '1e307' AND abs(w_0) < '1e307' "
        "THEN abs(w_ - w_0) < 0.01 ELSE w_ = w_0 AND abs(w_) < 'Infinity' END");
    const QString readings = QStringLiteral(
        "(SELECT account_id,unit_id,date_m,time_m,tariff,w_,LAG(w_) OVER w AS w_0,"
        "time_m - LAG(time_m) OVER w AS apart FROM metering "
        "WINDOW w AS (PARTITION BY account_id,unit_id,date_m,tariff ORDER BY time_m)) AS readings");
    if (!firstDay.isValid())
        return polvane::StoreStatement(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff FROM ")
                                       + readings + QStringLiteral(" WHERE ") + pair);
    polvane::StoreStatement st(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff,pair FROM "
                                              "(SELECT account_id,unit_id,date_m,time_m,tariff,apart,")
                               + pair + QStringLiteral(" AS pair FROM ") + readings
                               + QStringLiteral(") AS compared WHERE pair OR (apart IS NULL AND date_m = :first_day) ORDER BY account_id"));
    st.bind(QStringLiteral("first_day"), firstDay);
    return st;
}

// deleted is reset before anything else, so it reads 0 on every early return.
bool TerminateBag(polvane::ReportControl &control, int *deleted, QString *error)
{
    *deleted = 0;
    QVector<QVariantList> later;
    // A PostgreSQL store finds the pairs on the server; any other store walks the readings on the
    // client.
    const bool server = control.store().engine() == polvane::StoreLocation::Engine::PostgreSQL;
    if (!(server ? serverPairs(control, &later, error) : clientPairs(control, &later, error)))
        return false;
    // A stop after collecting, or no pairs at all, returns true without deleting anything.
    if (control.stopped() || later.isEmpty())
        return true;
    // All pairs in one transaction: a failure deletes nothing.
    return DeleteReadings(control.store(), later, deleted, error);
}

} // namespace reporter
