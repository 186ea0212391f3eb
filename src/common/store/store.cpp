#include "common/store/store.h"

#include "common/store/storecheckpoint.h"
#include "common/store/storecursor.h"
#include "common/store/storeinterrupt.h"
#include "common/store/storelease.h"
#include "common/store/storeschema.h"
#include "platform/folders.h"

#include <QAtomicInteger>
#include <map>
#include <memory>
#include <utility>
#include <QElapsedTimer>
#include <QThread>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <climits>

namespace polvane {

// ---------------------------------------------------------------- StoreRow

StoreRow::StoreRow(QSharedPointer<const QStringList> columns, QVariantList values)
    : m_columns(std::move(columns)), m_values(std::move(values))
{
}

QVariant StoreRow::value(int index) const
{
    return index >= 0 && index < m_values.size() ? m_values.at(index) : QVariant();
}

QVariant StoreRow::value(const QString &column) const
{
    if (!m_columns)
        return QVariant();
    QString name = column;
    // "account.street" and "street" name the same result column.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.mid(dot + 1);
    for (int i = 0; i < m_columns->size(); ++i) {
        if (m_columns->at(i).compare(name, Qt::CaseInsensitive) == 0)
            return value(i);
    }
    return QVariant();
}

QStringList StoreRow::columns() const
{
    return m_columns ? *m_columns : QStringList();
}

QString StoreLocation::display() const
{
    if (engine == Engine::SQLite)
        return QDir::toNativeSeparators(folder);
    return QStringLiteral("PostgreSQL: ") + connection;
}

// ----------------------------------------------------------------- private

namespace {

QAtomicInteger<int> s_connectionCounter;

// The writer lease of a folder is this process's: every connection of the
// process to that store shares it, and the last one closed gives it back.
std::shared_ptr<StoreWriterLease> processLease(const QString &folder, QString *holder)
{
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<StoreWriterLease>> leases;
    const QString key = QFileInfo(folder).absoluteFilePath();
    QMutexLocker lock(&mutex);
    if (auto held = leases.value(key).lock())
        return held;
    auto lease = std::make_shared<StoreWriterLease>();
    if (!lease->take(folder, holder))
        return nullptr;
    leases.insert(key, lease);
    return lease;
}

QString errorText(const QSqlError &e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    if (t.isEmpty())
        t = QStringLiteral("неизвестная ошибка хранилища");
    return t;
}

bool isIdentifier(const QString &s)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

// The cast that gives a PostgreSQL parameter its type: without it a value in
// a select list ("INSERT ... SELECT MAX(point_id) + 1, :x_coord ...") would
// be taken as text.
QString pgCast(const QVariant &v)
{
    using storetext::ValueKind;
    switch (storetext::kindOfType(v.typeId())) {
    case ValueKind::Int:
        return QStringLiteral("::integer");
    case ValueKind::WideInt:
        return QStringLiteral("::bigint");
    case ValueKind::Double:
        return QStringLiteral("::double precision");
    case ValueKind::Bool:
        return QStringLiteral("::boolean");
    case ValueKind::Bytes:
        return QStringLiteral("::bytea");
    case ValueKind::Date:
    case ValueKind::DateTime:
        return QStringLiteral("::date");
    case ValueKind::Time:
        return QStringLiteral("::time");
    case ValueKind::Text:
        return v.typeId() == QMetaType::QString ? QStringLiteral("::text") : QString();
    default:
        return QString();
    }
}

} // namespace

struct Store::Private
{
    StoreLocation location;
    std::function<void()> whileWaiting; // see Store::whileWaiting
    QString connectionName;
    QString lastError;
    int rowsAffected = 0;
    bool inTransaction = false;
    int timeoutSeconds = 30;
    WaitHandler waitHandler;
    std::shared_ptr<StoreWriterLease> lease;
    QDateTime lostAt;
    // One parsed statement text with its prepared query.
    struct Statement
    {
        QString positional;
        QStringList names;
        bool typed = false;
        QVector<int> types;
        QString typedText;
        std::shared_ptr<QSqlQuery> query;
        QString queryText;
    };
    static constexpr int MaxStatements = 256;
    QHash<QString, std::shared_ptr<Statement>> statements;
    // Cursors kept for the bulk writers (cachedCursor()).
    std::map<QString, std::unique_ptr<StoreCursor>> cursors;
    // The connection handle, looked up once: the global lookup takes a lock.
    mutable QSqlDatabase handle;
    // Stops a statement in flight from another thread (interrupt()).
    StoreInterrupter interrupter;
    // Copies the write-ahead log into the store file off the committing
    // thread (a writable local SQLite store).
    std::unique_ptr<StoreCheckpointer> checkpointer;

    QSqlDatabase db() const
    {
        if (!handle.isValid())
            handle = QSqlDatabase::database(connectionName, false);
        return handle;
    }
    bool isSqlite() const { return location.engine == Engine::SQLite; }

    QVariant bound(const QVariant &v) const
    {
        switch (v.typeId()) {
        case QMetaType::QDateTime: {
            const QDate date = v.toDateTime().date();
            if (!date.isValid())
                return QVariant(QMetaType::fromType<QString>());
            return isSqlite() ? QVariant(date.toString(Qt::ISODate)) : QVariant(date);
        }
        case QMetaType::QDate: {
            const QDate date = v.toDate();
            if (!date.isValid())
                return QVariant(QMetaType::fromType<QString>());
            return isSqlite() ? QVariant(date.toString(Qt::ISODate)) : v;
        }
        case QMetaType::QTime: {
            const QTime time = v.toTime();
            if (!time.isValid())
                return QVariant(QMetaType::fromType<QString>());
            return isSqlite() ? QVariant(time.toString(QStringLiteral("HH:mm:ss.zzz"))) : v;
        }
        case QMetaType::Bool:
            return isSqlite() ? QVariant(v.toBool() ? 1 : 0) : v;
        default:
            return v;
        }
    }

    // Prepares (or takes from the cache) the statement and binds the values.
    std::shared_ptr<QSqlQuery> prepare(const QString &sql, const StoreParams &params)
    {
        Statement &st = statement(sql);
        QVariantList values;
        values.reserve(st.names.size());
        for (const QString &name : std::as_const(st.names)) {
            auto it = params.constFind(name);
            if (it == params.constEnd())
                it = params.constFind(QLatin1Char(':') + name);
            if (it == params.constEnd()) {
                lastError = QStringLiteral("Не задан параметр :%1").arg(name);
                return nullptr;
            }
            values << it.value();
        }
        const QString &text = isSqlite() ? st.positional : typedText(st, values);

        // PostgreSQL: forward-only results stream row by row, and a second
        // statement on the connection would cut the first one short; the
        // whole result is fetched instead, so walks may nest.
        if (st.names.isEmpty()) {
            // Nothing to bind: run the text directly (PostgreSQL prepares
            // only data statements, and a fixed text gains nothing from it).
            auto q = std::make_shared<QSqlQuery>(db());
            q->setForwardOnly(isSqlite());
            pendingText = text;
            return q;
        }
        pendingText.clear();
        std::shared_ptr<QSqlQuery> q;
        if (st.query && st.queryText == text && !st.query->isActive()) {
            q = st.query;
        } else {
            q = std::make_shared<QSqlQuery>(db());
            q->setForwardOnly(isSqlite());
            if (!q->prepare(text)) {
                lastError = errorText(q->lastError());
                lastSqlError = q->lastError();
                return nullptr;
            }
            // A statement still being walked (a nested forEach) keeps its
            // query; this run uses the new one once and leaves it.
            if (!st.query || !st.query->isActive()) {
                st.query = q;
                st.queryText = text;
            }
        }
        for (int i = 0; i < values.size(); ++i)
            q->bindValue(i, bound(values.at(i)));
        return q;
    }

    // The parsed form of a statement text, made once per text.
    Statement &statement(const QString &sql)
    {
        auto it = statements.find(sql);
        if (it != statements.end())
            return **it;
        if (statements.size() >= MaxStatements) {
            // Texts built with values pasted in would grow the cache
            // without end; a query still walked is held by its caller.
            statements.clear();
        }
        auto st = std::make_shared<Statement>();
        st->positional = Store::positionalSql(sql, &st->names);
        return **statements.insert(sql, std::move(st));
    }

    // PostgreSQL: "$n::type" per occurrence, typed from the values; the last
    // typing of a statement is kept, as its values rarely change type.
    const QString &typedText(Statement &st, const QVariantList &values)
    {
        QVector<int> types;
        types.reserve(values.size());
        for (const QVariant &v : values)
            types << v.typeId();
        if (st.typed && types == st.types)
            return st.typedText;
        QString text;
        text.reserve(st.positional.size() + values.size() * 12);
        int n = 0;
        bool inQuote = false;
        for (const QChar c : std::as_const(st.positional)) {
            if (c == QLatin1Char('\'')) {
                inQuote = !inQuote;
                text += c;
            } else if (c == QLatin1Char('?') && !inQuote && n < values.size()) {
                text += QLatin1Char('$') + QString::number(n + 1) + pgCast(values.at(n));
                ++n;
            } else {
                text += c;
            }
        }
        st.types = std::move(types);
        st.typedText = std::move(text);
        st.typed = true;
        return st.typedText;
    }

    void finishAll()
    {
        for (const auto &st : std::as_const(statements)) {
            if (st->query)
                st->query->finish();
        }
    }

    bool run(const QString &sql, const StoreParams &params, std::shared_ptr<QSqlQuery> *out = nullptr)
    {
        lastError.clear();
        lastSqlError = QSqlError();
        rowsAffected = 0;
        if (!db().isOpen() && (isSqlite() || inTransaction || !reconnect())) {
            lastError = lostAt.isValid() ? lostText(lastError) : QStringLiteral("Хранилище не открыто");
            return false;
        }
        if (runOnce(sql, params, out))
            return true;
        if (!isSqlite() && connectionLost()) {
            // A restarted server: the statement is tried once more on a new
            // connection, unless a transaction was cut off with the old one.
            lostAt = QDateTime::currentDateTime();
            const QString why = lastError;
            if (!inTransaction && reconnect() && runOnce(sql, params, out))
                return true;
            lastError = lostText(lastError.isEmpty() ? why : lastError);
            return false;
        }
        lastError = plainText(lastSqlError, lastError);
        return false;
    }

    bool runOnce(const QString &sql, const StoreParams &params, std::shared_ptr<QSqlQuery> *out)
    {
        lastError.clear();
        lastSqlError = QSqlError();
        auto q = prepare(sql, params);
        if (!q)
            return false;
        const bool ok = pendingText.isEmpty() ? q->exec() : q->exec(pendingText);
        if (!ok) {
            lastError = errorText(q->lastError());
            lastSqlError = q->lastError();
            q->finish();
            return false;
        }
        rowsAffected = q->numRowsAffected();
        if (out)
            *out = q;
        else
            q->finish();
        return true;
    }

    // A failure that says the server connection is gone (not a fault of the
    // statement): the connection error classes, or no answer to a probe.
    bool connectionLost()
    {
        const QString code = lastSqlError.nativeErrorCode();
        if (code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57P")))
            return true;
        if (!code.isEmpty())
            return false;
        if (!db().isOpen())
            return true;
        QSqlQuery probe(db());
        return !probe.exec(QStringLiteral("SELECT 1"));
    }

    bool reconnect()
    {
        // A server store renews its connection only when it was lost.
        if (!isSqlite())
            lostAt = QDateTime::currentDateTime();
        finishAll();
        statements.clear();
        finalizeWords();
        QSqlDatabase d = db();
        d.close();
        const bool open = d.open();
        // The kept cursors leave the closed connection (for the new one, or
        // none when it did not open).
        for (auto &kept : cursors)
            kept.second->followStore();
        if (!open) {
            lastError = errorText(d.lastError());
            return false;
        }
        inTransaction = false;
        applySession();
        return true;
    }

    // Per-connection settings, again after a reconnect.
    void applySession()
    {
        if (isSqlite()) {
            runPlain(QStringLiteral("PRAGMA busy_timeout = %1").arg(qint64(timeoutSeconds) * 1000));
            return;
        }
        runPlain(QStringLiteral("SET client_min_messages TO WARNING"));
        runPlain(QStringLiteral("SET statement_timeout = %1").arg(qint64(timeoutSeconds) * 1000));
    }

    QString lostText(const QString &why) const
    {
        return QStringLiteral("Соединение с хранилищем потеряно в %1 и не восстановлено: %2")
            .arg(lostAt.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), why);
    }

    // The engines' own texts for a few failures the operator meets, put the
    // same way on both engines.
    QString plainText(const QSqlError &e, const QString &text) const
    {
        const QString code = e.nativeErrorCode();
        const QString db = e.databaseText();
        static const QRegularExpression number(QStringLiteral("(\\d+)"));
        if (db.contains(QLatin1String("polvane-text-length")) || code == QLatin1String("22001")) {
            const auto m = number.match(db.mid(db.indexOf(QLatin1Char('('))));
            const QString limit = db.contains(QLatin1String("polvane-text-length"))
                ? db.section(QLatin1Char(' '), -1).trimmed()
                : (m.hasMatch() ? m.captured(1) : QStringLiteral("?"));
            return QStringLiteral("Текст длиннее допустимого: не более %1 символов.").arg(limit);
        }
        if (!isSqlite() && code == QLatin1String("57014"))
            return QStringLiteral("Хранилище не ответило за %1 с (настройка DbTimeout); действие прервано.")
                .arg(timeoutSeconds);
        if (isSqlite() && isBusy(e))
            return QStringLiteral("Хранилище занято другой программой дольше %1 с; действие не выполнено.")
                .arg(timeoutSeconds);
        return text;
    }

    static bool isBusy(const QSqlError &e)
    {
        return e.nativeErrorCode() == QLatin1String("5") || e.databaseText().contains(QLatin1String("database is locked"));
    }

    static void *nativeHandleOf(const QSqlDatabase &db)
    {
        if (!db.isOpen() || !db.driver())
            return nullptr;
        const QVariant h = db.driver()->handle();
        if (!h.isValid() || !h.constData())
            return nullptr;
        return *static_cast<void *const *>(h.constData());
    }

    // The engine's own handle of a SQLite connection, null otherwise.
    sqlite3 *sqliteHandle() const
    {
        if (!isSqlite())
            return nullptr;
        const QSqlDatabase d = db();
        if (!d.isOpen() || !d.driver())
            return nullptr;
        const QVariant h = d.driver()->handle();
        if (!h.isValid() || !h.constData() || qstrcmp(h.typeName(), "sqlite3*") != 0)
            return nullptr;
        return *static_cast<sqlite3 *const *>(h.constData());
    }

    // BEGIN IMMEDIATE, COMMIT and ROLLBACK of a SQLite store, prepared once
    // per connection (a transaction a meter pays no parsing for its words).
    sqlite3_stmt *keptWords[3] = {nullptr, nullptr, nullptr};
    enum Word { Begin, Commit, Rollback };
    bool runWord(Word word)
    {
        static const char *const texts[] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
        sqlite3 *h = sqliteHandle();
        sqlite3_stmt *&kept = keptWords[word];
        if (h && !kept && sqlite3_prepare_v2(h, texts[word], -1, &kept, nullptr) != SQLITE_OK)
            kept = nullptr;
        if (!h || !kept)
            return runPlain(QString::fromLatin1(texts[word]));
        const int rc = sqlite3_step(kept);
        sqlite3_reset(kept);
        return rc == SQLITE_DONE || sqliteFailed(h, rc);
    }
    // The engine's message of a failed call; false.
    bool sqliteFailed(sqlite3 *h, int rc)
    {
        lastSqlError = QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(h)), QSqlError::StatementError,
                                 QString::number(rc & 0xff));
        lastError = errorText(lastSqlError);
        return false;
    }
    void finalizeWords()
    {
        for (sqlite3_stmt *&kept : keptWords) {
            if (kept)
                sqlite3_finalize(kept);
            kept = nullptr;
        }
        for (sqlite3_stmt *kept : std::as_const(keptSavepoints))
            sqlite3_finalize(kept);
        keptSavepoints.clear();
    }
    // The savepoint statements of a SQLite store, prepared once per
    // connection and text (a meter's savepoint in a batch costs no parsing).
    QHash<QString, sqlite3_stmt *> keptSavepoints;
    bool runSavepointWord(const QString &sql)
    {
        sqlite3 *h = sqliteHandle();
        if (!h)
            return runPlain(sql);
        sqlite3_stmt *&kept = keptSavepoints[sql];
        if (!kept && sqlite3_prepare_v2(h, sql.toUtf8().constData(), -1, &kept, nullptr) != SQLITE_OK) {
            kept = nullptr;
            keptSavepoints.remove(sql);
            return runPlain(sql);
        }
        const int rc = sqlite3_step(kept);
        sqlite3_reset(kept);
        return rc == SQLITE_DONE || sqliteFailed(h, rc);
    }

    bool runPlain(const QString &sql)
    {
        // Transaction control and settings on SQLite go straight to the
        // engine: no query object and no result for a statement of a word.
        if (sqlite3 *h = sqliteHandle()) {
            const int rc = sqlite3_exec(h, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
            return rc == SQLITE_OK || sqliteFailed(h, rc);
        }
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            lastSqlError = q.lastError();
            lastError = errorText(q.lastError());
            return false;
        }
        return true;
    }

    // Tries `attempt` until it succeeds, it fails for another reason than a
    // lock, the handler gives up or the timeout passes.
    enum class Wait { Done, Failed, Stopped, TimedOut };
    Wait waitFor(const std::function<int()> &attempt)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const int r = attempt(); // 1 done, 0 locked, -1 failed
            if (r != 0)
                return r > 0 ? Wait::Done : Wait::Failed;
            const int waited = int(clock.elapsed());
            if (waited >= timeoutSeconds * 1000)
                return Wait::TimedOut;
            if (waitHandler && !waitHandler(waited))
                return Wait::Stopped;
            QThread::msleep(100);
        }
    }

    bool isDuplicate() const
    {
        const QString code = lastSqlError.nativeErrorCode();
        if (isSqlite()) {
            return code == QLatin1String("2067") || code == QLatin1String("1555")
                || lastSqlError.databaseText().contains(QLatin1String("UNIQUE constraint failed"));
        }
        return code == QLatin1String("23505");
    }

    QSqlError lastSqlError;
    QString pendingText;
};

// ------------------------------------------------------------------- Store

Store::Store() : d(std::make_unique<Private>()) {}

Store::~Store()
{
    // The log's copying thread ends before the connection closes, so the
    // connection is the store's last one and leaves no log behind.
    d->checkpointer.reset();
    // Kept cursors release their statements while the connection is open.
    d->cursors.clear();
    d->statements.clear();
    d->finalizeWords();
    d->handle = QSqlDatabase();
    const QString name = d->connectionName;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void Store::interrupt() const
{
    d->interrupter.fire();
}

QString Store::filePath(const QString &folder)
{
    return QDir(folder).filePath(fileName());
}

QString Store::folderAccessProblem(const QString &folder)
{
    const QFileInfo dir(folder);
    if (dir.isDir() && (!dir.isReadable() || !dir.isExecutable()))
        return QStringLiteral("Нет права чтения папки хранилища %1: попросите администратора дать его.")
            .arg(QDir::toNativeSeparators(folder));
    return QString();
}

std::unique_ptr<Store> Store::open(const StoreLocation &location, QString *error)
{
    return location.engine == Engine::SQLite ? openFolder(location.folder, error)
                                             : openPostgres(location.connection, error);
}

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

namespace {

// What the file's own header says about it, read before the engine opens it:
// the engine would take a file cut short for a store and fail only later,
// on the first missing page, perhaps half-way through a write.
enum class FileState { Store, NotStore, Damaged };
FileState sqliteFileState(const QString &file, QString *problem)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return FileState::Store; // access is told by the checks that follow
    const QByteArray head = f.read(100);
    const qint64 size = f.size();
    if (head.size() < 100 || !head.startsWith(QByteArray("SQLite format 3\0", 16)))
        return FileState::NotStore;
    const auto be = [&head](int at, int n) {
        quint32 v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | quint8(head.at(at + i));
        return v;
    };
    qint64 pageSize = be(16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        *problem = QStringLiteral("неверный заголовок файла");
        return FileState::Damaged;
    }
    if (size % pageSize != 0) {
        *problem = QStringLiteral("файл обрезан: его длина %1 байт не кратна странице %2 байт").arg(size).arg(pageSize);
        return FileState::Damaged;
    }
    // The page count in the header is valid when its change counter matches.
    // While the log is being copied into the file (by any program, or cut off
    // by a crash and redone at the next open) the new first page is written
    // before the pages after it: the log holds the pages the file lacks, so
    // the file is short by at most the log's pages.
    const qint64 pages = be(28, 4);
    const qint64 logBytes = QFileInfo(file + QStringLiteral("-wal")).size();
    const qint64 logPages = logBytes > 32 ? (logBytes - 32) / (pageSize + 24) : 0;
    if (pages > 0 && be(24, 4) == be(92, 4) && size + logPages * pageSize < pages * pageSize) {
        *problem = QStringLiteral("файл обрезан: %1 байт вместо %2").arg(size).arg(pages * pageSize);
        return FileState::Damaged;
    }
    return FileState::Store;
}

// The integrity check runs at most once per store and process, when it is
// first opened: the journal is also there while this program's own
// connection (or a report's) has the store open.
bool firstOpenInProcess(const QString &file)
{
    static QMutex mutex;
    static QSet<QString> opened;
    const QMutexLocker lock(&mutex);
    const QString key = QFileInfo(file).absoluteFilePath();
    if (opened.contains(key))
        return false;
    opened.insert(key);
    return true;
}

} // namespace

QString StoreDamagedText(const StoreLocation &location, const QString &problem)
{
    return QStringLiteral("Хранилище %1 повреждено (%2). Оно не изменено и не открыто.\n"
                          "Закройте все программы и восстановите хранилище: замените файл %3 "
                          "последней исправной копией (копии, которые делает Migrator перед обновлением, "
                          "лежат рядом с ним: %3.*.bak).")
        .arg(location.display(), problem, location.engine == StoreLocation::Engine::SQLite
                                             ? QDir::toNativeSeparators(Store::filePath(location.folder))
                                             : location.display());
}

QString StoreNewerText(const StoreLocation &location, int storeVersion, int programVersion)
{
    return QStringLiteral("Хранилище %1 записано более новой версией программ (версия структуры %2, "
                          "эта программа знает версии до %3). Хранилище не изменено: установите новую версию программ.")
        .arg(location.display())
        .arg(storeVersion)
        .arg(programVersion);
}

std::unique_ptr<Store> Store::openFolder(const QString &folder, QString *error)
{
    const QString native = QDir::toNativeSeparators(folder);
    const QFileInfo dir(folder);
    if (folder.isEmpty() || !dir.isDir()) {
        setError(error, QStringLiteral("Папка хранилища не найдена: %1").arg(native));
        return nullptr;
    }
    if (const QString problem = folderAccessProblem(folder); !problem.isEmpty()) {
        setError(error, problem);
        return nullptr;
    }
    const QString file = filePath(folder);
    const QString nativeFile = QDir::toNativeSeparators(file);
    const QFileInfo info(file);
    if (!info.isFile()) {
        setError(error, QStringLiteral("В папке %1 нет хранилища (файла %2).").arg(native, fileName()));
        return nullptr;
    }
    if (!info.isReadable()) {
        setError(error, QStringLiteral("Нет доступа к хранилищу %1.").arg(nativeFile));
        return nullptr;
    }
    QString problem;
    switch (sqliteFileState(file, &problem)) {
    case FileState::NotStore:
        setError(error, QStringLiteral("Файл %1 не является хранилищем. Он не изменён.").arg(nativeFile));
        return nullptr;
    case FileState::Damaged:
        setError(error, StoreDamagedText(StoreLocation::sqlite(folder), problem));
        return nullptr;
    case FileState::Store:
        break;
    }
    // Opened for reading only (a merge's source): nothing is written.
    const bool scoped = ReadOnlyStoreScope::active();
    // The engine writes its journal beside the file, so a store needs both.
    if (!scoped && !info.isWritable()) {
        setError(error, QStringLiteral("Хранилище %1 доступно только для чтения: нет права записи в файл. "
                                       "Попросите администратора дать его.").arg(nativeFile));
        return nullptr;
    }
    if (!scoped && !dir.isWritable()) {
        setError(error, QStringLiteral("Хранилище %1 доступно только для чтения: нет права записи в папку %2, "
                                       "где хранилище ведёт свой журнал. Попросите администратора дать его.")
                            .arg(nativeFile, native));
        return nullptr;
    }
    // A journal left behind means the store was not closed cleanly (or
    // another program has it open): its integrity is checked before use.
    const bool journalLeft = QFileInfo::exists(file + QStringLiteral("-wal"))
        || QFileInfo::exists(file + QStringLiteral("-journal"));

    std::unique_ptr<Store> store(new Store());
    store->d->location = StoreLocation::sqlite(folder);
    // A network folder: one writing workstation, the others read only.
    bool readOnly = scoped;
    if (!scoped && StoreWriterLease::appliesTo(folder)) {
        QString holder;
        store->d->lease = processLease(folder, &holder);
        readOnly = !store->d->lease;
        StoreWriterLease::noteWriterElsewhere(
            folder, readOnly ? (holder.isEmpty() ? QStringLiteral("другая рабочая станция") : holder) : QString());
    }
    store->d->connectionName = QStringLiteral("polvane-store-%1").arg(s_connectionCounter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), store->d->connectionName);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("%1QSQLITE_BUSY_TIMEOUT=%2")
                             .arg(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY;") : QString())
                             .arg(store->d->timeoutSeconds * 1000));
    if (!db.open()) {
        setError(error, QStringLiteral("Не удалось открыть хранилище %1: %2")
                            .arg(nativeFile, errorText(db.lastError())));
        return nullptr;
    }
    // Read the catalogue first: a file that is not a store fails here, before
    // anything is written to it.
    if (!store->d->runPlain(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) {
        setError(error, QStringLiteral("Файл %1 не является хранилищем: %2").arg(nativeFile, store->d->lastError));
        return nullptr;
    }
    const int version = storeschema::storedVersion(*store);
    if (version > storeschema::SchemaVersion) {
        setError(error, StoreNewerText(store->location(), version, storeschema::SchemaVersion));
        return nullptr;
    }
    const bool firstOpen = firstOpenInProcess(file);
    if (journalLeft && firstOpen && !store->quickCheck(&problem)) {
        setError(error, StoreDamagedText(store->location(), problem));
        return nullptr;
    }
    if (readOnly) {
        store->d->runPlain(QStringLiteral("PRAGMA query_only = ON"));
        store->d->runPlain(QStringLiteral("PRAGMA trusted_schema = OFF"));
    }
    // WAL lets several programs read while one writes; it needs shared
    // memory, which a network share does not give.
    if (!IsNetworkPath(folder) && !readOnly) {
        store->d->runPlain(QStringLiteral("PRAGMA journal_mode=WAL"));
        // A commit (the window's, mostly) only wakes the copying of the log.
        sqlite3 *handle = store->d->sqliteHandle();
        if (handle && StoreCheckpointer::inWalMode(handle))
            store->d->checkpointer = std::make_unique<StoreCheckpointer>(handle, file);
    }
    store->d->runPlain(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // On a network share the store's own page cache keeps the large indexes
    // of period reports warm. On a local disk the system's file cache does
    // that already, and a large private cache only made reports slower.
    if (IsNetworkPath(folder))
        store->d->runPlain(QStringLiteral("PRAGMA cache_size=-32768"));
    store->d->interrupter.arm(db, Engine::SQLite);
    store->d->lastError.clear();
    return store;
}

std::unique_ptr<Store> Store::openPostgres(const QString &connection, QString *error)
{
    QString host, port, dbname, user;
    QStringList options;
    const QStringList parts = connection.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            setError(error, QStringLiteral("Неверная строка подключения к PostgreSQL: %1").arg(part));
            return nullptr;
        }
        const QString key = part.left(eq).trimmed().toLower();
        const QString value = part.mid(eq + 1).trimmed();
        if (key == QLatin1String("host") || key == QLatin1String("hostaddr"))
            host = value;
        else if (key == QLatin1String("port"))
            port = value;
        else if (key == QLatin1String("dbname") || key == QLatin1String("database"))
            dbname = value;
        else if (key == QLatin1String("user"))
            user = value;
        else if (key == QLatin1String("password")) {
            // Passwords are not kept in the suite's settings.
            setError(error, QStringLiteral("Пароль в строке подключения не принимается: "
                                           "укажите его в файле паролей PostgreSQL (~/.pgpass, PGPASSFILE)."));
            return nullptr;
        } else if (isIdentifier(key)) {
            options << key + QLatin1Char('=') + value;
        }
    }
    if (!connection.contains(QLatin1String("connect_timeout")))
        options << QStringLiteral("connect_timeout=5");
    // A server that stops answering is noticed by the connection itself,
    // not only by the statement timeout the server enforces.
    if (!connection.contains(QLatin1String("keepalives")))
        options << QStringLiteral("keepalives=1") << QStringLiteral("keepalives_idle=10")
                << QStringLiteral("keepalives_interval=5") << QStringLiteral("keepalives_count=3");

    std::unique_ptr<Store> store(new Store());
    store->d->location = StoreLocation::postgres(connection);
    store->d->connectionName = QStringLiteral("polvane-store-%1").arg(s_connectionCounter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), store->d->connectionName);
    if (!db.isValid()) {
        setError(error, QStringLiteral("Драйвер PostgreSQL не установлен."));
        return nullptr;
    }
    db.setHostName(host);
    if (!port.isEmpty())
        db.setPort(port.toInt());
    db.setDatabaseName(dbname.isEmpty() ? QStringLiteral("polvane") : dbname);
    db.setUserName(user);
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        setError(error, QStringLiteral("Не удалось подключиться к хранилищу PostgreSQL (%1): %2")
                            .arg(connection, errorText(db.lastError())));
        return nullptr;
    }
    store->d->applySession();
    store->d->interrupter.arm(db, Engine::PostgreSQL);
    const int version = storeschema::storedVersion(*store);
    if (version > storeschema::SchemaVersion) {
        setError(error, StoreNewerText(store->location(), version, storeschema::SchemaVersion));
        return nullptr;
    }
    store->d->lastError.clear();
    return store;
}

std::unique_ptr<Store> Store::createAt(const QString &folder, QString *error)
{
    // The store holds meter passwords and keys: a folder made here is the
    // owner's alone, and so is the file (the engine gives its journal files
    // the file's permissions). A folder that exists keeps its permissions.
    if (!MakeOwnerOnlyFolder(folder)) {
        setError(error, QStringLiteral("Не удалось создать папку хранилища %1").arg(QDir::toNativeSeparators(folder)));
        return nullptr;
    }
    const QString file = filePath(folder);
    if (QFileInfo::exists(file)) {
        setError(error, QStringLiteral("Хранилище уже существует: %1").arg(QDir::toNativeSeparators(file)));
        return nullptr;
    }
    if (!CreateOwnerOnlyFile(file)) {
        setError(error, QStringLiteral("Не удалось создать хранилище %1").arg(QDir::toNativeSeparators(file)));
        return nullptr;
    }
    {
        // Create an empty database file through the driver.
        const QString name = QStringLiteral("polvane-create-%1").arg(s_connectionCounter.fetchAndAddRelaxed(1));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            const bool ok = db.open() && QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = 1"));
            const QString why = errorText(db.lastError());
            db.close();
            if (!ok) {
                QSqlDatabase::removeDatabase(name);
                QFile::remove(file);
                setError(error, QStringLiteral("Не удалось создать хранилище %1: %2").arg(QDir::toNativeSeparators(file), why));
                return nullptr;
            }
        }
        QSqlDatabase::removeDatabase(name);
    }
    auto store = openFolder(folder, error);
    if (!store)
        return nullptr;
    QString why;
    if (!storeschema::install(*store, &why)) {
        store.reset();
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-wal"));
        QFile::remove(file + QStringLiteral("-shm"));
        setError(error, QStringLiteral("Не удалось создать структуру хранилища: %1").arg(why));
        return nullptr;
    }
    return store;
}

std::unique_ptr<Store> Store::createPostgres(const QString &connection, QString *error)
{
    auto store = openPostgres(connection, error);
    if (!store)
        return nullptr;
    QString why;
    if (!storeschema::install(*store, &why)) {
        setError(error, QStringLiteral("Не удалось создать структуру хранилища: %1").arg(why));
        return nullptr;
    }
    return store;
}

namespace {
std::unique_ptr<Store> &currentStore()
{
    static std::unique_ptr<Store> store;
    return store;
}
} // namespace

Store *Store::current()
{
    return currentStore().get();
}

void Store::setCurrent(std::unique_ptr<Store> store)
{
    currentStore() = std::move(store);
}

Store::Engine Store::engine() const
{
    return d->location.engine;
}

const StoreLocation &Store::location() const
{
    return d->location;
}

QString Store::folder() const
{
    return d->location.folder;
}

bool Store::exec(const QString &sql, const StoreParams &params)
{
    return d->run(sql, params);
}

bool Store::execIgnoringDuplicate(const QString &sql, const StoreParams &params, bool *duplicate)
{
    if (duplicate)
        *duplicate = false;
    // On PostgreSQL a failed statement spoils the whole transaction; a
    // savepoint keeps the rest of it.
    const bool savepoint = !d->isSqlite() && d->inTransaction;
    if (savepoint && !d->runPlain(QStringLiteral("SAVEPOINT polvane_row")))
        return false;
    if (d->run(sql, params)) {
        if (savepoint)
            d->runPlain(QStringLiteral("RELEASE SAVEPOINT polvane_row"));
        return true;
    }
    const bool dup = d->isDuplicate();
    const QString why = d->lastError;
    if (savepoint)
        d->runPlain(QStringLiteral("ROLLBACK TO SAVEPOINT polvane_row"));
    if (dup) {
        if (duplicate)
            *duplicate = true;
        d->lastError.clear();
        return true;
    }
    d->lastError = why;
    return false;
}

int Store::rowsAffected() const
{
    return d->rowsAffected;
}

namespace {

QSharedPointer<const QStringList> columnsOf(const QSqlQuery &q)
{
    const QSqlRecord rec = q.record();
    QStringList names;
    names.reserve(rec.count());
    for (int i = 0; i < rec.count(); ++i)
        names << rec.fieldName(i);
    return QSharedPointer<const QStringList>::create(std::move(names));
}

QVariantList valuesOf(const QSqlQuery &q, int count)
{
    QVariantList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values << q.value(i);
    return values;
}

} // namespace

bool Store::forEach(const QString &sql, const StoreParams &params, const std::function<bool(const StoreRow &)> &fn)
{
    std::shared_ptr<QSqlQuery> q;
    if (!d->run(sql, params, &q))
        return false;
    const auto columns = columnsOf(*q);
    const int count = columns->size();
    while (q->next()) {
        if (!fn(StoreRow(columns, valuesOf(*q, count))))
            break;
    }
    const bool ok = !q->lastError().isValid();
    if (!ok)
        d->lastError = errorText(q->lastError());
    q->finish();
    return ok;
}

std::optional<StoreRows> Store::select(const QString &sql, const StoreParams &params)
{
    StoreRows rows;
    if (!forEach(sql, params, [&rows](const StoreRow &r) {
            rows.push_back(r);
            return true;
        }))
        return std::nullopt;
    return rows;
}

std::optional<StoreRow> Store::selectOne(const QString &sql, const StoreParams &params, bool *ok)
{
    std::optional<StoreRow> row;
    const bool done = forEach(sql, params, [&row](const StoreRow &r) {
        row = r;
        return false;
    });
    if (ok)
        *ok = done;
    return row;
}

QVariant Store::scalar(const QString &sql, const StoreParams &params, bool *ok)
{
    const auto row = selectOne(sql, params, ok);
    return row ? row->value(0) : QVariant();
}

int Store::NewKey(const QString &table, const QString &field)
{
    if (!isIdentifier(table) || !isIdentifier(field)) {
        d->lastError = QStringLiteral("Неверное имя таблицы или поля: %1.%2").arg(table, field);
        return 0;
    }
    if (!d->isSqlite() && d->inTransaction) {
        // Held until the transaction ends, so the key read below stays the
        // largest until this transaction's rows are committed.
        const StoreParams lock{{QStringLiteral("k"), QStringLiteral("polvane.newkey.") + table.toLower()}};
        const auto waited = d->waitFor([this, &lock] {
            bool ok = false;
            const QVariant got = scalar(QStringLiteral("SELECT pg_try_advisory_xact_lock(hashtext(:k))"), lock, &ok);
            return !ok ? -1 : (got.toBool() ? 1 : 0);
        });
        if (waited == Private::Wait::Stopped) {
            d->lastError = QStringLiteral("Ожидание хранилища остановлено: таблицу %1 пополняет другая программа.").arg(table);
            return 0;
        }
        if (waited == Private::Wait::TimedOut) {
            d->lastError = QStringLiteral("Таблицу %1 пополняет другая программа дольше %2 с; действие не выполнено.")
                               .arg(table)
                               .arg(d->timeoutSeconds);
            return 0;
        }
        if (waited == Private::Wait::Failed)
            return 0;
    }
    bool ok = false;
    const QVariant v = scalar(QStringLiteral("SELECT MAX(%1) FROM %2").arg(field, table), {}, &ok);
    if (!ok)
        return 0;
    return v.isNull() ? 1 : v.toInt() + 1;
}

bool Store::transaction()
{
    if (d->inTransaction) {
        d->lastError = QStringLiteral("Транзакция уже начата");
        return false;
    }
    if (!d->db().isOpen() && (d->isSqlite() || !d->reconnect())) {
        d->lastError = QStringLiteral("Хранилище не открыто");
        return false;
    }
    if (!d->isSqlite()) {
        if (!d->runPlain(QStringLiteral("BEGIN"))) {
            // A connection lost since the last statement is renewed once.
            if (!d->connectionLost() || !d->reconnect() || !d->runPlain(QStringLiteral("BEGIN")))
                return false;
        }
        d->inTransaction = true;
        return true;
    }
    // The write lock is taken at the start, in short tries, so that a wait
    // for another program's lock can be shown and stopped.
    sqlite3 *handle = d->sqliteHandle();
    const auto busyTimeout = [this, handle](qint64 ms) {
        if (handle)
            sqlite3_busy_timeout(handle, int(ms));
        else
            d->runPlain(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
    };
    busyTimeout(250);
    const auto waited = d->waitFor([this] {
        if (d->runWord(Private::Begin))
            return 1;
        return Private::isBusy(d->lastSqlError) ? 0 : -1;
    });
    busyTimeout(qint64(d->timeoutSeconds) * 1000);
    switch (waited) {
    case Private::Wait::Done:
        d->lastError.clear();
        d->inTransaction = true;
        return true;
    case Private::Wait::Stopped:
        d->lastError = QStringLiteral("Ожидание хранилища остановлено: его занимает другая программа.");
        return false;
    case Private::Wait::TimedOut:
        d->lastError = d->plainText(d->lastSqlError, d->lastError);
        return false;
    case Private::Wait::Failed:
        break;
    }
    return false;
}

bool Store::transactionNow(bool *held)
{
    if (held)
        *held = false;
    sqlite3 *handle = d->sqliteHandle();
    if (!handle || d->inTransaction)
        return transaction();
    sqlite3_busy_timeout(handle, 0);
    const bool begun = d->runWord(Private::Begin);
    sqlite3_busy_timeout(handle, int(qMin<qint64>(qint64(d->timeoutSeconds) * 1000, INT_MAX)));
    if (!begun) {
        if (held)
            *held = Private::isBusy(d->lastSqlError);
        return false;
    }
    d->lastError.clear();
    d->inTransaction = true;
    return true;
}

bool Store::transactionWith(StoreCursor &first)
{
    if (d->inTransaction) {
        d->lastError = QStringLiteral("Транзакция уже начата");
        return false;
    }
    StoreCursor::Together t;
    if (!d->isSqlite() && d->db().isOpen() && StoreCursor::sendTogether("BEGIN", {{&first, nullptr}}, nullptr, &t)) {
        if (t.beforeOk) {
            d->inTransaction = true;
            d->lastError.clear();
            return t.failedAt < 0;
        }
        if (!d->connectionLost()) {
            d->lastError = t.error;
            return false;
        }
        // A connection lost since the last statement: as transaction() does.
    }
    return transaction() && first.exec();
}

bool Store::commitWith(const std::vector<BoundRun> &statements, int *failedAt)
{
    *failedAt = -1;
    if (!d->inTransaction) {
        d->lastError = QStringLiteral("Транзакция не начата");
        return false;
    }
    d->finishAll();
    StoreCursor::Together t;
    const std::function<void()> whileWaiting = std::exchange(d->whileWaiting, {});
    if (d->isSqlite() || !StoreCursor::sendTogether(nullptr, statements, "COMMIT", &t, whileWaiting)) {
        // One by one.
        if (whileWaiting)
            whileWaiting();
        for (size_t k = 0; k < statements.size(); ++k) {
            StoreCursor &c = *statements[k].cursor;
            if (statements[k].values)
                c.bind(*statements[k].values);
            if (!c.exec()) {
                *failedAt = int(k);
                d->lastError = c.lastError();
                return false;
            }
        }
        return commit();
    }
    if (t.failedAt >= 0) {
        // The commit was skipped: the transaction is open, in error.
        *failedAt = t.failedAt;
        d->lastError = t.error;
        return false;
    }
    d->inTransaction = false;
    if (!t.afterOk) {
        // The commit's message stays the one the caller sees.
        d->runPlain(QStringLiteral("ROLLBACK"));
        d->lastError = t.afterError;
        return false;
    }
    d->lastError.clear();
    return true;
}

void Store::whileWaiting(std::function<void()> work)
{
    d->whileWaiting = std::move(work);
}

void Store::runWhileWaiting()
{
    if (const std::function<void()> work = std::exchange(d->whileWaiting, {}))
        work();
}

bool Store::commit()
{
    if (!d->inTransaction)
        return false;
    d->finishAll();
    const bool sqlite = d->isSqlite();
    const bool ok = sqlite ? d->runWord(Private::Commit) : d->runPlain(QStringLiteral("COMMIT"));
    if (!ok) {
        // The commit's message stays the one the caller sees.
        const QSqlError why = d->lastSqlError;
        const QString text = d->lastError;
        sqlite ? d->runWord(Private::Rollback) : d->runPlain(QStringLiteral("ROLLBACK"));
        d->lastSqlError = why;
        d->lastError = text;
    }
    d->inTransaction = false;
    return ok;
}

bool Store::rollback()
{
    if (!d->inTransaction)
        return false;
    d->finishAll();
    d->inTransaction = false;
    return d->isSqlite() ? d->runWord(Private::Rollback) : d->runPlain(QStringLiteral("ROLLBACK"));
}

void Store::setWaitHandler(const WaitHandler &handler)
{
    d->waitHandler = handler;
}

void Store::setStatementTimeout(int seconds)
{
    d->timeoutSeconds = qMax(1, seconds);
    if (d->db().isOpen())
        d->applySession();
}

int Store::statementTimeout() const
{
    return d->timeoutSeconds;
}

QDateTime Store::connectionLostAt() const
{
    return d->lostAt;
}

bool Store::quickCheck(QString *problem)
{
    if (!d->isSqlite())
        return true;
    QStringList faults;
    const bool ran = forEach(QStringLiteral("PRAGMA quick_check(5)"), {}, [&faults](const StoreRow &r) {
        const QString line = r.value(0).toString();
        if (line != QLatin1String("ok"))
            faults << line;
        return true;
    });
    if (ran && faults.isEmpty())
        return true;
    if (problem)
        *problem = ran ? faults.join(QStringLiteral("; ")) : d->lastError;
    return false;
}

bool Store::backupTo(const QString &file)
{
    if (!d->isSqlite()) {
        d->lastError = QStringLiteral("Копию хранилища на сервере делает администратор сервера.");
        return false;
    }
    if (QFileInfo::exists(file)) {
        d->lastError = QStringLiteral("Файл копии уже есть: %1").arg(QDir::toNativeSeparators(file));
        return false;
    }
    if (exec(QStringLiteral("VACUUM INTO :file"), {{QStringLiteral("file"), file}}))
        return true;
    QFile::remove(file);
    return false;
}

bool Store::inTransaction() const
{
    return d->inTransaction;
}

namespace {
// Letters, digits and "_", not starting with a digit, at most 63.
bool savepointNameOk(const QString &name)
{
    if (name.isEmpty() || name.size() > 63 || name.front().isDigit())
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'))
            return false;
    }
    return true;
}

// Whether the store's catalogue holds a table, index or trigger of that name.
bool catalogueHas(Store &store, const QString &kind, const QString &name)
{
    static const QHash<QString, QString> pg{
        {QStringLiteral("table"), QStringLiteral("SELECT COUNT(*) FROM information_schema.tables "
                                                 "WHERE table_schema = current_schema() AND table_name = lower(:n)")},
        {QStringLiteral("index"), QStringLiteral("SELECT COUNT(*) FROM pg_indexes "
                                                 "WHERE schemaname = current_schema() AND indexname = lower(:n)")},
        {QStringLiteral("trigger"), QStringLiteral("SELECT COUNT(*) FROM information_schema.triggers "
                                                   "WHERE trigger_schema = current_schema() AND trigger_name = lower(:n)")},
    };
    const QString sql = store.engine() == Store::Engine::SQLite
        ? QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = '%1' AND lower(name) = lower(:n)").arg(kind)
        : pg.value(kind);
    return store.scalar(sql, {{QStringLiteral("n"), name}}).toInt() > 0;
}

} // namespace

bool Store::savepoint(const QString &name)
{
    if (!savepointNameOk(name)) {
        d->lastError = QStringLiteral("Неверное имя точки сохранения: %1").arg(name);
        return false;
    }
    if (!d->inTransaction) {
        d->lastError = QStringLiteral("Транзакция не начата");
        return false;
    }
    return d->runSavepointWord(QStringLiteral("SAVEPOINT ") + name);
}

bool Store::releaseSavepoint(const QString &name)
{
    if (!savepointNameOk(name) || !d->inTransaction) {
        d->lastError = QStringLiteral("Неверное имя точки сохранения: %1").arg(name);
        return false;
    }
    return d->runSavepointWord(QStringLiteral("RELEASE SAVEPOINT ") + name);
}

bool Store::rollbackToSavepoint(const QString &name)
{
    if (!savepointNameOk(name) || !d->inTransaction) {
        d->lastError = QStringLiteral("Неверное имя точки сохранения: %1").arg(name);
        return false;
    }
    // Open reads would keep SQLite from rolling back.
    d->finishAll();
    if (!d->runPlain(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name))
        return false;
    // The savepoint stays after a rollback to it; drop it so names can repeat.
    return d->runSavepointWord(QStringLiteral("RELEASE SAVEPOINT ") + name);
}

bool Store::hasTable(const QString &table)
{
    return catalogueHas(*this, QStringLiteral("table"), table);
}

QStringList Store::fields(const QString &table)
{
    const QString sql = d->isSqlite()
        ? QStringLiteral("SELECT name FROM pragma_table_info(:t)")
        : QStringLiteral("SELECT column_name FROM information_schema.columns "
                         "WHERE table_schema = current_schema() AND table_name = lower(:t) ORDER BY ordinal_position");
    QStringList names;
    forEach(sql, {{QStringLiteral("t"), d->isSqlite() ? table.toLower() : table}}, [&names](const StoreRow &r) {
        names << r.value(0).toString().toLower();
        return true;
    });
    return names;
}

bool Store::hasField(const QString &table, const QString &field)
{
    return fields(table).contains(field.toLower());
}

bool Store::hasIndex(const QString &index)
{
    return catalogueHas(*this, QStringLiteral("index"), index);
}

bool Store::hasTrigger(const QString &trigger)
{
    return catalogueHas(*this, QStringLiteral("trigger"), trigger);
}

QString Store::lastError() const
{
    return d->lastError;
}

StoreCursor &Store::cachedCursor(const QString &sql)
{
    std::unique_ptr<StoreCursor> &kept = d->cursors[sql];
    if (!kept) {
        kept = std::make_unique<StoreCursor>(*this);
        kept->prepare(sql);
    }
    return *kept;
}

void *Store::nativeHandle() const
{
    return Private::nativeHandleOf(d->db());
}

QString Store::positionalSql(const QString &sql, QStringList *names)
{
    QString out;
    out.reserve(sql.size());
    const int n = sql.size();
    int i = 0;
    while (i < n) {
        const QChar c = sql.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Quoted text or identifier, copied as it stands ('' is a quote).
            int j = i + 1;
            while (j < n) {
                if (sql.at(j) == c) {
                    if (j + 1 < n && sql.at(j + 1) == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out += sql.mid(i, j - i + 1);
            i = j + 1;
        } else if (c == QLatin1Char('-') && i + 1 < n && sql.at(i + 1) == QLatin1Char('-')) {
            int j = sql.indexOf(QLatin1Char('\n'), i);
            if (j < 0)
                j = n;
            out += sql.mid(i, j - i);
            i = j;
        } else if (c == QLatin1Char(':') && i + 1 < n && sql.at(i + 1) == QLatin1Char(':')) {
            out += QLatin1String("::");
            i += 2;
        } else if (c == QLatin1Char(':') && i + 1 < n
                   && (sql.at(i + 1).isLetter() || sql.at(i + 1) == QLatin1Char('_'))) {
            int j = i + 1;
            while (j < n && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
                ++j;
            if (names)
                *names << sql.mid(i + 1, j - i - 1);
            out += QLatin1Char('?');
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace polvane

namespace polvane {

StoreStatement &StoreStatement::add(const QString &text)
{
    if (!m_sql.isEmpty() && !text.isEmpty())
        m_sql += QLatin1Char('\n');
    m_sql += text;
    return *this;
}

StoreStatement &StoreStatement::addValue(const QString &before, const QVariant &value, const QString &after)
{
    QString name;
    do {
        name = QStringLiteral("v%1").arg(++m_next);
    } while (m_params.contains(name));
    add(before + QLatin1Char(':') + name + after);
    m_params.insert(name, value);
    return *this;
}

StoreStatement &StoreStatement::bind(const QString &name, const QVariant &value)
{
    m_params.insert(name.startsWith(QLatin1Char(':')) ? name.mid(1) : name, value);
    return *this;
}

} // namespace polvane
