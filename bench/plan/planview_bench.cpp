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

#include <benchmark/benchmark.h>

#include "support/benchsupport.h"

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

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
