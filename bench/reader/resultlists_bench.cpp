// Result lists, the table filter and "Инфо".
//
//   resultlists_bench [--benchmark_filter=...]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen for "Инфо"
//                        (default: a smaller store made in a temporary folder)
// Goals: 5,000 meters x 25 values into a shown window within 1 s, each call
// independent of the row count; PrepareList of 5,000 rows within 50 ms; the
// filter over 10,000 rows: opening or a column change within 50 ms,
// "Фильтровать" with its sort within 100 ms, a header click within 50 ms;
// "Инфо" within 5 ms.
#include "generator.h"
#include "support/baseline.h"
#include "support/benchsupport.h"

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "reader/forminfo.h"
#include "reader/results/formmetering.h"
#include "reader/results/formtablefilter.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kMeters = 5000;
constexpr int kValues = 25;

QString account(int i)
{
    return QString("Лесная %1-%2").arg(i / 10 + 1).arg(i % 10 + 1);
}

QString meter(int i)
{
    return QString("%1 Велт KA.2").arg(100000 + i);
}

// Codes of the values a full 433 MHz meter brings back.
const int kCodes[kValues] = {0, 1, 2, 3, 8, 9, 10, 16, 17, 18, 19, 20, 21, 22, 27, 28, 29, 39, 40, 42, 43, 49, 51, 52, 11};

void fill(reader::TFormMetering &w, int from, int to)
{
    for (int i = from; i < to; ++i)
        for (const int code : kCodes)
            w.AddMetering(account(i), meter(i), code, QString::number(i * 0.25 + code, 'f', 2));
}

void BM_FillShownWindow(benchmark::State &state)
{
    double firstMs = 0, lastMs = 0;
    for (auto _ : state) {
        reader::TFormMetering w;
        w.show();
        QApplication::processEvents();
        QElapsedTimer all;
        all.start();
        QElapsedTimer part;
        part.start();
        fill(w, 0, 500);
        firstMs += part.nsecsElapsed() / 1e6;
        fill(w, 500, kMeters - 500);
        part.restart();
        fill(w, kMeters - 500, kMeters);
        lastMs += part.nsecsElapsed() / 1e6;
        QApplication::processEvents(); // the window paints what it got
        state.SetIterationTime(all.nsecsElapsed() / 1e9);
    }
    const double n = double(state.iterations());
    state.counters["first_500_meters_ms"] = firstMs / n;
    state.counters["last_500_meters_ms"] = lastMs / n;
    state.counters["last_vs_first"] = lastMs / firstMs;
    std::printf("5000 x 25 values: the last 500 meters took %.2f x the first 500 (goal: about 1)\n",
                lastMs / firstMs);
}
BENCHMARK(BM_FillShownWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_PrepareList(benchmark::State &state)
{
    reader::TFormMetering w;
    w.show();
    for (auto _ : state) {
        state.PauseTiming();
        fill(w, 0, kMeters);
        QApplication::processEvents();
        state.ResumeTiming();
        w.PrepareList();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_PrepareList)->Unit(benchmark::kMillisecond)->Iterations(5);

// The listening list at its limit: 10,000 rows of six kinds of column.
std::unique_ptr<polvane::ReportList> listening()
{
    auto list = std::make_unique<polvane::ReportList>();
    list->SetColumns({{"Номер", polvane::SortInteger, 70},
                      {"Время", polvane::SortDateTime, 70},
                      {"Уровень", polvane::SortFloat, 60},
                      {"Тип", polvane::SortText, 80},
                      {"Адрес", polvane::SortAddress, 120},
                      {"Дата", polvane::SortDateTime, 120}});
    const QString sep = QLocale::system().decimalPoint();
    QList<QTreeWidgetItem *> rows;
    for (int i = 0; i < 10000; ++i) {
        rows << new QTreeWidgetItem(QStringList{
                    QString::number(100000 + (i * 7919) % 10000),
                    QTime(0, 0).addSecs(i * 7).toString("hh:mm:ss"),
                    QString::number((i * 37) % 1000) + sep + "5",
                    QString("Тип %1").arg(i % 40),
                    account(i),
                    QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(i * 613).toString("dd.MM.yyyy hh:mm:ss")});
    }
    list->addTopLevelItems(rows);
    return list;
}

struct FilterFixture
{
    std::unique_ptr<polvane::ReportList> source = listening();
    reader::TFormTableFilter form;
    FilterFixture()
    {
        form.ListView = source.get();
        form.title = "Прослушивание";
    }
};

void BM_FilterOpen(benchmark::State &state)
{
    FilterFixture f;
    for (auto _ : state)
        f.form.Prepare();
}
BENCHMARK(BM_FilterOpen)->Unit(benchmark::kMillisecond);

void BM_FilterColumnChange(benchmark::State &state)
{
    FilterFixture f;
    f.form.Prepare();
    const int column = int(state.range(0));
    for (auto _ : state) {
        f.form.ComboColumn->setCurrentIndex(0);
        state.PauseTiming();
        f.form.ComboColumn->setCurrentIndex(column == 0 ? 1 : 0);
        state.ResumeTiming();
        f.form.ComboColumn->setCurrentIndex(column);
    }
}
BENCHMARK(BM_FilterColumnChange)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_FilterRun(benchmark::State &state)
{
    FilterFixture f;
    f.form.sort = 4; // by address, the dearest comparison
    f.form.Prepare();
    f.form.ComboColumn->setCurrentIndex(int(state.range(0)));
    for (auto _ : state)
        f.form.BtnFilterClick();
    state.counters["rows"] = f.form.RowCount();
}
BENCHMARK(BM_FilterRun)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_FilterHeaderClick(benchmark::State &state)
{
    FilterFixture f;
    f.form.Prepare();
    f.form.ComboColumn->setCurrentIndex(3);
    f.form.BtnFilterClick();
    const int column = int(state.range(0));
    for (auto _ : state)
        f.form.ListFilter->ColumnClick(column); // each click reverses or moves the order
}
BENCHMARK(BM_FilterHeaderClick)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The store "Инфо" reads: the one given, or a smaller one made once.
polvane::Store *infoStore(QString *error)
{
    static QTemporaryDir dir(QDir::tempPath() + "/polvane-listbench-XXXXXX");
    if (!polvane::Store::current()) {
        std::unique_ptr<polvane::Store> store;
        if (!qEnvironmentVariableIsEmpty("POLVANE_BENCH_STORE")) {
            store = polvane::Store::openFolder(qEnvironmentVariable("POLVANE_BENCH_STORE"), error);
        } else {
            store = polvane::Store::createAt(QDir(dir.path()).filePath("store"), error);
            storegen::Options o;
            o.points = 1000;
            o.days = 90;
            o.lastDay = QDate(2026, 12, 12);
            if (store && !storegen::fill(*store, o, nullptr, error))
                store.reset();
        }
        if (!store)
            return nullptr;
        polvane::Store::setCurrent(std::move(store));
    }
    return polvane::Store::current();
}

void BM_Info(benchmark::State &state)
{
    QString error;
    if (!infoStore(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    reader::TFormInfo info;
    int account_id = 1;
    for (auto _ : state) {
        info.account_id = account_id;
        account_id = account_id % 900 + 1;
        info.Refresh();
    }
    int shown = 0;
    for (int a = 1; a <= 100; ++a) {
        info.account_id = a;
        info.Refresh();
        shown += info.ListInfo->topLevelItemCount();
    }
    state.counters["meters_of_100_points"] = shown;
}
BENCHMARK(BM_Info)->Unit(benchmark::kMicrosecond);

// "Инфо" of 100 points beside the same statements on the engine's own
// client interface (the meters of each point, then the newest reading date
// of each meter). The window's work is most of it: the goal is the 5 ms of
// one point, the ratio shows the share of the store.
void BM_InfoToBare(benchmark::State &state)
{
    QString error;
    polvane::Store *store = infoStore(&error);
    const polvane::StoreLocation at = store ? store->location() : polvane::StoreLocation();
    auto bare = !store ? nullptr
                : at.engine == polvane::Store::Engine::SQLite
                    ? polvane::bench::Baseline::sqlite(polvane::Store::filePath(at.folder), &error)
                    : polvane::bench::Baseline::postgres(at.connection, &error);
    if (!bare) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString metersSql = "SELECT unit.number_,type_unit.name,unit.unit_id,type_unit.possibility,"
                              "unit.report_name FROM unit,type_unit,account_electro "
                              "WHERE account_electro.account_id = :account_id "
                              "AND account_electro.unit_id = unit.unit_id "
                              "AND unit.type_id = type_unit.type_id ORDER BY type_unit.name,unit.number_";
    const QString lastSql = "SELECT MAX(date_m) FROM metering WHERE unit_id = :unit_id AND account_id = :account_id";
    // The meters of each point, known before the timing.
    QVector<QVector<int>> units(101);
    for (int a = 1; a <= 100; ++a)
        store->forEach("SELECT unit_id FROM account_electro WHERE account_id = :a", {{"a", a}},
                       [&](const polvane::StoreRow &row) {
                           units[a] << row.value(0).toInt();
                           return true;
                       });
    reader::TFormInfo info;
    polvane::bench::Comparison c;
    for (auto _ : state) {
        c = polvane::bench::Compare(
            7,
            [&] {
                for (int a = 1; a <= 100; ++a) {
                    info.account_id = a;
                    info.Refresh();
                }
            },
            [&] {
                for (int a = 1; a <= 100; ++a) {
                    bare->run(metersSql, {{"account_id", a}});
                    for (const int u : std::as_const(units[a]))
                        bare->run(lastSql, {{"unit_id", u}, {"account_id", a}});
                }
            });
    }
    state.counters["ratio"] = c.ratio();
    polvane::bench::PrintRatio("Reader/info_100_points", c, "<=5ms_a_point(window_included)");
}
BENCHMARK(BM_InfoToBare)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
