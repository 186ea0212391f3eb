// The configuration run on a virtual clock: 500 meters on a plan (radio
// meters, PLC meters behind them, some only through a neighbour, some
// silent), every task type, against the in-process simulated network and a
// SQLite store. The processor time of run, link, simulator and recording is
// compared with the simulated radio time (aim: below 1 %); the worst
// finished point of a whole run over 5,000 marks and rows is printed, alone
// and with the window's two run lists (aim: 20 ms), and pause files of
// 5,000 rows are written and read back (aim: 1 s).
// Run: bin/configrun_bench

#include "fakehost.h"

#include "common/lists/rowlist.h"
#include "common/store/store.h"
#include "registrar/configrun/configdump.h"
#include "registrar/configrun/configrun.h"
#include "registrar/configrun/runlists.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace polvane;
using registrar::ConfigOptions;
using registrar::ConfigRun;

namespace {

constexpr int RadioCaps = 0x4000 | 0x200 | 0x40000 | 0x100000 | 0x80000;

// What one call did beside its time: the store's statements (their wall
// time as the engine measures it), a copy of the write-ahead log into the
// store file on this thread, and what the system did to the thread (waits
// for a processor, forced switches, page faults, time the host took from the
// machine). Read between calls, outside the timed part.
struct CallProbe
{
    int statements = 0;
    double sqlMs = 0;       // wall
    double checkpointCpuMs = 0, checkpointWallMs = 0;
    int checkpoints = 0;
    double queuedMs = 0;    // waiting for a processor
    long forcedSwitches = 0;
    long minorFaults = 0;
    double userMs = 0, systemMs = 0; // the system's count, in 10 ms ticks
    double stolenMs = 0;    // the host's, whole machine
};

// The thread's own figures from the system (zero where unreadable).
struct ThreadFigures
{
    double queuedMs = 0;
    long forcedSwitches = 0;
    long minorFaults = 0;
    double userMs = 0, systemMs = 0;
    double stolenMs = 0;
    static ThreadFigures read()
    {
        ThreadFigures f;
        QFile sched(QStringLiteral("/proc/thread-self/schedstat"));
        if (sched.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> parts = sched.readAll().split(' ');
            if (parts.size() > 1)
                f.queuedMs = parts[1].toDouble() / 1e6;
        }
        QFile status(QStringLiteral("/proc/thread-self/status"));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("nonvoluntary_ctxt_switches:"))
                    f.forcedSwitches = line.mid(27).trimmed().toLong();
        }
        QFile stat(QStringLiteral("/proc/thread-self/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray all = stat.readAll();
            const QList<QByteArray> parts = all.mid(all.lastIndexOf(')') + 2).split(' ');
            if (parts.size() > 12) {
                f.minorFaults = parts[7].toLong(); // fields 10, 14 and 15 of the line
                f.userMs = parts[11].toDouble() * 10;
                f.systemMs = parts[12].toDouble() * 10;
            }
        }
        QFile machine(QStringLiteral("/proc/stat"));
        if (machine.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> parts = machine.readLine().simplified().split(' ');
            if (parts.size() > 8)
                f.stolenMs = parts[8].toDouble() * 10; // clock ticks of 10 ms
        }
        return f;
    }
};

// Times every call of the link into the run (the work of one finished
// point: recording it, choosing the next), processor and wall time.
struct TimedClient : modem433::AskStepClient
{
    ConfigRun *run = nullptr;
    double worst = 0;     // processor seconds
    double worstWall = 0; // wall seconds
    std::vector<double> calls; // processor seconds of each call
    // Each call's start and end on the system's monotonic clock (seconds),
    // to find the dearest calls in a profile taken on the same clock.
    std::vector<std::pair<double, double>> spans;
    std::vector<double> runCalls; // the run's share of each call
    int worstCall = -1;        // its place among the calls
    CallProbe probe;           // of the call running
    CallProbe worstProbe;      // of the worst call
    double worstRunCpu = 0;    // the run's share of the worst call
    int checkpointCalls = 0;   // calls that copied the log on this thread
    double worstCheckpointCpu = 0, worstCheckpointWall = 0; // ms
    int over20 = 0;            // calls over 20 ms CPU
    // The window's share of the call (its lists, their painting), if any.
    std::function<void()> window;
    void AskStep() override
    {
        const ThreadFigures before = ThreadFigures::read();
        probe = CallProbe();
        QElapsedTimer wall;
        wall.start();
        const auto start = std::chrono::steady_clock::now();
        const double t0 = polvane::bench::ThreadSeconds();
        run->AskStep();
        const double runCpu = polvane::bench::ThreadSeconds() - t0;
        if (window)
            window();
        const double cpu = polvane::bench::ThreadSeconds() - t0;
        const double wallSeconds = wall.nsecsElapsed() / 1e9;
        const ThreadFigures after = ThreadFigures::read();
        probe.queuedMs = after.queuedMs - before.queuedMs;
        probe.forcedSwitches = after.forcedSwitches - before.forcedSwitches;
        probe.minorFaults = after.minorFaults - before.minorFaults;
        probe.stolenMs = after.stolenMs - before.stolenMs;
        probe.userMs = after.userMs - before.userMs;
        probe.systemMs = after.systemMs - before.systemMs;
        if (probe.checkpoints) {
            ++checkpointCalls;
            worstCheckpointCpu = std::max(worstCheckpointCpu, probe.checkpointCpuMs);
            worstCheckpointWall = std::max(worstCheckpointWall, probe.checkpointWallMs);
        }
        if (cpu > 0.020)
            ++over20;
        if (cpu > worst) {
            worstCall = int(calls.size());
            worstProbe = probe;
            worstRunCpu = runCpu;
        }
        worst = std::max(worst, cpu);
        worstWall = std::max(worstWall, wallSeconds);
        calls.push_back(cpu);
        const auto seconds = [](std::chrono::steady_clock::time_point t) {
            return std::chrono::duration<double>(t.time_since_epoch()).count();
        };
        spans.emplace_back(seconds(start), seconds(std::chrono::steady_clock::now()));
        runCalls.push_back(runCpu);
    }
    void DisplayHeard(quint32 number, quint8 level) override { run->DisplayHeard(number, level); }
};

// Statement times of the store's connection into the probe of the call.
int ProfileStatement(unsigned type, void *context, void *, void *x)
{
    if (type == SQLITE_TRACE_PROFILE) {
        auto *probe = static_cast<CallProbe *>(context);
        ++probe->statements;
        probe->sqlMs += double(*static_cast<sqlite3_int64 *>(x)) / 1e6;
    }
    return 0;
}

// The engine's own copy of the log after a commit (the log past `pages`
// pages), timed: installed only where the connection still copies it on the
// committing thread.
struct TimedCheckpoint
{
    CallProbe *probe;
    int pages;
};
int CheckpointOnCommit(void *context, sqlite3 *db, const char *name, int logPages)
{
    auto *c = static_cast<TimedCheckpoint *>(context);
    if (logPages < c->pages)
        return SQLITE_OK;
    QElapsedTimer wall;
    wall.start();
    const double t0 = polvane::bench::ThreadSeconds();
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    c->probe->checkpointCpuMs += (polvane::bench::ThreadSeconds() - t0) * 1e3;
    c->probe->checkpointWallMs += wall.nsecsElapsed() / 1e6;
    ++c->probe->checkpoints;
    return SQLITE_OK;
}

struct Rig
{
    QTemporaryDir dir;
    modem433::test::FakeHost host;
    ConfigRun run;
    TimedClient timed;
    QVector<plan::TAboutPoint> marks;
    bool ended = false;
    const int Meters;

    explicit Rig(int meters) : Meters(meters)
    {
        QString error;
        auto store = Store::createAt(dir.path(), &error);
        store->exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(58,'Велт KH.12',:p)", {{"p", RadioCaps}});
        store->exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9102,'Велт KA.3',512)");
        sim::SimNetwork net;
        store->transaction();
        for (int i = 0; i < Meters; ++i) {
            const int id = i + 1;
            const bool radio = i % 5 != 4;
            const int number = 400000 + id;
            const int x = 20 + (i % 25) * 30;
            const int y = 20 + (i / 25) * 30;
            store->exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(:id,'Дом',0,0)", {{"id", id}});
            store->exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
                        "VALUES(:id,'Рябиновая',:h,'','ТП-5',:id)",
                        {{"id", id}, {"h", QString::number(id)}});
            store->exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,:id,:x,:y)", {{"id", id}, {"x", x}, {"y", y}});
            store->exec("INSERT INTO unit(unit_id,number_,type_id,possibility,passw,pult,\"limit\") "
                        "VALUES(:id,:n,:t,:p,'111111',:pult,0)",
                        {{"id", id}, {"n", number}, {"t", radio ? 58 : 9102}, {"p", radio ? RadioCaps : 512},
                         {"pult", 600000 + id}});
            store->exec("INSERT INTO account_electro(account_id,unit_id) VALUES(:id,:id)", {{"id", id}});
            store->exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(:id,:n,:g,:a)",
                        {{"id", id}, {"n", number}, {"g", 1 + i / 200}, {"a", 1 + i % 200}});
            sim::SimMeter m;
            m.number = number;
            m.possibility = radio ? RadioCaps : 512;
            m.group = 1 + i / 200;
            m.address = 1 + i % 200;
            m.password = "111111";
            m.direct = radio && i % 17 != 3;
            m.silent = i % 41 == 7;
            if (radio) {
                // A radio meter hears its neighbours in the row.
                for (int k = std::max(0, i - 3); k <= std::min(Meters - 1, i + 3); ++k)
                    if (k != i)
                        m.hears << 400000 + k + 1;
            } else {
                m.hears << number - 1;
            }
            net.meters.push_back(m);
            plan::TAboutPoint a;
            a.account_id = id;
            a.point_id = id;
            a.x = x;
            a.y = y;
            marks << a;
        }
        store->commit();
        Store::setCurrent(std::move(store));
        ProbeStore();
        host.sim = std::make_unique<sim::SimModem>(net);
        host.sim->now = [this] { return host.now(); };
        host.ports = {"/dev/pts/5"};
        host.openable = {"/dev/pts/5"};
        host.simPort = "/dev/pts/5";
        ConfigRun::View view;
        view.message = [this](QMessageBox::Icon, const QString &, const QString &) { ended = true; };
        run.SetView(view);
        run.SetMarks(&marks);
        run.SetLink(&host.engine);
        timed.run = &run;
        host.engine.setClient(&timed);
        host.engine.Start();
        host.runUntil([&] { return host.engine.Ready() && host.engine.Correct(); }, 20000);
    }
    ~Rig() { Store::setCurrent(nullptr); }

    TimedCheckpoint checkpoint{&timed.probe, 0};
    void ProbeStore()
    {
        Store *store = Store::current();
        auto *handle = static_cast<sqlite3 *>(store->nativeHandle());
        if (!handle)
            return;
        sqlite3_trace_v2(handle, SQLITE_TRACE_PROFILE, ProfileStatement, &timed.probe);
        // A connection that copies its log on commit says how often.
        checkpoint.pages = store->scalar(QStringLiteral("PRAGMA wal_autocheckpoint")).toInt();
        if (checkpoint.pages > 0)
            sqlite3_wal_hook(handle, CheckpointOnCommit, &checkpoint);
    }
};

void BM_ConfigRun500(benchmark::State &state)
{
    const int Meters = 500;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>(Meters);
        state.ResumeTiming();
        ConfigOptions o;
        o.time = o.pult = o.limit = o.breaker = o.period = o.modeBack = o.channel = true;
        o.channelSpin = 1; // the run's own channel: nobody moves away
        o.breakerMask = 0x15;
        const double cpu0 = polvane::bench::ThreadSeconds();
        const qint64 radio0 = rig->host.clockMs();
        rig->run.StartCheck(o, 1);
        rig->host.runUntil([&] { return rig->ended; }, 48LL * 3600 * 1000);
        const int lastDone = int(rig->run.done.size());
        const double worstPoint = rig->timed.worst;
        const double cpu = polvane::bench::ThreadSeconds() - cpu0;
        const double radio = (rig->host.clockMs() - radio0) / 1000.0;
        state.counters["cpu_s"] = cpu;
        state.counters["radio_s"] = radio;
        state.counters["ratio_pct"] = 100.0 * cpu / radio;
        state.counters["done"] = lastDone;
        std::printf("configuration run, %d meters: CPU %.2f s for %.0f s of radio time, ratio %.3f %% (aim < 1 %%), "
                    "%d meters done, worst point %.2f ms\n",
                    Meters, cpu, radio, 100.0 * cpu / radio, lastDone, worstPoint * 1e3);
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConfigRun500)->Iterations(1)->Unit(benchmark::kSecond);

// The page's two run lists, shown, kept in step with the run as the window
// keeps them; each call of the link also paints them.
struct RunWindow
{
    QWidget page;
    RowList *todo = new RowList(&page);
    RowList *done = new RowList(&page);
    QLabel *todoStatus = new QLabel(&page);
    QLabel *doneStatus = new QLabel(&page);
    registrar::RunLists lists{todo, todoStatus, done, doneStatus};

    explicit RunWindow(Rig &rig)
    {
        auto *v = new QVBoxLayout(&page);
        for (QWidget *w : {static_cast<QWidget *>(todo), static_cast<QWidget *>(todoStatus),
                           static_cast<QWidget *>(done), static_cast<QWidget *>(doneStatus)})
            v->addWidget(w);
        for (RowList *l : {todo, done})
            registrar::RunLists::SetColumns(l);
        page.resize(500, 700);
        page.show();
        ConfigRun::View view;
        view.message = [&rig](QMessageBox::Icon, const QString &, const QString &) { rig.ended = true; };
        view.listsChanged = [this, &rig] { lists.Fill(&rig.run); };
        view.rowsMoved = [this, &rig](const ConfigRun::MovedRows &moved) { lists.Move(rig.run, moved); };
        rig.run.SetView(view);
        rig.timed.window = [] { QCoreApplication::processEvents(); };
    }
};

// A whole run over a plan of 5,000 marks and rows (group address and clock):
// the worst call of the link into the run, processor and wall time, beside
// the median call and where the worst one fell. Repeated; the minimum and
// median of the repetitions' worst calls are the figures (aim: worst 20 ms).
// With the window (argument 1), each call also keeps the page's two run
// lists and paints them.
std::vector<double> lowestOfCalls[2];

void BM_FinishedPoint5000(benchmark::State &state)
{
    const bool withWindow = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<Rig>(5000);
        std::unique_ptr<RunWindow> window;
        if (withWindow)
            window = std::make_unique<RunWindow>(*rig);
        state.ResumeTiming();
        ConfigOptions o;
        o.time = true;
        rig->run.StartCheck(o, 1);
        rig->host.runUntil([&] { return rig->ended; }, 480LL * 3600 * 1000);
        std::vector<double> calls = rig->timed.calls;
        std::sort(calls.begin(), calls.end());
        const double median = calls.empty() ? 0 : calls[calls.size() / 2];
        state.counters["worst_cpu_ms"] = rig->timed.worst * 1e3;
        state.counters["worst_wall_ms"] = rig->timed.worstWall * 1e3;
        state.counters["median_cpu_ms"] = median * 1e3;
        state.counters["done"] = double(rig->run.done.size());
        std::printf("one finished point at 5,000 marks and rows%s: worst %.2f ms CPU (call %d), %.2f ms wall, median "
                    "call %.3f ms CPU, %zu calls, %d meters done (aim: worst 20 ms)\n",
                    withWindow ? " with the window's lists" : "", rig->timed.worst * 1e3, rig->timed.worstCall,
                    rig->timed.worstWall * 1e3, median * 1e3, calls.size(), int(rig->run.done.size()));
        const CallProbe &w = rig->timed.worstProbe;
        std::printf("  the worst call: run %.2f ms CPU, window %.2f ms; %d statements %.2f ms wall; log copied on this "
                    "thread %d time(s), %.2f ms CPU, %.2f ms wall; waited for a processor %.2f ms, %ld forced "
                    "switch(es), %ld page fault(s), %.0f ms user and %.0f ms system by the tick, host took %.0f ms of the machine\n"
                    "  the whole run: %d call(s) over 20 ms; %d call(s) copied the log on this thread, the dearest "
                    "copy %.2f ms CPU, %.2f ms wall\n",
                    rig->timed.worstRunCpu * 1e3, (rig->timed.worst - rig->timed.worstRunCpu) * 1e3, w.statements,
                    w.sqlMs, w.checkpoints, w.checkpointCpuMs, w.checkpointWallMs, w.queuedMs, w.forcedSwitches,
                    w.minorFaults, w.userMs, w.systemMs, w.stolenMs, rig->timed.over20, rig->timed.checkpointCalls,
                    rig->timed.worstCheckpointCpu, rig->timed.worstCheckpointWall);
        std::vector<int> dearest(rig->timed.calls.size());
        for (size_t i = 0; i < dearest.size(); ++i)
            dearest[i] = int(i);
        const size_t shown = std::min<size_t>(5, dearest.size());
        std::partial_sort(dearest.begin(), dearest.begin() + long(shown), dearest.end(),
                          [&](int a, int b) { return rig->timed.calls[size_t(a)] > rig->timed.calls[size_t(b)]; });
        std::printf("  the dearest calls (CPU ms, call, monotonic clock from-to s):");
        for (size_t k = 0; k < shown; ++k) {
            const int c = dearest[k];
            std::printf(" %.2f #%d %.6f-%.6f;", rig->timed.calls[size_t(c)] * 1e3, c,
                        rig->timed.spans[size_t(c)].first, rig->timed.spans[size_t(c)].second);
        }
        std::printf("\n");
        // Every call (processor ms, the run's share, monotonic from-to) into
        // the file named by POLVANE_BENCH_CALLS, a repetition after another.
        if (const QByteArray path = qgetenv("POLVANE_BENCH_CALLS"); !path.isEmpty()) {
            QFile out(QString::fromLocal8Bit(path));
            if (out.open(QIODevice::Append | QIODevice::Text)) {
                QByteArray text;
                for (size_t i = 0; i < rig->timed.calls.size(); ++i)
                    text += QByteArray::number(withWindow ? 1 : 0) + ' ' + QByteArray::number(int(i)) + ' '
                            + QByteArray::number(rig->timed.calls[i] * 1e3, 'f', 3) + ' '
                            + QByteArray::number(rig->timed.runCalls[i] * 1e3, 'f', 3) + ' '
                            + QByteArray::number(rig->timed.spans[i].first, 'f', 6) + ' '
                            + QByteArray::number(rig->timed.spans[i].second, 'f', 6) + '\n';
                out.write(text);
            }
        }
        // The same simulated run makes the same calls in the same order each
        // time: each call's lowest time over the repetitions so far shows
        // what the call costs apart from the machine's interruptions.
        std::vector<double> &lowest = lowestOfCalls[withWindow ? 1 : 0];
        if (lowest.empty())
            lowest = rig->timed.calls;
        if (lowest.size() == rig->timed.calls.size()) {
            for (size_t i = 0; i < lowest.size(); ++i)
                lowest[i] = std::min(lowest[i], rig->timed.calls[i]);
            const auto dearest = std::max_element(lowest.begin(), lowest.end());
            std::printf("  each call's lowest over the repetitions so far: dearest %.2f ms CPU (call %d)\n",
                        *dearest * 1e3, int(dearest - lowest.begin()));
        }
        state.PauseTiming();
        window.reset();
        rig.reset();
        state.ResumeTiming();
    }
}
// Whole runs, one each, five times, with the minimum beside the median.
benchmark::internal::Benchmark *Repeated(benchmark::internal::Benchmark *b, int argument0, int argument1)
{
    return b->Arg(argument0)
        ->Arg(argument1)
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
        ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_FinishedPoint5000)->Apply([](benchmark::internal::Benchmark *b) { Repeated(b, 0, 1); });

// What this machine does to calls that cost the same every time: as many
// calls as the run above makes (8,974) of plain arithmetic, each about as
// long as the run's median call (argument: microseconds; 80 alone, 1,000
// with the lists), timed by the same thread clock. Its worst call is the
// floor the machine puts under the worst finished point.
void BM_MachineFloor(benchmark::State &state)
{
    const double chunk = double(state.range(0)) / 1e6;
    // Arithmetic steps per microsecond on this processor, measured once.
    static double stepsPerSecond = 0;
    volatile double sink = 0;
    const auto work = [&sink](long steps) {
        double x = 1.0;
        for (long i = 0; i < steps; ++i)
            x = x * 1.0000001 + 1e-9;
        sink = sink + x;
    };
    if (stepsPerSecond == 0) {
        const double t0 = polvane::bench::ThreadSeconds();
        work(50000000);
        stepsPerSecond = 50000000 / (polvane::bench::ThreadSeconds() - t0);
    }
    const long steps = long(stepsPerSecond * chunk);
    for (auto _ : state) {
        std::vector<double> calls;
        double worstWall = 0;
        for (int i = 0; i < 8974; ++i) {
            QElapsedTimer wall;
            wall.start();
            const double t0 = polvane::bench::ThreadSeconds();
            work(steps);
            calls.push_back(polvane::bench::ThreadSeconds() - t0);
            worstWall = std::max(worstWall, wall.nsecsElapsed() / 1e9);
        }
        std::sort(calls.begin(), calls.end());
        state.counters["worst_cpu_ms"] = calls.back() * 1e3;
        state.counters["worst_wall_ms"] = worstWall * 1e3;
        state.counters["median_cpu_ms"] = calls[calls.size() / 2] * 1e3;
        std::printf("the machine's floor, 8,974 equal calls of %.3f ms: worst %.2f ms CPU, %.2f ms wall, median %.3f ms\n",
                    chunk * 1e3, calls.back() * 1e3, worstWall * 1e3, calls[calls.size() / 2] * 1e3);
    }
}
BENCHMARK(BM_MachineFloor)->Apply([](benchmark::internal::Benchmark *b) { Repeated(b, 80, 1000); });

void BM_PauseFiles5000(benchmark::State &state)
{
    registrar::configdump::PauseState s;
    for (int i = 0; i < 5000; ++i) {
        s.marks.append({i + 1, registrar::StatePending});
        registrar::ConfigRow r;
        r.caption = QStringLiteral("Рябиновая %1-%2").arg(i / 10).arg(i % 10);
        r.meter = QStringLiteral("%1 Велт KH.12").arg(400000 + i);
        r.group = 1 + i / 200;
        r.address = 1 + i % 200;
        r.account_id = i + 1;
        r.number = 400000 + i;
        r.possibility = RadioCaps;
        r.unit_id = i + 1;
        r.type_id = 58;
        r.left = {1, 3, 4, 5, 2};
        (i % 2 ? s.todo : s.done).append(r);
    }
    QTemporaryDir dir;
    double worst = 0;
    for (auto _ : state) {
        const double t0 = polvane::bench::ThreadSeconds();
        QString error;
        registrar::configdump::PauseState back;
        if (!registrar::configdump::Write(dir.path(), s, &error) || !registrar::configdump::Read(dir.path(), &back, &error))
            state.SkipWithError(qPrintable(error));
        worst = std::max(worst, polvane::bench::ThreadSeconds() - t0);
    }
    state.counters["worst_ms"] = worst * 1e3;
    std::printf("pause and continue files, 5,000 rows: worst %.1f ms (aim 1 s)\n", worst * 1e3);
}
BENCHMARK(BM_PauseFiles5000)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
