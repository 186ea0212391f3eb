/*
 * Stores one meter's polled results: readings, power and reactive values, state rows, tamper
 * counters, task journal lines and per-unit service fields. Recorder turns each kind of result
 * into SQL that runs at once or, for statements going through runValues, is kept and sent with the
 * commit. MeterRecord wraps a meter's tasks in its own transaction or in a savepoint inside the
 * caller's. It logs every write as a closure and, after a failed write or a non-finite value,
 * undoes the meter and replays the log with one savepoint per task, so only the failing tasks lose
 * their rows. Finish then writes service rows, commits and reports cells, task lines and failures
 * to the ResultSink.
 */
#include "reader/recording/recorder.h"

#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/vocab/numbers.h"
#include "dlms/decoding.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using polvane::StoreParams;
using polvane::TTask;

namespace reader {

namespace {

// Column names of additional_info, indexed by ServiceField. The order must follow the enumerators,
// because both lookups below go by position.
const char *const kFieldNames[] = {"err", "c_day", "c_hour", "status", "last_seance", "last_seance_b",
                                   "last_seance_c", "ddm", "ddm_b", "ddm_c", "works", "summa", "power"};
// Checks only the count. A reordered enumerator still compiles and silently maps to the wrong
// column.
static_assert(sizeof(kFieldNames) / sizeof(kFieldNames[0]) == int(ServiceField::Count), "one name per field");

// Saturates to the 32-bit range before a value goes to an int column. For example, 5000000000
// becomes 2147483647 and -5000000000 becomes -2147483648.
qint64 clampInt(qint64 v)
{
    return qBound(qint64(std::numeric_limits<qint32>::min()), v, qint64(std::numeric_limits<qint32>::max()));
}

// A null QVariant that still carries the int type, used wherever a column gets NULL instead of a
// value.
QVariant nullInt()
{
    return QVariant(QMetaType::fromType<int>());
}

// QString::number always writes '.', so it is swapped for the system decimal point. On a comma
// locale, "12.50" becomes "12,50". Numbers written with 'f' or 'g' have no grouping, so only the
// decimal point is touched.
QString withSeparator(QString text)
{
    const QString point = QLocale::system().decimalPoint();
    if (point != QLatin1String("."))
        text.replace(QLatin1Char('.'), point);
    return text;
}

// Three-phase meters show and keep displays 2 and 3.
bool threePhase(const TTask &t)
{
    return t.possibility & 0x100;
}

} // namespace

// Returns an empty string for an index outside the table. WriteService treats that empty name as
// an unknown field.
QString ServiceFieldName(ServiceField field)
{
    const int i = int(field);
    return i >= 0 && i < int(ServiceField::Count) ? QString::fromLatin1(kFieldNames[i]) : QString();
}

// Linear, case-insensitive search, so "C_DAY" finds c_day. Unknown names give nullopt.
std::optional<ServiceField> ServiceFieldByName(const QString &name)
{
    for (int i = 0; i < int(ServiceField::Count); ++i)
        if (name.compare(QLatin1String(kFieldNames[i]), Qt::CaseInsensitive) == 0)
            return ServiceField(i);
    return std::nullopt;
}

QString FixedText(double value, int decimals)
{
    return withSeparator(QString::number(value, 'f', decimals));
}

// Shortest text that reads back to the same double, e.g. 1.5 gives "1.5". The 'g' format may
// switch to an exponent for very large or small values.
QString ShortestText(double value)
{
    return withSeparator(QString::number(value, 'g', QLocale::FloatingPointShortest));
}

QString MomentText(const QDateTime &moment)
{
    return moment.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// Absolute distance, truncated to whole minutes and clamped: 119 seconds in either direction gives
// 1.
qint64 MinutesBetween(const QDateTime &a, const QDateTime &b)
{
    const qint64 secs = a.secsTo(b);
    return clampInt((secs < 0 ? -secs : secs) / 60);
}

// ---------------------------------------------------------------- Recorder

struct Recorder::StateRow
{
    // One State_dlms row. An invalid calendar or activation moment is written as a typed NULL date
    // and time.
    int account_id = 0;
    int unit_id = 0;
    QDateTime moment;
    QVariant status, delta, period_profile, breaker, bias;
    QDateTime calendar, activation;
};

// The clock is optional. When it is empty, now() falls back to the system time, which lets callers
// fix the moment stamped on rows.
Recorder::Recorder(polvane::Store &store, Clock clock) : m_store(store), m_clock(std::move(clock)) {}

QDateTime Recorder::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

bool Recorder::insert(const QString &sql, const QVariantMap &params)
{
    // A row stored before (the same reading twice) is skipped by the store
    // itself: no savepoint per row, and any other refusal still fails.
    return run(sql + QStringLiteral(" ON CONFLICT DO NOTHING"), params);
}

// Reuses the cursor cached for this exact SQL text. rowsAffected is filled only on success, and on
// failure the cursor's error becomes lastError.
bool Recorder::run(const QString &sql, const QVariantMap &params, int *rowsAffected)
{
    polvane::StoreCursor &cursor = m_store.cachedCursor(sql);
    if (cursor.exec(sql, params)) {
        if (rowsAffected)
            *rowsAffected = cursor.rowsAffected();
        return true;
    }
    m_lastError = cursor.lastError();
    return false;
}

// Marks every still-open additional_info row complete. WriteService updates only rows with
// complete = false, so after this the next service write for each unit starts a new row.
bool Recorder::OpenRun()
{
    if (m_store.exec(QStringLiteral("UPDATE additional_info SET complete = true WHERE complete = false")))
        return true;
    m_lastError = m_store.lastError();
    return false;
}

bool Recorder::runValues(const QString &sql, std::initializer_list<QVariant> values)
{
    return runValues(sql, values.begin(), values.size());
}

// Prepares the cached cursor once and binds by position, so the values must follow the placeholder
// order. While keeping, it only stores the cursor and a copy of the values and returns true. A
// failing statement then shows up later, in SendKept or the commit.
bool Recorder::runValues(const QString &sql, const QVariant *values, size_t count)
{
    polvane::StoreCursor &cursor = m_store.cachedCursor(sql);
    if (!cursor.prepared() && !cursor.prepare(sql)) {
        m_lastError = cursor.lastError();
        return false;
    }
    if (m_keeping) {
        // The values are copied because callers pass arrays that live on their own stack.
        m_kept.push_back({&cursor, std::vector<QVariant>(values, values + count)});
        return true;
    }
    for (size_t i = 0; i < count; ++i)
        cursor.bind(int(i), values[i]);
    if (cursor.exec())
        return true;
    m_lastError = cursor.lastError();
    return false;
}

bool Recorder::FixMetering(int account_id, int unit_id, int tariff, const QDateTime &moment, double value)
{
    return FixMeterings(account_id, unit_id, {{tariff, moment, value}});
}

// Writes readings in statements of up to eight rows: 19 readings go out as 8, 8 and 3 rows. Each
// statement's days are noted for the last_KR clean-up only after that statement ran or was kept.
bool Recorder::FixMeterings(int account_id, int unit_id, const std::vector<Reading> &readings)
{
    // A reading stored before is skipped by the store itself.
    constexpr size_t MaxRows = 8; // a statement's rows
    // The statements of 1..MaxRows rows, each made once.
    static const std::array<QString, MaxRows + 1> statements = [] {
        std::array<QString, MaxRows + 1> out;
        for (size_t n = 1; n <= MaxRows; ++n) {
            QString sql = QStringLiteral("INSERT INTO Metering(account_id,date_m,time_m,unit_id,tariff,w_) VALUES");
            // Placeholders carry the row index (:account_id0, :date_m0, …). Binding is positional,
            // so the six values per row below must keep this column order. Entry 0 of the table
            // stays empty; n is always at least 1.
            for (size_t i = 0; i < n; ++i)
                sql += QStringLiteral("%1(:account_id%2,:date_m%2,:time_m%2,:unit_id%2,:tariff%2,:w_%2)")
                           .arg(i ? QStringLiteral(",") : QString())
                           .arg(i);
            out[n] = sql + QStringLiteral(" ON CONFLICT DO NOTHING");
        }
        return out;
    }();
    for (size_t from = 0; from < readings.size(); from += MaxRows) {
        const size_t n = std::min(MaxRows, readings.size() - from);
        // Slots past n*6 stay unset and are never bound, because only n*6 values are passed.
        std::array<QVariant, MaxRows * 6> values;
        for (size_t i = 0; i < n; ++i) {
            const Reading &r = readings[from + i];
            const QDate date = r.moment.date();
            values[i * 6] = account_id;
            values[i * 6 + 1] = date;
            values[i * 6 + 2] = r.moment.time();
            values[i * 6 + 3] = unit_id;
            // Folds any tariff into 0..7, negatives included: -1 gives ((-1 % 8) + 8) % 8 = 7, and
            // 10 gives 2.
            values[i * 6 + 4] = ((r.tariff % 8) + 8) % 8;
            values[i * 6 + 5] = r.value;
        }
        if (!runValues(statements[n], values.data(), n * 6))
            return false;
        for (size_t i = 0; i < n; ++i)
            noteCleared(account_id, unit_id, readings[from + i].moment.date());
    }
    return true;
}

// Each meter and day is noted once; repeats are ignored. The list is emptied only by
// ForgetCleared, and FlushCleared marks entries done rather than removing them.
void Recorder::noteCleared(int account_id, int unit_id, const QDate &date)
{
    // The meter's missed reading of that day goes with the clean-up.
    const qint64 day = date.toJulianDay();
    for (const Cleared &c : m_cleared)
        if (c.account_id == account_id && c.unit_id == unit_id && c.day == day)
            return;
    m_cleared.push_back({account_id, unit_id, day, false});
}

// Deletes the noted days from last_KR, pairing two pending days of the same meter in one
// statement. With days A, B and C for one meter, it sends (A, B) and then (C, C); a single day is
// bound twice. Entries already done are skipped, so a second call sends only new ones. On a
// failure, pairs sent before stay marked done.
bool Recorder::FlushCleared()
{
    static const QString sql = QStringLiteral("DELETE FROM last_KR WHERE account_id = :account_id "
                                              "AND unit_id = :unit_id AND date_m IN (:day1, :day2)");
    for (size_t i = 0; i < m_cleared.size(); ++i) {
        Cleared &first = m_cleared[i];
        if (first.done)
            continue;
        // Two days of a meter in one statement.
        Cleared *second = &first;
        for (size_t j = i + 1; j < m_cleared.size(); ++j) {
            Cleared &c = m_cleared[j];
            if (!c.done && c.account_id == first.account_id && c.unit_id == first.unit_id) {
                second = &c;
                break;
            }
        }
        if (!runValues(sql, {first.account_id, first.unit_id, QDate::fromJulianDay(first.day),
                             QDate::fromJulianDay(second->day)}))
            return false;
        first.done = second->done = true;
    }
    return true;
}

// Forces keeping while flushing, so the DELETEs join the kept statements. All kept statements then
// go to commitWith in one call. Ended stays No when nothing was kept, and the caller must still
// commit. In every path where statements were kept, the kept list is cleared before returning.
bool Recorder::FlushClearedAndCommit(Ended *ended)
{
    *ended = Ended::No;
    const bool keeping = m_keeping;
    m_keeping = true;
    const bool ok = FlushCleared();
    m_keeping = keeping;
    if (!ok) {
        KeepWrites(false);
        return false;
    }
    // Nothing to send: the transaction is still open and Ended is No.
    if (m_kept.empty())
        return true;
    // Each run points into m_kept's values, so KeepWrites(false) may only clear them after
    // commitWith has returned.
    std::vector<polvane::BoundRun> runs;
    runs.reserve(m_kept.size());
    for (const Kept &k : m_kept)
        runs.push_back({k.cursor, &k.values});
    int failedAt = -1;
    const bool committed = m_store.commitWith(runs, &failedAt);
    if (!committed)
        m_lastError = m_store.lastError();
    KeepWrites(false);
    if (failedAt >= 0)
        return false; // nothing committed, the transaction open
    *ended = committed ? Ended::Committed : Ended::CommitFailed;
    return true;
}

// Turning keeping off drops any kept statements not yet sent. Only statements going through
// runValues are ever kept; run() and insert() always execute at once.
void Recorder::KeepWrites(bool on)
{
    m_keeping = on;
    if (!on)
        m_kept.clear();
}

// Swaps the list out first, so keeping is off and m_kept is empty even when a statement fails
// midway. Statements after the failing one are dropped.
bool Recorder::SendKept()
{
    std::vector<Kept> kept;
    kept.swap(m_kept);
    m_keeping = false;
    for (const Kept &k : kept) {
        k.cursor->bind(k.values);
        if (!k.cursor->exec()) {
            m_lastError = k.cursor->lastError();
            return false;
        }
    }
    return true;
}

// Goes through runValues, so while keeping, the row is sent with the commit rather than at once.
bool Recorder::FixReactive(int account_id, int unit_id, int phase, int type, const QDateTime &moment, double value)
{
    static const QString sql = QStringLiteral("INSERT INTO Unit_power(account_id,date_m,time_m,unit_id,type,phase,power) "
                                              "VALUES(:account_id,:date_m,:time_m,:unit_id,:type,:phase,:power) "
                                              "ON CONFLICT DO NOTHING");
    return runValues(sql, {account_id, moment.date(), moment.time(), unit_id, type, phase, value});
}

// A plain UPDATE through run(). It is never kept and runs immediately, even while statements are
// kept.
bool Recorder::FixVersion(int unit_id, int version)
{
    return run(QStringLiteral("UPDATE unit SET version = :version WHERE unit_id = :unit_id"),
               {{QStringLiteral("version"), version}, {QStringLiteral("unit_id"), unit_id}});
}

bool Recorder::writeState(const StateRow &r)
{
    const auto dateOf = [](const QDateTime &m) { return m.isValid() ? QVariant(m.date()) : QVariant(QMetaType::fromType<QDate>()); };
    const auto timeOf = [](const QDateTime &m) { return m.isValid() ? QVariant(m.time()) : QVariant(QMetaType::fromType<QTime>()); };
    return insert(QStringLiteral("INSERT INTO State_dlms(account_id,date_m,time_m,unit_id,status,delta,"
                                 "date_calendar,time_calendar,period_profile,breaker,bias,"
                                 "date_activation,time_activation) "
                                 "VALUES(:account_id,:date_m,:time_m,:unit_id,:status,:delta,"
                                 ":date_calendar,:time_calendar,:period_profile,:breaker,:bias,"
                                 ":date_activation,:time_activation)"),
                  {{QStringLiteral("account_id"), r.account_id},
                   {QStringLiteral("date_m"), r.moment.date()},
                   {QStringLiteral("time_m"), r.moment.time()},
                   {QStringLiteral("unit_id"), r.unit_id},
                   {QStringLiteral("status"), r.status},
                   {QStringLiteral("delta"), r.delta},
                   {QStringLiteral("date_calendar"), dateOf(r.calendar)},
                   {QStringLiteral("time_calendar"), timeOf(r.calendar)},
                   {QStringLiteral("period_profile"), r.period_profile},
                   {QStringLiteral("breaker"), r.breaker},
                   {QStringLiteral("bias"), r.bias},
                   {QStringLiteral("date_activation"), dateOf(r.activation)},
                   {QStringLiteral("time_activation"), timeOf(r.activation)}});
}

// Status and bias are NULL for this kind of meter. The breaker value is halved by integer division
// (3 gives 1), and a negative breaker state gives NULL. The row is stamped with now() at the time
// it runs.
bool Recorder::FixStateRfplc(const TTask &t)
{
    StateRow r;
    r.account_id = t.account_id;
    r.unit_id = t.unit_id;
    r.moment = now();
    r.status = nullInt();
    r.delta = t.shift_time;
    r.period_profile = int(t.period_profile);
    r.breaker = t.breaker_state < 0 ? nullInt() : QVariant(t.breaker_state / 2);
    r.bias = QVariant(QMetaType::fromType<QString>());
    return writeState(r);
}

// Calendar and activation moments are kept only when valid and later than the zero moment built
// here. Otherwise they stay invalid, and writeState stores NULL.
bool Recorder::FixStateDlms(const TTask &t)
{
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    StateRow r;
    r.account_id = t.account_id;
    r.unit_id = t.unit_id;
    r.moment = now();
    r.status = t.status;
    r.delta = t.shift_time;
    r.period_profile = int(t.period_profile);
    r.breaker = t.breaker_state < 0 ? nullInt() : QVariant(t.breaker_state);
    r.bias = t.bias;
    if (t.calendar_time.isValid() && t.calendar_time > zero)
        r.calendar = t.calendar_time;
    if (t.activation_time.isValid() && t.activation_time > zero)
        r.activation = t.activation_time;
    return writeState(r);
}

// The tamper moment is stored only when valid and later than the cutoff built here; otherwise the
// date and time are NULL. An all-ones seconds value is stored as NULL, and the counter is clamped
// to 32 bits.
bool Recorder::FixTamper(const polvane::TTamper &tamper, int type_id, int unit_id, int account_id,
                         const QDateTime &moment)
{
    const bool dated = tamper.date_time.isValid() && tamper.date_time > QDateTime(QDate(2000, 1, 1), QTime(0, 0));
    const auto seconds = [](quint32 v) { return v == 0xFFFFFFFFu ? QVariant(QMetaType::fromType<qlonglong>()) : QVariant(qlonglong(v)); };
    return insert(QStringLiteral("INSERT INTO Tamper(account_id,unit_id,date_fix,time_fix,type_id,n_counter,"
                                 "date_tamper,time_tamper,sec_last,sec_total) "
                                 "VALUES(:account_id,:unit_id,:date_fix,:time_fix,:type_id,:n_counter,"
                                 ":date_tamper,:time_tamper,:sec_last,:sec_total)"),
                  {{QStringLiteral("account_id"), account_id},
                   {QStringLiteral("unit_id"), unit_id},
                   {QStringLiteral("date_fix"), moment.date()},
                   {QStringLiteral("time_fix"), moment.time()},
                   {QStringLiteral("type_id"), type_id},
                   {QStringLiteral("n_counter"), clampInt(tamper.n)},
                   {QStringLiteral("date_tamper"), dated ? QVariant(tamper.date_time.date()) : QVariant(QMetaType::fromType<QDate>())},
                   {QStringLiteral("time_tamper"), dated ? QVariant(tamper.date_time.time()) : QVariant(QMetaType::fromType<QTime>())},
                   {QStringLiteral("sec_last"), seconds(tamper.s_last)},
                   {QStringLiteral("sec_total"), seconds(tamper.s_total)}});
}

// The stored operation is type_task - 1, and param depends on the type. Type 1 with group 2 and
// address 5 gives 2*256+5 = 517. Type 2 with radio 9 gives (9 % 8) + 1 = 2. Types 4, 5, 9 and 10
// copy one field, and any other type stores NULL.
bool Recorder::InsertTask(const TTask &t)
{
    QVariant param = nullInt();
    switch (t.type_task) {
    case 1: param = t.group * 256 + t.address; break;
    case 2: param = (t.radio % 8) + 1; break;
    case 4: param = t.pult; break;
    case 5: param = t.limit; break;
    case 9:
    case 10: param = t.shift_time; break;
    default: break;
    }
    const QDateTime moment = now();
    return insert(QStringLiteral("INSERT INTO task(account_id,unit_id,date_m,time_m,operation,param) "
                                 "VALUES(:account_id,:unit_id,:date_m,:time_m,:operation,:param)"),
                  {{QStringLiteral("account_id"), t.account_id},
                   {QStringLiteral("unit_id"), t.unit_id},
                   {QStringLiteral("date_m"), moment.date()},
                   {QStringLiteral("time_m"), moment.time()},
                   {QStringLiteral("operation"), t.type_task - 1},
                   {QStringLiteral("param"), param}});
}

// Copies the meter's newest metering value and date into last_KR, dated today. With no metering
// row, nothing is written and the result is true. Flushing first means a pending clean-up for this
// meter and today's date runs before this insert, not after it.
bool Recorder::CopyLastReading(const TTask &t)
{
    // The clean-up of readings recorded before comes first.
    if (!FlushCleared())
        return false;
    bool ok = true;
    const auto last = m_store.selectOne(QStringLiteral("SELECT date_m,w_ FROM metering "
                                                       "WHERE account_id = :account_id AND unit_id = :unit_id "
                                                       "ORDER BY date_m DESC,time_m DESC LIMIT 1"),
                                        {{QStringLiteral("account_id"), t.account_id},
                                         {QStringLiteral("unit_id"), t.unit_id}},
                                        &ok);
    if (!ok) {
        m_lastError = m_store.lastError();
        return false;
    }
    if (!last)
        return true;
    return insert(QStringLiteral("INSERT INTO last_KR(account_id,unit_id,date_m,date_old,w_old) "
                                 "VALUES(:account_id,:unit_id,:date_m,:date_old,:w_old)"),
                  {{QStringLiteral("account_id"), t.account_id},
                   {QStringLiteral("unit_id"), t.unit_id},
                   {QStringLiteral("date_m"), now().date()},
                   {QStringLiteral("date_old"), last->value(0).toDate()},
                   {QStringLiteral("w_old"), last->value(1)}});
}

// Merges the fields into the unit's open additional_info row, or starts one. For unit 7 with
// {status: 5}, it first runs UPDATE … SET status = :status WHERE unit_id = :unit_id AND complete =
// false. If that touches no row, it inserts (unit_id, date_m, time_m, complete, status) with
// complete = false. Values are clamped to 32 bits, and an empty map writes nothing.
bool Recorder::WriteService(int unit_id, const ServiceValues &values)
{
    if (values.isEmpty())
        return true;
    QStringList sets;
    StoreParams p{{QStringLiteral("unit_id"), unit_id}};
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString name = ServiceFieldName(it.key());
        if (name.isEmpty()) {
            m_lastError = QStringLiteral("Неизвестное поле служебных данных");
            return false;
        }
        sets << name + QStringLiteral(" = :") + name;
        p.insert(name, clampInt(it.value()));
    }
    int updated = 0;
    if (!run(QStringLiteral("UPDATE additional_info SET ") + sets.join(QStringLiteral(", "))
                 + QStringLiteral(" WHERE unit_id = :unit_id AND complete = false"),
             p, &updated))
        return false;
    // An open row existed and now holds the new values. Its fields not named here keep their old
    // values.
    if (updated > 0)
        return true;
    const QDateTime moment = now();
    QStringList names{QStringLiteral("unit_id"), QStringLiteral("date_m"), QStringLiteral("time_m"),
                      QStringLiteral("complete")};
    p.insert(QStringLiteral("date_m"), moment.date());
    p.insert(QStringLiteral("time_m"), moment.time());
    p.insert(QStringLiteral("complete"), false);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        names << ServiceFieldName(it.key());
    QStringList marks;
    for (const QString &n : std::as_const(names))
        marks << QLatin1Char(':') + n;
    return run(QStringLiteral("INSERT INTO additional_info(") + names.join(QLatin1Char(','))
                   + QStringLiteral(") VALUES(") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
               p);
}

// The name is matched case-insensitively. An unknown name fails, and the message includes the
// name.
bool Recorder::FixAdditionalInfo(const QString &name, qint64 value, int unit_id)
{
    const auto field = ServiceFieldByName(name);
    if (!field) {
        m_lastError = QStringLiteral("Неизвестное поле служебных данных: %1").arg(name);
        return false;
    }
    return WriteService(unit_id, {{*field, value}});
}

// Always inserts a new row, through runValues, so it can be kept. Unlike WriteService, it neither
// looks for an open row nor sets complete.
bool Recorder::InsertReaderService(int unit_id, const QDateTime &moment, const QVariant &works,
                                   const QVariant &correction, const QVariant &status, const QVariant &summa,
                                   const QVariant &err)
{
    // A row stored before is skipped by the store itself.
    static const QString sql = QStringLiteral("INSERT INTO additional_info(unit_id,date_m,time_m,works,correction,"
                                              "status,summa,err) "
                                              "VALUES(:unit_id,:date_m,:time_m,:works,:correction,:status,:summa,:err) "
                                              "ON CONFLICT DO NOTHING");
    return runValues(sql, {unit_id, moment.date(), moment.time(), works, correction, status, summa, err});
}

// Needs at least five characters; shorter text gives an empty string. Otherwise it returns the
// fixed prefix, the first three characters, a point and the next two: "12345" gives prefix +
// "123.45".
QString Recorder::GetVeltType(const QString &text)
{
    if (text.size() < 5)
        return QString();
    return QStringLiteral("Велт ") + text.left(3) + QLatin1Char('.') + text.mid(3, 2);
}

QString Recorder::GetVersion(int version)
{
    return polvane::VersionTextTrimmed(version);
}

// Walks back from from's date, at most 366 days, to the latest day whose day-of-month is c_day, at
// c_hour:00. Out-of-range or invalid input gives nullopt. A c_day of 31 skips shorter months and
// still finds a 31st within the window.
std::optional<QDateTime> Recorder::BillingMoment(const QDateTime &from, int c_day, int c_hour)
{
    if (!from.isValid() || c_day < 1 || c_day > 31 || c_hour < 0 || c_hour > 23)
        return std::nullopt;
    const QDate start = from.date();
    for (int back = 0; back <= 366; ++back) {
        const QDate d = start.addDays(-back);
        if (!d.isValid())
            break;
        if (d.day() != c_day)
            continue;
        // Today counts only once c_hour has been reached, comparing hours alone. With the time at
        // 08:40 and c_hour 9, today is skipped and the same day of an earlier month is used. With
        // c_hour 8, today at 08:00 is used.
        if (back == 0 && c_hour > from.time().hour())
            continue;
        return QDateTime(d, QTime(c_hour, 0));
    }
    return std::nullopt;
}

// ------------------------------------------------------------- MeterRecord

namespace {
// The savepoint of a meter written inside the caller's transaction.
const QString MeterPoint = QStringLiteral("meter_record");
} // namespace

// Within picks the mode: a transaction of its own, a savepoint in the caller's transaction, or a
// transaction the caller already began for it (adopted once). Clean-up days left from earlier
// meters are forgotten. The connection-loss mark is saved so replay can notice a loss. If opening
// fails, each later BeginTask fails its task with the saved error.
MeterRecord::MeterRecord(Recorder &recorder, ResultSink *sink, Within within)
    : m_rec(recorder), m_sink(sink), m_nested(within == Within::CallersTransaction),
      m_adopt(within == Within::BegunForIt)
{
    m_rec.ForgetCleared();
    m_lostAt = m_rec.store().connectionLostAt();
    m_open = begin();
    if (!m_open)
        m_openError = m_rec.store().lastError();
}

// Drops kept statements, then rolls back whatever Finish did not complete.
MeterRecord::~MeterRecord()
{
    if (m_keep)
        m_rec.KeepWrites(false);
    if (m_open && !m_finished)
        abandon();
}

// Only for a meter in its own transaction, before any write and with no replay pending. From then
// on, Recorder keeps its runValues statements until Finish sends them with the commit.
void MeterRecord::SendWritesWithCommit()
{
    if (!m_open || m_nested || m_replay || !m_log.empty())
        return;
    m_keep = true;
    m_rec.KeepWrites(true);
}

// Adopting applies once. m_adopt is cleared, so the begin called again by replay starts a
// transaction of its own.
bool MeterRecord::begin()
{
    polvane::Store &store = m_rec.store();
    if (m_adopt) {
        // Once: written again after an undo, the meter begins its own.
        m_adopt = false;
        return store.inTransaction();
    }
    return m_nested ? store.savepoint(MeterPoint) : store.transaction();
}

// Rolls back the whole meter: its savepoint in nested mode, otherwise the transaction.
bool MeterRecord::undo()
{
    polvane::Store &store = m_rec.store();
    // A rollback to the savepoint also ends it.
    return m_nested ? store.rollbackToSavepoint(MeterPoint) : store.rollback();
}

// Rolls back only while the store still reports a transaction.
void MeterRecord::abandon()
{
    polvane::Store &store = m_rec.store();
    if (store.inTransaction())
        undo();
}

// Own transaction: commit. Nested: release the savepoint. If the release fails, the meter is
// rolled back to the savepoint and false is returned, with the release's error kept in
// m_openError.
bool MeterRecord::end()
{
    polvane::Store &store = m_rec.store();
    if (!m_nested)
        return store.commit();
    if (store.releaseSavepoint(MeterPoint))
        return true;
    // The release's message stays the one the caller sees.
    m_openError = store.lastError();
    undo();
    return false;
}

// Ends any open task first. Pending keeps a pointer to the TTask, so the task must outlive this
// object up to Finish, which writes its error fields. When the meter could not be opened, the task
// fails at once.
void MeterRecord::BeginTask(TTask &task)
{
    if (m_inTask)
        EndTask();
    m_tasks.push_back(Pending{});
    m_tasks.back().task = &task;
    m_inTask = true;
    m_taskFailed = false;
    if (!m_open)
        failCurrent(QString::fromUtf8(WriteErrorPrefix) + m_openError, true);
}

// Null once the current task failed or when no task is open, so the writers below skip their
// writes.
TTask *MeterRecord::writingTask()
{
    Pending *p = current();
    return m_taskFailed || !p || !m_inTask ? nullptr : p->task;
}

// Logs the closure under the current task's index and runs it, unless a replay is already pending.
// The log is kept even for writes that succeeded, so a replay can write them again. A failed write
// fails the task and schedules the replay that Finish runs.
bool MeterRecord::write(std::function<bool(Recorder &)> fn)
{
    Pending *p = current();
    if (m_taskFailed || !p || !m_inTask)
        return false;
    m_log.push_back({int(m_tasks.size()) - 1, std::move(fn), nullptr, false});
    p->written = true;
    // Once a task failed after writing, the meter is written again at its
    // end with a savepoint per task; until then the writes are only kept.
    if (m_replay)
        return true;
    if (m_log.back().write(m_rec))
        return true;
    failCurrent(QString::fromUtf8(WriteErrorPrefix) + m_rec.lastError(), true);
    m_replay = true;
    return false;
}

// The first reason wins; later failures of the same task are ignored. writeFailure decides whether
// the sink's RecordingFailed is told.
void MeterRecord::failCurrent(const QString &reason, bool writeFailure)
{
    Pending *p = current();
    if (!p || p->failed)
        return;
    p->failed = true;
    p->writeFailure = writeFailure;
    p->reason = reason;
    m_taskFailed = true;
}

// True only when a task was open, the meter is open and the task has not failed.
bool MeterRecord::EndTask()
{
    if (!m_inTask)
        return false;
    m_inTask = false;
    const Pending *p = current();
    return m_open && !p->failed;
}

// A non-finite value fails the task with the bad-answer text, not as a write failure, so
// RecordingFailed is not called for it. A replay is needed only when the task has already written
// rows.
bool MeterRecord::Finite(double value)
{
    if (std::isfinite(value))
        return true;
    // What the task wrote so far must go: the meter is written again.
    const Pending *p = current();
    if (p && !p->failed && p->written)
        m_replay = true;
    failCurrent(QString::fromUtf8(BadAnswerText), false);
    return false;
}

bool MeterRecord::Charge(const std::function<bool(Recorder &)> &fn)
{
    return write(fn);
}

// The ids and values are captured by value, so a replay writes the same row.
bool MeterRecord::Metering(int tariff, const QDateTime &moment, double value)
{
    if (m_taskFailed || !Finite(value))
        return false;
    const TTask *t = writingTask();
    if (!t)
        return false;
    const int account = t->account_id, unit = t->unit_id;
    return write([=](Recorder &r) { return r.FixMetering(account, unit, tariff, moment, value); });
}

// A single non-finite reading fails the task before anything is written. An empty list writes
// nothing and returns true.
bool MeterRecord::Meterings(std::vector<Recorder::Reading> readings)
{
    if (m_taskFailed)
        return false;
    for (const Recorder::Reading &r : readings)
        if (!Finite(r.value))
            return false;
    const TTask *t = writingTask();
    if (!t)
        return false;
    if (readings.empty())
        return true;
    const int account = t->account_id, unit = t->unit_id;
    return write([account, unit, readings = std::move(readings)](Recorder &r) {
        return r.FixMeterings(account, unit, readings);
    });
}

bool MeterRecord::Reactive(int phase, int type, const QDateTime &moment, double value)
{
    if (m_taskFailed || !Finite(value))
        return false;
    const TTask *t = writingTask();
    if (!t)
        return false;
    const int account = t->account_id, unit = t->unit_id;
    return write([=](Recorder &r) { return r.FixReactive(account, unit, phase, type, moment, value); });
}

// The unit is read only when a task exists, and the && skips write when it does not.
bool MeterRecord::Version(int version)
{
    const TTask *t = writingTask();
    const int unit = t ? t->unit_id : 0;
    return t && write([=](Recorder &r) { return r.FixVersion(unit, version); });
}

// Only the task pointer is captured. A replay reads the task's fields as they are then, and
// FixStateRfplc stamps a new now().
bool MeterRecord::StateRfplc()
{
    const TTask *t = writingTask();
    return t && write([t](Recorder &r) { return r.FixStateRfplc(*t); });
}

bool MeterRecord::StateDlms()
{
    const TTask *t = writingTask();
    return t && write([t](Recorder &r) { return r.FixStateDlms(*t); });
}

// kind picks one of the task's three tamper records and is also stored as type_id. Values outside
// 0..2 are refused.
bool MeterRecord::Tamper(int kind, const QDateTime &moment)
{
    const TTask *t = writingTask();
    if (kind < 0 || kind > 2 || !t)
        return false;
    return write([=](Recorder &r) {
        return r.FixTamper(t->tampers[size_t(kind)], kind, t->unit_id, t->account_id, moment);
    });
}

bool MeterRecord::Journal()
{
    const TTask *t = writingTask();
    return t && write([t](Recorder &r) { return r.InsertTask(*t); });
}

// Allowed only between tasks. The entry is logged with task index -1 and the task pointer, and it
// runs now unless a replay is pending, in which case replay runs it.
void MeterRecord::CopyLastReading(const TTask &task)
{
    if (!m_open || m_inTask)
        return;
    m_log.push_back({-1, {}, &task, false});
    if (!m_replay)
        copyLastReading(m_log.back());
}

// Runs in its own savepoint, so a failure undoes only this insert and leaves the meter's other
// rows in place. The entry is marked failed so a replay does not run it again. The sink gets a
// copy of the task carrying the message; the task itself is left unchanged.
void MeterRecord::copyLastReading(Logged &entry)
{
    polvane::Store &store = m_rec.store();
    const QString point = QStringLiteral("last_reading");
    // The task failed already; a store failure here is only reported, once.
    bool ok = store.savepoint(point);
    if (ok && !m_rec.CopyLastReading(*entry.copied)) {
        store.rollbackToSavepoint(point);
        ok = false;
    } else if (ok) {
        ok = store.releaseSavepoint(point);
    }
    if (!ok) {
        entry.failed = true;
        if (m_sink) {
            TTask shown = *entry.copied;
            shown.error_string = QString::fromUtf8(WriteErrorPrefix) + m_rec.lastError();
            m_sink->RecordingFailed(shown);
        }
    }
}

// Undoes the meter, begins again and re-runs the log. A failed undo, a failed begin or a changed
// connection-loss mark closes the meter instead. Its error is then the one that triggered the
// replay, if any, otherwise the store's. Each task's consecutive entries run under a task_record
// savepoint. A failing write rolls that task back and marks it failed, and the other tasks keep
// their rows.
bool MeterRecord::replay()
{
    m_replay = false;
    polvane::Store &store = m_rec.store();
    // A connection lost during the meter took its transaction along: every
    // task of it failed, as does a store that cannot undo the meter.
    const QString why = m_rec.lastError();
    const bool undone = undo();
    if (!undone || !begin() || store.connectionLostAt() != m_lostAt) {
        abandon();
        m_open = false;
        m_openError = why.isEmpty() ? store.lastError() : why;
        return false;
    }
    m_rec.ForgetCleared();
    const QString point = QStringLiteral("task_record");
    // Savepoints are never released here and all share one name. A rollback to that name goes to
    // the newest one, which belongs to the task being guarded.
    int guarded = -1; // the task whose savepoint is the newest
    const auto failGuarded = [&](Pending &p, const QString &error) {
        p.failed = p.writeFailure = true;
        p.reason = QString::fromUtf8(WriteErrorPrefix) + error;
        store.rollbackToSavepoint(point);
        // What the task had cleared of last_KR is back.
        m_rec.ForgetCleared();
        guarded = -1;
    };
    // A task's clean-up of last_KR is its last write.
    const auto closeTask = [&] {
        if (guarded >= 0 && !m_rec.FlushCleared())
            failGuarded(m_tasks[size_t(guarded)], m_rec.lastError());
        guarded = -1;
    };
    for (Logged &e : m_log) {
        // Entries of a task are consecutive, because tasks run one after another. A new index
        // therefore closes the previous task, flushing its clean-up inside its savepoint.
        if (e.task != guarded)
            closeTask();
        if (e.copied) {
            if (!e.failed)
                copyLastReading(e);
            continue;
        }
        Pending &p = m_tasks[size_t(e.task)];
        if (p.failed)
            continue;
        if (guarded != e.task) {
            // Without a savepoint, the task cannot be undone alone, so it fails before writing
            // anything.
            if (!store.savepoint(point)) {
                p.failed = p.writeFailure = true;
                p.reason = QString::fromUtf8(WriteErrorPrefix) + store.lastError();
                continue;
            }
            guarded = e.task;
        }
        // failGuarded clears guarded, and the task is now failed, so its remaining entries are
        // skipped.
        if (!e.write(m_rec))
            failGuarded(p, m_rec.lastError());
    }
    closeTask();
    return true;
}

// Needs a begun task, since current() is dereferenced. Values are only collected here; Finish
// merges them per unit and writes them once.
void MeterRecord::Service(ServiceField field, qint64 value)
{
    if (!m_taskFailed)
        current()->service.insert(field, value);
}

// Cells reach the sink only if the task succeeds.
void MeterRecord::Cell(int code, const QString &text)
{
    if (!m_taskFailed)
        current()->cells.append({code, text});
}

void MeterRecord::TaskLine()
{
    if (!m_taskFailed)
        current()->taskLine = true;
}

// Ends an open task, flushes the clean-up (with the commit when possible), replays if needed,
// writes one service row per unit, commits or releases, and then builds the outcomes. The outcomes
// come in BeginTask order, one per task.
std::vector<TaskOutcome> MeterRecord::Finish()
{
    if (m_inTask)
        EndTask();
    polvane::Store &store = m_rec.store();
    if (m_open) {
        // The readings' clean-up in one go; when it fails, the meter is
        // written again task by task to find whose it was. A meter in a
        // transaction of its own without service rows sends the last of
        // the clean-up with the commit.
        Recorder::Ended ended = Recorder::Ended::No;
        if (!m_replay) {
            bool service = false;
            for (const Pending &p : m_tasks)
                service = service || (!p.failed && !p.service.isEmpty());
            bool ok = true;
            // Service rows are written after the flush and must land before the commit, and a
            // nested meter must not commit. In both cases the kept statements run now, and the
            // commit is left to end().
            if (m_nested || service) {
                // The writes kept are run first, one by one.
                ok = (!m_keep || m_rec.SendKept()) && m_rec.FlushCleared();
            } else {
                ok = m_rec.FlushClearedAndCommit(&ended);
            }
            if (!ok)
                m_replay = true;
        }
        // Written again below, if at all, one by one.
        m_keep = false;
        // Anything written from here on, service rows or a replay, runs at once.
        m_rec.KeepWrites(false);
        if (m_replay)
            replay();
        // One service row per unit, written once for the meter.
        QMap<int, ServiceValues> byUnit;
        // Tasks are merged in order, so when two tasks of one unit set the same field, the later
        // value wins.
        for (const Pending &p : m_tasks)
            if (!p.failed)
                for (auto it = p.service.cbegin(); it != p.service.cend(); ++it)
                    byUnit[p.task->unit_id].insert(it.key(), it.value());
        // A unit whose service row fails takes all its tasks down. The meter is undone and the
        // loop stops.
        for (auto u = byUnit.cbegin(); m_open && u != byUnit.cend(); ++u) {
            if (m_rec.WriteService(u.key(), u.value()))
                continue;
            const QString why = QString::fromUtf8(WriteErrorPrefix) + m_rec.lastError();
            for (Pending &p : m_tasks)
                if (!p.failed && p.task->unit_id == u.key()) {
                    p.failed = p.writeFailure = true;
                    p.reason = why;
                }
            // The failed tasks' rows must not stay: undo the whole meter.
            undo();
            m_open = false;
            m_openError = m_rec.lastError();
            break;
        }
        if (m_open) {
            m_finished = true;
            m_openError = QString();
            // Committed or CommitFailed means FlushClearedAndCommit already ended the transaction.
            // No means it must be committed or released here.
            const bool committed = ended == Recorder::Ended::No ? end() : ended == Recorder::Ended::Committed;
            if (!committed) {
                m_open = false;
                // A failed release already put its own message in m_openError.
                if (m_openError.isEmpty())
                    m_openError = store.lastError();
            }
        }
        // A meter that did not commit fails every task still counted good, with the meter's error.
        if (!m_open)
            for (Pending &p : m_tasks)
                if (!p.failed) {
                    p.failed = p.writeFailure = true;
                    p.reason = QString::fromUtf8(WriteErrorPrefix) + m_openError;
                }
    }
    m_finished = true;
    std::vector<TaskOutcome> out;
    out.reserve(m_tasks.size());
    // Failed tasks get their error fields set, and only write failures go to RecordingFailed.
    // Successful tasks send their cells and, if flagged, their task line.
    for (Pending &p : m_tasks) {
        TTask &t = *p.task;
        if (p.failed) {
            t.error = true;
            t.error_string = p.reason;
            if (p.writeFailure && m_sink)
                m_sink->RecordingFailed(t);
            out.push_back({false, p.reason});
            continue;
        }
        if (m_sink) {
            for (const auto &cell : std::as_const(p.cells))
                m_sink->AddMetering(t.s_account, t.s_number, cell.first, cell.second);
            if (p.taskLine)
                m_sink->AddTask(t);
        }
        out.push_back({true, QString()});
    }
    return out;
}

// ---------------------------------------------------------------- 433 MHz

namespace {

// The cell and the reactive row (phase 0, type 7) use power / 1000, while the service field keeps
// the raw value. A power of 2500 gives the cell "2.5".
void recordPower(MeterRecord &r, const TTask &t)
{
    const double kw = t.power / 1000.0;
    r.Cell(40, ShortestText(kw));
    r.Service(ServiceField::power, t.power);
    r.Reactive(0, 7, r.now(), kw);
}

// Tariffs 0..last, written at now(). A non-finite value fails the task and stops the loop. Zero
// and negative values are neither stored nor shown.
void recordTariffs(MeterRecord &r, const TTask &t, int last)
{
    for (int k = 0; k <= last; ++k) {
        const double v = t.values[size_t(k)];
        if (!r.Finite(v))
            return;
        if (v > 0) {
            r.Metering(k, r.now(), v);
            r.Cell(k, FixedText(v));
        }
    }
}

// Maps a task's type to its cells, service fields and writes. Types not listed record nothing.
void record433Task(MeterRecord &r, TTask &t)
{
    switch (t.type_task) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        r.TaskLine();
        r.Journal();
        break;
    case 12:
        recordTariffs(r, t, 7);
        break;
    case 13: {
        // Billing values 8..15 are stored as tariffs 0..7 at the billing moment taken from the
        // meter's clock t.d_t, not at now(). err is the absolute minute gap between now() and
        // t.d_t: a meter clock three minutes behind gives 3.
        if (t.d_t.isValid() && t.d_t > QDateTime(QDate(1899, 12, 30), QTime(0, 0))) {
            const QDateTime now = r.now();
            // With no billing moment, the values are not stored, but err is still recorded.
            if (const auto moment = Recorder::BillingMoment(t.d_t, t.c_day, t.c_hour)) {
                for (int k = 8; k <= 15; ++k) {
                    const double v = t.values[size_t(k)];
                    if (!r.Finite(v))
                        return;
                    if (v > 0) {
                        r.Metering(k - 8, *moment, v);
                        r.Cell(k, FixedText(v));
                    }
                }
            }
            const qint64 err = MinutesBetween(now, t.d_t);
            r.Cell(16, QString::number(err));
            r.Service(ServiceField::err, err);
        }
        // Day and hour joined by a point: day 1, hour 0 gives "1.0".
        r.Cell(17, QString::number(t.c_day) + QLatin1Char('.') + QString::number(t.c_hour));
        r.Service(ServiceField::c_day, t.c_day);
        r.Service(ServiceField::c_hour, t.c_hour);
        break;
    }
    case 14:
        // With this capability bit set, only the status cell, with state code 0, is shown.
        // Otherwise code 61 is used, and the state cells and row follow.
        if (t.possibility & 0x20000) {
            r.Cell(18, polvane::dlms::StateText(0, quint32(t.status), 0));
        } else {
            r.Cell(18, polvane::dlms::StateText(61, quint32(t.status), 0));
            r.Cell(49, QString::number(t.shift_time));
            if (t.breaker_state >= 0)
                r.Cell(51, QString::number(t.breaker_state));
            r.Cell(52, QString::number(t.period_profile));
            r.StateRfplc();
        }
        r.Service(ServiceField::status, t.status);
        break;
    case 15:
    case 16: {
        static const ServiceField fields[] = {ServiceField::last_seance, ServiceField::last_seance_b,
                                              ServiceField::last_seance_c};
        // Single-phase meters show only display 0.
        const int displays = threePhase(t) ? 3 : 1;
        const QDateTime now = r.now();
        for (int k = 0; k < displays; ++k) {
            const QDateTime &last = t.last_ddm[size_t(k)];
            // Moments that are invalid or not after the zero moment are neither shown nor stored.
            if (!last.isValid() || last <= QDateTime(QDate(1899, 12, 30), QTime(0, 0)))
                continue;
            // Seance cells take the odd numbers 21, 23 and 25, interleaved with the ddm cells 22,
            // 24 and 26. The service field holds minutes since the last seance.
            r.Cell(21 + 2 * k, MomentText(last));
            r.Service(fields[k], MinutesBetween(now, last));
        }
        break;
    }
    case 17: {
        static const ServiceField fields[] = {ServiceField::ddm, ServiceField::ddm_b, ServiceField::ddm_c};
        const int displays = threePhase(t) ? 3 : 1;
        for (int k = 0; k < displays; ++k) {
            r.Cell(22 + 2 * k, QString::number(t.ddm[size_t(k)]));
            r.Service(fields[k], t.ddm[size_t(k)]);
        }
        break;
    }
    case 18:
        r.Cell(19, polvane::DurationTextReader(t.work));
        r.Service(ServiceField::works, t.work);
        break;
    case 19:
        r.Cell(20, QString::number(t.check_sum));
        r.Service(ServiceField::summa, t.check_sum);
        break;
    case 20:
        recordPower(r, t);
        break;
    case 21:
        // Twelve values: k / 3 gives phase 0..3, and k % 3 picks type 0, 2 or 5. For example, k =
        // 7 gives phase 2, type 5 and cell 34.
        for (int k = 0; k < 12; ++k) {
            const double v = t.values[size_t(k)];
            if (!r.Finite(v))
                return;
            if (v > 0) {
                static const int types[] = {0, 2, 5};
                r.Cell(27 + k, FixedText(v));
                r.Reactive(k / 3, types[k % 3], r.now(), v);
            }
        }
        break;
    case 22:
        r.Cell(39, Recorder::GetVersion(t.version));
        r.Version(t.version);
        break;
    case 23: {
        // k 0..2 go to phase 0 with types 7..9, and k 4..6 go to phases 1..3 with type 10. k 3 is
        // used only on single-phase meters, as phase 0, type 10.
        static const int single[] = {0, 1, 2, 3};
        static const int three[] = {0, 1, 2, 4, 5, 6};
        const bool tp = threePhase(t);
        const int *ks = tp ? three : single;
        const int n = tp ? 6 : 4;
        for (int i = 0; i < n; ++i) {
            const int k = ks[i];
            const double v = t.values[size_t(k)];
            if (!r.Finite(v))
                return;
            r.Cell(40 + k, FixedText(v));
            r.Reactive(k < 3 ? 0 : k - 3, k < 3 ? 7 + k : 10, r.now(), v);
        }
        break;
    }
    // Power and the seance moment are recorded only when the tariffs did not fail the task. The
    // seance service value is 0 minutes, since the seance is now.
    case 26:
        recordTariffs(r, t, 1);
        if (r.TaskFailed())
            return;
        recordPower(r, t);
        r.Cell(21, MomentText(r.now()));
        r.Service(ServiceField::last_seance, 0);
        break;
    case 27:
        recordTariffs(r, t, 7);
        if (r.TaskFailed())
            return;
        recordPower(r, t);
        break;
    default:
        break;
    }
}

} // namespace

// Records all tasks of one meter in a single MeterRecord. Tasks already in error are not begun,
// though some may still copy their last reading. Finish returns one outcome per begun task, in
// order, so begun maps them back by index.
std::vector<TaskOutcome> Record433(Recorder &recorder, std::vector<TTask> &tasks, ResultSink *sink)
{
    MeterRecord record(recorder, sink);
    std::vector<size_t> begun;
    for (size_t i = 0; i < tasks.size(); ++i) {
        TTask &t = tasks[i];
        if (t.error) {
            if (t.type_task == 12 && (t.possibility & 0x4000))
                record.CopyLastReading(t);
            continue;
        }
        begun.push_back(i);
        record.BeginTask(t);
        record433Task(record, t);
        record.EndTask();
    }
    const std::vector<TaskOutcome> done = record.Finish();
    // One outcome per task, failed ones with the reason they came with.
    std::vector<TaskOutcome> out(tasks.size());
    // Tasks never begun keep the error text they came with.
    for (size_t i = 0; i < tasks.size(); ++i)
        out[i] = {false, tasks[i].error_string};
    for (size_t j = 0; j < begun.size(); ++j)
        out[begun[j]] = done[j];
    return out;
}

// ---------------------------------------------------------------- 868 MHz

void Record868Task(MeterRecord &r, TTask &t)
{
    // Begins and ends one task on the caller's MeterRecord. The caller runs Finish once for the
    // meter.
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    r.BeginTask(t);
    switch (t.type_task) {
    case 3:
    case 4:
    case 5:
    case 9:
    case 10:
    case 28:
        r.TaskLine();
        r.Journal();
        break;
    case 12:
        recordTariffs(r, t, 7);
        break;
    case 14:
        // Calendar and activation cells appear only for moments after the zero moment, matching
        // what FixStateDlms stores.
        r.Cell(18, polvane::dlms::FaultText(quint32(t.status)));
        r.Cell(49, QString::number(t.shift_time));
        if (t.calendar_time.isValid() && t.calendar_time > zero)
            r.Cell(50, MomentText(t.calendar_time));
        if (t.activation_time.isValid() && t.activation_time > zero)
            r.Cell(54, MomentText(t.activation_time));
        if (t.breaker_state >= 0)
            r.Cell(51, QString::number(t.breaker_state));
        r.Cell(52, QString::number(t.period_profile));
        r.Cell(53, t.bias);
        r.Service(ServiceField::status, t.status);
        r.StateDlms();
        break;
    case 18:
        r.Cell(19, polvane::DurationTextReader(t.work));
        r.Service(ServiceField::works, t.work);
        break;
    case 20: {
        // Values equal to -9999 are skipped, and a non-finite value fails the task and stops the
        // loop. The first two values are divided by 1000. k = 0 goes to phase 0, type 7; k = 3
        // goes to phase 1, type 10.
        static const int types[] = {7, 8, 10, 10, 10, 10};
        static const int phases[] = {0, 0, 0, 1, 2, 3};
        for (int k = 0; k < 6; ++k) {
            double v = t.values[size_t(k)];
            if (v == -9999)
                continue;
            if (!r.Finite(v))
                break;
            if (k < 2)
                v /= 1000;
            r.Cell(40 + k, FixedText(v));
            r.Reactive(phases[k], types[k], r.now(), v);
        }
        break;
    }
    case 21: {
        // Three values on phase 0 with types 0, 2 and 5, shown in cells 27..29. They are skipped
        // and stopped the same way as type 20.
        static const int types[] = {0, 2, 5};
        for (int k = 0; k < 3; ++k) {
            const double v = t.values[size_t(k)];
            if (v == -9999)
                continue;
            if (!r.Finite(v))
                break;
            r.Cell(27 + k, FixedText(v));
            r.Reactive(0, types[k], r.now(), v);
        }
        break;
    }
    case 22:
        r.Cell(39, Recorder::GetVersion(t.version));
        r.Version(t.version);
        break;
    case 24:
        // Only tamper records with f_read set are shown (counts in cells 46..48) and stored, with
        // k as their kind.
        for (int k = 0; k < 3; ++k) {
            if (!t.tampers[size_t(k)].f_read)
                continue;
            r.Cell(46 + k, QString::number(t.tampers[size_t(k)].n));
            r.Tamper(k, r.now());
        }
        break;
    default:
        break;
    }
    r.EndTask();
}

} // namespace reader
