// One route step of the 433 MHz run on a plan of 5,000 marks: the nearest
// pending point, its relay among the done points and its task list, with
// half of the plan done, scattered or along one street. Mean and worst
// step printed; the aim is 1 ms.
// Run: bin/run433_bench

#include "common/plan/route/route.h"
#include "reader/run433/tasklist.h"
#include "support/benchsupport.h"

#include <QHash>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace polvane::plan;
namespace route = polvane::plan::route;
namespace run433 = reader::run433;

namespace {

constexpr int Marks = 5000;

// CPU time of this thread: the worst step is not the machine's other work.
double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Area
{
    QVector<TAboutPoint> marks;
    QHash<int, QVector<polvane::TElectro>> meters;      // account -> meters
    QHash<int, QVector<route::RelayCandidate>> relays;   // account -> done radio meters
    // along: the marks stand along one street in plan order, each nearer
    // the walker than the one before (every mark lowers the best distance).
    explicit Area(bool along)
    {
        for (int i = 0; i < Marks; ++i) {
            TAboutPoint a;
            a.account_id = i + 1;
            a.point_id = i + 1;
            a.x = along ? 8000 - i : (i * 37) % 4000;
            a.y = along ? 1500 : (i * 53) % 3000;
            a.state = i % 2 ? route::StatePending : (i % 4 ? route::StateRelayed : route::StateDirect);
            marks << a;
            polvane::TElectro e;
            e.number = 100000 + i;
            e.possibility = i % 10 ? 0x4045 : 0x645;
            e.address = quint8(1 + i % 120);
            e.group = quint8(1 + i / 120);
            e.name_type = QStringLiteral("%1 КР-01").arg(e.number);
            e.unit_id = i + 1;
            meters[a.account_id] << e;
            if (a.state != route::StatePending && (e.possibility & 0x4000))
                relays[a.account_id] << route::RelayCandidate{quint32(e.number), e.address, e.group};
        }
    }
};

void BM_RouteStep(benchmark::State &state)
{
    const bool along = state.range(0) != 0;
    Area area(along);
    run433::TaskOptions options;
    options.polling = {1, 2, 3, 4, 24};
    const run433::TaskHooks hooks;
    const auto step = [&](int cx) {
        const int index = route::NearestPending(area.marks, cx, 1500, [&](int i) {
            for (const auto &m : area.meters[area.marks[i].account_id])
                if (m.possibility & 0x4000)
                    return true;
            return false;
        });
        const TAboutPoint &a = area.marks[index];
        const quint32 relay = route::FindMediator(area.marks, cx, 1500, a.x, a.y, 1,
                                                  [&](int account) { return area.relays.value(account); });
        auto tasks = run433::BuildTasks(area.meters[a.account_id], {a.account_id, a.address, 1, relay}, options, hooks);
        benchmark::DoNotOptimize(tasks);
    };
    // A walk of Steps positions, walked Rounds times: each step's time is
    // its least over the rounds (what the code takes, apart from whatever
    // else held the processor at that moment); the raw worst is printed too.
    constexpr int Steps = 2000, Rounds = 3;
    std::vector<double> least(Steps, 1e9);
    double rawWorst = 0, rawTotal = 0;
    for (auto _ : state) {
        for (int round = 0; round < Rounds; ++round) {
            int cx = 0;
            for (int i = 0; i < Steps; ++i) {
                cx = along ? i % 50 : (cx + 977) % 4000;
                const double start = cpuMs();
                step(cx);
                const double ms = cpuMs() - start;
                least[size_t(i)] = std::min(least[size_t(i)], ms);
                rawWorst = std::max(rawWorst, ms);
                rawTotal += ms;
            }
        }
    }
    double worst = 0, total = 0;
    for (const double ms : least) {
        worst = std::max(worst, ms);
        total += ms;
    }
    state.counters["mean_ms"] = total / Steps;
    state.counters["worst_ms"] = worst;
    state.counters["raw_worst_ms"] = rawWorst;
    std::printf("Run433/route_step_5000_marks%s: CPU per step (least of %d rounds) mean %.3f ms, worst %.3f ms "
                "(aim <= 1 ms); raw mean %.3f ms, raw worst %.3f ms\n",
                along ? "_along_street" : "", Rounds, total / Steps, worst, rawTotal / (Steps * Rounds), rawWorst);
}
BENCHMARK(BM_RouteStep)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
