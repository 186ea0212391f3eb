// Plan view with a large picture and many marks: loading a plan and changing
// the zoom. Run: bin/plan_bench (offscreen unless a platform is chosen).
#include "common/plan/plansource.h"
#include "common/plan/planpicture.h"
#include "common/plan/planview.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include "common/plan/planstore.h"
#include "common/store/store.h"
#include "support/baseline.h"
#include "support/benchsupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

using namespace polvane::plan;

namespace {

class BenchSource : public TPlanSource
{
public:
    BenchSource(const char *format)
    {
        QImage image(4000, 3000, QImage::Format_RGB32);
        image.fill(QColor(235, 235, 220));
        QPainter p(&image);
        for (int i = 0; i < 4000; i += 40)
            p.drawLine(i, 0, 4000 - i, 3000);
        p.end();
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        for (int i = 0; i < 5000; ++i) {
            TAboutPoint a;
            a.account_id = i + 1;
            a.point_id = i + 1;
            a.x = (i * 37) % 4000;
            a.y = (i * 53) % 3000;
            a.name = QStringLiteral("Точка %1").arg(i);
            a.address = QStringLiteral("Улица %1 %2").arg(i % 50).arg(i);
            a.y_coord = 55.5;
            a.x_coord = 37.5;
            marks.append(a);
        }
    }
    bool ReadPlan(const QString &, int *planId, QByteArray *pic, QString *) override
    {
        *planId = 1;
        *pic = picture;
        return true;
    }
    QVector<TAboutPoint> ReadMarks(int, QString *) override { return marks; }

    QByteArray picture;
    QVector<TAboutPoint> marks;
};

struct Fixture
{
    explicit Fixture(const char *format) : source(format)
    {
        view.SetSource(&source);
        view.SetPlanNames({"План"});
        view.resize(900, 700);
        view.show();
        QApplication::processEvents();
    }
    BenchSource source;
    TPlanView view;
};

void BM_DecodeJpeg(benchmark::State &state)
{
    BenchSource source("JPEG");
    for (auto _ : state)
        benchmark::DoNotOptimize(decodePlanPicture(source.picture));
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

void BM_LoadPlan(benchmark::State &state, const char *format)
{
    Fixture f(format);
    for (auto _ : state) {
        f.view.LoadPlanFromDb();
        if (state.range(0))
            QApplication::processEvents(); // and the first repaint
    }
    state.counters["marks"] = f.view.MarkCount();
}
BENCHMARK_CAPTURE(BM_LoadPlan, jpeg, "JPEG")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LoadPlan, png, "PNG")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMarks(benchmark::State &state)
{
    Fixture f("JPEG");
    f.view.LoadPlanFromDb();
    for (auto _ : state) {
        f.view.LoadClasure();
        f.view.StretchImage();
    }
}
BENCHMARK(BM_LoadMarks)->Unit(benchmark::kMillisecond);

void BM_ZoomChange(benchmark::State &state)
{
    Fixture f("JPEG");
    f.view.LoadPlanFromDb();
    const QStringList zooms{"10%", "50%", "200%", "100%"};
    int i = 0;
    for (auto _ : state) {
        f.view.ComboZoom->setCurrentText(zooms[i++ % zooms.size()]);
        QApplication::processEvents(); // includes the repaint of the visible part
    }
}
BENCHMARK(BM_ZoomChange)->Unit(benchmark::kMillisecond);

// A store holding two plans of the same size (each 5,000 marks): loading
// them in turns makes every load decode its picture, as a plan chosen from
// the list does.
struct StoredPlans
{
    StoredPlans()
    {
        QString error;
        store = polvane::Store::createAt(QDir(dir.path()).filePath(QStringLiteral("store")), &error);
        if (!store)
            return;
        polvane::StoreTransaction tx(*store);
        for (int plan = 1; plan <= 2; ++plan) {
            BenchSource pictures("JPEG");
            store->exec(QStringLiteral("INSERT INTO map(plan_id,name,map) VALUES(:id,:name,:map)"),
                        {{QStringLiteral("id"), plan}, {QStringLiteral("name"), QStringLiteral("План %1").arg(plan)},
                         {QStringLiteral("map"), pictures.picture}});
            if (plan == 1)
                picture = pictures.picture;
        }
        for (int i = 1; i <= 5000; ++i) {
            store->exec(QStringLiteral("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(:id,:name,55.5,37.5)"),
                        {{QStringLiteral("id"), i}, {QStringLiteral("name"), QStringLiteral("Точка %1").arg(i)}});
            store->exec(QStringLiteral("INSERT INTO account(account_id,street,house,point_id,trans_station) "
                                       "VALUES(:id,:street,:house,:id,'ТП-1')"),
                        {{QStringLiteral("id"), i}, {QStringLiteral("street"), QStringLiteral("Улица %1").arg(i % 50)},
                         {QStringLiteral("house"), QString::number(i)}});
            for (int plan = 1; plan <= 2; ++plan)
                store->exec(QStringLiteral("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(:plan,:id,:x,:y)"),
                            {{QStringLiteral("plan"), plan}, {QStringLiteral("id"), i},
                             {QStringLiteral("x"), (i * 37) % 4000}, {QStringLiteral("y"), (i * 53) % 3000}});
        }
        tx.commit();
    }
    QTemporaryDir dir;
    std::unique_ptr<polvane::Store> store;
    QByteArray picture;
};

// A plan loaded from the store (picture and marks read, picture decoded,
// marks built, the view fitted) beside the JPEG decode of the same picture.
void BM_LoadPlanToDecode(benchmark::State &state)
{
    StoredPlans plans;
    if (!plans.store) {
        state.SkipWithError("store not created");
        return;
    }
    TStorePlanSource source(plans.store.get());
    TPlanView view;
    view.SetSource(&source);
    view.SetPlanNames({QStringLiteral("План 1"), QStringLiteral("План 2")});
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    int turn = 0;
    polvane::bench::Comparison c;
    // Many short turns, minimum and median of each side; the processor time
    // of the whole process beside the wall time (the decode of a load runs
    // in a thread of its own), so time the machine gives other programs
    // weighs on neither side.
    for (auto _ : state) {
        c = polvane::bench::Compare(
            25,
            [&] {
                view.ComboPlan->setCurrentIndex(turn++ % 2);
                QString error;
                if (!view.LoadPlanFromDb(&error))
                    state.SkipWithError(qPrintable(error));
                // The previous picture is freed on a worker: that is the
                // load's work too, not the next turn's.
                QThreadPool::globalInstance()->waitForDone();
            },
            [&] { benchmark::DoNotOptimize(decodePlanPicture(plans.picture)); }, {},
            polvane::bench::CpuClock::Process);
    }
    state.counters["ratio"] = c.ratio();
    state.counters["cpu_ratio"] = c.cpuRatio();
    state.counters["marks"] = view.MarkCount();
    polvane::bench::PrintRatio(QStringLiteral("Plan/load_from_store_to_decode"), c, QStringLiteral("<=1.2"));
}
BENCHMARK(BM_LoadPlanToDecode)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
