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

#include "common/store/storeschema.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using polvane::Store;

namespace {

const QDate lastDay(2026, 12, 12);

QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + "/polvane-bench-XXXXXX");
    return dir;
}

QString pgServer()
{
    QString s = qEnvironmentVariable("POLVANE_BENCH_PG");
    return s.isEmpty() ? qEnvironmentVariable("POLVANE_TEST_PG") : s;
}

QStringList &pgDatabases()
{
    static QStringList names;
    return names;
}

std::unique_ptr<Store> freshStore(bool pg, const QString &tag)
{
    static int n = 0;
    QString error;
    if (!pg)
        return Store::createAt(QDir(scratch().path()).filePath(QString("%1-%2").arg(tag).arg(n++)), &error);
    const QString name = QString("polvane_bench_%1_%2").arg(QCoreApplication::applicationPid()).arg(n++);
    if (!polvane::storeschema::createPgDatabase(pgServer(), name, &error))
        return nullptr;
    pgDatabases() << name;
    return Store::createPostgres(polvane::storeschema::pgConnectionFor(pgServer(), name), &error);
}

// The large store of the query benchmarks, made once per engine.
Store *largeStore(bool pg)
{
    static std::map<bool, std::unique_ptr<Store>> stores;
    auto &slot = stores[pg];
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
    const int rowsPerStatement = int(state.range(0));
    const int meters = 2000;
    auto store = freshStore(pg, "insert");
    if (!store) {
        state.SkipWithError("store not created");
        return;
    }
    const QString sql = storegen::readingsInsert(rowsPerStatement);
    int day = 0;
    for (auto _ : state) {
        const QDate date = lastDay.addDays(day++);
        polvane::StoreTransaction tx(*store);
        polvane::StoreParams p;
        int inBatch = 0;
        for (int m = 1; m <= meters; ++m) {
            for (int tariff = 0; tariff < 3; ++tariff) {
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
                    p.clear();
                    inBatch = 0;
                }
            }
        }
        tx.commit();
    }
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
    const QVariant newest = store->scalar("SELECT MAX(date_m) FROM metering");
    const QDate to = newest.toDate();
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
    statement.bind("date_0", QDateTime(from, QTime(0, 0))).bind("date_1", QDateTime(to, QTime(23, 59)));
    qint64 rows = 0;
    for (auto _ : state) {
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
    const QDate before = store->scalar("SELECT MAX(date_m) FROM metering").toDate();
    int unit = 1;
    for (auto _ : state) {
        const QVariant w = store->scalar(
            "SELECT w_ FROM metering WHERE unit_id = :unit_id AND tariff = 0 AND date_m = "
            "(SELECT MAX(date_m) FROM metering WHERE date_m < :date_0 AND unit_id = :unit_id)",
            {{"unit_id", unit}, {"date_0", before}});
        benchmark::DoNotOptimize(w);
        unit = unit % 900 + 1;
    }
}

BENCHMARK_CAPTURE(BM_InsertReadings, SQLite, false)->Arg(1)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InsertReadings, PostgreSQL, true)->Arg(1)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodQuery, SQLite, false)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PeriodQuery, PostgreSQL, true)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LastReadingBefore, SQLite, false)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LastReadingBefore, PostgreSQL, true)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const QString &name : pgDatabases())
        polvane::storeschema::dropPgDatabase(pgServer(), name);
    return 0;
}
