// Sorting 100,000 rows by each column kind, and exporting 100,000 rows of 12
// columns to .xlsx. Goals on a 2-core machine: a sort within 0.5 s, an export
// within 2 s. Run: lists_bench (offscreen by default).
#include "common/lists/reportlist.h"
#include "common/lists/sorting.h"
#include "platform/xlsx/spreadsheet.h"

#include <QApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "support/benchsupport.h"

using namespace polvane;

namespace {

constexpr int kRows = 100000;

QString cellOfKind(int kind, QRandomGenerator &rng)
{
    switch (kind) {
    case SortFloat:
        return QString::number(rng.bounded(1000000) / 100.0, 'f', 2).replace('.', ',');
    case SortInteger:
        return QString::number(rng.bounded(1000000));
    case SortDateTime:
        return QStringLiteral("%1.%2.20%3 %4:%5:%6")
            .arg(rng.bounded(1, 29), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(1, 13), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(10, 27))
            .arg(rng.bounded(24), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(60), 2, 10, QLatin1Char('0'));
    case SortText: {
        static const QStringList names = {"Иванов", "Петров", "Сидорова", "Антонов", "Яковлев", "Смирнов", "кузнецов"};
        return names.at(rng.bounded(names.size())) + QString::number(rng.bounded(1000));
    }
    case SortAddress: {
        static const QStringList streets = {"Лесная", "Мира", "Садовая", "Ленина", "Заречная"};
        return QStringLiteral("%1 %2-%3").arg(streets.at(rng.bounded(streets.size()))).arg(rng.bounded(1, 200)).arg(rng.bounded(1, 300));
    }
    default:
        return QString();
    }
}

QStringList columnOfKind(int kind)
{
    QRandomGenerator rng(kind);
    QStringList cells;
    cells.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        cells << cellOfKind(kind, rng);
    return cells;
}

// The comparisons alone: one column read and ordered.
void BM_SortOrder(benchmark::State &state)
{
    const int kind = int(state.range(0));
    const QStringList cells = columnOfKind(kind);
    for (auto _ : state)
        benchmark::DoNotOptimize(SortOrder(cells, kind, false));
    state.SetLabel(std::to_string(kind));
}
BENCHMARK(BM_SortOrder)->DenseRange(SortFloat, SortAddress)->Unit(benchmark::kMillisecond);

// A report list of 100,000 rows sorted by a header click, items moved included.
void BM_SortList(benchmark::State &state)
{
    const int kind = int(state.range(0));
    ReportList list;
    list.SetColumns({{"A", kind}, {"B", SortNone}});
    QList<QTreeWidgetItem *> items;
    const QStringList cells = columnOfKind(kind);
    for (int i = 0; i < kRows; ++i)
        items << new QTreeWidgetItem(QStringList{cells.at(i), QString::number(i)});
    list.addTopLevelItems(items);
    bool descending = false;
    for (auto _ : state) {
        SortRows(list, 0, kind, descending);
        descending = !descending;
    }
}
BENCHMARK(BM_SortList)->DenseRange(SortFloat, SortAddress)->Unit(benchmark::kMillisecond);

// Where the time goes (100,000 rows, about 62 MB of sheet XML): some 55% is
// the library compressing the package at its fixed zip level on close, some
// 30% its XML printing of the cells (numbers through printf), the rest file
// copies; the suite's own per-cell work is about 2%.
void BM_ExportXlsx(benchmark::State &state)
{
    QTemporaryDir dir;
    SpreadsheetData data;
    data.columnCount = 12;
    data.rowCount = kRows + 1;
    data.title = QStringLiteral("Ведомость показаний");
    data.lines = {QStringLiteral("Участок: все")};
    const int kinds[12] = {SortAddress, SortText, SortInteger, SortDateTime, SortFloat, SortFloat,
                           SortFloat, SortFloat, SortInteger, SortText, SortDateTime, SortFloat};
    QRandomGenerator rng(7);
    data.cells.reserve(qsizetype(data.rowCount) * 12);
    for (int c = 0; c < 12; ++c) {
        data.cells << QStringLiteral("Колонка %1").arg(c + 1);
        data.numericColumns << (kinds[c] == SortFloat || kinds[c] == SortInteger);
    }
    for (int r = 0; r < kRows; ++r)
        for (const int kind : kinds)
            data.cells << cellOfKind(kind, rng);
    int n = 0;
    for (auto _ : state) {
        const SpreadsheetResult r = WriteXlsx(QDir(dir.path()).filePath(QStringLiteral("b%1.xlsx").arg(++n)), data);
        if (!r.ok)
            state.SkipWithError(r.error.toUtf8().constData());
    }
}
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
