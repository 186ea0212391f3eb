// Registrar's window on an 8000 x 6000 plan (the large store with every mark
// on one plan of that size): loading the plan from the store, loading a JPEG
// file of it, zoom changes, pencil strokes, "Сохранить в БД", "Сохранить как
// файл" and "… с привязкой". A 10 ms timer of the window's thread runs
// throughout; its largest lateness is the window's longest stall (goal:
// never 100 ms late). Each step is repeated; min and median of wall time,
// processor time of the whole process (workers included) and lateness are
// printed, with the load average of the machine.
//
//   registrar_plan8k_bench [benchmark options]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen
//                        --plans 1 --plan-size 8000x6000 (default: made here)
#include "benchrun.h"

#include "common/plan/planview.h"
#include "registrar/formmain.h"
#include "support/benchsupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int LateGoalMs = 100;

QString g_folder;
QString g_jpeg; // the stored plan written out as a file
std::unique_ptr<registrar::TFormMain> g_window;

// The window's 10 ms timer: the largest delay past its interval, and the
// largest processor time the window's thread spent between two of its turns
// (the stall an idle machine would see; on a loaded one the wait for a
// processor comes on top).
class StallWatch
{
public:
    StallWatch()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const double now = m_clock.nsecsElapsed() / 1e6;
            m_worst = std::max(m_worst, now - m_last - 10);
            m_last = now;
            const double cpu = polvane::bench::ThreadSeconds() * 1000;
            m_busy = std::max(m_busy, cpu - m_lastCpu);
            m_lastCpu = cpu;
        });
    }
    void start()
    {
        m_worst = 0;
        m_busy = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = polvane::bench::ThreadSeconds() * 1000;
        m_timer.start();
    }
    double stop()
    {
        // A stall that lasts till now counts too.
        m_worst = std::max(m_worst, m_clock.nsecsElapsed() / 1e6 - m_last - 10);
        m_busy = std::max(m_busy, polvane::bench::ThreadSeconds() * 1000 - m_lastCpu);
        m_timer.stop();
        return m_worst;
    }
    double busy() const { return m_busy; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_worst = 0;
    double m_lastCpu = 0;
    double m_busy = 0;
};

// Lets the window run (paints, timers) for a while.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double processSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toDouble() : -1;
}

struct Samples
{
    std::vector<double> wall, cpu, late, busy;
};

double minOf(std::vector<double> v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double maxOf(std::vector<double> v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// One step with the window running around it; the timing covers the step
// and the paints it causes.
void measure(benchmark::State &state, const char *name, const std::function<void()> &before,
             const std::function<void()> &step)
{
    Samples s;
    StallWatch watch;
    for (auto _ : state) {
        state.PauseTiming();
        if (before)
            before();
        pump(50);
        watch.start();
        pump(30);
        state.ResumeTiming();
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = processSeconds();
        step();
        QApplication::processEvents(); // the paint of the result
        s.wall.push_back(wall.nsecsElapsed() / 1e6);
        s.cpu.push_back((processSeconds() - cpu0) * 1000);
        state.PauseTiming();
        pump(100);
        s.late.push_back(watch.stop());
        s.busy.push_back(watch.busy());
        state.ResumeTiming();
    }
    const double worstLate = maxOf(s.late);
    state.counters["late_max_ms"] = worstLate;
    std::printf("name=Registrar/%s runs=%zu wall_ms min=%.0f median=%.0f cpu_ms min=%.0f median=%.0f "
                "timer_late_ms min=%.0f median=%.0f max=%.0f goal=<%d %s gui_busy_ms min=%.0f median=%.0f max=%.0f "
                "load=%.2f\n",
                name, s.wall.size(), minOf(s.wall), medianOf(s.wall), minOf(s.cpu), medianOf(s.cpu), minOf(s.late),
                medianOf(s.late), worstLate, LateGoalMs, worstLate < LateGoalMs ? "met" : "NOT-MET", minOf(s.busy),
                medianOf(s.busy), maxOf(s.busy), loadAverage());
    std::fflush(stdout);
}

void showStoredPlan()
{
    auto *view = g_window->PlanView;
    const int index = view->ComboPlan->findText(QStringLiteral("План 1"));
    view->ComboPlan->setCurrentIndex(index);
    emit view->ComboPlan->activated(index); // as the operator's choice
}

// Nothing but the window running: the timer's lateness the machine's load
// alone gives, beside which the others are read.
void Idle(benchmark::State &state)
{
    measure(state, "plan8k_idle", nullptr, [] { pump(300); });
}

// One whole repaint of the plan area (picture and 5,000 marks) at 25 %, and
// the slowest zoom change with its repaint over the whole list.
void Repaint(benchmark::State &state)
{
    auto *zoom = g_window->PlanView->ComboZoom;
    zoom->setCurrentText(QStringLiteral("25%"));
    QApplication::processEvents();
    measure(state, "plan8k_repaint_25", nullptr, [] { g_window->PlanView->ScrollPlan->viewport()->repaint(); });
    QString slowest;
    double worst = 0, worstCpu = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < zoom->count(); ++i) {
            QElapsedTimer t;
            t.start();
            const double cpu0 = polvane::bench::ThreadSeconds();
            zoom->setCurrentIndex(i);
            g_window->PlanView->ScrollPlan->viewport()->repaint();
            const double ms = t.nsecsElapsed() / 1e6;
            worstCpu = std::max(worstCpu, (polvane::bench::ThreadSeconds() - cpu0) * 1000);
            if (ms > worst) {
                worst = ms;
                slowest = zoom->currentText();
            }
        }
    }
    std::printf("name=Registrar/plan8k_zoom_step slowest_ms=%.0f at=%s most_gui_cpu_ms=%.0f load=%.2f\n", worst,
                qPrintable(slowest), worstCpu, loadAverage());
    zoom->setCurrentText(QStringLiteral("100%"));
}

// The plan chosen in the list: read, decoded and shown with its marks.
void StoreLoad(benchmark::State &state)
{
    measure(state, "plan8k_store_load", [] { g_window->PlanView->ComboZoom->setCurrentText(QStringLiteral("25%")); },
            [] {
                // Another plan first would cost a paint of it; the same plan
                // read again decodes it again after a file load.
                g_window->PlanView->ReplacePicture(QImage(), 0);
                showStoredPlan();
            });
}

// "Загрузить из файла" of an 8000 x 6000 JPEG.
void FileLoad(benchmark::State &state)
{
    measure(state, "plan8k_file_load", nullptr, [] { g_window->ActionLoadPictureExecute(); });
}

// Through every zoom of the list and back, a paint after each.
void Zoom(benchmark::State &state)
{
    measure(state, "plan8k_zoom_all", nullptr, [] {
        auto *zoom = g_window->PlanView->ComboZoom;
        for (int i = 0; i < zoom->count(); ++i) {
            zoom->setCurrentIndex(i);
            QApplication::processEvents();
        }
        for (int i = zoom->count() - 1; i >= 0; --i) {
            zoom->setCurrentIndex(i);
            QApplication::processEvents();
        }
        zoom->setCurrentText(QStringLiteral("100%"));
    });
}

// A pencil stroke of 100 moves at 100 %, each painted.
void Pencil(benchmark::State &state)
{
    g_window->OpenGraphicEditor(true);
    g_window->ToolPencil->setChecked(true);
    measure(state, "plan8k_pencil_stroke", nullptr, [] {
        g_window->PlanMouseDown(Qt::LeftButton, {100, 100});
        for (int i = 1; i <= 100; ++i) {
            g_window->PlanMouseMove({100 + i * 7, 100 + (i % 5) * 9});
            QApplication::processEvents();
        }
        g_window->PlanMouseUp(Qt::LeftButton, {800, 100});
    });
    g_window->ToolPencil->setChecked(false);
    g_window->OpenGraphicEditor(false);
}

// "Сохранить в БД" under the plan's own name, the plan shown again.
void SaveToStore(benchmark::State &state)
{
    measure(state, "plan8k_save_store", nullptr, [] {
        if (!g_window->ActionSavePlanExecute())
            std::fprintf(stderr, "save failed\n");
    });
}

void SaveToFile(benchmark::State &state)
{
    measure(state, "plan8k_save_file", nullptr, [] { g_window->ActionSaveToFileExecute(); });
}

void SaveWithMarks(benchmark::State &state)
{
    measure(state, "plan8k_save_file_marks", nullptr, [] { g_window->ActionSaveWithShapeExecute(); });
}

BENCHMARK(Idle)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Repaint)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(StoreLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(FileLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Zoom)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Pencil)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveToStore)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveToFile)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SaveWithMarks)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    registrar::bench::BenchRun run;
    if (!registrar::bench::OpenBenchRun(run, argc, argv, QStringLiteral("polvane-plan8k-bench"), 100, QSize(8000, 6000)))
        return 1;
    g_folder = run.folder;
    g_jpeg = run.home->filePath(QStringLiteral("plan.jpg"));
    {
        QFile out(g_jpeg);
        const QByteArray stored = run.store->scalar(QStringLiteral("SELECT map FROM map WHERE plan_id = 1")).toByteArray();
        if (!out.open(QIODevice::WriteOnly) || out.write(stored) != stored.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(g_jpeg));
            return 1;
        }
    }
    const QString bmp = run.home->filePath(QStringLiteral("plan.bmp"));
    registrar::TFormMain::Hooks hooks;
    hooks.devices = false;
    hooks.exec = [](QDialog *) { return int(QDialog::Rejected); };
    hooks.message = [](QWidget *, const QString &caption, const QString &text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
    };
    hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
        return QMessageBox::No; // unsaved drawing dropped
    };
    hooks.prompt = [](const QString &, const QString &, const QString &text) -> std::optional<QString> {
        return text.isEmpty() ? QStringLiteral("План 1") : text;
    };
    hooks.fileName = [bmp](bool save, const QString &) { return save ? bmp : g_jpeg; };
    g_window = std::make_unique<registrar::TFormMain>(hooks);
    g_window->resize(1280, 900);
    g_window->show();
    pump(200);
    showStoredPlan();
    if (g_window->PlanView->PictureSize() != QSize(8000, 6000)) {
        std::fprintf(stderr, "the 8000 x 6000 plan was not shown\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_window.reset();
    run.store.reset();
    run.bare.reset();
    return 0;
}
