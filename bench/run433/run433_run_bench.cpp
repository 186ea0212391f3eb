// Whole 433 MHz runs of Reader's window on the tests' virtual clock, with a
// generated SQLite store and the simulated network in-process.
//
//   run433_run_bench [--benchmark_filter=...]
//
// Goals:
// - a 1,000-meter run: processor time of run, link, recording, lists and
//   the simulator below 1 % of the simulated radio time (ratio printed);
// - the longest handling of one finished meter on a plan of 5,000 marks
//   (recording, lists, marks, the next point and its tasks) <= 20 ms;
// - filling the list by plan and by substation within 1.5x the bare SQL for
//   the same rows (bench/support/baseline): the statement and every row
//   in the list; the list shown (the whole start and its painting) within 1 s;
// - pause and continue of 5,000 rows within 1 s each.
#include "fakehost.h"
#include "generator.h"
#include "simarea.h"
#include "support/baseline.h"
#include "support/benchsupport.h"

#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/store/store.h"
#include "platform/settings.h"
#include "reader/formmain.h"
#include "reader/run433/run433.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

using namespace polvane;
using reader::TFormMain;
namespace test433 = polvane::modem433::test;

namespace {

QString g_home;


// The run's calls, timed one by one: each AskStep after the first is the
// handling of one finished meter and the choice of the next.
class TimedClient : public modem433::AskStepClient
{
public:
    explicit TimedClient(reader::Run433 &run) : m_run(run) {}
    void AskStep() override
    {
        const double start = bench::ThreadSeconds();
        m_run.AskStep();
        const double ms = (bench::ThreadSeconds() - start) * 1e3;
        if (ms > worstMs) {
            worstMs = ms;
            worstStep = steps;
        }
        times.push_back(ms);
        ++steps;
    }
    void DisplayHeard(quint32 number, quint8 level) override { m_run.DisplayHeard(number, level); }
    double worstMs = 0;
    int worstStep = -1; // which call was the longest
    std::vector<double> times;
    // The longest call but the last (which pauses or ends the run).
    double worstBeforeEndMs() const
    {
        return times.size() < 2 ? 0 : *std::max_element(times.begin(), times.end() - 1);
    }
    int steps = 0;

private:
    reader::Run433 &m_run;
};

// A store of `points` points whose "План 1" is the run area, the network the
// simulator plays, and the window on them.
struct Rig
{
    QString folder;
    QString simFolder;
    test433::FakeHost host;
    std::unique_ptr<TFormMain> w;
    std::unique_ptr<TimedClient> client;

    explicit Rig(int points, int area)
    {
        static int n = 0;
        folder = QStringLiteral("%1/store-%2").arg(g_home).arg(++n);
        simFolder = folder + QStringLiteral("-sim");
        QString error;
        {
            auto store = Store::createAt(folder, &error);
            storegen::Options o;
            o.points = points;
            o.days = 2;
            o.plans = 1;
            o.lastDay = QDate::currentDate().addDays(-1);
            if (!store || !storegen::fill(*store, o, nullptr, &error)
                || !storegen::makeRunArea(*store, area, simFolder, &error))
                qFatal("store: %s", qPrintable(error));
        }
        Store::setCurrent(nullptr);
        openSettings()->clear();
        openSettings(QStringLiteral("Reader"))->clear();
        openSettings()->setValue(QStringLiteral("DbPath"), folder);
        sim::SimNetwork net;
        if (!sim::loadNetwork(simFolder + QStringLiteral("/network.json"), &net, &error))
            qFatal("network: %s", qPrintable(error));
        host.sim = std::make_unique<sim::SimModem>(net);
        host.sim->now = [this] { return host.now(); };
        host.ports = {QStringLiteral("/dev/pts/7")};
        host.openable = {QStringLiteral("/dev/pts/7")};
        host.simPort = QStringLiteral("/dev/pts/7");

        TFormMain::Hooks hooks;
        hooks.devices = false;
        hooks.message = [](QWidget *, const QString &caption, const QString &text) {
            if (text != QStringLiteral("Сбор данных завершен"))
                std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        };
        hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
            return QMessageBox::Ok;
        };
        hooks.migrator = [](const StoreLocation &) { return true; };
        w = std::make_unique<TFormMain>(hooks);
        w->show();
        client = std::make_unique<TimedClient>(*w->Run);
        w->Run->SetLink(&host.engine);
        host.engine.setClient(client.get());
        host.engine.Start();
        if (!host.runUntil([&] { return host.engine.Ready() && host.engine.Correct(); }, 20000))
            qFatal("the simulated modem was not found");
        w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText(QStringLiteral("План 1")));
        w->LoadPlanFromDb();
        for (QCheckBox *box : std::as_const(w->TasksAlda))
            box->setChecked(box->property("tag").toInt() == 1);
    }

    ~Rig()
    {
        host.engine.setClient(nullptr);
        w.reset();
        Store::setCurrent(nullptr);
        QDir(folder).removeRecursively();
        QDir(simFolder).removeRecursively();
    }

    void start()
    {
        w->ActionStart->setEnabled(true);
        w->ActionStart->trigger();
        if (w->f_point) // no fix: the operator's click
            w->PlanClick(Qt::LeftButton, QPoint(20, 20));
    }
    bool running() const { return w->CurrentRunState() == TFormMain::RunState::Running; }
    // The link back at idle polling with the modem found.
    void idle()
    {
        host.runUntil([&] { return host.engine.Ready() && host.engine.Correct() && host.engine.Step() < 5; }, 120000);
    }
};

// The run ends by itself: every meter answered or waited out, the run paused.
void BM_Run1000Meters(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig(1000, 1000);
        const double cpu0 = bench::ThreadSeconds();
        const qint64 clock0 = rig.host.clockMs();
        rig.start();
        // Refresh on the virtual clock, as the window's timer does.
        while (rig.running()) {
            rig.host.advance(500);
            rig.w->Run->OnRefresh();
        }
        const double cpuMs = (bench::ThreadSeconds() - cpu0) * 1e3;
        const double radioMs = double(rig.host.clockMs() - clock0);
        const int done = rig.w->ListComplete->topLevelItemCount();
        state.counters["cpu_ms"] = cpuMs;
        state.counters["radio_s"] = radioMs / 1e3;
        state.counters["cpu_percent_of_radio"] = 100.0 * cpuMs / radioMs;
        state.counters["done"] = done;
        std::printf("Run433/run_1000_meters: %d done, %d left, CPU %.0f ms over %.0f s of radio time: "
                    "ratio %.3f %% (goal < 1 %%); longest call %.2f ms (call %d of %d), longest before the "
                    "last %.2f ms\n",
                    done, rig.w->ListPrimarily->topLevelItemCount(), cpuMs, radioMs / 1e3, 100.0 * cpuMs / radioMs,
                    rig.client->worstMs, rig.client->worstStep + 1, rig.client->steps,
                    rig.client->worstBeforeEndMs());
    }
}
BENCHMARK(BM_Run1000Meters)->Unit(benchmark::kSecond)->Iterations(1);

// The first 300 meters of a run over a plan of 5,000 marks: the longest
// handling of a finished meter (and the choice of the next point).
void BM_LongestFinishedMeter5000Marks(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig(5000, 5000);
        rig.start();
        while (rig.running() && rig.client->steps < 300) {
            rig.host.advance(500);
            rig.w->Run->OnRefresh();
        }
        state.counters["worst_ms"] = rig.client->worstMs;
        std::printf("Run433/finished_meter_5000_marks: longest %.2f ms CPU over %d meters (goal <= 20 ms), mean %.2f ms\n",
                    rig.client->worstMs, rig.client->steps,
                    std::accumulate(rig.client->times.begin(), rig.client->times.end(), 0.0)
                        / std::max<size_t>(rig.client->times.size(), 1));
        rig.w->ActionStop->trigger();
    }
}
BENCHMARK(BM_LongestFinishedMeter5000Marks)->Unit(benchmark::kSecond)->Iterations(1);

// Filling by plan and by substation against the bare statement for the same
// rows; then a pause and a continue of 5,000 rows.
void BM_FillPauseContinue5000(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig(5000, 5000);
        QString error;
        auto bare = bench::Baseline::sqlite(Store::filePath(rig.folder), &error);
        if (!bare) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const auto fillBy = [&](bool bySubstation) {
            rig.w->CheckTp->setChecked(bySubstation);
            rig.w->CheckTpClick();
            if (bySubstation)
                rig.w->ComboTp->setCurrentIndex(rig.w->ComboTp->findText(QStringLiteral("ТП-Д'Аргунская")));
            const QString name = bySubstation ? QStringLiteral("Run433/fill_by_substation")
                                              : QStringLiteral("Run433/fill_by_plan");
            const QString sql = reader::Run433::FillStatement(bySubstation, false);
            const QVariantMap params = bySubstation
                ? QVariantMap{{QStringLiteral("trans_station"), rig.w->ComboTp->currentText()}}
                : QVariantMap{{QStringLiteral("plan_id"), rig.w->plan_id()}};

            // The filling: the statement and every row in the list, against
            // the bare statement copying every value of the same rows.
            std::vector<double> fillCpu, bareCpu;
            int rows = 0;
            const auto fill = bench::Compare(
                7,
                [&] {
                    const double cpu0 = bench::ThreadSeconds();
                    rig.w->Run->FillRows(bySubstation);
                    fillCpu.push_back((bench::ThreadSeconds() - cpu0) * 1e3);
                    rows = rig.w->ListPrimarily->topLevelItemCount();
                },
                [&] {
                    const double cpu0 = bench::ThreadSeconds();
                    bare->run(sql, params);
                    bareCpu.push_back((bench::ThreadSeconds() - cpu0) * 1e3);
                },
                [&] { rig.w->ListPrimarily->clear(); });
            bench::PrintRatio(name, fill, QStringLiteral("<= 1.5 (%1 rows)").arg(rows));
            const auto fillC = bench::TimingsOf(fillCpu), bareC = bench::TimingsOf(bareCpu);
            std::printf("%s: CPU filling min %.1f median %.1f ms, bare min %.1f median %.1f ms, ratio %.2f\n",
                        qPrintable(name), fillC.min, fillC.median, bareC.min, bareC.median,
                        bareC.min > 0 ? fillC.min / bareC.min : 0.0);

            // The list shown: the whole start (lists cleared, filled, sorted,
            // marks coloured, the run opened) and its painting.
            std::vector<double> shownWall, shownCpu;
            for (int turn = 0; turn < 3; ++turn) {
                QElapsedTimer t;
                t.start();
                const double cpu0 = bench::ThreadSeconds();
                rig.start();
                QApplication::processEvents(); // the list is painted
                shownCpu.push_back((bench::ThreadSeconds() - cpu0) * 1e3);
                shownWall.push_back(t.nsecsElapsed() / 1e6);
                rig.w->ActionStop->trigger();
                rig.idle();
            }
            const auto wall = bench::TimingsOf(shownWall), cpu = bench::TimingsOf(shownCpu);
            std::printf("%s: list shown wall min %.1f median %.1f ms, CPU min %.1f median %.1f ms "
                        "(goal <= 1000 ms)\n",
                        qPrintable(name), wall.min, wall.median, cpu.min, cpu.median);
            std::fflush(stdout);
        };
        fillBy(false);
        fillBy(true);

        // Pause and continue with every row still to be polled.
        rig.w->CheckTp->setChecked(false);
        rig.w->CheckTpClick();
        rig.idle();
        rig.start();
        QElapsedTimer t;
        t.start();
        rig.w->ActionPause->trigger();
        QApplication::processEvents();
        const double pauseMs = t.nsecsElapsed() / 1e6;
        rig.idle();
        rig.w->f_point_set_by_click = true;
        t.restart();
        rig.w->ActionContinue->trigger();
        QApplication::processEvents();
        const double continueMs = t.nsecsElapsed() / 1e6;
        const int rows = rig.w->ListPrimarily->topLevelItemCount() + rig.w->ListComplete->topLevelItemCount();
        state.counters["pause_ms"] = pauseMs;
        state.counters["continue_ms"] = continueMs;
        std::printf("Run433/pause_continue: %d rows, pause %.0f ms, continue %.0f ms (goal <= 1000 ms each)\n", rows,
                    pauseMs, continueMs);
        rig.w->ActionStop->trigger();
    }
}
BENCHMARK(BM_FillPauseContinue5000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWithWidgetsIn(argc, argv, QStringLiteral("polvane-run433-bench"), &g_home);
}
