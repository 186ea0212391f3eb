// One route step of the 433 MHz run on a plan of 5,000 marks: the nearest
// pending point, its relay among the done points and its task list, with
// half of the plan done. Mean and worst step printed; the aim is 1 ms.
// Run: bin/run433_bench

#include "common/plan/route/route.h"
#include "reader/run433/tasklist.h"
#include "support/benchsupport.h"

#include <QHash>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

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
    Area()
    {
        for (int i = 0; i < Marks; ++i) {
            TAboutPoint a;
            a.account_id = i + 1;
            a.point_id = i + 1;
            a.x = (i * 37) % 4000;
            a.y = (i * 53) % 3000;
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
    Area area;
    run433::TaskOptions options;
    options.polling = {1, 2, 3, 4, 24};
    const run433::TaskHooks hooks;
    double worst = 0, total = 0;
    int steps = 0;
    int cx = 0;
    for (auto _ : state) {
        const double start = cpuMs();
        cx = (cx + 977) % 4000;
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
        const double ms = cpuMs() - start;
        worst = std::max(worst, ms);
        total += ms;
        ++steps;
    }
    state.counters["mean_ms"] = total / std::max(steps, 1);
    state.counters["worst_ms"] = worst;
    std::printf("Run433/route_step_5000_marks: CPU mean %.3f ms, worst %.3f ms (aim <= 1 ms)\n",
                total / std::max(steps, 1), worst);
}
BENCHMARK(BM_RouteStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
