#pragma once

#include <QDateTime>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace polvane {

// Named parameters of one statement: ":name" in the text, "name" (or ":name")
// as the key. A name may occur several times in the text; each occurrence
// takes the same value. Values: int, qlonglong, double, QString, QByteArray
// (graphic), bool, QDate, QTime, QDateTime (bound as its date: period filters
// compare date fields only), a null QVariant for an empty field.
using StoreParams = QVariantMap;

// One row of a result. Values are looked up by position or by column name
// (case-insensitive; PostgreSQL folds unquoted names to lower case).
// Dates and times: read them with toDate() / toTime(); SQLite gives ISO text,
// PostgreSQL gives QDate / QTime, and both convert alike. Booleans: toBool().
class StoreRow
{
public:
    StoreRow() = default;
    StoreRow(QSharedPointer<const QStringList> columns, QVariantList values);

    int count() const { return int(m_values.size()); }
    QVariant value(int index) const;
    QVariant value(const QString &column) const;
    QVariant operator[](int index) const { return value(index); }
    QVariant operator[](const QString &column) const { return value(column); }
    bool isNull(int index) const { return value(index).isNull(); }
    const QVariantList &values() const { return m_values; }
    QStringList columns() const;

private:
    QSharedPointer<const QStringList> m_columns;
    QVariantList m_values;
};

using StoreRows = QVector<StoreRow>;

// Where a store is: a folder holding the SQLite file, or a PostgreSQL
// connection text "host=...;port=...;dbname=...;user=..." (keys as libpq
// names them; no password: libpq takes it from ~/.pgpass or PGPASSFILE).
struct StoreLocation
{
    enum class Engine { SQLite, PostgreSQL };
    Engine engine = Engine::SQLite;
    QString folder;      // SQLite
    QString connection;  // PostgreSQL

    static StoreLocation sqlite(const QString &folder) { return {Engine::SQLite, folder, {}}; }
    static StoreLocation postgres(const QString &connection) { return {Engine::PostgreSQL, {}, connection}; }
    // Folder path or the connection text without secrets, for messages.
    QString display() const;
};

// The one connection of a process (or of a thread: a Store is used only by
// the thread that opened it). Every statement of the suite goes through it.
// Failures never throw: the call returns false / nullopt and lastError()
// says what the engine said.
class StoreCursor;

// A statement sent with others (Store::commitWith), with its values; null
// values: as bound on the cursor.
struct BoundRun
{
    StoreCursor *cursor = nullptr;
    const std::vector<QVariant> *values = nullptr;
};

class Store
{
public:
    using Engine = StoreLocation::Engine;

    ~Store();
    Store(const Store &) = delete;
    Store &operator=(const Store &) = delete;

    // File of the SQLite store inside its folder.
    static QString fileName() { return QStringLiteral("polvane.db"); }
    static QString filePath(const QString &folder);
    // Why the user may not use an existing store folder; empty when he may.
    static QString folderAccessProblem(const QString &folder);

    // Opens an existing store; never creates or changes anything when it
    // fails (missing folder or file, a file that is not a store, unreachable
    // server). On failure returns null and puts a message into *error.
    static std::unique_ptr<Store> open(const StoreLocation &location, QString *error = nullptr);
    static std::unique_ptr<Store> openFolder(const QString &folder, QString *error = nullptr);
    static std::unique_ptr<Store> openPostgres(const QString &connection, QString *error = nullptr);

    // Creates the folder and a fresh store with the schema and the meter type
    // catalogue (fails when a store file is already there). Used by the
    // installation step and by tests.
    static std::unique_ptr<Store> createAt(const QString &folder, QString *error = nullptr);
    // Installs schema and catalogue into an empty PostgreSQL database.
    static std::unique_ptr<Store> createPostgres(const QString &connection, QString *error = nullptr);

    // The store the program's windows use, set once at start-up (null until
    // then). The Store is owned here until replaced or reset.
    static Store *current();
    static void setCurrent(std::unique_ptr<Store> store);

    Engine engine() const;
    const StoreLocation &location() const;
    // The folder of a SQLite store; empty for PostgreSQL.
    QString folder() const;

    // Runs one statement that returns no rows.
    bool exec(const QString &sql, const StoreParams &params = {});
    // As exec(), but an insert that would repeat a row of a unique key (one
    // reading per account, meter, date, time and tariff) is skipped without
    // an error; *duplicate tells whether that happened. Other failures fail.
    bool execIgnoringDuplicate(const QString &sql, const StoreParams &params = {}, bool *duplicate = nullptr);
    // Rows changed by the last exec().
    int rowsAffected() const;

    // Runs a SELECT and returns all rows (nullopt on failure).
    std::optional<StoreRows> select(const QString &sql, const StoreParams &params = {});
    // First row, or nullopt when there is none or the statement failed (see ok).
    std::optional<StoreRow> selectOne(const QString &sql, const StoreParams &params = {}, bool *ok = nullptr);
    // First column of the first row; a null QVariant when there is no row.
    QVariant scalar(const QString &sql, const StoreParams &params = {}, bool *ok = nullptr);
    // Walks the rows in order without holding them all; fn returns false to stop.
    bool forEach(const QString &sql, const StoreParams &params, const std::function<bool(const StoreRow &)> &fn);

    // "Largest + 1" of a key field; 1 for an empty table; 0 on failure.
    // Inside a transaction the key is taken under a lock of the table's keys
    // held until the transaction ends (SQLite: the write lock; PostgreSQL:
    // an advisory lock per table), so two workstations adding rows at the
    // same moment never take the same key. Readers are not held up.
    int NewKey(const QString &table, const QString &field);

    // Called while a write waits for another program's lock (SQLite: the
    // store's write lock; PostgreSQL: the key lock of a table), about every
    // quarter second with the time waited; returning false gives up the wait
    // (the statement then fails with "stopped" in lastError()). Without a
    // handler a write waits up to the statement timeout.
    using WaitHandler = std::function<bool(int waitedMs)>;
    void setWaitHandler(const WaitHandler &handler);

    // How long one statement may take before it is cut off with a clear
    // message (PostgreSQL: the server's statement timeout; SQLite: the wait
    // for another program's lock). Setting "DbTimeout", 30 s by default;
    // long reports and imports set their own and put it back.
    void setStatementTimeout(int seconds);
    int statementTimeout() const;

    // Explicit transactions (bulk work). On SQLite the write lock is taken
    // at the start, so two programs never deadlock upgrading a read.
    bool transaction();
    // As transaction(), without waiting: on SQLite false at once, with
    // *held set, while another connection holds the write lock. A server
    // store begins as transaction() does.
    bool transactionNow(bool *held = nullptr);
    // Begins a transaction with `first` (prepared and bound) as its first
    // statement; on a server both go in one round trip. False when the
    // transaction did not begin, or when `first` failed in it (the cursor
    // says why; the transaction is then open, and rollback() ends it).
    bool transactionWith(StoreCursor &first);
    bool commit();
    // Runs the statements, each with its values (a cursor may come more
    // than once), and commits, in one round trip on a server. When one
    // fails, nothing is committed and the transaction stays open
    // (*failedAt is the first that failed; its cursor says why); a failed
    // commit is rolled back as by commit().
    bool commitWith(const std::vector<BoundRun> &statements, int *failedAt);
    // Work that need not wait for the next commitWith: it runs once, while
    // the server works on those statements (or just before they run one by
    // one on a store file). runWhileWaiting() runs it now if it has not run
    // (for a caller whose commit did not come to that).
    void whileWaiting(std::function<void()> work);
    void runWhileWaiting();
    bool rollback();
    bool inTransaction() const;
    // Named savepoints inside a transaction: part of the work undone while
    // the rest stays. Names are letters, digits and "_" (not starting with a
    // digit); any other name is refused.
    bool savepoint(const QString &name);
    bool releaseSavepoint(const QString &name);
    bool rollbackToSavepoint(const QString &name);

    // The engine's quick integrity check (SQLite; a server store checks
    // itself): false with *problem naming the first fault found.
    bool quickCheck(QString *problem = nullptr);
    // A consistent copy of a SQLite store in one new file (Migrator's copy
    // before it alters a store). False for a server store.
    bool backupTo(const QString &file);

    // Structure probes (used by the start-up check and Migrator).
    bool hasTable(const QString &table);
    bool hasField(const QString &table, const QString &field);
    bool hasIndex(const QString &index);
    bool hasTrigger(const QString &trigger);
    QStringList fields(const QString &table);

    QString lastError() const;
    // The moment the connection to a server store was last lost (invalid
    // when never); the store reconnects once on the next statement.
    QDateTime connectionLostAt() const;

    // The engine's own handle of this connection (sqlite3* or PGconn*), for
    // the fast path of StoreCursor; null when the store is not open.
    void *nativeHandle() const;
    // A cursor the store keeps for a statement text run again and again (the
    // bulk writers'): prepared once, it follows the store to a new connection
    // and goes when the store closes. Use it for one statement at a time.
    StoreCursor &cachedCursor(const QString &sql);

    // Stops the statement running on this store's thread (it then fails);
    // the one call that any thread may make while the store lives.
    void interrupt() const;

    // Rewrites ":name" placeholders (outside quotes and comments, not "::")
    // into positional "?" and lists the names in order of occurrence.
    static QString positionalSql(const QString &sql, QStringList *names);

private:
    Store();
    struct Private;
    std::unique_ptr<Private> d;
};

// The operator's message for a damaged store: what is wrong, that nothing
// was changed and how to get the data back.
QString StoreDamagedText(const StoreLocation &location, const QString &problem);
// The message for a store written by a newer program.
QString StoreNewerText(const StoreLocation &location, int storeVersion, int programVersion);

// Rolls back unless committed: a failure half-way leaves nothing behind.
class StoreTransaction
{
public:
    explicit StoreTransaction(Store &store) : m_store(store), m_active(store.transaction()) {}
    ~StoreTransaction()
    {
        if (m_active)
            m_store.rollback();
    }
    StoreTransaction(const StoreTransaction &) = delete;
    StoreTransaction &operator=(const StoreTransaction &) = delete;

    bool isActive() const { return m_active; }
    bool commit()
    {
        if (!m_active)
            return false;
        m_active = false;
        return m_store.commit();
    }

private:
    Store &m_store;
    bool m_active;
};

// A statement built from a fixed text and added filter lines, with every
// value bound: addValue("AND street = ", street) appends "AND street = :v1"
// and binds street to v1. Values are never pasted into the text.
class StoreStatement
{
public:
    explicit StoreStatement(const QString &text = QString()) : m_sql(text) {}

    // Appends fixed text (a new line before it when the text is not empty).
    StoreStatement &add(const QString &text);
    // Appends before + a fresh parameter + after, and binds value to it.
    StoreStatement &addValue(const QString &before, const QVariant &value, const QString &after = QString());
    // Binds a named parameter of the fixed text.
    StoreStatement &bind(const QString &name, const QVariant &value);

    const QString &sql() const { return m_sql; }
    const StoreParams &params() const { return m_params; }

private:
    QString m_sql;
    StoreParams m_params;
    int m_next = 0;
};

} // namespace polvane
