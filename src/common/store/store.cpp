#include "common/store/store.h"

#include "common/store/storeinterrupt.h"
#include "common/store/storeschema.h"
#include "platform/folders.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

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
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QStringLiteral("::integer");
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return QStringLiteral("::bigint");
    case QMetaType::Double:
    case QMetaType::Float:
        return QStringLiteral("::double precision");
    case QMetaType::Bool:
        return QStringLiteral("::boolean");
    case QMetaType::QString:
        return QStringLiteral("::text");
    case QMetaType::QByteArray:
        return QStringLiteral("::bytea");
    case QMetaType::QDate:
    case QMetaType::QDateTime:
        return QStringLiteral("::date");
    case QMetaType::QTime:
        return QStringLiteral("::time");
    default:
        return QString();
    }
}

} // namespace

struct Store::Private
{
    StoreLocation location;
    QString connectionName;
    QString lastError;
    int rowsAffected = 0;
    bool inTransaction = false;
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
    // The connection handle, looked up once: the global lookup takes a lock.
    mutable QSqlDatabase handle;
    // Stops a statement in flight from another thread (interrupt()).
    StoreInterrupter interrupter;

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
        if (!db().isOpen()) {
            lastError = QStringLiteral("Хранилище не открыто");
            return false;
        }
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

    bool runPlain(const QString &sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql)) {
            lastError = errorText(q.lastError());
            return false;
        }
        return true;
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
    d->statements.clear();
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

std::unique_ptr<Store> Store::openFolder(const QString &folder, QString *error)
{
    const QString native = QDir::toNativeSeparators(folder);
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        setError(error, QStringLiteral("Папка хранилища не найдена: %1").arg(native));
        return nullptr;
    }
    const QString file = filePath(folder);
    if (!QFileInfo(file).isFile()) {
        setError(error, QStringLiteral("В папке %1 нет хранилища (файла %2).").arg(native, fileName()));
        return nullptr;
    }
    if (!QFileInfo(file).isReadable()) {
        setError(error, QStringLiteral("Нет доступа к хранилищу %1.").arg(QDir::toNativeSeparators(file)));
        return nullptr;
    }

    std::unique_ptr<Store> store(new Store());
    store->d->location = StoreLocation::sqlite(folder);
    store->d->connectionName = QStringLiteral("polvane-store-%1").arg(s_connectionCounter.fetchAndAddRelaxed(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), store->d->connectionName);
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=15000"));
    if (!db.open()) {
        setError(error, QStringLiteral("Не удалось открыть хранилище %1: %2")
                            .arg(QDir::toNativeSeparators(file), errorText(db.lastError())));
        return nullptr;
    }
    // Read the catalogue first: a file that is not a store fails here, before
    // anything is written to it.
    if (!store->d->runPlain(QStringLiteral("SELECT COUNT(*) FROM sqlite_master"))) {
        setError(error, QStringLiteral("Файл %1 не является хранилищем: %2")
                            .arg(QDir::toNativeSeparators(file), store->d->lastError));
        return nullptr;
    }
    // WAL lets several programs read while one writes; it needs shared
    // memory, which a network share does not give.
    if (!IsNetworkPath(folder))
        store->d->runPlain(QStringLiteral("PRAGMA journal_mode=WAL"));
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
    store->d->runPlain(QStringLiteral("SET client_min_messages TO WARNING"));
    store->d->interrupter.arm(db, Engine::PostgreSQL);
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
    if (!d->runPlain(d->isSqlite() ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN")))
        return false;
    d->inTransaction = true;
    return true;
}

bool Store::commit()
{
    if (!d->inTransaction)
        return false;
    d->finishAll();
    const bool ok = d->runPlain(QStringLiteral("COMMIT"));
    if (!ok)
        d->runPlain(QStringLiteral("ROLLBACK"));
    d->inTransaction = false;
    return ok;
}

bool Store::rollback()
{
    if (!d->inTransaction)
        return false;
    d->finishAll();
    d->inTransaction = false;
    return d->runPlain(QStringLiteral("ROLLBACK"));
}

bool Store::inTransaction() const
{
    return d->inTransaction;
}

bool Store::hasTable(const QString &table)
{
    const QString sql = d->isSqlite()
        ? QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(:t)")
        : QStringLiteral("SELECT COUNT(*) FROM information_schema.tables "
                         "WHERE table_schema = current_schema() AND table_name = lower(:t)");
    return scalar(sql, {{QStringLiteral("t"), table}}).toInt() > 0;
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

QString Store::lastError() const
{
    return d->lastError;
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
