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

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "registrar/configrun/configdump.h"
#include "registrar/configrun/configrun.h"
#include "registrar/configrun/runlists.h"
#include "support/benchsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace polvane;
using registrar::ConfigOptions;
using registrar::ConfigRun;

namespace {

constexpr int RadioCaps = 0x4000 | 0x200 | 0x40000 | 0x100000 | 0x80000;

// Times every call of the link into the run (the work of one finished
// point: recording it, choosing the next), processor and wall time.
struct TimedClient : modem433::AskStepClient
{
    ConfigRun *run = nullptr;
    double worst = 0;     // processor seconds
    double worstWall = 0; // wall seconds
    std::vector<double> calls; // processor seconds of each call
    int worstCall = -1;        // its place among the calls
    // The window's share of the call (its lists, their painting), if any.
    std::function<void()> window;
    void AskStep() override
    {
        QElapsedTimer wall;
        wall.start();
        const double t0 = polvane::bench::ThreadSeconds();
        run->AskStep();
        if (window)
            window();
        const double cpu = polvane::bench::ThreadSeconds() - t0;
        if (cpu > worst)
            worstCall = int(calls.size());
        worst = std::max(worst, cpu);
        worstWall = std::max(worstWall, wall.nsecsElapsed() / 1e9);
        calls.push_back(cpu);
    }
    void DisplayHeard(quint32 number, quint8 level) override { run->DisplayHeard(number, level); }
};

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
    ReportList *todo = new ReportList(&page);
    ReportList *done = new ReportList(&page);
    QLabel *todoStatus = new QLabel(&page);
    QLabel *doneStatus = new QLabel(&page);
    registrar::RunLists lists{todo, todoStatus, done, doneStatus};

    explicit RunWindow(Rig &rig)
    {
        auto *v = new QVBoxLayout(&page);
        for (QWidget *w : {static_cast<QWidget *>(todo), static_cast<QWidget *>(todoStatus),
                           static_cast<QWidget *>(done), static_cast<QWidget *>(doneStatus)})
            v->addWidget(w);
        for (ReportList *l : {todo, done})
            l->SetColumns({{QStringLiteral("Точка учета"), SortAddress, 150},
                           {QStringLiteral("Счетчик"), SortNone, 140},
                           {QStringLiteral("Группа"), SortNone, 50},
                           {QStringLiteral("Адрес"), SortNone, 50}});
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
        state.PauseTiming();
        window.reset();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FinishedPoint5000)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
    ->Unit(benchmark::kMillisecond);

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
