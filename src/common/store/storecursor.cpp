/*
 * Runs one SQL statement, written with :name placeholders, on the store's open connection, whether
 * that is a SQLite file or a PostgreSQL server. StoreCursor turns the placeholders into numbered
 * ones and picks an engine by the store's kind. Each bound QVariant is sorted into a kind, through
 * the storetext helpers, and then handed to the engine, which runs the statement and walks its
 * rows for the column accessors. Calls go prepare, then bind, then exec, then next and the
 * accessors. On PostgreSQL a statement runs unnamed at first and is prepared under a name when it
 * runs again. Outside a transaction its rows can be streamed one by one, and a lost connection is
 * retried once; sendTogether queues several cursors' statements in one pipeline. RepeatedText and
 * DistinctTexts save decoding column texts that come again.
 */
#include "common/store/storecursor.h"

#include <QAtomicInteger>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace polvane {

namespace storetext {

namespace {
// Reads n decimal digits at p as one number, or -1 as soon as any character is not a digit: "07"
// gives 7, "0x" gives -1. Callers take every field first and check all of them for -1 afterwards.
int digits(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}
} // namespace

// The text forms the engines are given, written by fixed positions (a
// reading import binds one of each per row).
namespace {

// n decimal digits of value at text.
void putDigits(char *text, int n, int value)
{
    // Fills from the last place backwards, so the value comes out zero-padded to n places: n 4 and
    // value 7 give "0007". A value with more than n digits keeps only its last n.
    for (int i = n - 1; i >= 0; --i, value /= 10)
        text[i] = char('0' + value % 10);
}

} // namespace

// Builds the fixed ten-character "YYYY-MM-DD" form in a stack buffer, with no QString in between.
// Invalid dates, and years outside 0..9999 that four places cannot hold, go through Qt's own ISO
// text instead.
QByteArray dateText(const QDate &d)
{
    if (!d.isValid() || d.year() < 0 || d.year() > 9999)
        return d.toString(Qt::ISODate).toLatin1();
    char text[10];
    putDigits(text + 0, 4, d.year());
    text[4] = '-';
    putDigits(text + 5, 2, d.month());
    text[7] = '-';
    putDigits(text + 8, 2, d.day());
    return QByteArray(text, 10);
}

// Builds "HH:mm:ss.zzz" in the same way, with the milliseconds always written: 5 ms gives ".005",
// so the text is always 12 characters long. An invalid time goes through Qt's formatter instead.
QByteArray timeText(const QTime &t)
{
    if (!t.isValid())
        return t.toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    char text[12];
    putDigits(text + 0, 2, t.hour());
    text[2] = ':';
    putDigits(text + 3, 2, t.minute());
    text[5] = ':';
    putDigits(text + 6, 2, t.second());
    text[8] = '.';
    putDigits(text + 9, 3, t.msec());
    return QByteArray(text, 12);
}

// Writes NaN and the infinities in the spellings the server's float type reads. Whole values under
// 1e15 are written as integers, so 42.0 gives "42"; negative zero is kept off that path so that
// its sign survives. Everything else gets 17 significant digits, enough to read back the same
// double.
QByteArray doubleText(double v)
{
    if (std::isnan(v))
        return "NaN";
    if (std::isinf(v))
        return v > 0 ? "Infinity" : "-Infinity";
    // Readings are mostly whole: the same text, written as an integer.
    if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v)))
        return QByteArray::number(qint64(v));
    return QByteArray::number(v, 'g', 17);
}

// Splits the text at fixed positions and ignores anything after the tenth character, so the date
// part of a longer timestamp text parses too. It fails on a missing dash, on a non-digit, or on a
// day the calendar lacks, such as month 13.
bool dateFields(const char *text, int length, int *year, int *month, int *day)
{
    if (!text || length < 10 || text[4] != '-' || text[7] != '-')
        return false;
    *year = digits(text, 4);
    *month = digits(text + 5, 2);
    *day = digits(text + 8, 2);
    return *year >= 0 && *month >= 0 && *day >= 0 && QDate::isValid(*year, *month, *day);
}

// Needs two-digit hours and a colon at position 2, so "7:30" fails, because text[2] is '3'.
// Seconds and a fraction are optional, and each defaults to 0 when absent.
bool timeFields(const char *text, int length, int *hour, int *minute, int *second, int *msec)
{
    if (!text || length < 5 || text[2] != ':')
        return false;
    *hour = digits(text, 2);
    *minute = digits(text + 3, 2);
    *second = 0;
    *msec = 0;
    // Seconds are read only when the text is long enough to hold them and a second colon stands at
    // position 5.
    if (length >= 8 && text[5] == ':')
        *second = digits(text + 6, 2);
    if (length >= 10 && text[8] == '.') {
        // Fractions of any length, read to the millisecond.
        int scale = 100;
        // Fraction digits at positions 9 to 11 are scaled by 100, 10 and 1: ".5" gives 500 ms,
        // ".05" gives 50, and ".123456" gives 123, with the rest dropped. A non-digit stops the
        // reading early.
        for (int i = 9; i < length && i < 12; ++i, scale /= 10) {
            if (text[i] < '0' || text[i] > '9')
                break;
            *msec += (text[i] - '0') * scale;
        }
    }
    return *hour >= 0 && *minute >= 0 && *second >= 0 && QTime::isValid(*hour, *minute, *second, *msec);
}

// Gives a null QDate when the text does not parse; null text arrives here with length 0 and fails
// the length check.
QDate parseDate(const char *text, int length)
{
    int y, m, d;
    return dateFields(text, length, &y, &m, &d) ? QDate(y, m, d) : QDate();
}

// Gives a null QTime on any text that timeFields rejects.
QTime parseTime(const char *text, int length)
{
    int h, m, s, ms;
    return timeFields(text, length, &h, &m, &s, &ms) ? QTime(h, m, s, ms) : QTime();
}

// A QString or QByteArray held as null binds NULL, as through Store.
bool isNullValue(const QVariant &v)
{
    if (v.isNull())
        return true;
    // Besides QVariant's own null, invalid dates and times, and date-times whose date is invalid,
    // also count as null here. They therefore bind NULL and are never sent as text.
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString().isNull();
    case QMetaType::QByteArray:
        return v.toByteArray().isNull();
    case QMetaType::QDate:
        return !v.toDate().isValid();
    case QMetaType::QTime:
        return !v.toTime().isValid();
    // A date-time is judged by its date alone, matching the bind, which stores only its date.
    case QMetaType::QDateTime:
        return !v.toDateTime().date().isValid();
    default:
        return false;
    }
}

// Tests for null first, so a null QString binds NULL and not empty text.
ValueKind kindOf(const QVariant &v)
{
    return isNullValue(v) ? ValueKind::Null : kindOfType(v.typeId());
}

ValueKind kindOfType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return ValueKind::Int;
    // UInt counts as wide because values up to 4294967295 do not fit a 32-bit integer; Long counts
    // as wide whatever its size on the platform.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return ValueKind::WideInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return ValueKind::Double;
    case QMetaType::Bool:
        return ValueKind::Bool;
    case QMetaType::QByteArray:
        return ValueKind::Bytes;
    case QMetaType::QDate:
        return ValueKind::Date;
    case QMetaType::QDateTime:
        return ValueKind::DateTime;
    case QMetaType::QTime:
        return ValueKind::Time;
    // Every other type, QString among them, is bound as text through QVariant::toString.
    default:
        return ValueKind::Text;
    }
}

} // namespace storetext

namespace {

// ":name" placeholders into numbered ones ("?1" / "$1"; a name used twice
// keeps its number), outside quotes and comments, not "::".
QString numberedSql(const QString &sql, QChar mark, QStringList *names)
{
    // Each '?' of the positional text that stands outside quotes takes, in order, the next entry
    // of occurrences, and a name seen before reuses its number. Thus ":a, :b, :a" gives "?1, ?2,
    // ?1" (or "$1, $2, $1"), with names [a, b]. The size of names is then the parameter count
    // given to prepare.
    QStringList occurrences;
    const QString positional = Store::positionalSql(sql, &occurrences);
    QString out;
    out.reserve(positional.size() + occurrences.size() * 3);
    int n = 0;
    QChar quote;
    for (const QChar c : positional) {
        // Inside quotes every character is copied until the same quote closes them, so a '?'
        // inside a string literal stays as it is. A doubled quote closes and reopens at once,
        // which comes out the same.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            out += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
        } else if (c == QLatin1Char('?') && n < occurrences.size()) {
            const QString &name = occurrences.at(n++);
            int index = int(names->indexOf(name));
            if (index < 0) {
                index = int(names->size());
                names->append(name);
            }
            out += mark + QString::number(index + 1);
        } else {
            out += c;
        }
    }
    return out;
}

// One counter for every cursor gives each named prepared statement its own number; being atomic,
// it yields distinct names even when it is used from several threads.
QAtomicInteger<int> s_statementCounter;

} // namespace

// ------------------------------------------------------------ engines

struct StoreCursor::Engine
{
    // Each engine holds one statement. Bind indexes start at 0, in the order of the cursor's names
    // list, and the column accessors read the current row after next() has returned true.
    virtual ~Engine() = default;
    virtual bool prepare(const QString &numbered, int parameters, QString *error) = 0;
    virtual void bindNull(int i) = 0;
    virtual void bindInt(int i, qint64 v, bool wide) = 0;
    virtual void bindDouble(int i, double v) = 0;
    virtual void bindText(int i, const QByteArray &utf8) = 0;
    virtual void bindBytes(int i, const QByteArray &bytes) = 0;
    virtual void bindDate(int i, const QDate &d) = 0;
    virtual void bindTime(int i, const QTime &t) = 0;
    virtual void bindBool(int i, bool v) = 0;
    // Runs; *rows: affected rows; *duplicate on a unique key failure.
    virtual bool exec(QString *error, int *rows, bool *duplicate) = 0;
    virtual bool next(QString *error) = 0;
    virtual int columns() const = 0;
    virtual QString columnName(int c) const = 0;
    virtual bool isNull(int c) const = 0;
    virtual qint64 toLongLong(int c) const = 0;
    virtual double toDouble(int c) const = 0;
    virtual QString toString(int c) const = 0;
    virtual QByteArrayView textView(int c) const = 0;
    virtual QDate toDate(int c) const = 0;
    virtual QTime toTime(int c) const = 0;
    virtual bool toBool(int c) const = 0;
    virtual QByteArray toBytes(int c) const = 0;
    virtual QVariant value(int c) const = 0;
    // A server connection found gone by the last statement.
    virtual bool connectionLost() const { return false; }
    // Goes on with the store's new connection; bound values are kept.
    virtual void moveTo(void *) {}
    // Rows as the server sends them (a store file steps anyway).
    virtual void setStreaming(bool) {}
    // The connection the statement may be queued on with others (one round
    // trip for all), as it is bound now; null where the engine cannot (not
    // yet prepared for these types, a store file).
    virtual void *pipelineConnection() const { return nullptr; }
    // Queues a run with the values bound now (the connection is in pipeline
    // mode).
    virtual bool queue() { return false; }
    // Takes the result of its queued run (null when none came): true when
    // it ran.
    virtual bool takeQueued(void *, QString *, int *, bool *) { return false; }
};

namespace {

// Binds straight into the compiled statement. exec steps once to learn whether rows came, and
// keeps that first row pending for next().
class SqliteEngine final : public StoreCursor::Engine
{
public:
    explicit SqliteEngine(sqlite3 *db) : m_db(db) {}
    ~SqliteEngine() override { sqlite3_finalize(m_stmt); }

    bool prepare(const QString &numbered, int, QString *error) override
    {
        // Preparing again finalizes the earlier statement first; SQLite treats the finalize of a
        // null statement as a no-op.
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        const QByteArray text = numbered.toUtf8();
        // SQLITE_PREPARE_PERSISTENT tells the engine that the statement is kept and run many
        // times.
        if (sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &m_stmt,
                               nullptr)
            != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
            m_stmt = nullptr;
            return false;
        }
        return true;
    }

    // A statement whose rows were not all read must be reset before new
    // values can be bound (the engine ignores them otherwise).
    void rewind()
    {
        // m_pending marks a row that exec stepped onto but nobody has walked yet;
        // sqlite3_stmt_busy covers a walk that stopped midway through the rows.
        if (m_pending || sqlite3_stmt_busy(m_stmt)) {
            sqlite3_reset(m_stmt);
            m_pending = false;
        }
    }
    void bindNull(int i) override
    {
        rewind();
        sqlite3_bind_null(m_stmt, i + 1);
    }
    void bindInt(int i, qint64 v, bool) override
    {
        rewind();
        sqlite3_bind_int64(m_stmt, i + 1, v);
    }
    void bindDouble(int i, double v) override
    {
        rewind();
        sqlite3_bind_double(m_stmt, i + 1, v);
    }
    void bindText(int i, const QByteArray &utf8) override
    {
        rewind();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's temporary array may go
        // right after the call.
        sqlite3_bind_text(m_stmt, i + 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindBytes(int i, const QByteArray &bytes) override
    {
        rewind();
        sqlite3_bind_blob(m_stmt, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    // Dates and times as the store keeps them on this engine: ISO text.
    void bindDate(int i, const QDate &d) override { bindText(i, storetext::dateText(d)); }
    void bindTime(int i, const QTime &t) override { bindText(i, storetext::timeText(t)); }
    // A bool is stored as the integer 0 or 1.
    void bindBool(int i, bool v) override { bindInt(i, v ? 1 : 0, false); }

    bool exec(QString *error, int *rows, bool *duplicate) override
    {
        // Resetting before the step restarts a statement left midway through its rows, while the
        // values bound since stay in place.
        sqlite3_reset(m_stmt);
        m_pending = false;
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            // The first row is already stepped onto: next() hands it out without stepping again.
            m_pending = true;
            return true;
        }
        if (rc == SQLITE_DONE) {
            *rows = sqlite3_stmt_readonly(m_stmt) ? 0 : int(sqlite3_changes(m_db));
            // The reset once rows end lets the statement give up its hold on the read, so an open
            // transaction can end.
            sqlite3_reset(m_stmt);
            return true;
        }
        fail(error, duplicate);
        return false;
    }

    bool next(QString *error) override
    {
        // The first next() after an exec that found a row returns that row without stepping.
        if (m_pending) {
            m_pending = false;
            return true;
        }
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE) {
            bool duplicate = false;
            fail(error, &duplicate);
            return false;
        }
        // Resetting once the rows run out lets the statement hold nothing until its next run.
        sqlite3_reset(m_stmt);
        return false;
    }

    int columns() const override { return sqlite3_column_count(m_stmt); }
    QString columnName(int c) const override { return QString::fromUtf8(sqlite3_column_name(m_stmt, c)); }
    bool isNull(int c) const override { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
    qint64 toLongLong(int c) const override { return sqlite3_column_int64(m_stmt, c); }
    double toDouble(int c) const override { return sqlite3_column_double(m_stmt, c); }
    QString toString(int c) const override
    {
        // Tells NULL, given back as a null QString, apart from empty text, given back as an empty
        // one.
        if (sqlite3_column_type(m_stmt, c) == SQLITE_NULL)
            return QString();
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, c));
        return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, c));
    }
    QByteArrayView textView(int c) const override
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, c));
        // The view points into SQLite's own buffer, which holds only until the statement steps or
        // resets again.
        return text ? QByteArrayView(text, sqlite3_column_bytes(m_stmt, c)) : QByteArrayView();
    }
    QDate toDate(int c) const override
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, c));
        return storetext::parseDate(text, text ? sqlite3_column_bytes(m_stmt, c) : 0);
    }
    QTime toTime(int c) const override
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, c));
        return storetext::parseTime(text, text ? sqlite3_column_bytes(m_stmt, c) : 0);
    }
    bool toBool(int c) const override { return sqlite3_column_int64(m_stmt, c) != 0; }
    QByteArray toBytes(int c) const override
    {
        const void *p = sqlite3_column_blob(m_stmt, c);
        return p ? QByteArray(static_cast<const char *>(p), sqlite3_column_bytes(m_stmt, c)) : QByteArray();
    }
    QVariant value(int c) const override
    {
        // Maps SQLite storage classes onto QVariant types; dates and times come back as their
        // stored text, since this engine keeps them as text.
        switch (sqlite3_column_type(m_stmt, c)) {
        case SQLITE_INTEGER:
            return QVariant(qlonglong(toLongLong(c)));
        case SQLITE_FLOAT:
            return QVariant(toDouble(c));
        case SQLITE_BLOB:
            return QVariant(toBytes(c));
        case SQLITE_NULL:
            return QVariant();
        default:
            return QVariant(toString(c));
        }
    }

private:
    void fail(QString *error, bool *duplicate)
    {
        // The extended code tells primary-key and unique failures apart from other constraint
        // failures, such as NOT NULL, which leave duplicate false.
        const int code = sqlite3_extended_errcode(m_db);
        *duplicate = code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE;
        *error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_reset(m_stmt);
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    bool m_pending = false;
};

// Type codes of the server's built-in types.
enum : Oid { OidBool = 16, OidBytea = 17, OidInt8 = 20, OidInt2 = 21, OidInt4 = 23, OidText = 25,
             OidFloat4 = 700, OidFloat8 = 701, OidDate = 1082, OidTime = 1083, OidNumeric = 1700 };

// Nothing reaches the server when a statement is prepared: each value is kept as text with its
// type code, and all of them are sent along with every run.
class PostgresEngine final : public StoreCursor::Engine
{
public:
    explicit PostgresEngine(PGconn *conn) : m_conn(conn) {}
    ~PostgresEngine() override
    {
        clearResult();
        deallocate();
    }

    bool prepare(const QString &numbered, int parameters, QString *) override
    {
        // Preparing new text drops any server-side name held for the old text. Every parameter
        // starts as NULL with type 0, which lets the server infer the type.
        deallocate();
        m_ranUnnamed = false;
        m_text = numbered.toUtf8();
        m_values.assign(size_t(parameters), QByteArray());
        m_null.assign(size_t(parameters), true);
        m_types.assign(size_t(parameters), Oid(0));
        m_formats.assign(size_t(parameters), 0);
        return true;
    }

    // Passes the slot's current type, so a NULL keeps the type that an earlier value gave the
    // slot.
    void bindNull(int i) override { set(i, QByteArray(), m_types[size_t(i)], true); }
    // wide picks 8-byte integers, otherwise 4-byte ones: for example a value bound as Int goes as
    // int4.
    void bindInt(int i, qint64 v, bool wide) override { set(i, QByteArray::number(v), wide ? OidInt8 : OidInt4); }
    void bindDouble(int i, double v) override { set(i, storetext::doubleText(v), OidFloat8); }
    void bindText(int i, const QByteArray &utf8) override { set(i, utf8, OidText); }
    // Bytes go in binary format 1, raw, with no escaping into text.
    void bindBytes(int i, const QByteArray &bytes) override { set(i, bytes, OidBytea, false, 1); }
    void bindDate(int i, const QDate &d) override { set(i, storetext::dateText(d), OidDate); }
    void bindTime(int i, const QTime &t) override { set(i, storetext::timeText(t), OidTime); }
    void bindBool(int i, bool v) override { set(i, v ? "t" : "f", OidBool); }

    bool exec(QString *error, int *rows, bool *duplicate) override
    {
        // Clearing the earlier result also cancels any stream of rows still on its way.
        clearResult();
        std::vector<const char *> values;
        std::vector<int> lengths;
        boundValues(&values, &lengths);
        if (m_stream)
            return startStream(values, lengths, error, rows, duplicate);
        // A statement's first run goes to the server in one round trip, as
        // the unnamed statement (a list read once pays no prepare and no
        // DEALLOCATE); run again, it is prepared under a name, once per
        // typing of the values (a value first bound empty prepares again).
        const bool prepared = !m_name.isEmpty() && m_preparedTypes == m_types;
        // Traced by runs: run 1 with types T goes unnamed; run 2 with T prepares a name; run 3
        // reuses that name. Run 4 with types U matches neither and goes unnamed again; run 5 with
        // U deallocates the T name and prepares anew.
        if (!prepared && !(m_ranUnnamed && m_unnamedTypes == m_types)) {
            m_ranUnnamed = true;
            m_unnamedTypes = m_types;
            m_result = PQexecParams(m_conn, m_text.constData(), int(values.size()), m_types.data(), values.data(),
                                    lengths.data(), m_formats.data(), 0);
            return finishExec(error, rows, duplicate);
        }
        if (!prepared) {
            deallocate();
            // The name gets the next number of the shared counter, e.g. "polvane_cursor_0".
            const QByteArray name = "polvane_cursor_" + QByteArray::number(s_statementCounter.fetchAndAddRelaxed(1));
            PGresult *r = PQprepare(m_conn, name.constData(), m_text.constData(), int(m_types.size()),
                                    m_types.data());
            // A failed prepare leaves m_name empty, so the next run with these types tries the
            // prepare again.
            const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
            if (!ok) {
                fail(r, error, duplicate);
                PQclear(r);
                return false;
            }
            PQclear(r);
            m_name = name;
            m_preparedTypes = m_types;
        }
        // The whole result comes at once: a walk may then run other
        // statements on the connection before it is done.
        m_result = PQexecPrepared(m_conn, m_name.constData(), int(values.size()), values.data(), lengths.data(),
                                  m_formats.data(), 0);
        return finishExec(error, rows, duplicate);
    }

    void *pipelineConnection() const override
    {
        // Only a statement already prepared for these types: its first runs
        // go the plain way.
        if (m_streaming || m_name.isEmpty() || m_preparedTypes != m_types)
            return nullptr;
        return m_conn;
    }

    bool queue() override
    {
        clearResult();
        std::vector<const char *> values;
        std::vector<int> lengths;
        boundValues(&values, &lengths);
        // Sends without waiting for an answer; sendTogether later reads the result and hands it to
        // takeQueued.
        return PQsendQueryPrepared(m_conn, m_name.constData(), int(values.size()), values.data(), lengths.data(),
                                   m_formats.data(), 0)
               == 1;
    }

    bool takeQueued(void *result, QString *error, int *rows, bool *duplicate) override
    {
        clearResult();
        m_result = static_cast<PGresult *>(result);
        // A PIPELINE_ABORTED result means the server skipped this statement because an earlier one
        // failed; the error stays empty here.
        if (m_result && PQresultStatus(m_result) == PGRES_PIPELINE_ABORTED) {
            // Skipped for an earlier failure: the caller names that one.
            clearResult();
            *duplicate = false;
            error->clear();
            return false;
        }
        return finishExec(error, rows, duplicate);
    }

    bool finishExec(QString *error, int *rows, bool *duplicate)
    {
        // A null result counts as a failure, and fail then takes the connection's own message.
        const ExecStatusType status = m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR;
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            fail(m_result, error, duplicate);
            clearResult();
            return false;
        }
        *rows = std::atoi(PQcmdTuples(m_result));
        m_rowCount = PQntuples(m_result);
        // Starting at -1 makes the first next() move onto row 0.
        m_row = -1;
        return true;
    }

    bool next(QString *error) override
    {
        // Rows already held on the client side are walked by index alone.
        if (m_result && m_row + 1 < m_rowCount) {
            ++m_row;
            return true;
        }
        if (!m_streaming)
            return false;
        // While streaming, the single-row result just walked is freed before the next one is
        // fetched.
        PQclear(m_result);
        m_result = PQgetResult(m_conn);
        const ExecStatusType status = m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR;
        if (status == PGRES_SINGLE_TUPLE) {
            m_rowCount = 1;
            m_row = 0;
            return true;
        }
        // A stream ends with a TUPLES_OK result that holds no rows. Anything else records the
        // failure in error, and that stops StoreCursor::next from walking any further.
        if (status != PGRES_TUPLES_OK) {
            bool duplicate = false;
            fail(m_result, error, &duplicate);
        }
        endStream();
        return false;
    }

    void setStreaming(bool on) override { m_stream = on; }

    int columns() const override { return m_result ? PQnfields(m_result) : 0; }
    QString columnName(int c) const override { return QString::fromUtf8(PQfname(m_result, c)); }
    bool isNull(int c) const override { return PQgetisnull(m_result, m_row, c); }
    qint64 toLongLong(int c) const override
    {
        const char *t = text(c);
        if (!t)
            return 0;
        // A bool column is read as an integer: 't' gives 1.
        if (PQftype(m_result, c) == OidBool)
            return t[0] == 't' ? 1 : 0;
        // strtoll stops at the first non-digit, so a numeric text "12.7" gives 12.
        return std::strtoll(t, nullptr, 10);
    }
    double toDouble(int c) const override
    {
        const char *t = text(c);
        return t ? std::strtod(t, nullptr) : 0.0;
    }
    QString toString(int c) const override
    {
        const char *t = text(c);
        return t ? QString::fromUtf8(t, PQgetlength(m_result, m_row, c)) : QString();
    }
    QByteArrayView textView(int c) const override
    {
        const char *t = text(c);
        return t ? QByteArrayView(t, PQgetlength(m_result, m_row, c)) : QByteArrayView();
    }
    QDate toDate(int c) const override
    {
        const char *t = text(c);
        return storetext::parseDate(t, t ? PQgetlength(m_result, m_row, c) : 0);
    }
    QTime toTime(int c) const override
    {
        const char *t = text(c);
        return storetext::parseTime(t, t ? PQgetlength(m_result, m_row, c) : 0);
    }
    bool toBool(int c) const override
    {
        const char *t = text(c);
        if (!t)
            return false;
        // True for 't' or for a leading digit from 1 to 9: "1" and "12" give true, "0" and "f"
        // false.
        return t[0] == 't' || (t[0] >= '1' && t[0] <= '9');
    }
    QByteArray toBytes(int c) const override
    {
        const char *t = text(c);
        if (!t)
            return QByteArray();
        // Only bytea comes escaped; any other column gives its text bytes as they stand.
        if (PQftype(m_result, c) != OidBytea)
            return QByteArray(t, PQgetlength(m_result, m_row, c));
        size_t length = 0;
        // PQunescapeBytea turns the server's text form back into the raw bytes, in memory that
        // PQfreemem must release.
        unsigned char *raw = PQunescapeBytea(reinterpret_cast<const unsigned char *>(t), &length);
        const QByteArray bytes(reinterpret_cast<const char *>(raw), qsizetype(length));
        PQfreemem(raw);
        return bytes;
    }
    bool connectionLost() const override { return PQstatus(m_conn) == CONNECTION_BAD; }
    void moveTo(void *handle) override
    {
        // The old connection is closed: its prepared statement went with it.
        clearResult();
        // m_ranUnnamed stays set, so the next run with unchanged types prepares a name on the new
        // connection.
        m_conn = static_cast<PGconn *>(handle);
        m_name.clear();
        m_preparedTypes.clear();
    }

    QVariant value(int c) const override
    {
        if (isNull(c))
            return QVariant();
        // Picks the QVariant type from the column's type code; types not listed come back as text.
        switch (PQftype(m_result, c)) {
        case OidInt2:
        case OidInt4:
            return QVariant(int(toLongLong(c)));
        case OidInt8:
            return QVariant(qlonglong(toLongLong(c)));
        case OidFloat4:
        case OidFloat8:
        case OidNumeric:
            return QVariant(toDouble(c));
        case OidBool:
            return QVariant(toBool(c));
        case OidDate:
            return QVariant(toDate(c));
        case OidTime:
            return QVariant(toTime(c));
        case OidBytea:
            return QVariant(toBytes(c));
        default:
            return QVariant(toString(c));
        }
    }

private:
    // The bound values as libpq takes them (null for an empty field).
    void boundValues(std::vector<const char *> *values, std::vector<int> *lengths) const
    {
        // The pointers point into m_values and hold only until the next set; the lengths count
        // only for bytea values, which go in binary format.
        values->resize(m_values.size());
        lengths->resize(m_values.size());
        for (size_t i = 0; i < m_values.size(); ++i) {
            (*values)[i] = m_null[i] ? nullptr : m_values[i].constData();
            (*lengths)[i] = int(m_values[i].size());
        }
    }

    const char *text(int c) const
    {
        // Gives null outside a row or for a NULL field, and the callers map that to 0, false or
        // empty.
        if (!m_result || m_row < 0 || PQgetisnull(m_result, m_row, c))
            return nullptr;
        return PQgetvalue(m_result, m_row, c);
    }

    void set(int i, const QByteArray &value, Oid type, bool null = false, int format = 0)
    {
        // Callers pass an index already checked against the names, and prepare sized every vector
        // to that count.
        const size_t k = size_t(i);
        m_values[k] = value;
        m_null[k] = null;
        // An empty value keeps the type it had (or lets the server infer it).
        if (!null)
            m_types[k] = type;
        m_formats[k] = format;
    }

    void fail(PGresult *r, QString *error, bool *duplicate)
    {
        // 23505 is the server's SQLSTATE for a unique-key violation.
        const char *state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
        *duplicate = state && std::strcmp(state, "23505") == 0;
        QString text = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(m_conn)).trimmed();
        // A result that carries no message falls back to the connection's last message.
        if (text.isEmpty())
            text = QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
        *error = text;
    }

    // Sent as the unnamed statement, rows one by one: the first comes (or
    // the failure) before exec() returns.
    bool startStream(const std::vector<const char *> &values, const std::vector<int> &lengths, QString *error,
                     int *rows, bool *duplicate)
    {
        // Sends the statement without waiting, as the unnamed statement with the current types and
        // values.
        if (!PQsendQueryParams(m_conn, m_text.constData(), int(values.size()), m_types.data(), values.data(),
                               lengths.data(), m_formats.data(), 0)) {
            fail(nullptr, error, duplicate);
            return false;
        }
        // Single-row mode has to be set right after the send and before the first result is taken.
        PQsetSingleRowMode(m_conn);
        m_streaming = true;
        m_result = PQgetResult(m_conn);
        const ExecStatusType status = m_result ? PQresultStatus(m_result) : PGRES_FATAL_ERROR;
        if (status == PGRES_SINGLE_TUPLE) {
            m_rowCount = 1;
            // One row is held at m_row -1, so the first next() moves onto it.
            m_row = -1;
            *rows = 0;
            return true;
        }
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
            fail(m_result, error, duplicate);
            endStream();
            return false;
        }
        *rows = std::atoi(PQcmdTuples(m_result));
        endStream(); // no rows
        return true;
    }

    // The server has sent its last answer to the statement.
    void endStream()
    {
        // Clearing m_streaming first keeps the clearResult call below from cancelling once more
        // and calling back in here.
        m_streaming = false;
        clearResult();
        // Reads results until the null that closes this statement's answers, which frees the
        // connection.
        while (PGresult *r = PQgetResult(m_conn))
            PQclear(r);
    }

    void clearResult()
    {
        if (m_result)
            PQclear(m_result);
        m_result = nullptr;
        m_rowCount = 0;
        m_row = -1;
        if (!m_streaming)
            return;
        // Rows not walked are cancelled; the connection is free again once
        // the server has answered.
        if (PGcancel *cancel = PQgetCancel(m_conn)) {
            char message[256];
            PQcancel(cancel, message, int(sizeof message));
            PQfreeCancel(cancel);
        }
        endStream();
    }

    void deallocate()
    {
        if (m_name.isEmpty())
            return;
        // Inside a failed transaction this fails too; the name is then
        // released with the connection.
        if (PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) != PQTRANS_INERROR)
            PQclear(PQexec(m_conn, ("DEALLOCATE " + m_name).constData()));
        m_name.clear();
    }

    PGconn *m_conn;
    // The numbered text, sent on every unnamed run and on every prepare.
    QByteArray m_text;
    QByteArray m_name;
    std::vector<QByteArray> m_values;
    std::vector<bool> m_null;
    std::vector<Oid> m_types;
    std::vector<Oid> m_preparedTypes;
    bool m_ranUnnamed = false;      // run once already as the unnamed statement
    std::vector<Oid> m_unnamedTypes; // with values of these types
    std::vector<int> m_formats;
    bool m_stream = false;    // rows one by one as they come
    bool m_streaming = false; // such rows still on their way
    PGresult *m_result = nullptr;
    int m_rowCount = 0;
    int m_row = -1;
};

} // namespace

// ------------------------------------------------------------ StoreCursor

StoreCursor::StoreCursor(Store &store) : m_store(store) {}

StoreCursor::~StoreCursor() = default;

bool StoreCursor::prepare(const QString &sql)
{
    // Every earlier state goes, so a failed prepare leaves no engine behind, and exec then reports
    // the error.
    m_error.clear();
    m_duplicate = false;
    m_engine.reset();
    m_names.clear();
    m_sql = sql;
    void *handle = m_store.nativeHandle();
    if (!handle) {
        m_error = QStringLiteral("Хранилище не открыто");
        return false;
    }
    const bool sqlite = m_store.engine() == Store::Engine::SQLite;
    // SQLite takes "?N" placeholders and PostgreSQL takes "$N"; both count from 1.
    const QString numbered = numberedSql(sql, sqlite ? QLatin1Char('?') : QLatin1Char('$'), &m_names);
    if (sqlite)
        m_engine = std::make_unique<SqliteEngine>(static_cast<sqlite3 *>(handle));
    else
        m_engine = std::make_unique<PostgresEngine>(static_cast<PGconn *>(handle));
    // SQLite compiles the text here, so a syntax error shows now; PostgreSQL reports it only at
    // the first exec.
    if (!m_engine->prepare(numbered, int(m_names.size()), &m_error)) {
        m_engine.reset();
        return false;
    }
    return true;
}

void StoreCursor::setStreaming(bool on)
{
    // The choice is used only by the next exec.
    m_streaming = on;
}

int StoreCursor::parameterIndex(const QString &name) const
{
    // Accepts a name both with and without its leading colon; -1 when the statement has no such
    // name.
    return int(m_names.indexOf(name.startsWith(QLatin1Char(':')) ? name.mid(1) : name));
}

bool StoreCursor::bind(const QString &name, const QVariant &value)
{
    const int i = parameterIndex(name);
    if (i < 0)
        return false;
    // By name, false only when the name is unknown; the value itself is bound as bind(int,
    // QVariant) does.
    bind(i, value);
    return true;
}

void StoreCursor::bind(int index, const QVariant &v)
{
    // An unprepared cursor or an index out of range is passed over without any error.
    if (!m_engine || index < 0 || index >= m_names.size())
        return;
    switch (storetext::kindOf(v)) {
    case storetext::ValueKind::Null:
        m_engine->bindNull(index);
        break;
    case storetext::ValueKind::Int:
        m_engine->bindInt(index, v.toLongLong(), false);
        break;
    case storetext::ValueKind::WideInt:
        m_engine->bindInt(index, v.toLongLong(), true);
        break;
    case storetext::ValueKind::Double:
        m_engine->bindDouble(index, v.toDouble());
        break;
    case storetext::ValueKind::Bool:
        m_engine->bindBool(index, v.toBool());
        break;
    case storetext::ValueKind::Bytes:
        m_engine->bindBytes(index, v.toByteArray());
        break;
    case storetext::ValueKind::Date:
        m_engine->bindDate(index, v.toDate());
        break;
    case storetext::ValueKind::DateTime:
        // A date-time binds only its date; the time of day is dropped.
        m_engine->bindDate(index, v.toDateTime().date());
        break;
    case storetext::ValueKind::Time:
        m_engine->bindTime(index, v.toTime());
        break;
    case storetext::ValueKind::Text:
        m_engine->bindText(index, v.toString().toUtf8());
        break;
    }
}

void StoreCursor::bind(int index, qint64 value)
{
    // Wide only outside the 32-bit range: 5 goes as int4, 3000000000 as int8.
    if (m_engine && index >= 0 && index < m_names.size())
        m_engine->bindInt(index, value, value < INT32_MIN || value > INT32_MAX);
}

void StoreCursor::bind(int index, double value)
{
    if (m_engine && index >= 0 && index < m_names.size())
        m_engine->bindDouble(index, value);
}

void StoreCursor::bind(int index, const QString &value)
{
    if (!m_engine || index < 0 || index >= m_names.size())
        return;
    // A null QString binds NULL, while an empty non-null one binds empty text.
    if (value.isNull())
        m_engine->bindNull(index);
    else
        m_engine->bindText(index, value.toUtf8());
}

void StoreCursor::bindNull(int index)
{
    if (m_engine && index >= 0 && index < m_names.size())
        m_engine->bindNull(index);
}

bool StoreCursor::bindAll(const StoreParams &params)
{
    // Each name is looked up bare and then with a colon. The first name missing stops the loop
    // with an error, and the parameters before it stay bound.
    for (int i = 0; i < m_names.size(); ++i) {
        auto it = params.constFind(m_names.at(i));
        if (it == params.constEnd())
            it = params.constFind(QLatin1Char(':') + m_names.at(i));
        if (it == params.constEnd()) {
            m_error = QStringLiteral("Не задан параметр :%1").arg(m_names.at(i));
            return false;
        }
        bind(i, it.value());
    }
    return true;
}

bool StoreCursor::exec()
{
    m_duplicate = false;
    m_rowsAffected = 0;
    if (!m_engine) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("Запрос не подготовлен");
        return false;
    }
    m_error.clear();
    // Inside a transaction rows come all at once: cancelling the rest of
    // them would end the transaction.
    m_engine->setStreaming(m_streaming && !m_store.inTransaction());
    if (m_engine->exec(&m_error, &m_rowsAffected, &m_duplicate))
        return true;
    // A server connection lost since the last statement: outside a
    // transaction the store opens a new one, and the statement runs once
    // more there. Inside one the failure stands, as through the store.
    if (!m_engine->connectionLost() || m_store.inTransaction())
        return false;
    const QString lost = m_error;
    // A trivial statement through the store, whose own handling reopens the lost connection; the
    // handle is then taken afresh.
    m_store.exec(QStringLiteral("SELECT 1"));
    void *handle = m_store.nativeHandle();
    if (!handle)
        return false;
    m_engine->moveTo(handle);
    // The connection is still gone: false, with m_error still holding the first failure's text.
    if (m_engine->connectionLost())
        return false;
    m_error.clear();
    if (m_engine->exec(&m_error, &m_rowsAffected, &m_duplicate))
        return true;
    // A second run that fails without a text keeps the first loss's message.
    if (m_error.isEmpty())
        m_error = lost;
    return false;
}

void StoreCursor::bind(const std::vector<QVariant> &values)
{
    // Position i of the vector binds parameter i, by the order of the names.
    for (size_t i = 0; i < values.size(); ++i)
        bind(int(i), values[i]);
}

// Returns false, with nothing sent, when the list is empty, a cursor is unprepared, the statements
// sit on different connections, or the connection is not free. Otherwise it returns true with sent
// set, and each cursor holds its own outcome, as after exec.
bool StoreCursor::sendTogether(const char *before, const std::vector<Sent> &statements, const char *after,
                               Together *out, const std::function<void()> &whileWaiting)
{
    *out = Together();
    if (statements.empty())
        return false;
    const auto bindValues = [](const Sent &s) {
        if (s.values)
            s.cursor->bind(*s.values);
    };
    // Every statement prepared on one connection for the types of its values.
    PGconn *conn = nullptr;
    for (const Sent &s : statements) {
        if (!s.cursor->m_engine)
            return false;
        // Values are bound before the check, so pipelineConnection judges the final types; one
        // type differing from its prepared statement's refuses the whole batch.
        bindValues(s);
        // Inside a transaction the rows come all at once.
        s.cursor->m_engine->setStreaming(false);
        auto *c = static_cast<PGconn *>(s.cursor->m_engine->pipelineConnection());
        if (!c || (conn && c != conn))
            return false;
        conn = c;
    }
    // The connection must be free: no rows of another statement on their way.
    if (PQstatus(conn) != CONNECTION_OK || PQpipelineStatus(conn) != PQ_PIPELINE_OFF || PQisBusy(conn)
        || PQtransactionStatus(conn) == PQTRANS_ACTIVE || !PQenterPipelineMode(conn))
        return false;
    // Sends the before and after texts without parameters through the extended protocol, which
    // pipeline mode requires in place of a plain query.
    const auto sendWord = [conn](const char *word) {
        return PQsendQueryParams(conn, word, 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    };
    const bool sentBefore = !before || sendWord(before);
    size_t queued = 0;
    // A cursor that comes more than once holds the values of its last
    // statement: each of them is bound again as it is queued.
    const auto repeated = [&statements](size_t k) {
        // A cursor listed twice holds only its last bound values, so each of its entries binds
        // again as it is queued. With [A v1, B, A v2], A holds v2 after the first loop, and entry
        // 0 rebinds v1.
        for (size_t j = 0; j < statements.size(); ++j)
            if (j != k && statements[j].cursor == statements[k].cursor)
                return true;
        return false;
    };
    while (sentBefore && queued < statements.size()) {
        const Sent &s = statements[queued];
        if (repeated(queued))
            bindValues(s);
        // A failed send stops the queuing; the statements from there on get no result and are
        // reported as failed.
        if (!s.cursor->m_engine->queue())
            break;
        ++queued;
    }
    // The after text goes only when every statement was queued.
    const bool sentAfter = queued == statements.size() && (!after || sendWord(after));
    // The sync closes the batch and flushes it to the server, and whileWaiting runs while the
    // server works on it.
    const bool synced = PQpipelineSync(conn) == 1;
    if (synced && whileWaiting)
        whileWaiting();
    // A command's result, then the null that ends it.
    const auto take = [conn, synced]() -> PGresult * {
        if (!synced)
            return nullptr;
        // Each command's results end with a null: the first is kept and the rest are drained. A
        // PIPELINE_SYNC result has no null after it, so nothing more is read past it.
        PGresult *r = PQgetResult(conn);
        if (r && PQresultStatus(r) != PGRES_PIPELINE_SYNC)
            while (PGresult *rest = PQgetResult(conn))
                PQclear(rest);
        return r;
    };
    const auto wordOk = [conn](PGresult *r, QString *why) {
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        // An aborted result carries no message of its own, so the connection's message is used
        // instead.
        if (!ok)
            *why = QString::fromUtf8(r && PQresultStatus(r) != PGRES_PIPELINE_ABORTED ? PQresultErrorMessage(r)
                                                                                       : PQerrorMessage(conn))
                       .trimmed();
        if (r)
            PQclear(r);
        return ok;
    };
    if (before)
        out->beforeOk = sentBefore && wordOk(take(), &out->error);
    for (size_t k = 0; k < statements.size(); ++k) {
        StoreCursor &c = *statements[k].cursor;
        c.m_duplicate = false;
        c.m_rowsAffected = 0;
        // Statements beyond the queued ones get a null result, so takeQueued reports them as not
        // run.
        PGresult *r = k < queued ? take() : nullptr;
        if (!r && k < queued)
            c.m_error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        if (c.m_engine->takeQueued(r, &c.m_error, &c.m_rowsAffected, &c.m_duplicate))
            continue;
        // Only the first failed statement sets failedAt and the shared error, and only while
        // beforeOk holds, so a failed before text stays the reported error.
        if (out->failedAt < 0 && out->beforeOk) {
            out->failedAt = int(k);
            if (c.m_error.isEmpty())
                c.m_error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
            out->error = c.m_error;
        }
        // Statements the server skipped after that failure take its text as their own.
        if (c.m_error.isEmpty())
            c.m_error = out->error; // skipped for that failure
        if (c.m_error.isEmpty())
            c.m_error = QStringLiteral("Запрос не выполнен");
    }
    if (after)
        out->afterOk = sentAfter && wordOk(take(), &out->afterError);
    if (synced) {
        // Up to the end of the pipeline; a lost connection ends it too.
        for (int guard = 0; guard < 8; ++guard) {
            PGresult *r = PQgetResult(conn);
            const bool end = !r || PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            if (r)
                PQclear(r);
            if (end && (r || PQstatus(conn) != CONNECTION_OK))
                break;
        }
    }
    // Leaving pipeline mode needs every result read, which is why the drain above runs first.
    PQexitPipelineMode(conn);
    out->sent = true;
    return true;
}

bool StoreCursor::exec(const QString &sql, const StoreParams &params)
{
    // Prepares again only for new SQL text, so a repeated text keeps its engine and any PostgreSQL
    // name.
    if ((!m_engine || sql != m_sql) && !prepare(sql))
        return false;
    return bindAll(params) && exec();
}

bool StoreCursor::next()
{
    // After any error, from exec or from an earlier step, no further rows are walked.
    return m_engine && m_error.isEmpty() && m_engine->next(&m_error);
}

int StoreCursor::columnCount() const
{
    return m_engine ? m_engine->columns() : 0;
}

QString StoreCursor::columnName(int column) const
{
    return m_engine && column >= 0 && column < columnCount() ? m_engine->columnName(column) : QString();
}

bool StoreCursor::isNull(int column) const
{
    return m_engine->isNull(column);
}

qint64 StoreCursor::toLongLong(int column) const
{
    return m_engine->toLongLong(column);
}

double StoreCursor::toDouble(int column) const
{
    return m_engine->toDouble(column);
}

QString StoreCursor::toString(int column) const
{
    return m_engine->toString(column);
}

void StoreCursor::followStore()
{
    // On a SQLite engine moveTo does nothing; on PostgreSQL it drops the prepared name tied to the
    // old connection.
    if (m_engine)
        m_engine->moveTo(m_store.nativeHandle());
}

QByteArrayView StoreCursor::textView(int column) const
{
    return m_engine->textView(column);
}

const QString &RepeatedText::read(const StoreCursor &c, int column)
{
    const QByteArrayView bytes = c.textView(column);
    // The same bytes as on the last call return the cached text with no decoding, as happens with
    // a column whose value repeats from row to row.
    if (!m_valid || m_bytes != bytes) {
        m_bytes.resize(bytes.size()); // keeps its room
        std::copy(bytes.begin(), bytes.end(), m_bytes.begin());
        // Plain ASCII (house numbers, flats) refills the text in its own
        // room while no one else holds it.
        if (!bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char ch) { return uchar(ch) < 0x80; })) {
            m_text.resize(0);
            m_text.append(QLatin1String(bytes.data(), bytes.size()));
        } else {
            m_text = c.toString(column);
        }
        m_valid = true;
    }
    return m_text;
}

const QString &DistinctTexts::read(const StoreCursor &c, int column)
{
    const QByteArrayView bytes = c.textView(column);
    // Each distinct byte text is decoded once; any later row with the same bytes gets the stored
    // QString back.
    const auto found = m_index.find(std::string_view(bytes.data(), size_t(bytes.size())));
    if (found != m_index.end())
        return m_texts[found->second].second;
    QByteArray kept(bytes.data(), bytes.size());
    // The key views kept's buffer, which the move into m_texts hands over unchanged, so the index
    // key stays valid as long as its entry does.
    const std::string_view key(kept.constData(), size_t(kept.size()));
    m_texts.emplace_back(std::move(kept), c.toString(column));
    m_index.emplace(key, m_texts.size() - 1);
    return m_texts.back().second;
}

QDate StoreCursor::toDate(int column) const
{
    return m_engine->toDate(column);
}

QTime StoreCursor::toTime(int column) const
{
    return m_engine->toTime(column);
}

bool StoreCursor::toBool(int column) const
{
    return m_engine->toBool(column);
}

QByteArray StoreCursor::toBytes(int column) const
{
    return m_engine->toBytes(column);
}

QVariant StoreCursor::value(int column) const
{
    return m_engine->value(column);
}

} // namespace polvane
