// Store throughput: bulk insert of readings and a period query, on SQLite and
// (when a server is named) PostgreSQL.
//
//   store_bench [--benchmark_filter=...]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen (default:
//                        a 1,000-point, 90-day store made in a temporary folder)
//   POLVANE_BENCH_PG     PostgreSQL server ("host=..;port=..;user=..") or, with
//                        dbname=, a database made by polvane-storegen
//   (POLVANE_TEST_PG is used when POLVANE_BENCH_PG is not set)
#include "generator.h"

#include "common/store/storecursor.h"
#include "common/store/storeschema.h"
#include "support/baseline.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

using polvane::Store;

namespace {

const QDate lastDay(2026, 12, 12);

// Made on first use and kept until exit; QTemporaryDir replaces the XXXXXX with a unique suffix
// and by default removes the folder with everything in it when it is destroyed.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + "/polvane-bench-XXXXXX");
    return dir;
}

// POLVANE_BENCH_PG wins; when it is unset or empty, POLVANE_TEST_PG is used. If both are empty the
// result is empty, which every PostgreSQL benchmark takes as "no server" and skips.
QString pgServer()
{
    QString s = qEnvironmentVariable("POLVANE_BENCH_PG");
    return s.isEmpty() ? qEnvironmentVariable("POLVANE_TEST_PG") : s;
}

// Every PostgreSQL database freshStore makes, in order, so main() can drop them after the
// benchmarks and after the stores close.
QStringList &pgDatabases()
{
    static QStringList names;
    return names;
}

// One counter serves both engines and all tags, so each call gets a new name. SQLite stores are
// folders "tag-n" under the scratch folder. PostgreSQL names carry the process id, e.g. pid 4321
// and n 3 give polvane_bench_4321_3, so two runs at once do not meet. A failed database creation
// returns null and records nothing.
std::unique_ptr<Store> freshStore(bool pg, const QString &tag)
{
    static int n = 0;
    QString error;
    if (!pg)
        return Store::createAt(QDir(scratch().path()).filePath(QString("%1-%2").arg(tag).arg(n++)), &error);
    const QString name = QString("polvane_bench_%1_%2").arg(QCoreApplication::applicationPid()).arg(n++);
    if (!polvane::storeschema::createPgDatabase(pgServer(), name, &error))
        return nullptr;
    // Recorded before the store is opened, so the database is dropped at exit even if opening it
    // fails.
    pgDatabases() << name;
    return Store::createPostgres(polvane::storeschema::pgConnectionFor(pgServer(), name), &error);
}

// The large stores of the query benchmarks, made once per engine; closed in
// main() while the application still stands.
std::map<bool, std::unique_ptr<Store>> &largeStores()
{
    static std::map<bool, std::unique_ptr<Store>> stores;
    return stores;
}

// The slot for an engine is made empty by operator[] on first use. A store that opens is reused by
// every later benchmark of that engine. A failed one leaves the slot null, so the next call tries
// again. The store is chosen in this order: an existing SQLite folder from POLVANE_BENCH_STORE,
// then a PostgreSQL server string naming a dbname, and otherwise a fresh generated store.
Store *largeStore(bool pg)
{
    auto &slot = largeStores()[pg];
    if (slot)
        return slot.get();
    if (!pg && !qEnvironmentVariableIsEmpty("POLVANE_BENCH_STORE")) {
        slot = Store::openFolder(qEnvironmentVariable("POLVANE_BENCH_STORE"));
    } else if (pg && pgServer().contains("dbname=")) {
        slot = Store::openPostgres(pgServer());
    } else {
        slot = freshStore(pg, "large");
        storegen::Options o;
        o.points = 1000;
        o.days = 90;
        o.lastDay = lastDay;
        // A store that cannot be filled is dropped, so the benchmarks skip rather than measure an
        // empty store.
        if (slot && !storegen::fill(*slot, o, nullptr, nullptr))
            slot.reset();
    }
    return slot.get();
}

// Readings of one day for many meters, as a collection run or an import
// writes them: one transaction, one or many rows a statement.
void BM_InsertReadings(benchmark::State &state, bool pg)
{
    if (pg && pgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    // Rows are sent only when a batch fills, so the rows per statement must divide the 6,000 rows
    // of a day. Both args do: 1 gives 6,000 statements and 200 gives 30.
    const int rowsPerStatement = int(state.range(0));
    const int meters = 2000;
    auto store = freshStore(pg, "insert");
    if (!store) {
        state.SkipWithError("store not created");
        return;
    }
    const QString sql = storegen::readingsInsert(rowsPerStatement);
    int day = 0;
    // Each iteration writes the next day, starting at lastDay itself, so no iteration repeats a
    // date already in this store.
    for (auto _ : state) {
        const QDate date = lastDay.addDays(day++);
        polvane::StoreTransaction tx(*store);
        polvane::StoreParams p;
        int inBatch = 0;
        for (int m = 1; m <= meters; ++m) {
            for (int tariff = 0; tariff < 3; ++tariff) {
                // Parameter names carry the row's place in the batch, a0…a199 for 200 rows,
                // matching the placeholders readingsInsert makes for that count.
                const QString n = QString::number(inBatch);
                p.insert("a" + n, m);
                p.insert("u" + n, m);
                p.insert("d" + n, date);
                p.insert("t" + n, QTime(12, 0));
                p.insert("f" + n, tariff);
                p.insert("w" + n, m * 1.5 + tariff);
                if (++inBatch == rowsPerStatement) {
                    if (!store->exec(sql, p)) {
                        state.SkipWithError(qPrintable(store->lastError()));
                        return;
                    }
                    // Clearing the parameters restarts the numbering at 0 for the next statement.
                    p.clear();
                    inBatch = 0;
                }
            }
        }
        tx.commit();
    }
    // 2,000 meters times 3 tariffs per iteration.
    state.SetItemsProcessed(state.iterations() * meters * 3);
}

// Reporter's readings report over one month of the large store.
void BM_PeriodQuery(benchmark::State &state, bool pg)
{
    if (pg && pgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    Store *store = largeStore(pg);
    if (!store) {
        state.SkipWithError("large store not available");
        return;
    }
    // The window follows the newest reading actually stored rather than lastDay, so it also fits a
    // store named by POLVANE_BENCH_STORE or a dbname.
    const QVariant newest = store->scalar("SELECT MAX(date_m) FROM metering");
    const QDate to = newest.toDate();
    // Both bounds are inclusive, so the window spans 31 days.
    const QDate from = to.addDays(-30);
    // Arg 1: the points of one substation; arg 0: every point.
    polvane::StoreStatement statement(
        "SELECT account.street, account.house, account.flat, unit.number_, metering.date_m, metering.time_m, "
        "metering.tariff, metering.w_ FROM account, account_electro, unit, metering "
        "WHERE account_electro.account_id = account.account_id AND unit.unit_id = account_electro.unit_id "
        "AND metering.unit_id = unit.unit_id AND metering.account_id = account.account_id "
        "AND metering.date_m >= :date_0 AND metering.date_m <= :date_1");
    if (state.range(0) == 1)
        statement.addValue("AND account.trans_station = ", QStringLiteral("ТП-5"));
    statement.add("ORDER BY account.street, account.house, metering.date_m, metering.tariff");
    // The bounds run from the first minute of the first day to 23:59 of the last.
    statement.bind("date_0", QDateTime(from, QTime(0, 0))).bind("date_1", QDateTime(to, QTime(23, 59)));
    qint64 rows = 0;
    for (auto _ : state) {
        // Reset each pass, so the counter and items processed use the row count of a single pass.
        rows = 0;
        const bool ok = store->forEach(statement.sql(), statement.params(), [&rows](const polvane::StoreRow &) {
                                           ++rows;
                                           return true;
                                       });
        if (!ok) {
            state.SkipWithError(qPrintable(store->lastError()));
            return;
        }
    }
    state.counters["rows"] = double(rows);
    state.SetItemsProcessed(state.iterations() * rows);
}

// The newest reading of one meter before a date (scalar sub-select).
void BM_LastReadingBefore(benchmark::State &state, bool pg)
{
    if (pg && pgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    Store *store = largeStore(pg);
    if (!store) {
        state.SkipWithError("large store not available");
        return;
    }
    // Only readings strictly before the newest date qualify, so each query must find an older day
    // through the sub-select.
    const QDate before = store->scalar("SELECT MAX(date_m) FROM metering").toDate();
    int unit = 1;
    for (auto _ : state) {
        const QVariant w = store->scalar(
            "SELECT w_ FROM metering WHERE unit_id = :unit_id AND tariff = 0 AND date_m = "
            "(SELECT MAX(date_m) FROM metering WHERE date_m < :date_0 AND unit_id = :unit_id)",
            {{"unit_id", unit}, {"date_0", before}});
        benchmark::DoNotOptimize(w);
        // The unit cycles through 1..900: 1 gives 2, and 900 gives 1.
        unit = unit % 900 + 1;
    }
}

// A bare connection to the same store, on the engine's own interface.
std::unique_ptr<polvane::bench::Baseline> bareFor(const Store &store)
{
    // A SQLite store is reached through its database file, a PostgreSQL one through the connection
    // string it was opened with. On failure the error goes to stderr and null is returned.
    QString error;
    auto bare = store.engine() == Store::Engine::SQLite
        ? polvane::bench::Baseline::sqlite(Store::filePath(store.folder()), &error)
        : polvane::bench::Baseline::postgres(store.location().connection, &error);
    if (!bare)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    return bare;
}

const char *engineName(bool pg)
{
    return pg ? "PostgreSQL" : "SQLite";
}

// One day's readings of 2,000 meters (6,000 rows, a statement each) in one
// transaction: through the store's fast path (the cursor, arg 1) or its
// general path (arg 0), beside the same statement and rows bare.
void BM_InsertToBare(benchmark::State &state, bool pg)
{
    if (pg && pgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    const bool cursor = state.range(0) != 0;
    auto store = freshStore(pg, "insertbare");
    auto bare = store ? bareFor(*store) : nullptr;
    if (!bare) {
        state.SkipWithError("store not created");
        return;
    }
    const QString sql = storegen::readingsInsert(1);
    const int meters = 2000;
    int day = 0;
    // Each call takes the next day, starting the day after lastDay. The store-side and bare-side
    // passes therefore write different dates into the same store. The first failed write ends the
    // day's rows without reporting it.
    const auto rows = [&](const std::function<bool(const polvane::StoreParams &)> &write) {
        const QDate date = lastDay.addDays(++day);
        polvane::StoreParams p;
        for (int m = 1; m <= meters; ++m) {
            for (int tariff = 0; tariff < 3; ++tariff) {
                p.insert("a0", m);
                p.insert("u0", m);
                p.insert("d0", date);
                p.insert("t0", QTime(12, 0));
                p.insert("f0", tariff);
                p.insert("w0", m * 1.5 + tariff);
                if (!write(p))
                    return;
            }
        }
    };
    // The cursor and the bare statement are prepared once, outside the timed passes, so only
    // binding and execution are measured.
    polvane::StoreCursor c(*store);
    c.prepare(sql);
    // The bare side keeps an integer handle to its prepared statement for runPrepared.
    const int statement = bare->prepare(sql);
    polvane::bench::Comparison comparison;
    for (auto _ : state) {
        comparison = polvane::bench::Compare(
            5,
            [&] {
                polvane::StoreTransaction tx(*store);
                rows([&](const polvane::StoreParams &p) {
                    // Arg 1 binds the whole map into the prepared cursor. Arg 0 hands the SQL and
                    // the map to exec on every row.
                    return cursor ? c.bindAll(p) && c.exec() : store->exec(sql, p);
                });
                tx.commit();
            },
            [&] {
                // BEGIN IMMEDIATE is SQLite's form that takes the write lock at the start;
                // PostgreSQL has only plain BEGIN.
                bare->run(pg ? "BEGIN" : "BEGIN IMMEDIATE");
                rows([&](const polvane::StoreParams &p) {
                    // Values go by position, in the order a, u, d, t, f, w, which must match the
                    // placeholders of readingsInsert(1).
                    return bare->runPrepared(statement, {p["a0"], p["u0"], p["d0"], p["t0"], p["f0"], p["w0"]});
                });
                bare->run("COMMIT");
            });
    }
    // Taken from the last iteration; with Iterations(1) there is only one.
    state.counters["ratio"] = comparison.ratio();
    // Only the cursor path carries a goal; the general path is printed for comparison.
    polvane::bench::PrintRatio(QString("Store/insert_readings_%1_%2").arg(cursor ? "cursor" : "exec", engineName(pg)),
                               comparison, cursor ? "<=1.5" : "none");
}

// The month's period report, every value read, through the store's general
// path (arg 0) and its cursor (arg 1), beside the same statement bare.
void BM_PeriodQueryToBare(benchmark::State &state, bool pg)
{
    if (pg && pgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    Store *store = largeStore(pg);
    auto bare = store ? bareFor(*store) : nullptr;
    if (!bare) {
        state.SkipWithError("large store not available");
        return;
    }
    // The store is shared with BM_PeriodQuery, so both measure the same rows.
    const bool cursor = state.range(0) != 0;
    const QDate to = store->scalar("SELECT MAX(date_m) FROM metering").toDate();
    const QString sql =
        "SELECT account.street, account.house, account.flat, unit.number_, metering.date_m, metering.time_m, "
        "metering.tariff, metering.w_ FROM account, account_electro, unit, metering "
        "WHERE account_electro.account_id = account.account_id AND unit.unit_id = account_electro.unit_id "
        "AND metering.unit_id = unit.unit_id AND metering.account_id = account.account_id "
        "AND metering.date_m >= :date_0 AND metering.date_m <= :date_1 "
        "ORDER BY account.street, account.house, metering.date_m, metering.tariff";
    // Bound as plain dates here, unlike the date-times of BM_PeriodQuery.
    const polvane::StoreParams params{{"date_0", to.addDays(-30)}, {"date_1", to}};
    polvane::bench::Comparison comparison;
    for (auto _ : state) {
        comparison = polvane::bench::Compare(
            5,
            [&] {
                if (cursor) {
                    polvane::StoreCursor c(*store);
                    c.exec(sql, params);
                    // Each column is read with the getter of its type, in select order, so the
                    // cursor side converts every value as the bare side does.
                    while (c.next()) {
                        benchmark::DoNotOptimize(c.toString(0));
                        benchmark::DoNotOptimize(c.toString(1));
                        benchmark::DoNotOptimize(c.toString(2));
                        benchmark::DoNotOptimize(c.toLongLong(3));
                        benchmark::DoNotOptimize(c.toDate(4));
                        benchmark::DoNotOptimize(c.toTime(5));
                        benchmark::DoNotOptimize(c.toInt(6));
                        benchmark::DoNotOptimize(c.toDouble(7));
                    }
                } else {
                    store->forEach(sql, params, [](const polvane::StoreRow &r) {
                        benchmark::DoNotOptimize(r.values());
                        return true;
                    });
                }
            },
            [&] { benchmark::DoNotOptimize(bare->run(sql, params)); });
    }
    state.counters["ratio"] = comparison.ratio();
    polvane::bench::PrintRatio(QString("Store/period_query_%1_%2").arg(cursor ? "cursor" : "forEach", engineName(pg)),
                               comparison, cursor ? "<=1.5" : "none");
}

// Insert args give 1 and 200 rows per statement; period args give one substation (1) and every
// point (0). Real time is used so that the database server's share is counted.
BENCHMARK_CAPTURE(BM_InsertReadings, SQLite, false)->Arg(1)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertReadings, PostgreSQL, true)->Arg(1)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodQuery, SQLite, false)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodQuery, PostgreSQL, true)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LastReadingBefore, SQLite, false)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LastReadingBefore, PostgreSQL, true)->UseRealTime()->Unit(benchmark::kMicrosecond);
// A single iteration, because the comparison repeats its passes itself.
BENCHMARK_CAPTURE(BM_InsertToBare, SQLite, false)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertToBare, PostgreSQL, true)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodQueryToBare, SQLite, false)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodQueryToBare, PostgreSQL, true)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // An offscreen platform lets the benchmarks run without a display, unless the caller chose a
    // platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Stores close before the application and before their databases go.
    largeStores().clear();
    // Dropped only after the stores are cleared, so no connection of this process remains open on
    // them.
    for (const QString &name : pgDatabases())
        polvane::storeschema::dropPgDatabase(pgServer(), name);
    return 0;
}
