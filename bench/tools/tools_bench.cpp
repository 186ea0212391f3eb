// Kestrel's and Plover's reports and Loader's import on a large store, each
// beside the same statements run bare through the engine's own client
// interface (every value of every row copied out), in the same run; each
// comparison prints a "ratio=" line with its goal.
//
//   tools_bench [--store=FOLDER] [benchmark options]
//
// With POLVANE_BENCH_PG naming a database made by polvane-storegen
// ("host=..;port=..;dbname=..;user=.."), the reports also run on PostgreSQL
// beside libpq, and beside the SQLite store (a fair figure when both were
// made with the same generator options).
//
// Without --store (or env POLVANE_BENCH_STORE) the store is made once into
// <build>/bench-data/tools-large and reused by later runs: by the large-store
// generator beside this program (polvane-storegen, about 5.5 million
// readings), with DLMS states added for Kestrel; without the generator by
// this program's own, of the same size.
#include "tools/kestrel/kestrelreport.h"
#include "tools/loader/loaderimport.h"
#include "tools/plover/ploverreport.h"

#include "common/store/store.h"
#include "support/baseline.h"

#include <QCoreApplication>
#include <QProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using polvane::Store;
using polvane::bench::Baseline;
using polvane::bench::Comparison;
using polvane::bench::Compare;
using polvane::bench::PrintRatio;

// Store folder picked in main from --store, POLVANE_BENCH_STORE or the build's bench-data folder;
// g_store is the store opened on it and used by every benchmark.
QString g_folder;
std::unique_ptr<Store> g_store;

// The day the Plover report is taken for, which the generated readings also end near; the Kestrel
// month runs from MonthFrom to MonthTo.
const QDate PloverDate(2026, 12, 10);
const QDate MonthFrom(2026, 11, 1);
const QDate MonthTo(2026, 11, 30);
// Numbers imported per run start at 700000, so undoImport's range from 700000 up to 720000 covers
// exactly them.
constexpr int ImportCount = 20000;
// The first keys an import takes on this store (read once at start).
QPair<int, int> g_firstKeys;

QString iso(const QDate &d)
{
    return d.toString(Qt::ISODate);
}

// ------------------------------------------------------------ the store

// 22,000 points with 23,000 meters (every fourth a DLMS meter), two tariffs
// read every third day over a year: about 5.5 million readings and 0.7
// million DLMS states.
bool generate(const QString &folder)
{
    // The schema comes from Store::createAt. That store is then closed, and a Qt SQL connection of
    // its own fills the tables in one transaction with syncing off, followed by ANALYZE.
    QString error;
    auto store = Store::createAt(folder, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    // The store is released before the raw connection opens the same file, so only one handle
    // writes it.
    store.reset();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generate"));
    db.setDatabaseName(Store::filePath(folder));
    if (!db.open())
        return false;
    {
        QSqlQuery q(db);
        // Skips syncing to disk for the one-time fill.
        q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.transaction();
        const int accounts = 22000, units = 23000;
        q.prepare(QStringLiteral("INSERT INTO account(account_id,street,house,flat,trans_station,prim_1,prim_2) "
                                 "VALUES(?,?,?,?,?,?,?)"));
        // Example: account 401 gets "Улица 1", house 1 + 401/200 % 110 = 3, flat 401 % 40 + 1 = 2,
        // ТП-1, К-41 and prim_2 100401. Accounts where a % 3 is 0 get a null flat.
        for (int a = 1; a <= accounts; ++a) {
            q.addBindValue(a);
            q.addBindValue(QStringLiteral("Улица %1").arg(a % 200));
            q.addBindValue(QString::number(1 + a / 200 % 110));
            q.addBindValue(a % 3 ? QString::number(a % 40 + 1) : QString());
            q.addBindValue(QStringLiteral("ТП-%1").arg(a % 50));
            q.addBindValue(QStringLiteral("К-%1").arg(a % 90));
            q.addBindValue(QString::number(100000 + a));
            q.exec();
        }
        q.prepare(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(?,?,?,?)"));
        QSqlQuery link(db);
        link.prepare(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(?,?)"));
        // Units past the account count wrap around, so unit 22001 links to account 1 and accounts
        // 1 to 1000 get two meters. Every fourth unit gets the DLMS type and possibility values.
        for (int u = 1; u <= units; ++u) {
            const bool dlms = u % 4 == 0;
            q.addBindValue(u);
            q.addBindValue(100000 + u * 7);
            q.addBindValue(dlms ? 501 : 1);
            q.addBindValue(dlms ? 5767424 : 1605);
            q.exec();
            link.addBindValue(u <= accounts ? u : u - accounts);
            link.addBindValue(u);
            link.exec();
        }
        QSqlQuery reading(db);
        reading.prepare(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                       "VALUES(?,?,?,?,?,?)"));
        QSqlQuery state(db);
        state.prepare(QStringLiteral("INSERT INTO state_dlms(account_id,unit_id,date_m,time_m,status,delta,"
                                     "period_profile,breaker,bias) VALUES(?,?,?,?,?,?,30,1,'+07')"));
        // Readings span 360 days back from PloverDate. Each unit reads every third day, shifted by
        // u % 3, so the units together cover every day.
        const QDate first = PloverDate.addDays(-360);
        for (int u = 1; u <= units; ++u) {
            const int a = u <= accounts ? u : u - accounts;
            // Reading time is 08:00 plus u % 600 minutes, so unit 61 reads at 09:01.
            const QString time = QTime(8, 0).addSecs(u % 600 * 60).toString(QStringLiteral("HH:mm:ss.zzz"));
            for (int day = 0; day < 360; day += 3) {
                const QString date = first.addDays(day + u % 3).toString(Qt::ISODate);
                // Two tariffs per reading day: 120 days times 2 per unit across 23000 units gives
                // 5.52 million readings, and every fourth unit adds 120 states, 690000 in all.
                for (int t = 0; t < 2; ++t) {
                    reading.addBindValue(a);
                    reading.addBindValue(u);
                    reading.addBindValue(date);
                    reading.addBindValue(time);
                    reading.addBindValue(t);
                    // Example: unit 100, day 3, tariff 1 gives 1000 + 9.75 + 0.5 + 3 = 1013.25.
                    reading.addBindValue(1000.0 + day * 3.25 + t * 0.5 + u % 97);
                    reading.exec();
                }
                if (u % 4 == 0) {
                    state.addBindValue(a);
                    state.addBindValue(u);
                    state.addBindValue(date);
                    state.addBindValue(time);
                    state.addBindValue(day % 7);
                    state.addBindValue(day % 11 - 5);
                    state.exec();
                }
            }
        }
        // All rows go in one transaction, so the millions of inserts do not each commit alone.
        if (!db.commit()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            return false;
        }
        // Gathers statistics so the report queries are planned for the filled tables.
        q.exec(QStringLiteral("ANALYZE"));
    }
    db.close();
    // The handle is dropped before removeDatabase, which expects no QSqlDatabase copy of the
    // connection to remain.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("generate"));
    return true;
}

// The foundation's generator, when it is built beside this program.
bool generateWithStoregen(const QString &folder, bool *tried)
{
    // Uses polvane-storegen only when an executable of that name sits in this program's folder;
    // *tried tells main whether a failure came from running it.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/polvane-storegen");
    *tried = QFileInfo(program).isExecutable();
    if (!*tried)
        return false;
    QProcess gen;
    // The generator's output goes straight to this program's stdout and stderr.
    gen.setProcessChannelMode(QProcess::ForwardedChannels);
    gen.start(program, {QStringLiteral("--store"), folder, QStringLiteral("--last-day"), iso(PloverDate)});
    // Waits with no time limit; success needs a normal exit with code 0.
    return gen.waitForFinished(-1) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}

// One state a day over the last 120 days for every DLMS meter, when the
// store has none (the generator writes readings only).
bool addStates(const QString &folder)
{
    // Adds states only when state_dlms is empty, so a store that already has some, such as one
    // made by generate, is left as it is.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("states"));
    db.setDatabaseName(Store::filePath(folder));
    bool ok = db.open();
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT COUNT(*) FROM state_dlms"));
        // ok is tested alongside the count, so a connection that did not open skips the work and
        // makes the result false.
        if (ok && q.next() && q.value(0).toInt() == 0) {
            std::vector<std::pair<int, int>> meters;
            // Meters are picked by a bit of unit.possibility and joined to their accounts. They
            // are gathered in full before q is reused for the inserts.
            q.exec(QStringLiteral("SELECT account_electro.account_id,unit.unit_id FROM unit,account_electro "
                                  "WHERE unit.unit_id = account_electro.unit_id AND unit.possibility & 4194304 <> 0"));
            while (q.next())
                meters.emplace_back(q.value(0).toInt(), q.value(1).toInt());
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO state_dlms(account_id,unit_id,date_m,time_m,status,delta,"
                                     "period_profile,breaker,bias) VALUES(?,?,?,?,?,?,30,1,'+07')"));
            for (const auto &[account, unit] : meters) {
                const QString time = QTime(8, 0).addSecs(unit % 600 * 60).toString(QStringLiteral("HH:mm:ss.zzz"));
                // 120 states per meter, one for each day counting back from PloverDate itself;
                // status cycles from 0 to 6 and delta from -5 to 5.
                for (int day = 0; day < 120; ++day) {
                    q.addBindValue(account);
                    q.addBindValue(unit);
                    q.addBindValue(iso(PloverDate.addDays(-day)));
                    q.addBindValue(time);
                    q.addBindValue(day % 7);
                    q.addBindValue(day % 11 - 5);
                    q.exec();
                }
            }
            ok = db.commit();
            q.exec(QStringLiteral("ANALYZE"));
            std::fprintf(stderr, "added %zu DLMS meters' states\n", meters.size() * 120);
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("states"));
    return ok;
}

// A bare sqlite3 connection to the same store file. g_pgStore and g_pgBare stay null unless
// POLVANE_BENCH_PG names a database that opens.
std::unique_ptr<Baseline> g_bare;
std::unique_ptr<Store> g_pgStore;
std::unique_ptr<Baseline> g_pgBare;

// Parameters for statements bounded by :date_0 and :date_1.
QVariantMap period(const QDate &from, const QDate &to)
{
    return {{QStringLiteral("date_0"), from}, {QStringLiteral("date_1"), to}};
}

// Runs the report's own statements bare; returns the row count.
int runAll(Baseline &bare, const QStringList &statements, const QVariantMap &params)
{
    // The row counts of all statements are added up; the first failing statement prints the
    // engine's message and makes the whole result -1.
    int rows = 0;
    for (const QString &sql : statements) {
        const int n = bare.run(sql, params);
        if (n < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(bare.error()));
            return -1;
        }
        rows += n;
    }
    return rows;
}

int runBare(const QString &sql, const QVariantMap &params)
{
    return runAll(*g_bare, {sql}, params);
}

// ------------------------------------------------------------ Plover

void PloverReport(benchmark::State &state)
{
    // A failed report skips the benchmark with its error text; otherwise the rows counter holds
    // the report's row count.
    for (auto _ : state) {
        QString error;
        const auto rows = plover::queryReport(*g_store, PloverDate, &error);
        if (!rows)
            state.SkipWithError(qPrintable(error));
        else
            state.counters["rows"] = rows->size();
    }
}

// The report beside its own statements run bare.
void reportToBare(benchmark::State &state, const QString &name, Baseline &bare,
                  const std::function<void()> &report, const QStringList &statements, const QVariantMap &params)
{
    // Each benchmark iteration runs five alternating turns, and the counters and the printed line
    // come from the last iteration's Comparison. The goal is a report minimum of at most 1.5 times
    // the bare one.
    Comparison c;
    for (auto _ : state)
        c = Compare(5, report, [&] { benchmark::DoNotOptimize(runAll(bare, statements, params)); });
    state.counters["report_ms"] = c.measured.min;
    state.counters["bare_ms"] = c.bare.min;
    state.counters["ratio"] = c.ratio();
    PrintRatio(name, c, QStringLiteral("<=1.5"));
}

void PloverReportToBare(benchmark::State &state)
{
    // Plover's statements get date_1 alone, and the baseline binds NULL for any other name they
    // use.
    reportToBare(state, QStringLiteral("Plover/report_to_bare"), *g_bare,
                 [] {
                     QString error;
                     benchmark::DoNotOptimize(plover::queryReport(*g_store, PloverDate, &error));
                 },
                 plover::reportStatements(Store::Engine::SQLite), {{QStringLiteral("date_1"), PloverDate}});
}

// Newest reading per point, meter and tariff with everything the report
// shows, by window functions: a reference form, not the report's.
void PloverBareWindow(benchmark::State &state)
{
    // ROW_NUMBER numbers each point's, meter's and tariff's readings newest first, so rn = 1 keeps
    // the latest one on or before :date_1; the joins then add the account, unit and type columns.
    const QString sql = QStringLiteral(
        "SELECT account.street,account.house,account.flat,account.prim_1,account.prim_2,unit.number_,"
        "type_unit.name,unit.report_name,m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
        "FROM (SELECT account_id,unit_id,date_m,time_m,tariff,w_,ROW_NUMBER() OVER (PARTITION BY "
        "account_id,unit_id,tariff ORDER BY date_m DESC,time_m DESC) AS rn FROM metering WHERE date_m <= :date_1) m,"
        "account,unit,type_unit WHERE m.rn = 1 AND account.account_id = m.account_id "
        "AND m.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id");
    for (auto _ : state)
        state.counters["rows"] = runBare(sql, {{QStringLiteral("date_1"), PloverDate}});
}

// ------------------------------------------------------------ Kestrel

void KestrelReport(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto rows = kestrel::queryReport(*g_store, MonthFrom, MonthTo, &error);
        if (!rows)
            state.SkipWithError(qPrintable(error));
        else
            state.counters["rows"] = rows->size();
    }
}

// The list rows alone, from records read once.
void KestrelRowsOnly(benchmark::State &state)
{
    // States and readings are read once outside the loop, so only kestrel::reportRows is timed.
    QString error;
    const auto states = kestrel::readStates(*g_store, MonthFrom, MonthTo, &error);
    const auto readings = kestrel::readReadings(*g_store, MonthFrom, MonthTo, &error);
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrel::reportRows(*states, *readings));
}

// Argument 1: the store's reading alone, without the list rows.
void KestrelReportToBare(benchmark::State &state)
{
    // Argument 0 times the full report and 1 times the two store reads alone; both compare with
    // the same bare statements.
    const bool readOnly = state.range(0) != 0;
    reportToBare(state,
                 readOnly ? QStringLiteral("Kestrel/store_read_to_bare_month")
                          : QStringLiteral("Kestrel/report_to_bare_month"),
                 *g_bare,
                 [readOnly] {
                     QString error;
                     if (readOnly) {
                         benchmark::DoNotOptimize(kestrel::readStates(*g_store, MonthFrom, MonthTo, &error));
                         benchmark::DoNotOptimize(kestrel::readReadings(*g_store, MonthFrom, MonthTo, &error));
                     } else {
                         benchmark::DoNotOptimize(kestrel::queryReport(*g_store, MonthFrom, MonthTo, &error));
                     }
                 },
                 kestrel::reportStatements(Store::Engine::SQLite), period(MonthFrom, MonthTo));
}

// ------------------------------------------------------------ PostgreSQL

void PloverPgToBare(benchmark::State &state)
{
    // The same comparison on PostgreSQL: the report on g_pgStore beside its PostgreSQL statements
    // run through libpq.
    reportToBare(state, QStringLiteral("Plover/postgres_report_to_libpq"), *g_pgBare,
                 [] {
                     QString error;
                     benchmark::DoNotOptimize(plover::queryReport(*g_pgStore, PloverDate, &error));
                 },
                 plover::reportStatements(Store::Engine::PostgreSQL), {{QStringLiteral("date_1"), PloverDate}});
}

void KestrelPgToBare(benchmark::State &state)
{
    reportToBare(state, QStringLiteral("Kestrel/postgres_report_to_libpq_month"), *g_pgBare,
                 [] {
                     QString error;
                     benchmark::DoNotOptimize(kestrel::queryReport(*g_pgStore, MonthFrom, MonthTo, &error));
                 },
                 kestrel::reportStatements(Store::Engine::PostgreSQL), period(MonthFrom, MonthTo));
}

// The statement form SQLite is given, sent to PostgreSQL as it stands: the
// whole readings table is read for its DISTINCT.
void PloverPgSqliteForm(benchmark::State &state)
{
    // No comparison and no ratio line, only the row count of the SQLite statement form run on
    // PostgreSQL.
    for (auto _ : state)
        state.counters["rows"] = runAll(*g_pgBare, plover::reportStatements(Store::Engine::SQLite),
                                        {{QStringLiteral("date_1"), PloverDate}});
}

// The same report on PostgreSQL and on SQLite (the "ratio" is PostgreSQL's
// time over SQLite's; no goal).
void PloverPgToSqlite(benchmark::State &state)
{
    // The PostgreSQL store is the measured side, so ratio() is PostgreSQL's minimum over SQLite's.
    Comparison c;
    for (auto _ : state)
        c = Compare(
            5,
            [] {
                QString error;
                benchmark::DoNotOptimize(plover::queryReport(*g_pgStore, PloverDate, &error));
            },
            [] {
                QString error;
                benchmark::DoNotOptimize(plover::queryReport(*g_store, PloverDate, &error));
            });
    state.counters["ratio"] = c.ratio();
    PrintRatio(QStringLiteral("Plover/postgres_to_sqlite"), c, QStringLiteral("none"));
}

// ------------------------------------------------------------ Loader

QStringList importLines()
{
    // Gives the lines "700000" to "719999", one number per line.
    QStringList lines;
    for (int i = 0; i < ImportCount; ++i)
        lines << QString::number(700000 + i);
    return lines;
}

// Removes what one import added, outside the timing.
void undoImport()
{
    // All deletes run in one write transaction; BEGIN IMMEDIATE takes the write lock at once,
    // waiting up to the busy timeout.
    g_bare->run(QStringLiteral("BEGIN IMMEDIATE"));
    // plm_net and the account links are deleted before the units, because the link delete finds
    // its rows through the unit numbers. Accounts are found by the import's station name.
    g_bare->run(QStringLiteral("DELETE FROM plm_net WHERE number_ >= 700000 AND number_ < 720000"));
    g_bare->run(QStringLiteral("DELETE FROM account_electro WHERE unit_id IN (SELECT unit_id FROM unit "
                               "WHERE number_ >= 700000 AND number_ < 720000)"));
    g_bare->run(QStringLiteral("DELETE FROM account WHERE account_id IN (SELECT account_id FROM account "
                               "WHERE trans_station = 'ТП-import')"));
    g_bare->run(QStringLiteral("DELETE FROM unit WHERE number_ >= 700000 AND number_ < 720000"));
    g_bare->run(QStringLiteral("COMMIT"));
}

loader::ImportRequest importRequest()
{
    loader::ImportRequest request;
    request.typeName = QStringLiteral("Кордон-1.01 RF"); // with an RFPLC address: four rows per number
    request.tp = QStringLiteral("ТП-import");
    request.lines = importLines();
    request.passwords = {QStringLiteral("x"), QStringLiteral("y")};
    return request;
}

void LoaderImport(benchmark::State &state)
{
    const loader::ImportRequest request = importRequest();
    for (auto _ : state) {
        const loader::ImportResult result = loader::importNumbers(*g_store, request);
        // Checking the result and undoing the import happen with timing paused, so every iteration
        // imports into the same starting store.
        state.PauseTiming();
        if (!result.ok)
            state.SkipWithError(qPrintable(result.error));
        undoImport();
        state.ResumeTiming();
    }
    // Items are imported numbers, so the output reports numbers per second.
    state.SetItemsProcessed(state.iterations() * ImportCount);
}

// The same rows in one transaction with the import's four statements,
// prepared once, through the C interface, with the store's settings.
bool bareInsert()
{
    Baseline &b = *g_bare;
    const int typeId = 1;
    const qint64 possibility = 1605;
    b.run(QStringLiteral("BEGIN IMMEDIATE"));
    // The handles are static: they are prepared on the first call and reused on the same g_bare by
    // later calls.
    static int account = -1, unit, link, net;
    if (account < 0) {
        // The names only fix the positional order, since runPrepared binds values by position in
        // the order names first occur.
        account = b.prepare(QStringLiteral("INSERT INTO account(account_id,house,trans_station) VALUES(:account_id,:house,:tp)"));
        unit = b.prepare(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,possibility,passw,passw_h) "
                                        "VALUES (:unit_id,:number,:type_id,:possibility,:passw,:passw_h)"));
        link = b.prepare(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(:account_id,:unit_id)"));
        net = b.prepare(QStringLiteral("INSERT INTO plm_net(unit_id,number_,l_group,l_address) "
                                       "VALUES(:unit_id,:number,:l_group,:l_address)"));
    }
    bool ok = true;
    // Keys start from the ones read in main, which are the keys an import would take first on the
    // undone store.
    const int firstAccount = g_firstKeys.first, firstUnit = g_firstKeys.second;
    const QString tp = QStringLiteral("ТП-import");
    for (int i = 0; i < ImportCount && ok; ++i) {
        const int n = 700000 + i;
        const QString text = QString::number(n);
        // && stops at the first failing statement, and ok then ends the loop. The plm_net group
        // and address are the hundreds and the last two digits with 0 turned into 100: 700105
        // gives 1 and 5, and 700000 gives 100 and 100.
        ok = b.runPrepared(account, {firstAccount + i, text, tp})
            && b.runPrepared(unit, {firstUnit + i, n, typeId, possibility, QString(), QString()})
            && b.runPrepared(link, {firstAccount + i, firstUnit + i})
            && b.runPrepared(net, {firstUnit + i, n, n / 100 % 100 ? n / 100 % 100 : 100, n % 100 ? n % 100 : 100});
    }
    // A failed batch is rolled back, so it leaves no rows behind.
    b.run(ok ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"));
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(b.error()));
    return ok;
}

void LoaderImportToBare(benchmark::State &state)
{
    const loader::ImportRequest request = importRequest();
    Comparison c;
    for (auto _ : state) {
        // Three turns, with undoImport untimed after each side so both insert into the same store.
        // The share is bare time over import time and aims at 0.50 or more.
        c = Compare(
            3, [&request] { benchmark::DoNotOptimize(loader::importNumbers(*g_store, request)); },
            [] { benchmark::DoNotOptimize(bareInsert()); }, [] { undoImport(); });
    }
    state.counters["import_ms"] = c.measured.min;
    state.counters["bare_ms"] = c.bare.min;
    state.counters["share"] = c.measured.min > 0 ? c.bare.min / c.measured.min : 0;
    PrintRatio(QStringLiteral("Loader/import_share_of_bare_insert_20000"), c, QStringLiteral(">=0.50"), true);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> args;
    // --store=FOLDER is removed before the benchmark library parses the rest; argv[0] is kept.
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // 8 is the length of "--store=".
        if (a.startsWith(QLatin1String("--store=")))
            g_folder = a.mid(8);
        else
            args.push_back(argv[i]);
    }
    if (g_folder.isEmpty())
        g_folder = qEnvironmentVariable("POLVANE_BENCH_STORE");
    // The default is bench-data/tools-large next to the folder that holds this program.
    if (g_folder.isEmpty())
        g_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-data/tools-large");
    g_folder = QDir::cleanPath(g_folder);
    // Generates only when the store file is missing; an existing store is reused as it is.
    if (!QFileInfo::exists(Store::filePath(g_folder))) {
        std::fprintf(stderr, "generating the large store in %s ...\n", qPrintable(g_folder));
        QElapsedTimer t;
        t.start();
        bool tried = false;
        // The built-in generator runs only when polvane-storegen is not beside the program; a
        // storegen that ran and failed ends the run.
        if (!generateWithStoregen(g_folder, &tried)) {
            if (tried)
                return 1;
            if (!generate(g_folder))
                return 1;
        }
        std::fprintf(stderr, "generated in %.1f s\n", t.elapsed() / 1000.0);
    }
    // A store made by the generator alone has no DLMS states yet.
    if (!addStates(g_folder))
        return 1;
    QString error;
    g_store = Store::openFolder(g_folder, &error);
    if (!g_store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    g_bare = Baseline::sqlite(Store::filePath(g_folder), &error);
    if (!g_bare) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Clears rows an interrupted import may have left, before the first keys are read.
    undoImport(); // what an interrupted run left
    // Read once here; bareInsert uses these keys on every run, and undoImport returns the store to
    // this state after each one.
    g_firstKeys = {g_store->NewKey(QStringLiteral("account"), QStringLiteral("account_id")),
                   g_store->NewKey(QStringLiteral("unit"), QStringLiteral("unit_id"))};
    const QString pg = qEnvironmentVariable("POLVANE_BENCH_PG");
    // PostgreSQL benchmarks run only against a database named in POLVANE_BENCH_PG; without one, or
    // when it fails to open, they are not registered.
    if (pg.contains(QLatin1String("dbname="))) {
        g_pgStore = Store::openPostgres(pg, &error);
        g_pgBare = g_pgStore ? Baseline::postgres(pg, &error) : nullptr;
        if (!g_pgBare)
            std::fprintf(stderr, "PostgreSQL left out: %s\n", qPrintable(error));
    }

    // Iteration counts are fixed: the reports run a set number of times, and the comparing
    // benchmarks run once and take their own turns.
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("Plover/report", PloverReport)->Unit(ms)->Iterations(3);
    benchmark::RegisterBenchmark("Plover/report_to_bare", PloverReportToBare)->Unit(ms)->Iterations(1);
    benchmark::RegisterBenchmark("Plover/bare_sql_window", PloverBareWindow)->Unit(ms)->Iterations(1);
    benchmark::RegisterBenchmark("Kestrel/report_month", KestrelReport)->Unit(ms)->Iterations(3);
    benchmark::RegisterBenchmark("Kestrel/rows_only_month", KestrelRowsOnly)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Kestrel/report_to_bare_month", KestrelReportToBare)->Arg(0)->Arg(1)->Unit(ms)->Iterations(1);
    benchmark::RegisterBenchmark("Loader/import_20000", LoaderImport)->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Loader/import_to_bare_20000", LoaderImportToBare)->Unit(ms)->Iterations(1);
    if (g_pgBare) {
        benchmark::RegisterBenchmark("PostgreSQL/plover_report_to_libpq", PloverPgToBare)->Unit(ms)->Iterations(1);
        benchmark::RegisterBenchmark("PostgreSQL/kestrel_report_to_libpq_month", KestrelPgToBare)->Unit(ms)->Iterations(1);
        benchmark::RegisterBenchmark("PostgreSQL/plover_sqlite_form", PloverPgSqliteForm)->Unit(ms)->Iterations(1);
        benchmark::RegisterBenchmark("PostgreSQL/plover_to_sqlite", PloverPgToSqlite)->Unit(ms)->Iterations(1);
    }

    // The library sees only the filtered arguments, with their own count.
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The baselines and stores are released in this order while the application object still
    // exists.
    g_bare.reset();
    g_pgBare.reset();
    g_pgStore.reset();
    g_store.reset();
    return 0;
}
