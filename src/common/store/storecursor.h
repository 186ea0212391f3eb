#pragma once

#include "common/store/store.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>

#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace polvane {

// The store's fast path for row-heavy reads and bulk writes: one statement
// prepared once on the engine's own client interface of the store's
// connection (so it takes part in the store's transaction), values bound by
// parameter and read by column with typed getters, without a QVariant per
// value. Everything else goes through Store.
//
//   StoreCursor c(store);
//   if (!c.prepare("SELECT unit_id, w_ FROM metering WHERE date_m <= :d")) ...
//   c.bind("d", date);
//   if (!c.exec()) ...
//   while (c.next()) { c.toInt(0); c.toDouble(1); }
//   if (!c.ok()) ... c.lastError()
//
// A statement is prepared once and run as often as needed: bind the changed
// values and call exec() again. The cursor belongs to the thread of its
// store and must not outlive it.
class StoreCursor
{
public:
    explicit StoreCursor(Store &store);
    ~StoreCursor();
    StoreCursor(const StoreCursor &) = delete;
    StoreCursor &operator=(const StoreCursor &) = delete;

    // Named parameters ":name" as in Store; a name may occur several times.
    bool prepare(const QString &sql);
    // True after a prepare() that worked.
    bool prepared() const { return m_engine != nullptr; }
    // Index of a parameter name for the typed bind() calls, -1 if unknown.
    int parameterIndex(const QString &name) const;
    QStringList parameterNames() const { return m_names; }

    // Values as Store takes them (a null QVariant for an empty field).
    bool bind(const QString &name, const QVariant &value);
    void bind(int index, const QVariant &value);
    void bind(int index, qint64 value);
    void bind(int index, int value) { bind(index, qint64(value)); }
    void bind(int index, double value);
    void bind(int index, const QString &value);
    void bindNull(int index);
    // Binds values in the order of the parameters.
    void bind(const std::vector<QVariant> &values);
    // Binds every parameter from a map; fails (lastError) on a missing one.
    bool bindAll(const StoreParams &params);

    // Rows handed over as a server sends them rather than all at once (a
    // store file steps through them anyway): a walk over a long statement
    // starts early and holds one row at a time. Until next() has returned
    // false the connection runs nothing else; rows left unread when the
    // cursor runs again or goes are cancelled. Inside a transaction of the
    // store the rows come all at once as without it. Off by default.
    void setStreaming(bool on);

    // Runs the statement. A statement without result rows is complete when
    // exec() returns; rows are walked with next().
    bool exec();
    // Convenience: prepare (when the text changed), bind and run.
    bool exec(const QString &sql, const StoreParams &params);
    bool next();
    // False after a failure in prepare(), exec() or next().
    bool ok() const { return m_error.isEmpty(); }
    QString lastError() const { return m_error; }
    // A failed insert that would repeat a unique key.
    bool duplicateKey() const { return m_duplicate; }
    int rowsAffected() const { return m_rowsAffected; }

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 toLongLong(int column) const;
    int toInt(int column) const { return int(toLongLong(column)); }
    double toDouble(int column) const;
    QString toString(int column) const;
    // The text of a column as the engine holds it (UTF-8), without a copy;
    // valid until the next call of next() or exec(). Empty for NULL.
    QByteArrayView textView(int column) const;
    QDate toDate(int column) const;
    QTime toTime(int column) const;
    bool toBool(int column) const;
    QByteArray toBytes(int column) const;
    // The value as Store would give it (slower than the typed getters).
    QVariant value(int column) const;

    // Statements sent together, each with its values (null: as bound),
    // between two plain words (BEGIN, COMMIT; either may be null): one
    // round trip on a server once every statement is prepared there. A
    // failure makes the server skip what follows it. False, with nothing
    // sent, where that cannot be done now: the caller then runs them one by
    // one. Store's transactionWith and commitWith use it.
    using Sent = BoundRun;
    struct Together
    {
        bool sent = false;
        bool beforeOk = true;
        QString error;     // of the word before, or of the first statement failed
        int failedAt = -1; // the first statement that failed
        bool afterOk = true;
        QString afterError;
    };
    // whileWaiting, when set, runs once all is sent, before the results
    // are awaited.
    static bool sendTogether(const char *before, const std::vector<Sent> &statements, const char *after,
                             Together *out, const std::function<void()> &whileWaiting = {});

    // After the store made its connection again: the statement is prepared
    // again on the new one at the next exec(). The store calls this for the
    // cursors it keeps.
    void followStore();

    // Engine-specific halves.
    struct Engine;

private:
    Store &m_store;
    QString m_sql;
    QStringList m_names;
    QString m_error;
    bool m_duplicate = false;
    int m_rowsAffected = 0;
    bool m_streaming = false;
    std::unique_ptr<Engine> m_engine;
};

// A text column whose value mostly repeats from one row to the next (the
// street of neighbouring points): the text is made only when the engine's
// bytes change, and the same shared string is handed out otherwise. A
// column that changes on every row (the flat) reads through it without an
// allocation per row while its texts are plain ASCII and not kept.
class RepeatedText
{
public:
    const QString &read(const StoreCursor &c, int column);

private:
    QByteArray m_bytes;
    QString m_text;
    bool m_valid = false;
};

// A text column over few distinct values that change from row to row (the
// streets of a plan's points): each distinct text is made once from the
// engine's bytes and the same shared string handed out for it after that.
// NULL reads as an empty text.
class DistinctTexts
{
public:
    const QString &read(const StoreCursor &c, int column);

private:
    // The keys view the kept bytes, whose data stays put when the list grows.
    std::vector<std::pair<QByteArray, QString>> m_texts;
    std::unordered_map<std::string_view, size_t> m_index;
};

namespace storetext {
// "YYYY-MM-DD" / "HH:MM:SS[.fff...]" as both engines write them.
QDate parseDate(const char *text, int length);
QTime parseTime(const char *text, int length);
// The fields of the same texts without making a QDate or QTime; false
// where parseDate or parseTime would give an invalid value.
bool dateFields(const char *text, int length, int *year, int *month, int *day);
bool timeFields(const char *text, int length, int *hour, int *minute, int *second, int *msec);
// The texts the engines are given: "YYYY-MM-DD" and "HH:MM:SS.fff".
QByteArray dateText(const QDate &d);
QByteArray timeText(const QTime &t);
// A number as the server reads it back exactly (NaN and infinities by name).
QByteArray doubleText(double v);
// A QString or QByteArray held as null, or an invalid date or time: bound as NULL.
bool isNullValue(const QVariant &v);
// How a value is given to the engines (Null for what isNullValue() holds empty).
enum class ValueKind { Null, Int, WideInt, Double, Bool, Bytes, Date, DateTime, Time, Text };
ValueKind kindOf(const QVariant &v);
// How a value of this type goes to the engines, were it not null.
ValueKind kindOfType(int typeId);
} // namespace storetext

} // namespace polvane
