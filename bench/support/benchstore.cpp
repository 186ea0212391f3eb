/*
 * Prepares the store a benchmark runs against. It isolates the run's environment, opens a named or
 * freshly generated SQLite store with its bare sqlite3 connection, and on PostgreSQL uses either a
 * database the environment names or one created, filled and later dropped for this run. Both
 * openers fill the caller's struct and report failure through *error.
 */
#include "support/benchstore.h"

#include "generator.h"
#include "platform/settings.h"
#include "common/store/storeschema.h"

#include <QCoreApplication>
#include <QDate>
#include <QTemporaryDir>

namespace polvane::bench {

void IsolateRun(const QTemporaryDir &home)
{
    // Points the XDG config and data locations into home, so settings written later, such as
    // DbPath, land inside this run's folder.
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString PgServer()
{
    const QString s = qEnvironmentVariable("POLVANE_BENCH_PG");
    // POLVANE_BENCH_PG wins; POLVANE_TEST_PG is used only when the former is empty or unset.
    return s.isEmpty() ? qEnvironmentVariable("POLVANE_TEST_PG") : s;
}

namespace {

storegen::Options generated(int days, int markedPercent, const QSize &planSize)
{
    storegen::Options o;
    o.points = 5000;
    o.days = days;
    o.plans = 1;
    o.markedPercent = markedPercent;
    o.planSize = planSize;
    o.lastDay = QDate(2026, 12, 12);
    return o;
}

} // namespace

bool OpenBenchStore(const QTemporaryDir &home, int days, BenchStore *out, QString *error, int markedPercent,
                    const QSize &planSize)
{
    // A store folder named by the environment is opened as it is, neither created nor filled.
    out->folder = qEnvironmentVariable("POLVANE_BENCH_STORE");
    if (out->folder.isEmpty()) {
        out->folder = home.filePath("store");
        auto store = Store::createAt(out->folder, error);
        if (!store || !storegen::fill(*store, generated(days, markedPercent, planSize), nullptr, error))
            return false;
    }
    out->store = Store::openFolder(out->folder, error);
    out->bare = Baseline::sqlite(Store::filePath(out->folder), error);
    if (!out->store || !out->bare)
        return false;
    polvane::openSettings()->setValue(QStringLiteral("DbPath"), out->folder);
    return true;
}

PgBenchStore::~PgBenchStore()
{
    // Both connections close before the drop is attempted, because PostgreSQL refuses to drop a
    // database that still has connections.
    bare.reset();
    store.reset();
    if (!made.isEmpty())
        storeschema::dropPgDatabase(PgServer(), made);
}

bool OpenPgBenchStore(const QString &name, int days, PgBenchStore *out, QString *error, int markedPercent)
{
    const QString server = PgServer();
    if (server.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return false;
    }
    // A server text that names a database is used as it stands; nothing is made, filled or
    // dropped.
    if (server.contains(QLatin1String("dbname="))) {
        out->connection = server;
        out->store = Store::openPostgres(out->connection, error);
    } else {
        // Name plus process id keeps separate runs apart: name "bench" in process 4242 gives
        // "bench_4242".
        const QString database = QStringLiteral("%1_%2").arg(name).arg(QCoreApplication::applicationPid());
        out->connection = storeschema::pgConnectionFor(server, database);
        if (!storeschema::createPgDatabase(server, database, error))
            return false;
        // Recorded right after creation, so the destructor drops the database even if filling
        // fails below.
        out->made = database;
        auto store = Store::createPostgres(out->connection, error);
        if (!store || !storegen::fill(*store, generated(days, markedPercent, QSize(800, 600)), nullptr, error))
            return false;
        // ANALYZE gives the planner statistics on the freshly filled tables.
        if (!store->exec(QStringLiteral("ANALYZE"))) {
            *error = store->lastError();
            return false;
        }
        out->store = std::move(store);
    }
    out->bare = Baseline::postgres(out->connection, error);
    return out->store && out->bare;
}

} // namespace polvane::bench
