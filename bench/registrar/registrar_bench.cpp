// Registrar's point list on the large store: the store part of the address
// filter and the meter search beside the bare SQL for the same rows (ratio
// printed), a reload of the whole list into the window, the window's start
// to a usable list, and deleting 100 points beside the bare deletes.
//
//   registrar_bench [benchmark options]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen (default:
//                        a 5,000-point store made in a temporary folder)
//   POLVANE_BENCH_PG     PostgreSQL server for the filters there ("host=..;
//                        port=..;user=.."; with "dbname=" a store made by
//                        polvane-storegen; else POLVANE_TEST_PG; skipped without)
#include "benchrun.h"
#include "generator.h"

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "platform/settings.h"
#include "registrar/formmain.h"
#include "registrar/pointlist/pointlist.h"
#include "registrar/pointlist/pointstore.h"
#include "support/baseline.h"
#include "support/benchstore.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using polvane::Store;
namespace pl = registrar::pointlist;

QString g_folder;
std::unique_ptr<Store> g_store;

std::unique_ptr<polvane::bench::Baseline> g_bare;

// The statement as it stands, bare on the engine's own interface, every value read.
int runBare(const polvane::StoreStatement &st)
{
    return g_bare->run(st.sql(), st.params());
}

QString firstValue(const QString &sql)
{
    return g_store->scalar(sql).toString();
}

// Ours and the bare statements in turns; the ratio is the goal.
// turns: more on a server, whose round trips vary more than a file's reads.
template <typename Ours, typename Bare>
void compare(benchmark::State &state, const QString &name, Ours ours, Bare bareRun, int turns = 5)
{
    polvane::bench::Comparison comparison;
    int rows = 0;
    for (auto _ : state)
        comparison = polvane::bench::Compare(turns, [&] { rows = ours(); }, bareRun);
    state.counters["rows"] = rows;
    state.counters["ratio"] = comparison.ratio();
    polvane::bench::PrintRatio(name, comparison, QStringLiteral("<=1.5"));
}

void filterBench(benchmark::State &state, const QString &name, const pl::AddressFilter &filter, Store &store,
                 polvane::bench::Baseline &bare)
{
    const polvane::StoreStatement meters = pl::MeterRowsStatement(filter, true);
    const polvane::StoreStatement lone = pl::LonePointsStatement(filter);
    compare(
        state, name, [&] { return int(pl::LoadFilter(store, filter, true).rows.size()); },
        [&] {
            bare.run(meters.sql(), meters.params());
            bare.run(lone.sql(), lone.params());
        },
        store.engine() == Store::Engine::PostgreSQL ? 25 : 5);
}

// The same 5,000 points on the PostgreSQL server, made on first use (the
// filters are skipped without a server).
std::unique_ptr<polvane::bench::PgBenchStore> g_pg;
polvane::bench::PgBenchStore *pgStore(benchmark::State &state)
{
    static QString error;
    if (!g_pg && error.isEmpty()) {
        g_pg = std::make_unique<polvane::bench::PgBenchStore>();
        if (!polvane::bench::OpenPgBenchStore(QStringLiteral("polvane_registrarbench"), 2, g_pg.get(), &error)) {
            if (error.isEmpty())
                error = QStringLiteral("PostgreSQL store not made");
            g_pg.reset();
        }
    }
    if (!g_pg)
        state.SkipWithError(qPrintable(error));
    return g_pg.get();
}

// The address filters: all points, the first point's street, its
// substation; on SQLite and, with a server, on PostgreSQL.
void FilterAll(benchmark::State &state, bool pg)
{
    if (pg) {
        if (auto *s = pgStore(state))
            filterBench(state, QStringLiteral("Registrar/filter_all_pg"), {}, *s->store, *s->bare);
        return;
    }
    filterBench(state, QStringLiteral("Registrar/filter_all"), {}, *g_store, *g_bare);
}

void FilterStreet(benchmark::State &state, bool pg)
{
    Store &store = pg && pgStore(state) ? *g_pg->store : *g_store;
    if (pg && !g_pg)
        return;
    pl::AddressFilter f;
    f.street = store.scalar(QStringLiteral("SELECT street FROM account ORDER BY account_id")).toString();
    filterBench(state, pg ? QStringLiteral("Registrar/filter_street_pg") : QStringLiteral("Registrar/filter_street"), f,
                store, pg ? *g_pg->bare : *g_bare);
}

void FilterSubstation(benchmark::State &state, bool pg)
{
    Store &store = pg && pgStore(state) ? *g_pg->store : *g_store;
    if (pg && !g_pg)
        return;
    pl::AddressFilter f;
    f.trans_station = store.scalar(QStringLiteral("SELECT trans_station FROM account ORDER BY account_id")).toString();
    filterBench(state,
                pg ? QStringLiteral("Registrar/filter_substation_pg") : QStringLiteral("Registrar/filter_substation"),
                f, store, pg ? *g_pg->bare : *g_bare);
}

void findBench(benchmark::State &state, const QString &name, const pl::MeterSearch &search)
{
    compare(
        state, name, [&] { return int(pl::LoadFind(*g_store, search)->rows.size()); },
        [&] { runBare(*pl::FindStatement(search)); });
}

void FindNumber(benchmark::State &state)
{
    findBench(state, QStringLiteral("Registrar/find_number"), {firstValue(QStringLiteral("SELECT unit.number_ FROM unit,account_electro "
                                                "WHERE account_electro.unit_id = unit.unit_id ORDER BY unit.unit_id")),
                      std::nullopt});
}

void FindType(benchmark::State &state)
{
    findBench(state, QStringLiteral("Registrar/find_type"), {QString(), firstValue(QStringLiteral(
                                     "SELECT type_unit.name FROM unit,type_unit,account_electro "
                                     "WHERE unit.type_id = type_unit.type_id AND account_electro.unit_id = unit.unit_id "
                                     "GROUP BY type_unit.name ORDER BY COUNT(*) DESC"))});
}

std::unique_ptr<registrar::TFormMain> openWindow()
{
    registrar::TFormMain::Hooks hooks;
    hooks.devices = false;
    hooks.exec = [](QDialog *) { return 0; };
    hooks.message = [](QWidget *, const QString &, const QString &text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    };
    return std::make_unique<registrar::TFormMain>(hooks);
}

// From nothing to the window shown with its full list.
void StartUp(benchmark::State &state)
{
    int rows = 0;
    for (auto _ : state) {
        auto w = openWindow();
        w->show();
        QApplication::processEvents();
        rows = w->ListAccount->topLevelItemCount();
        state.PauseTiming();
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}

// "Обновить" of the whole list: read, filled and sorted.
void Reload(benchmark::State &state)
{
    auto w = openWindow();
    w->show();
    QApplication::processEvents();
    w->ComboTp->setCurrentIndex(0);
    for (auto _ : state) {
        w->LoadAccount(false);
        benchmark::DoNotOptimize(w->ListAccount->topLevelItemCount());
    }
    state.counters["rows"] = w->ListAccount->topLevelItemCount();
}

// 100 points with their meters and a reading each, made outside the timing.
QVector<int> makePoints(int first)
{
    QVector<int> ids;
    g_store->transaction();
    for (int i = 0; i < 100; ++i) {
        const int a = first + i;
        ids << a;
        g_store->exec(QStringLiteral("INSERT INTO account(account_id,street,house) VALUES(:a,'Стендовая',:h)"),
                      {{"a", a}, {"h", QString::number(i)}});
        g_store->exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id) VALUES(:a,:a,1)"), {{"a", a}});
        g_store->exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(:a,:a)"), {{"a", a}});
        g_store->exec(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                     "VALUES(:a,:a,'2026-12-01','00:00:00.000',1,1)"),
                      {{"a", a}});
    }
    g_store->commit();
    return ids;
}

void bareDelete(const QVector<int> &ids)
{
    static QVector<int> statements;
    if (statements.isEmpty()) {
        for (const QString &t : pl::MeterKeyedTables())
            statements << g_bare->prepare(QStringLiteral("DELETE FROM %1 WHERE unit_id IN (SELECT unit_id FROM "
                                                         "account_electro WHERE account_id = :a)").arg(t));
        for (const QString &t : pl::AccountKeyedTables())
            statements << g_bare->prepare(QStringLiteral("DELETE FROM %1 WHERE account_id = :a").arg(t));
    }
    g_bare->run(QStringLiteral("BEGIN IMMEDIATE"));
    for (const int id : ids) {
        for (const int st : std::as_const(statements))
            g_bare->runPrepared(st, {id});
    }
    g_bare->run(QStringLiteral("COMMIT"));
}

// 100 points deleted, beside the same statements bare; the points are made
// again untimed between the turns.
void Delete100(benchmark::State &state)
{
    int next = 10000000;
    QVector<int> ids;
    const auto refill = [&] {
        ids = makePoints(next);
        next += 100;
    };
    polvane::bench::Comparison comparison;
    for (auto _ : state) {
        refill();
        comparison = polvane::bench::Compare(
            3, [&] { pl::DeletePoints(*g_store, ids); }, [&] { bareDelete(ids); }, refill);
    }
    state.counters["ratio"] = comparison.ratio();
    polvane::bench::PrintRatio(QStringLiteral("Registrar/delete_100_points"), comparison, QStringLiteral("<=1.5"));
}

BENCHMARK_CAPTURE(FilterAll, sqlite, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FilterStreet, sqlite, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FilterSubstation, sqlite, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FilterAll, pg, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FilterStreet, pg, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(FilterSubstation, pg, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FindNumber)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FindType)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Reload)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(StartUp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Delete100)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    registrar::bench::BenchRun run;
    if (!registrar::bench::OpenBenchRun(run, argc, argv, QStringLiteral("polvane-registrar-bench"), 60))
        return 1;
    g_folder = run.folder;
    g_store = std::move(run.store);
    g_bare = std::move(run.bare);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Store::setCurrent(nullptr);
    g_pg.reset();
    g_store.reset();
    g_bare.reset();
    return 0;
}
