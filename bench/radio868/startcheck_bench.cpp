// The start of the 868 MHz part of a run on a large generated store: the
// points of a plan (StartCheck868) and of a substation (StartCheck868Tp)
// against the bare SQL of the same rows on the engine's own client
// interface, and the filling of the main window's list.
//
//   radio868_startcheck_bench [benchmark options]
//
// Each comparison prints one "ratio=" line (goal: at most 1.5), by the
// thread's processor time of each side taken in turns; the list
// benchmark's counter "fill_ms" has the goal of at most 1000 ms.

#include "common/lists/reportlist.h"
#include "common/startup/startup.h"
#include "common/store/store.h"
#include "reader/formmain.h"
#include "reader/run868/run868.h"
#include "reader/run868/run868window.h"
#include "sessionrig.h"
#include "support/baseline.h"
#include "support/benchstore.h"
#include "support/benchsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace polvane;

namespace {

bench::BenchStore g_bench;
const QString Substation = QStringLiteral("ТП-10");

// The same rows as the run reads: its columns and conditions.
const QString BareByPlan = QStringLiteral(
    "SELECT account.account_id, account.street, account.house, account.flat, account.prim_1, account.prim_2, "
    "account.account, account.tenant, unit.number_, type_unit.name, unit.unit_id, unit.passw, "
    "type_unit.possibility, unit.report_name, unit.passw_h, clasure.x, clasure.y "
    "FROM account, unit, type_unit, account_electro, clasure "
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id AND (type_unit.possibility & 4194304) <> 0 "
    "AND account.point_id = clasure.point_id AND clasure.plan_id = :plan "
    "ORDER BY account.account_id");
const QString BareBySubstation = QStringLiteral(
    "SELECT account.account_id, account.street, account.house, account.flat, account.prim_1, account.prim_2, "
    "account.account, account.tenant, unit.number_, type_unit.name, unit.unit_id, unit.passw, "
    "type_unit.possibility, unit.report_name, unit.passw_h "
    "FROM account, unit, type_unit, account_electro "
    "WHERE account.account_id = account_electro.account_id AND account_electro.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id AND (type_unit.possibility & 4194304) <> 0 "
    "AND account.trans_station = :tp ORDER BY account.account_id");

sim::RadioNetwork network()
{
    sim::RadioNetwork net;
    QString error;
    sim::parseRadioNetwork(R"({"password": "111111", "meters": [{"number": 100001}]})", &net, &error);
    return net;
}

class Host : public reader::Run868Host
{
public:
    QVector<int> TaskTags() const override { return {1, 3}; }
    QPointF OperatorPosition() const override { return {400, 300}; }
};

void startBench(benchmark::State &state, bool bySubstation)
{
    sim::SessionRig rig(network());
    rig.sessionHost.keepLines = false;
    Host host;
    reader::Run868 run(*g_bench.store, rig.session, host);
    int points = 0;
    const auto ours = [&] {
        if (bySubstation)
            run.StartCheck868Tp(Substation);
        else
            run.StartCheck868(1);
        points = int(run.Points().size());
    };
    const auto bare = [&] {
        if (bySubstation)
            g_bench.bare->run(BareBySubstation, {{QStringLiteral("tp"), Substation}});
        else
            g_bench.bare->run(BareByPlan, {{QStringLiteral("plan"), 1}});
    };
    // Processor time of this thread, in turns: on a loaded machine the wall
    // time of either side mostly measures the other programs.
    // a substation's few rows are taken several times a turn, above the
    // clock's resolution
    const int repeat = bySubstation ? 20 : 1;
    const auto timed = [&](const std::function<void()> &work) {
        const double t0 = bench::ThreadSeconds();
        for (int i = 0; i < repeat; ++i)
            work();
        return (bench::ThreadSeconds() - t0) * 1000.0 / repeat;
    };
    bench::Comparison comparison;
    for (auto _ : state) {
        std::vector<double> measured, bareMs;
        for (int turn = 0; turn < 15; ++turn) {
            if (turn % 2 == 0) {
                measured.push_back(timed(ours));
                bareMs.push_back(timed(bare));
            } else {
                bareMs.push_back(timed(bare));
                measured.push_back(timed(ours));
            }
            rig.session.StopSeance(false);
        }
        const auto summary = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return bench::Timings{v.front(), v[v.size() / 2]};
        };
        comparison.measured = summary(measured);
        comparison.bare = summary(bareMs);
    }
    state.counters["points_868"] = points;
    state.counters["ratio"] = comparison.ratio();
    bench::PrintRatio(bySubstation ? QStringLiteral("Reader/StartCheck868Tp") : QStringLiteral("Reader/StartCheck868"),
                      comparison, QStringLiteral("<=1.5"));
}

void BM_StartCheck868(benchmark::State &state) { startBench(state, false); }
void BM_StartCheck868Tp(benchmark::State &state) { startBench(state, true); }
BENCHMARK(BM_StartCheck868)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StartCheck868Tp)->Unit(benchmark::kMillisecond)->Iterations(1);

// The whole start by plan as the main window does it: the rows of every
// 868 MHz meter of the plan go into ListPrimarily, beside the rows the
// 433 MHz filling left there.
void BM_StartCheck868FillsTheList(benchmark::State &state)
{
    reader::TFormMain::Hooks hooks;
    hooks.devices = false;
    hooks.message = [](QWidget *, const QString &, const QString &) {};
    hooks.warn = hooks.message;
    hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
        return QMessageBox::Ok;
    };
    hooks.migrator = [](const StoreLocation &) { return true; };
    reader::TFormMain window(hooks);
    sim::SessionRig rig(network());
    rig.sessionHost.keepLines = false;
    reader::Run868Window host(window);
    reader::Run868 run(*Store::current(), rig.session, host);
    double worstMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        window.ListPrimarily->clear();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        run.StartCheck868(1);
        worstMs = std::max(worstMs, double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        rig.session.StopSeance(false);
        state.ResumeTiming();
    }
    state.counters["rows"] = window.ListPrimarily->topLevelItemCount();
    state.counters["fill_ms"] = worstMs;
    std::printf("fill_ms=%.1f name=Reader/StartCheck868_list rows=%d goal=<=1000\n", worstMs,
                window.ListPrimarily->topLevelItemCount());
    std::fflush(stdout);
}
BENCHMARK(BM_StartCheck868FillsTheList)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/polvane-radio868-bench-XXXXXX");
    bench::IsolateRun(home);
    QApplication app(argc, argv);
    QString error;
    if (!bench::OpenBenchStore(home, 1, &g_bench, &error)) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // the window's store goes before the files
    Store::setCurrent(nullptr);
    g_bench = {};
    return 0;
}
