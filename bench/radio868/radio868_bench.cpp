// The 868 MHz session's processor time against the radio time it simulates
// (every task type, directly and through a relay), and the choice of the next
// point among 5,000 marks.
//
//   radio868_bench [benchmark options]
//
// The counter "cpu_per_radio_%" is the processor time of a session as a
// share of the radio time the same session takes on the virtual clock.

#include "common/store/store.h"
#include "reader/run868/run868.h"
#include "sessionrig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <ctime>

using namespace polvane;
using namespace polvane::sim;
using namespace reader;
using namespace reader::radio868;

namespace {

// Measures how much processor time an 868 MHz session spends against the radio time it simulates,
// and how long choosing the next point takes among 5,000 stored points. BM_SessionEveryTask builds
// a fresh SessionRig each iteration and first runs a relay task to its end. It then times eight
// task types, sent either straight to meter 100001 or through 100001 to 100002. The client's count
// of AskStep868 calls marks when each stage ends. BM_FindNearest868 fills a store, starts a run on
// plan 1 and times FindNearest868 alone.
class Client : public SessionClient
{
public:
    int asks = 0;
    void AskStep868() override { ++asks; }
    void AddTo868List(quint32) override {}
};

// Meter 100001 lists 100002 among the meters it hears, and 100002 carries "direct": false; level 1
// of the session benchmark addresses 100002 with 100001 as mediator.
RadioNetwork network()
{
    RadioNetwork net;
    QString error;
    parseRadioNetwork(R"({"password": "111111", "meters": [
        {"number": 100001, "hears": [100002]}, {"number": 100002, "direct": false}]})",
                      &net, &error);
    return net;
}

// Process-wide processor time from CLOCK_PROCESS_CPUTIME_ID in seconds, so work on any of the
// process's threads is counted.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_SessionEveryTask(benchmark::State &state)
{
    const int level = int(state.range(0));
    double cpu = 0;
    double radio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        SessionRig rig(network());
        rig.sessionHost.keepLines = false;
        Client client;
        rig.session.setClient(&client);
        rig.ready();
        // the relay joins the segment first
        TTask relay;
        relay.type_task = 18;
        relay.n_aim = 100001;
        relay.password = "111111";
        rig.session.task = {relay};
        rig.session.SetStep(11);
        // The first ask marks the end of the relay task; only after it are the measured tasks
        // loaded, so the relay's join is never timed.
        rig.clock.runUntil([&] { return client.asks == 1; });
        std::vector<TTask> tasks;
        for (int type : {12, 9, 14, 18, 24, 20, 21, 22}) {
            TTask t;
            t.type_task = type;
            t.n_aim = level == 0 ? 100001 : 100002;
            t.index = level;
            t.n_mediator = level == 0 ? 0 : 100001;
            t.password = "111111";
            tasks.push_back(t);
        }
        rig.session.task = tasks;
        // Radio time counts from here on the virtual clock, so the relay's share is left out.
        const qint64 startMs = rig.clock.ms();
        state.ResumeTiming();
        const double c0 = cpuSeconds();
        // Level 0 starts at step 11 and reaches 100001 directly; level 1 starts at step 12, and
        // each task names 100001 as mediator and carries index 1.
        rig.session.SetStep(level == 0 ? 11 : 12);
        // The second ask ends the session; 600000 bounds the wait on the virtual clock.
        rig.clock.runUntil([&] { return client.asks == 2; }, 600000);
        cpu += cpuSeconds() - c0;
        state.PauseTiming();
        radio += double(rig.clock.ms() - startMs) / 1000.0;
        state.ResumeTiming();
    }
    // For example, 0.05 s of processor time over 10 s of radio time gives 0.5; with no radio time
    // the counter stays 0 instead of dividing by zero.
    state.counters["cpu_per_radio_%"] = radio > 0 ? 100.0 * cpu / radio : 0;
    state.counters["radio_s"] = radio / double(state.iterations());
}
BENCHMARK(BM_SessionEveryTask)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

class Host : public Run868Host
{
public:
    QVector<int> TaskTags() const override { return {1, 3}; }
    QPointF OperatorPosition() const override { return {400, 300}; }
};

void BM_FindNearest868(benchmark::State &state)
{
    SessionRig rig(network());
    QString error;
    auto store = Store::createAt(rig.dir.path() + "/store", &error);
    {
        StoreTransaction tx(*store);
        for (int i = 1; i <= 5000; ++i) {
            const StoreParams p{{"id", i}, {"n", 200000 + i}, {"x", (i * 37) % 800}, {"y", (i * 91) % 600}};
            store->exec("INSERT INTO point (point_id, name) VALUES (:id, 'п')", p);
            store->exec("INSERT INTO account (account_id, street, house, point_id) VALUES (:id, 'Садовая', '1', :id)", p);
            store->exec("INSERT INTO unit (unit_id, number_, type_id, possibility, passw) "
                        "VALUES (:id, :n, 300, 5767168, '111111')",
                        p);
            store->exec("INSERT INTO account_electro (account_id, unit_id) VALUES (:id, :id)", p);
            store->exec("INSERT INTO clasure (plan_id, point_id, x, y) VALUES (1, :id, :x, :y)", p);
        }
        tx.commit();
    }
    Host host;
    Run868 run(*store, rig.session, host);
    run.StartCheck868(1);
    // half of the points read directly, so that a relay is chosen as well
    for (int i = 1; i <= 5000; i += 2)
        run.RestorePoint(i, StateDirect, true);
    run.global_868 = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run.FindNearest868());
        state.PauseTiming();
        // The chosen point goes back to StateToPoll outside the timing, so every iteration picks
        // from the same set.
        run.RestorePoint(run.find_868, StateToPoll, false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FindNearest868)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
