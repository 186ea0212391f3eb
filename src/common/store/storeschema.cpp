/*
 * Builds and upgrades the store schema from resources in this library. The schema comes from
 * schema.sql, with engine placeholders filled in and split into statements, and the meter-type
 * catalogue comes from type_unit.csv. install() runs every statement, the SQLite length triggers
 * and the version mark in one transaction, then fills the catalogue. upgrade() first calls plan(),
 * which only reads the store and lists steps for missing tables, columns, indexes and triggers,
 * retired and reshaped indexes, the key conversion and the version. An empty plan writes nothing.
 * The file also creates and drops PostgreSQL databases by way of the postgres database.
 */
#include "common/store/storeschema.h"

#include "common/vocab/cp1251.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

// Resources live in this static library; make sure they are registered.
static void initStoreResources()
{
    Q_INIT_RESOURCE(store);
}

namespace polvane::storeschema {

namespace {

QString resourceText(const QString &name)
{
    initStoreResources();
    QFile f(QStringLiteral(":/polvane/db/") + name);
    // A missing resource gives empty text, which install() then reports as no schema found.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString schemaText(Store::Engine engine)
{
    QString text = resourceText(QStringLiteral("schema.sql"));
    const bool lite = engine == Store::Engine::SQLite;
    // SQLite has no DATE or TIME type, so those columns become TEXT there.
    text.replace(QLatin1String("{DATE}"), lite ? QLatin1String("TEXT") : QLatin1String("DATE"));
    text.replace(QLatin1String("{TIME}"), lite ? QLatin1String("TEXT") : QLatin1String("TIME"));
    text.replace(QLatin1String("{BOOL}"), QLatin1String("BOOLEAN"));
    text.replace(QLatin1String("{BLOB}"), lite ? QLatin1String("BLOB") : QLatin1String("BYTEA"));
    text.replace(QLatin1String("{AUTOKEY}"),
                 lite ? QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT") : QLatin1String("SERIAL PRIMARY KEY"));
    return text;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool isCreateTable(const QString &statement)
{
    return statement.startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive);
}

bool fillCatalogue(Store &store, bool onlyMissing, QStringList *changes, QString *error)
{
    QSet<int> present;
    if (onlyMissing) {
        // Reads the ids already present so that only missing types are inserted; install() passes
        // false because it calls this only when type_unit is empty.
        if (!store.forEach(QStringLiteral("SELECT type_id FROM type_unit"), {}, [&present](const StoreRow &r) {
                present.insert(r.value(0).toInt());
                return true;
            })) {
            setError(error, store.lastError());
            return false;
        }
    }
    int added = 0;
    for (const MeterType &t : catalogue()) {
        if (present.contains(t.typeId))
            continue;
        if (!store.exec(QStringLiteral("INSERT INTO type_unit (type_id, name, possibility) "
                                       "VALUES (:type_id, :name, :possibility)"),
                        {{QStringLiteral("type_id"), t.typeId},
                         {QStringLiteral("name"), t.name},
                         {QStringLiteral("possibility"), t.possibility}})) {
            setError(error, store.lastError());
            return false;
        }
        ++added;
    }
    if (changes && added > 0)
        *changes << QStringLiteral("type_unit: добавлено типов счетчиков: %1").arg(added);
    return true;
}

} // namespace

QStringList statements(Store::Engine engine)
{
    QStringList lines;
    // Only whole lines starting with -- are dropped; a comment written after code on the same line
    // stays.
    for (const QString &line : schemaText(engine).split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1String("--")))
            lines << line;
    }
    QStringList out;
    // Splits on every semicolon, so a schema.sql statement must contain none. The length triggers,
    // which do contain semicolons, are built in code and never pass through here.
    for (const QString &s : lines.join(QLatin1Char('\n')).split(QLatin1Char(';'))) {
        const QString t = s.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QVector<TableColumns> tables(Store::Engine engine)
{
    static const QRegularExpression head(QStringLiteral("^CREATE TABLE IF NOT EXISTS\\s+(\\w+)"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Example: the line "\"limit\" INTEGER NOT NULL," gives the name limit and the rest "INTEGER
    // NOT NULL".
    static const QRegularExpression column(QStringLiteral("^\"?(\\w+)\"?\\s+(.+?),?$"));
    QVector<TableColumns> result;
    for (const QString &statement : statements(engine)) {
        const auto m = head.match(statement);
        if (!m.hasMatch())
            continue;
        TableColumns t;
        t.table = m.captured(1).toLower();
        const QStringList lines = statement.split(QLatin1Char('\n'));
        // The first line of a statement holds CREATE TABLE; each later line is a column, a PRIMARY
        // KEY clause or the closing parenthesis.
        for (int i = 1; i < lines.size(); ++i) {
            const QString line = lines.at(i).trimmed();
            if (line.startsWith(QLatin1String("PRIMARY KEY"), Qt::CaseInsensitive) || line.startsWith(QLatin1Char(')')))
                continue;
            const auto c = column.match(line);
            if (!c.hasMatch())
                continue;
            // Example: "SERIAL PRIMARY KEY" loses " PRIMARY KEY" and becomes SERIAL, which is then
            // turned into INTEGER.
            QString type = c.captured(2);
            // A column added to an existing table can be neither key nor
            // mandatory: old rows have no value for it.
            type.remove(QRegularExpression(QStringLiteral("\\s*(NOT NULL|PRIMARY KEY AUTOINCREMENT|PRIMARY KEY)"),
                                           QRegularExpression::CaseInsensitiveOption));
            if (type.compare(QLatin1String("SERIAL"), Qt::CaseInsensitive) == 0)
                type = QStringLiteral("INTEGER");
            const QString name = c.captured(1).toLower();
            t.columns << name;
            // limit is a reserved word, so it is quoted again in the definition that ALTER TABLE
            // ADD COLUMN uses.
            const QString quoted = name == QLatin1String("limit") ? QStringLiteral("\"limit\"") : name;
            t.definitions << quoted + QLatin1Char(' ') + type.trimmed();
        }
        result << t;
    }
    return result;
}

QVector<MeterType> catalogue()
{
    QVector<MeterType> types;
    for (const QString &line : resourceText(QStringLiteral("type_unit.csv")).split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#')))
            continue;
        const QStringList f = t.split(QLatin1Char(';'));
        // A line without exactly three ;-separated fields is skipped; a field that is not a number
        // reads as 0.
        if (f.size() != 3)
            continue;
        types.push_back({f.at(0).toInt(), f.at(1), f.at(2).toInt()});
    }
    return types;
}

namespace {

// Indexes of older versions that a newer one replaces.
const QStringList RetiredIndexes = {QStringLiteral("task_unit")};

// Indexes that keep their name but changed shape: a store older than the
// version given has the old shape, so the index is dropped and made anew.
struct ReshapedIndex
{
    int sinceVersion;
    QString name;
};
const QVector<ReshapedIndex> ReshapedIndexes = {{3, QStringLiteral("additional_info_open")},
                                                 {5, QStringLiteral("clasure_plan")}};
const QString VersionTable = QStringLiteral("store_version");

QString tableOf(const QString &createTable)
{
    // Takes word 5 (counting from 0) of "CREATE TABLE IF NOT EXISTS name (", so it relies on that
    // exact form.
    return createTable.section(QRegularExpression(QStringLiteral("\\s+")), 5, 5).toLower();
}

// "CREATE INDEX IF NOT EXISTS name ON ..." -> name
QString indexOf(const QString &createIndex)
{
    static const QRegularExpression re(QStringLiteral("^CREATE\\s+(?:UNIQUE\\s+)?INDEX\\s+IF\\s+NOT\\s+EXISTS\\s+(\\w+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(createIndex);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// SQLite: one trigger per table and event that refuses a text longer than
// its column's VARCHAR(n), as PostgreSQL does by itself.
struct Trigger
{
    QString name;
    QString sql;
};
QVector<Trigger> lengthTriggers(Store::Engine engine)
{
    QVector<Trigger> out;
    if (engine != Store::Engine::SQLite)
        return out;
    static const QRegularExpression varchar(QStringLiteral("VARCHAR\\((\\d+)\\)"), QRegularExpression::CaseInsensitiveOption);
    for (const TableColumns &t : tables(engine)) {
        QStringList checks;
        for (int i = 0; i < t.columns.size(); ++i) {
            const auto m = varchar.match(t.definitions.at(i));
            if (!m.hasMatch())
                continue;
            // RAISE(ABORT) stops the statement when NEW's text exceeds n. Example: with
            // VARCHAR(20), a value of 21 characters aborts.
            checks << QStringLiteral("  SELECT RAISE(ABORT, 'polvane-text-length %1.%2 %3') WHERE length(NEW.%2) > %3;")
                          .arg(t.table, t.columns.at(i), m.captured(1));
        }
        if (checks.isEmpty())
            continue;
        for (const QString &event : {QStringLiteral("INSERT"), QStringLiteral("UPDATE")}) {
            // plan() checks these names, such as unit_text_insert, with hasTrigger to decide what
            // is missing.
            const QString name = QStringLiteral("%1_text_%2").arg(t.table, event.toLower());
            out.push_back({name, QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 BEFORE %2 ON %3 BEGIN\n%4\nEND")
                                     .arg(name, event, t.table, checks.join(QLatin1Char('\n')))});
        }
    }
    return out;
}

QStringList versionStatements(Store::Engine engine)
{
    if (engine == Store::Engine::SQLite)
        return {QStringLiteral("PRAGMA user_version = %1").arg(SchemaVersion)};
    return {QStringLiteral("DELETE FROM %1").arg(VersionTable),
            QStringLiteral("INSERT INTO %1 (version) VALUES (%2)").arg(VersionTable).arg(SchemaVersion)};
}

QString versionTableStatement()
{
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version INTEGER NOT NULL)").arg(VersionTable);
}

struct Step
{
    QString sql;    // empty: add the missing meter types (or convert the keys)
    QString change; // for the operator
    // Set only on the key-conversion step, whose sql is also empty; upgrade() tests it before the
    // empty-sql case.
    bool cryptoKeys = false;
};

// Stores before version 4 kept the meter keys as text, one character per
// key byte in the 1251 code page; since then they are bytes (up to 32, the
// Kuznyechik suite takes 32). The table is rebuilt with every row; a key that
// does not convert keeps its mode, loses its keys and is listed.
bool convertCryptoKeys(Store &store, QStringList *changes, QString *error)
{
    // Uses the current crypto definition, renamed crypto_bytes, so the new table is built beside
    // the old one.
    QString create;
    for (const QString &s : statements(store.engine())) {
        if (isCreateTable(s) && tableOf(s) == QLatin1String("crypto"))
            create = s;
    }
    if (create.isEmpty()) {
        setError(error, QStringLiteral("Схема таблицы crypto не найдена"));
        return false;
    }
    create.replace(QRegularExpression(QStringLiteral("\\bcrypto\\s*\\(")), QStringLiteral("crypto_bytes ("));
    // Every row is read into memory before anything is written.
    const auto rows = store.select(QStringLiteral("SELECT unit_id, level_access, mode_crypto, e_key, a_key FROM crypto"));
    if (!rows || !store.exec(QStringLiteral("DROP TABLE IF EXISTS crypto_bytes")) || !store.exec(create)) {
        setError(error, store.lastError());
        return false;
    }
    int converted = 0;
    for (const StoreRow &r : *rows) {
        // If either key of a row fails StoredKeyBytes, both keys are dropped, while unit, level
        // and mode are kept.
        auto e = StoredKeyBytes(r.value(3));
        auto a = StoredKeyBytes(r.value(4));
        if (!e || !a) {
            if (changes)
                *changes << QStringLiteral("ключи счетчика %1 (уровень %2) не преобразованы и удалены; режим сохранён")
                                .arg(r.value(0).toLongLong())
                                .arg(r.value(1).toLongLong());
            e = QByteArray();
            a = QByteArray();
        } else {
            ++converted;
        }
        StoreParams p{{QStringLiteral("u"), r.value(0)}, {QStringLiteral("l"), r.value(1)}, {QStringLiteral("m"), r.value(2)}};
        // Empty key bytes are stored as NULL.
        p.insert(QStringLiteral("e"), e->isEmpty() ? QVariant() : QVariant(*e));
        p.insert(QStringLiteral("a"), a->isEmpty() ? QVariant() : QVariant(*a));
        if (!store.exec(QStringLiteral("INSERT INTO crypto_bytes (unit_id, level_access, mode_crypto, e_key, a_key) "
                                       "VALUES (:u, :l, :m, :e, :a)"),
                        p)) {
            setError(error, store.lastError());
            return false;
        }
    }
    // The old table is dropped only after every row has been copied into crypto_bytes.
    if (!store.exec(QStringLiteral("DROP TABLE crypto"))
        || !store.exec(QStringLiteral("ALTER TABLE crypto_bytes RENAME TO crypto"))) {
        setError(error, store.lastError());
        return false;
    }
    if (changes)
        *changes << QStringLiteral("ключи счетчиков записаны байтами (%1 строк)").arg(converted);
    return true;
}

// Reads the store and lists what brings it up to date, in order.
QVector<Step> plan(Store &store)
{
    QVector<Step> steps;
    const Store::Engine engine = store.engine();
    const QStringList all = statements(engine);
    for (const QString &s : all) {
        // New tables come first. A table made here already has all its columns, so the column loop
        // skips it because hasTable was false.
        if (isCreateTable(s) && !store.hasTable(tableOf(s)))
            steps.push_back({s, QStringLiteral("добавлена таблица %1").arg(tableOf(s))});
    }
    for (const TableColumns &t : tables(engine)) {
        if (!store.hasTable(t.table))
            continue;
        const QStringList have = store.fields(t.table);
        for (int i = 0; i < t.columns.size(); ++i) {
            if (!have.contains(t.columns.at(i)))
                steps.push_back({QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(t.table, t.definitions.at(i)),
                                 QStringLiteral("добавлено поле %1.%2").arg(t.table, t.columns.at(i))});
        }
    }
    for (const QString &name : RetiredIndexes) {
        if (store.hasIndex(name))
            steps.push_back({QStringLiteral("DROP INDEX IF EXISTS %1").arg(name), QStringLiteral("удалён индекс %1").arg(name)});
    }
    // Read once, before any step runs; a store without a version mark counts as 1.
    const int version = storedVersion(store);
    QSet<QString> reshaped;
    for (const ReshapedIndex &r : ReshapedIndexes) {
        // Example: a store at version 4 gets clasure_plan (since 5) dropped and remade, while
        // additional_info_open (since 3) is kept.
        if (version < r.sinceVersion && store.hasIndex(r.name)) {
            // No change text here: the create step below reports the index as rebuilt.
            steps.push_back({QStringLiteral("DROP INDEX IF EXISTS %1").arg(r.name), QString()});
            reshaped.insert(r.name);
        }
    }
    // A reshaped index is recreated even though hasIndex, read before the drop has run, still
    // finds it.
    for (const QString &s : all) {
        const QString index = indexOf(s);
        if (index.isEmpty())
            continue;
        if (reshaped.contains(index))
            steps.push_back({s, QStringLiteral("перестроен индекс %1").arg(index)});
        else if (!store.hasIndex(index))
            steps.push_back({s, QStringLiteral("добавлен индекс %1").arg(index)});
    }
    for (const Trigger &t : lengthTriggers(engine)) {
        if (!store.hasTrigger(t.name))
            steps.push_back({t.sql, QStringLiteral("добавлена проверка длины текста %1").arg(t.name)});
    }
    // Queued before the version steps, so the conversion runs before the store is marked as
    // current.
    if (version < 4 && store.hasTable(QStringLiteral("crypto")))
        steps.push_back({QString(), QStringLiteral("ключи счетчиков записываются байтами"), true});
    if (version < SchemaVersion) {
        if (engine == Store::Engine::PostgreSQL && !store.hasTable(VersionTable))
            steps.push_back({versionTableStatement(), QString()});
        const QStringList set = versionStatements(engine);
        // Only the last statement carries the change text, so the operator sees one line, such as
        // "1 -> SchemaVersion".
        for (int i = 0; i < set.size(); ++i)
            steps.push_back({set.at(i), i + 1 == set.size()
                                            ? QStringLiteral("версия структуры %1 -> %2").arg(version).arg(SchemaVersion)
                                            : QString()});
    }
    if (store.hasTable(QStringLiteral("type_unit"))) {
        QSet<int> present;
        store.forEach(QStringLiteral("SELECT type_id FROM type_unit"), {}, [&present](const StoreRow &r) {
            present.insert(r.value(0).toInt());
            return true;
        });
        for (const MeterType &t : catalogue()) {
            if (!present.contains(t.typeId)) {
                // A single empty step is enough, because fillCatalogue adds every missing type in
                // one pass.
                steps.push_back({QString(), QString()});
                break;
            }
        }
    } else {
        // With no type_unit yet, its CREATE step above runs first and this step then fills it.
        steps.push_back({QString(), QString()});
    }
    return steps;
}

} // namespace

int storedVersion(Store &store)
{
    if (store.engine() == Store::Engine::SQLite) {
        const int v = store.scalar(QStringLiteral("PRAGMA user_version")).toInt();
        // A zero user_version, as on a file that was never marked, counts as version 1.
        return v > 0 ? v : 1;
    }
    if (!store.hasTable(VersionTable))
        return 1;
    const int v = store.scalar(QStringLiteral("SELECT MAX(version) FROM %1").arg(VersionTable)).toInt();
    return v > 0 ? v : 1;
}

bool isStore(Store &store)
{
    return store.hasTable(QStringLiteral("account")) && store.hasTable(QStringLiteral("unit"));
}

bool install(Store &store, QString *error)
{
    QStringList all = statements(store.engine());
    if (all.isEmpty()) {
        setError(error, QStringLiteral("Схема хранилища не найдена"));
        return false;
    }
    // Triggers are added after the tables they watch; the version statements go last.
    for (const Trigger &t : lengthTriggers(store.engine()))
        all << t.sql;
    if (store.engine() == Store::Engine::PostgreSQL)
        all << versionTableStatement();
    all << versionStatements(store.engine());
    StoreTransaction tx(store);
    if (!tx.isActive()) {
        setError(error, store.lastError());
        return false;
    }
    for (const QString &s : all) {
        if (!store.exec(s)) {
            setError(error, store.lastError());
            return false;
        }
    }
    // The catalogue is filled only when type_unit is empty; existing rows are left as they are.
    const QVariant count = store.scalar(QStringLiteral("SELECT COUNT(*) FROM type_unit"));
    if (count.toInt() == 0 && !fillCatalogue(store, false, nullptr, error))
        return false;
    if (!tx.commit()) {
        setError(error, store.lastError());
        return false;
    }
    return true;
}

QStringList pendingChanges(Store &store, bool structureOnly)
{
    QStringList out;
    for (const Step &s : plan(store)) {
        // structureOnly hides catalogue filling but keeps the key conversion, which rewrites a
        // table.
        if (structureOnly && s.sql.isEmpty() && !s.cryptoKeys)
            continue;
        // A step without change text shows its SQL (for example a reshaped index's DROP); the
        // catalogue step shows a fixed line.
        out << (s.change.isEmpty() ? (s.sql.isEmpty() ? QStringLiteral("добавлены типы счетчиков") : s.sql) : s.change);
    }
    return out;
}

bool upgrade(Store &store, QStringList *changes, QString *error)
{
    // Read first: a store that is up to date is not written at all, which
    // also lets a database user who does not own the tables run this.
    const QVector<Step> steps = plan(store);
    if (steps.isEmpty())
        return true;
    StoreTransaction tx(store);
    if (!tx.isActive()) {
        setError(error, store.lastError());
        return false;
    }
    for (const Step &step : steps) {
        if (step.cryptoKeys) {
            if (!convertCryptoKeys(store, changes, error))
                return false;
            continue;
        }
        if (step.sql.isEmpty()) {
            if (!fillCatalogue(store, true, changes, error))
                return false;
            continue;
        }
        if (!store.exec(step.sql)) {
            // The error names the first line of the failing statement, for example "CREATE TABLE
            // IF NOT EXISTS unit (".
            setError(error, store.lastError() + QStringLiteral(" (") + step.sql.section(QLatin1Char('\n'), 0, 0) + QLatin1Char(')'));
            return false;
        }
        // Steps with empty change text, such as the version DELETE, add nothing to changes.
        if (changes && !step.change.isEmpty())
            *changes << step.change;
    }
    if (!tx.commit()) {
        setError(error, store.lastError());
        return false;
    }
    return true;
}

bool hasStateDlms(Store &store)
{
    return store.hasTable(QStringLiteral("state_dlms"));
}

bool hasPasswH(Store &store)
{
    return store.hasField(QStringLiteral("unit"), QStringLiteral("passw_h"));
}

QString pgConnectionFor(const QString &serverConnection, const QString &name)
{
    QStringList parts;
    // Drops any dbname or database key and appends the given one. Example: "host=h;dbname=old
    // user=u" with postgres gives "host=h;user=u;dbname=postgres".
    for (const QString &p : serverConnection.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
        const QString key = p.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        if (key != QLatin1String("dbname") && key != QLatin1String("database"))
            parts << p;
    }
    parts << QStringLiteral("dbname=") + name;
    return parts.join(QLatin1Char(';'));
}

namespace {

bool runOnServer(const QString &serverConnection, const QString &sql, QString *error)
{
    // CREATE and DROP DATABASE run while connected to postgres, since a database cannot be dropped
    // from inside itself.
    auto admin = Store::openPostgres(pgConnectionFor(serverConnection, QStringLiteral("postgres")), error);
    if (!admin)
        return false;
    if (!admin->exec(sql)) {
        setError(error, admin->lastError());
        return false;
    }
    return true;
}

bool validDbName(const QString &name, QString *error)
{
    // The name goes into the statement text unbound, so only lowercase letters, digits and
    // underscore are accepted, and the first character cannot be a digit.
    static const QRegularExpression re(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (re.match(name).hasMatch())
        return true;
    setError(error, QStringLiteral("Недопустимое имя базы данных: %1").arg(name));
    return false;
}

} // namespace

bool createPgDatabase(const QString &serverConnection, const QString &name, QString *error)
{
    // template0 lets the new database's encoding be UTF8 even where template1 has another
    // encoding.
    return validDbName(name, error)
        && runOnServer(serverConnection, QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(name), error);
}

bool dropPgDatabase(const QString &serverConnection, const QString &name, QString *error)
{
    // WITH (FORCE) ends other sessions on the database before dropping it, and IF EXISTS makes a
    // missing one succeed.
    return validDbName(name, error)
        && runOnServer(serverConnection, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name), error);
}

} // namespace polvane::storeschema
