/*
 * Implements the two bare baselines behind Baseline: one uses the sqlite3 C functions and the
 * other libpq, and both take the store's ":name" SQL and copy every column of every row into a
 * shared sink string. One-shot runs bind parameters by name, while prepared handles index a
 * per-object list of statements and bind values by position. TimingsOf, Compare and PrintRatio
 * turn alternating timed runs of a measured and a bare callable into minimum and median figures
 * and print one "ratio=" line.
 */
#include "support/baseline.h"
#include "support/benchsupport.h"

#include "common/store/store.h"

#include <QDate>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTime>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace polvane::bench {

namespace {

// Where copied values go: kept, so the copies are not optimised away.
std::string g_sink;

// Text a value is bound as when it has no native binding: ISO dates, a date-time reduced to its
// date alone, times with milliseconds, booleans as 1 or 0, doubles with 17 significant digits,
// anything else through toString in UTF-8.
QByteArray textOf(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QDate:
        return v.toDate().toString(Qt::ISODate).toLatin1();
    case QMetaType::QDateTime:
        return v.toDateTime().date().toString(Qt::ISODate).toLatin1();
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    case QMetaType::Bool:
        return v.toBool() ? "1" : "0";
    case QMetaType::Double:
        // 17 significant digits are enough for the text to read back as the same double, so 0.1
        // prints as 0.10000000000000001.
        return QByteArray::number(v.toDouble(), 'g', 17);
    default:
        return v.toString().toUtf8();
    }
}

// A null variant and a string variant holding a null QString both count as NULL; an empty but
// non-null string does not.
bool isEmptyValue(const QVariant &v)
{
    return v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isNull());
}

// Baseline on a sqlite3 handle of its own; statements made by prepare() stay in m_prepared until
// the destructor finalizes them.
class SqliteBaseline final : public Baseline
{
public:
    // Statements are finalized before sqlite3_close, which does not close a connection that still
    // has unfinalized statements.
    ~SqliteBaseline() override
    {
        for (sqlite3_stmt *s : m_prepared)
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }

    bool open(const QString &file, QString *error)
    {
        // Opens read-write without SQLITE_OPEN_CREATE, so a missing file fails instead of making
        // an empty database. SQLite may still hand back a handle on failure, which is why the
        // message is read from m_db.
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            if (error)
                *error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return false;
        }
        // Waits up to 15 seconds on a locked database instead of failing at once with SQLITE_BUSY.
        sqlite3_busy_timeout(m_db, 15000);
        // The store's settings: the bare side writes as durably as the store.
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        return true;
    }

    // Prepares, binds by name, steps and finalizes in one call, so nothing is added to m_prepared.
    int run(const QString &sql, const QVariantMap &params) override
    {
        sqlite3_stmt *s = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK)
            return fail();
        // SQLite numbers parameters from 1 and returns a ":name" parameter's name with its prefix,
        // so name + 1 drops the colon. An unnamed "?" gets a null name, and like a name missing
        // from params it is bound NULL.
        for (int i = 1; i <= sqlite3_bind_parameter_count(s); ++i) {
            const char *name = sqlite3_bind_parameter_name(s, i);
            const QVariant v = name ? params.value(QString::fromUtf8(name + 1)) : QVariant();
            bind(s, i, v);
        }
        const int rows = copyRows(s);
        sqlite3_finalize(s);
        return rows;
    }

    // The handle is the statement's index in m_prepared: 0, 1, 2 and so on in call order, or -1
    // when SQLite rejects the text.
    int prepare(const QString &sql) override
    {
        sqlite3_stmt *s = nullptr;
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &s, nullptr) != SQLITE_OK)
            return fail();
        m_prepared.push_back(s);
        return int(m_prepared.size()) - 1;
    }

    // Steps once, which runs an INSERT to SQLITE_DONE. The reset then readies the statement for
    // the next row of values. Any other step result gives false, and error() holds SQLite's
    // message.
    bool runPrepared(int handle, const QVariantList &values) override
    {
        sqlite3_stmt *s = bound(handle, values);
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return (rc == SQLITE_DONE || rc == SQLITE_ROW) || fail() >= 0;
    }

    // Steps the bound statement through all its rows, then resets it so the handle can be used
    // again even after an error.
    int selectPrepared(int handle, const QVariantList &values) override
    {
        sqlite3_stmt *s = bound(handle, values);
        const int rows = copyRows(s);
        sqlite3_reset(s);
        return rows;
    }

    // The connection's latest message, so it describes whichever call failed last.
    QString error() const override { return QString::fromUtf8(sqlite3_errmsg(m_db)); }

private:
    int fail() { return -1; }

    // A prepared statement with a row of positional values bound.
    sqlite3_stmt *bound(int handle, const QVariantList &values)
    {
        // at() throws std::out_of_range for a handle prepare() never returned. Values bind to
        // positions 1 to size in list order; a position past the list keeps the previous row's
        // value, since sqlite3_reset does not clear bindings.
        sqlite3_stmt *s = m_prepared.at(size_t(handle));
        for (int i = 0; i < values.size(); ++i)
            bind(s, i + 1, values.at(i));
        return s;
    }

    // Steps a bound statement to its end copying every value; the row count.
    int copyRows(sqlite3_stmt *s)
    {
        int rows = 0;
        // The column count is fixed by the prepared statement, so it is read once before stepping.
        const int columns = sqlite3_column_count(s);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            // The sink is cleared per row, so it holds only the last row, but every value is still
            // read out.
            g_sink.clear();
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(s, c)) {
                // Integers and doubles are appended as their raw bytes, so they are copied without
                // formatting.
                case SQLITE_INTEGER: {
                    const sqlite3_int64 v = sqlite3_column_int64(s, c);
                    g_sink.append(reinterpret_cast<const char *>(&v), sizeof v);
                    break;
                }
                case SQLITE_FLOAT: {
                    const double v = sqlite3_column_double(s, c);
                    g_sink.append(reinterpret_cast<const char *>(&v), sizeof v);
                    break;
                }
                case SQLITE_NULL:
                    break;
                // Text and any other stored type are copied as bytes with the byte length SQLite
                // reports.
                default:
                    g_sink.append(reinterpret_cast<const char *>(sqlite3_column_text(s, c)),
                                  size_t(sqlite3_column_bytes(s, c)));
                }
            }
            ++rows;
        }
        // A loop that ends in anything but SQLITE_DONE gives -1, even when rows were already
        // copied.
        return rc == SQLITE_DONE ? rows : fail();
    }

    // Integer and boolean types bind as 64-bit integers (true as 1) and doubles bind natively.
    // Everything else binds as textOf's text, and SQLITE_TRANSIENT makes SQLite copy it, because t
    // is freed when the block ends.
    static void bind(sqlite3_stmt *s, int i, const QVariant &v)
    {
        if (isEmptyValue(v)) {
            sqlite3_bind_null(s, i);
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Bool:
            sqlite3_bind_int64(s, i, v.toLongLong());
            break;
        case QMetaType::Double:
            sqlite3_bind_double(s, i, v.toDouble());
            break;
        default: {
            const QByteArray t = textOf(v);
            sqlite3_bind_text(s, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
        }
        }
    }

    sqlite3 *m_db = nullptr;
    std::vector<sqlite3_stmt *> m_prepared;
};

// Baseline over one libpq connection; prepared statements live on the server under the names
// bare_0, bare_1 and so on, and a handle is an index into m_prepared.
class PostgresBaseline final : public Baseline
{
public:
    // PQfinish also releases a connection object that failed to open.
    ~PostgresBaseline() override { PQfinish(m_conn); }

    bool open(const QString &connection, QString *error)
    {
        // "key=value;key=value" as the store takes it; libpq wants spaces.
        QStringList parts = connection.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
        // Example: "host=h;port=5432;user=u" splits into three parts, gains "dbname=polvane"
        // because it names no database, and becomes "host=h port=5432 user=u dbname=polvane".
        if (!connection.contains(QLatin1String("dbname=")))
            parts << QStringLiteral("dbname=polvane");
        // PQconnectdb returns a connection object even on failure; success is read from PQstatus.
        m_conn = PQconnectdb(parts.join(QLatin1Char(' ')).toUtf8().constData());
        if (PQstatus(m_conn) != CONNECTION_OK) {
            if (error)
                *error = QString::fromUtf8(PQerrorMessage(m_conn));
            return false;
        }
        // Stops server notices below WARNING from being printed during runs; the result is freed
        // at once.
        PQclear(PQexec(m_conn, "SET client_min_messages TO WARNING"));
        return true;
    }

    // Every parameter is sent as text. numbered() rewrites ":name" to "$1", "$2" and so on, one
    // number per distinct name, and values holds each name's text in that same order.
    int run(const QString &sql, const QVariantMap &params) override
    {
        QStringList names;
        const QByteArray text = numbered(sql, &names);
        std::vector<QByteArray> values;
        for (const QString &n : std::as_const(names))
            values.push_back(textOf(params.value(n)));
        std::vector<const char *> pointers;
        for (size_t i = 0; i < values.size(); ++i)
            pointers.push_back(isEmptyValue(params.value(names.at(int(i)))) ? nullptr : values[i].constData());
        // Type OIDs taken from the values' Qt types let the server read dates, times and numbers
        // sent as text.
        std::vector<Oid> types = typesOf(names, params);
        PGresult *r = PQexecParams(m_conn, text.constData(), int(pointers.size()), types.data(), pointers.data(),
                                   nullptr, nullptr, 0);
        const int rows = copy(r);
        PQclear(r);
        return rows;
    }

    int prepare(const QString &sql) override
    {
        QStringList names;
        const QByteArray text = numbered(sql, &names);
        // m_count moves on even when preparing fails, so a name is never reused on this
        // connection.
        const QByteArray name = "bare_" + QByteArray::number(m_count++);
        // No parameter types are given, so the server infers every parameter's type from the
        // statement.
        PGresult *r = PQprepare(m_conn, name.constData(), text.constData(), 0, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok)
            return -1;
        m_prepared.push_back(name);
        return int(m_prepared.size()) - 1;
    }


    // Values bind as text by position, in the order numbered() gave out $ numbers, which is the
    // order names first occur.
    int selectPrepared(int handle, const QVariantList &values) override
    {
        std::vector<QByteArray> texts;
        std::vector<const char *> pointers;
        for (const QVariant &v : values)
            texts.push_back(textOf(v));
        for (int i = 0; i < values.size(); ++i)
            pointers.push_back(isEmptyValue(values.at(i)) ? nullptr : texts[size_t(i)].constData());
        PGresult *r = PQexecPrepared(m_conn, m_prepared.at(size_t(handle)).constData(), int(pointers.size()),
                                     pointers.data(), nullptr, nullptr, 0);
        const int rows = copy(r);
        PQclear(r);
        return rows;
    }

    // A write takes the same path; any non-negative count is success, including 0 for a command.
    bool runPrepared(int handle, const QVariantList &values) override { return selectPrepared(handle, values) >= 0; }

    QString error() const override { return QString::fromUtf8(PQerrorMessage(m_conn)); }

private:
    // Takes the positional form and its names in occurrence order from Store::positionalSql, then
    // replaces each "?" with its name's number. A repeated name reuses its number: ":a, :b, :a"
    // becomes "$1, $2, $1" with names a and b.
    static QByteArray numbered(const QString &sql, QStringList *names)
    {
        QStringList occurrences;
        QString positional = Store::positionalSql(sql, &occurrences);
        QString out;
        int n = 0;
        for (const QChar c : std::as_const(positional)) {
            // A "?" past the last listed occurrence is copied unchanged.
            if (c == QLatin1Char('?') && n < occurrences.size()) {
                int i = int(names->indexOf(occurrences.at(n)));
                if (i < 0) {
                    i = int(names->size());
                    names->append(occurrences.at(n));
                }
                ++n;
                out += QLatin1Char('$') + QString::number(i + 1);
            } else {
                out += c;
            }
        }
        return out.toUtf8();
    }

    // One type OID per distinct name, in the same order numbered() produced.
    static std::vector<Oid> typesOf(const QStringList &names, const QVariantMap &params)
    {
        std::vector<Oid> types;
        for (const QString &n : names) {
            switch (params.value(n).typeId()) {
            case QMetaType::QDate:
            case QMetaType::QDateTime:
                // Dates and date-times share one OID, which matches textOf, since textOf sends a
                // date-time as its date alone.
                types.push_back(1082);
                break;
            case QMetaType::QTime:
                types.push_back(1083);
                break;
            case QMetaType::Int:
                types.push_back(23);
                break;
            case QMetaType::LongLong:
                types.push_back(20);
                break;
            case QMetaType::Double:
                types.push_back(701);
                break;
            // Any other type, including a value absent from params, gets 0 so the server infers
            // it.
            default:
                types.push_back(0);
            }
        }
        return types;
    }

    // A null result counts as a fatal error. A command result counts as success with its 0 rows,
    // just as a row-returning result does.
    int copy(PGresult *r)
    {
        const ExecStatusType st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK)
            return -1;
        const int rows = PQntuples(r), columns = PQnfields(r);
        for (int i = 0; i < rows; ++i) {
            g_sink.clear();
            for (int c = 0; c < columns; ++c)
                g_sink.append(PQgetvalue(r, i, c), size_t(PQgetlength(r, i, c)));
        }
        return rows;
    }

    PGconn *m_conn = nullptr;
    std::vector<QByteArray> m_prepared;
    int m_count = 0;
};

} // namespace

// Sorts its own copy. For an even count the median is the mean of the middle two: {4, 1, 3, 2}
// sorts to {1, 2, 3, 4}, giving min 1 and median 2.5. Empty input leaves both at 0.
Timings TimingsOf(std::vector<double> v)
{
    Timings t;
    if (v.empty())
        return t;
    std::sort(v.begin(), v.end());
    t.min = v.front();
    t.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return t;
}

// Null when the file cannot be opened, with *error set when error is given; the half-made object
// is freed by unique_ptr.
std::unique_ptr<Baseline> Baseline::sqlite(const QString &file, QString *error)
{
    auto b = std::make_unique<SqliteBaseline>();
    if (!b->open(file, error))
        return nullptr;
    return b;
}

std::unique_ptr<Baseline> Baseline::postgres(const QString &connection, QString *error)
{
    auto b = std::make_unique<PostgresBaseline>();
    if (!b->open(connection, error))
        return nullptr;
    return b;
}

// Each turn runs both sides once. The measured side goes first on even turns and the bare side on
// odd turns, so neither always runs second. With 3 turns the order is measured, bare; bare,
// measured; measured, bare.
Comparison Compare(int turns, const std::function<void()> &measured, const std::function<void()> &bare,
                   const std::function<void()> &between, CpuClock clock)
{
    // Uses the thread's or the whole process's processor time, as clock asks.
    const auto cpuSeconds = [clock] { return clock == CpuClock::Process ? ProcessSeconds() : ThreadSeconds(); };
    std::vector<double> a, b, aCpu, bCpu;
    for (int turn = 0; turn < turns; ++turn) {
        for (int k = 0; k < 2; ++k) {
            const bool measuredNow = (k == 0) == (turn % 2 == 0);
            QElapsedTimer t;
            const double cpu = cpuSeconds();
            // The processor clock is read before the timer starts and after the elapsed time is
            // taken, so both spans cover the call. Wall time goes into a or b and processor time
            // into aCpu or bCpu, both in milliseconds.
            t.start();
            (measuredNow ? measured : bare)();
            (measuredNow ? a : b).push_back(double(t.nsecsElapsed()) / 1e6);
            (measuredNow ? aCpu : bCpu).push_back((cpuSeconds() - cpu) * 1e3);
            // between runs after each side and outside both clocks.
            if (between)
                between();
        }
    }
    return {TimingsOf(a), TimingsOf(b), TimingsOf(aCpu), TimingsOf(bCpu)};
}

void PrintRatio(const QString &name, const Comparison &c, const QString &goal, bool inverse)
{
    // With inverse each figure is bare over measured, so 0.5 means the measured side took twice
    // the bare time. A zero denominator gives 0 instead of dividing.
    const double ratio = inverse ? (c.measured.min > 0 ? c.bare.min / c.measured.min : 0) : c.ratio();
    const double median = inverse ? (c.measured.median > 0 ? c.bare.median / c.measured.median : 0) : c.medianRatio();
    const double cpuRatio = inverse ? (c.measuredCpu.min > 0 ? c.bareCpu.min / c.measuredCpu.min : 0) : c.cpuRatio();
    std::printf("ratio=%.2f name=%s goal=%s median_ratio=%.2f measured_min_ms=%.1f measured_median_ms=%.1f "
                "bare_min_ms=%.1f bare_median_ms=%.1f cpu_ratio=%.2f measured_cpu_min_ms=%.1f "
                "measured_cpu_median_ms=%.1f bare_cpu_min_ms=%.1f bare_cpu_median_ms=%.1f\n",
                ratio, qPrintable(name), qPrintable(goal), median, c.measured.min, c.measured.median, c.bare.min,
                c.bare.median, cpuRatio, c.measuredCpu.min, c.measuredCpu.median, c.bareCpu.min, c.bareCpu.median);
    // Flushed so each line is written at once even when stdout is buffered.
    std::fflush(stdout);
}

} // namespace polvane::bench
