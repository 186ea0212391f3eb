#include "common/store/storeschema.h"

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
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

QString schemaText(Store::Engine engine)
{
    QString text = resourceText(QStringLiteral("schema.sql"));
    const bool lite = engine == Store::Engine::SQLite;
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
    for (const QString &line : schemaText(engine).split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QLatin1String("--")))
            lines << line;
    }
    QStringList out;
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
    static const QRegularExpression column(QStringLiteral("^\"?(\\w+)\"?\\s+(.+?),?$"));
    QVector<TableColumns> result;
    for (const QString &statement : statements(engine)) {
        const auto m = head.match(statement);
        if (!m.hasMatch())
            continue;
        TableColumns t;
        t.table = m.captured(1).toLower();
        const QStringList lines = statement.split(QLatin1Char('\n'));
        for (int i = 1; i < lines.size(); ++i) {
            const QString line = lines.at(i).trimmed();
            if (line.startsWith(QLatin1String("PRIMARY KEY"), Qt::CaseInsensitive) || line.startsWith(QLatin1Char(')')))
                continue;
            const auto c = column.match(line);
            if (!c.hasMatch())
                continue;
            QString type = c.captured(2);
            // A column added to an existing table can be neither key nor
            // mandatory: old rows have no value for it.
            type.remove(QRegularExpression(QStringLiteral("\\s*(NOT NULL|PRIMARY KEY AUTOINCREMENT|PRIMARY KEY)"),
                                           QRegularExpression::CaseInsensitiveOption));
            if (type.compare(QLatin1String("SERIAL"), Qt::CaseInsensitive) == 0)
                type = QStringLiteral("INTEGER");
            const QString name = c.captured(1).toLower();
            t.columns << name;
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
        if (f.size() != 3)
            continue;
        types.push_back({f.at(0).toInt(), f.at(1), f.at(2).toInt()});
    }
    return types;
}

bool install(Store &store, QString *error)
{
    const QStringList all = statements(store.engine());
    if (all.isEmpty()) {
        setError(error, QStringLiteral("Схема хранилища не найдена"));
        return false;
    }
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
    const QVariant count = store.scalar(QStringLiteral("SELECT COUNT(*) FROM type_unit"));
    if (count.toInt() == 0 && !fillCatalogue(store, false, nullptr, error))
        return false;
    if (!tx.commit()) {
        setError(error, store.lastError());
        return false;
    }
    return true;
}

bool upgrade(Store &store, QStringList *changes, QString *error)
{
    StoreTransaction tx(store);
    if (!tx.isActive()) {
        setError(error, store.lastError());
        return false;
    }
    const auto run = [&](const QString &sql) {
        if (store.exec(sql))
            return true;
        setError(error, store.lastError() + QStringLiteral(" (") + sql.section(QLatin1Char('\n'), 0, 0) + QLatin1Char(')'));
        return false;
    };
    const QVector<TableColumns> wanted = tables(store.engine());
    for (const QString &s : statements(store.engine())) {
        if (!isCreateTable(s))
            continue;
        const QString table = s.section(QRegularExpression(QStringLiteral("\\s+")), 5, 5).toLower();
        if (store.hasTable(table))
            continue;
        if (!run(s))
            return false;
        if (changes)
            *changes << QStringLiteral("добавлена таблица %1").arg(table);
    }
    for (const TableColumns &t : wanted) {
        const QStringList have = store.fields(t.table);
        for (int i = 0; i < t.columns.size(); ++i) {
            if (have.contains(t.columns.at(i)))
                continue;
            if (!run(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(t.table, t.definitions.at(i))))
                return false;
            if (changes)
                *changes << QStringLiteral("добавлено поле %1.%2").arg(t.table, t.columns.at(i));
        }
    }
    for (const QString &s : statements(store.engine())) {
        if (!isCreateTable(s) && !run(s))
            return false;
    }
    if (!fillCatalogue(store, true, changes, error))
        return false;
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
    static const QRegularExpression re(QStringLiteral("^[a-z_][a-z0-9_]*$"));
    if (re.match(name).hasMatch())
        return true;
    setError(error, QStringLiteral("Недопустимое имя базы данных: %1").arg(name));
    return false;
}

} // namespace

bool createPgDatabase(const QString &serverConnection, const QString &name, QString *error)
{
    return validDbName(name, error)
        && runOnServer(serverConnection, QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(name), error);
}

bool dropPgDatabase(const QString &serverConnection, const QString &name, QString *error)
{
    return validDbName(name, error)
        && runOnServer(serverConnection, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name), error);
}

} // namespace polvane::storeschema
