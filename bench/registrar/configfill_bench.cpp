// Filling the configuration run's lists on the large store: by plan and by
// substation, the run's whole filling (statement, rows into the lists,
// sorted by address, indexes) beside the bare SQL for the same rows, taken
// in turns (aim: at most 1.5 times the best bare run; ratio printed for wall
// and for processor time).
//
//   registrar_configfill_bench [benchmark options]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen (default:
//                        a 5,000-point store made in a temporary folder)
#include "benchrun.h"

#include "common/store/store.h"
#include "registrar/configrun/configrun.h"
#include "support/baseline.h"
#include "support/benchsupport.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <memory>

namespace {

using polvane::Store;

std::unique_ptr<polvane::bench::Baseline> g_bare;

polvane::bench::Timings timings(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front() * 1e3, v[v.size() / 2] * 1e3};
}

void fillBench(benchmark::State &state, const QString &name, const std::function<bool(registrar::ConfigRun &)> &start,
               const QString &sql, const QVariantMap &params)
{
    // Both sides in turns, each leading every other turn; wall and
    // processor time of each.
    constexpr int Turns = 15;
    int rows = 0, bareRows = 0;
    std::vector<double> wall[2], cpu[2];
    const auto timed = [&](int side, const std::function<void()> &work) {
        QElapsedTimer w;
        w.start();
        const double c0 = polvane::bench::ThreadSeconds();
        work();
        cpu[side].push_back(polvane::bench::ThreadSeconds() - c0);
        wall[side].push_back(w.nsecsElapsed() / 1e9);
    };
    const auto ours = [&] {
        registrar::ConfigRun run;
        if (!start(run))
            state.SkipWithError("the run did not start");
        rows = int(run.todo.size());
    };
    const auto bare = [&] { bareRows = g_bare->run(sql, params); };
    for (auto _ : state) {
        for (int turn = 0; turn < Turns; ++turn) {
            if (turn % 2) {
                timed(1, bare);
                timed(0, ours);
            } else {
                timed(0, ours);
                timed(1, bare);
            }
        }
    }
    if (rows != bareRows)
        std::fprintf(stderr, "%s: %d rows in the run, %d bare\n", qPrintable(name), rows, bareRows);
    const polvane::bench::Timings cpuOurs = timings(cpu[0]), cpuBare = timings(cpu[1]);
    polvane::bench::Comparison byWall{timings(wall[0]), timings(wall[1]), cpuOurs, cpuBare};
    polvane::bench::Comparison byCpu{cpuOurs, cpuBare, cpuOurs, cpuBare};
    state.counters["rows"] = rows;
    state.counters["ratio"] = byWall.ratio();
    state.counters["cpu_ratio"] = byCpu.ratio();
    polvane::bench::PrintRatio(name, byWall, QStringLiteral("<=1.5"));
    polvane::bench::PrintRatio(name + QStringLiteral("_cpu"), byCpu, QStringLiteral("<=1.5"));
}

void FillByPlan(benchmark::State &state)
{
    const int plan = Store::current()->scalar(QStringLiteral("SELECT plan_id FROM clasure GROUP BY plan_id "
                                                             "ORDER BY COUNT(*) DESC")).toInt();
    registrar::ConfigOptions o;
    fillBench(state, QStringLiteral("Registrar/config_fill_plan"),
              [&](registrar::ConfigRun &run) { return run.StartCheck(o, plan); }, registrar::PlanFillStatement(),
              {{QStringLiteral("plan_id"), plan}});
}

void FillBySubstation(benchmark::State &state)
{
    const QString station = Store::current()->scalar(QStringLiteral("SELECT trans_station FROM account "
                                                                    "GROUP BY trans_station ORDER BY COUNT(*) DESC"))
                                .toString();
    registrar::ConfigOptions o;
    o.station = station;
    fillBench(state, QStringLiteral("Registrar/config_fill_substation"),
              [&](registrar::ConfigRun &run) { return run.StartCheckTp(o); }, registrar::StationFillStatement(),
              {{QStringLiteral("trans_station"), station}});
}

BENCHMARK(FillByPlan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FillBySubstation)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    registrar::bench::BenchRun run;
    // Every point marked, all on one plan.
    if (!registrar::bench::OpenBenchRun(run, argc, argv, QStringLiteral("polvane-configfill-bench"), 100))
        return 1;
    g_bare = std::move(run.bare);
    Store::setCurrent(std::move(run.store));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Store::setCurrent(nullptr);
    g_bare.reset();
    return 0;
}
