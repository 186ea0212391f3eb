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

#include "common/lists/exportlist.h"
#include "support/baseline.h"
#include "support/benchsupport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <xlsxwriter.h>

#include <vector>

using namespace polvane;

namespace {

// Every sort and export benchmark in this file uses this row count.
constexpr int kRows = 100000;

// Returns one cell as the list shows it, random within the kind's range; kinds it does not handle
// give an empty string.
QString cellOfKind(int kind, QRandomGenerator &rng)
{
    switch (kind) {
    case SortFloat:
        // bounded(1000000) / 100 gives 0.00 to 9999.99 with a comma separator: 123456 becomes
        // "1234,56".
        return QString::number(rng.bounded(1000000) / 100.0, 'f', 2).replace('.', ',');
    case SortInteger:
        return QString::number(rng.bounded(1000000));
    case SortDateTime:
        // Days run 1–28 (the upper bound is exclusive), so every month is valid, and years run
        // 2010–2026, formatted as dd.MM.yyyy hh:mm:ss.
        return QStringLiteral("%1.%2.20%3 %4:%5:%6")
            .arg(rng.bounded(1, 29), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(1, 13), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(10, 27))
            .arg(rng.bounded(24), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(60), 2, 10, QLatin1Char('0'))
            .arg(rng.bounded(60), 2, 10, QLatin1Char('0'));
    case SortText: {
        static const QStringList names = {"Иванов", "Петров", "Сидорова", "Антонов", "Яковлев", "Смирнов", "кузнецов"};
        // One of seven names followed by 0–999, so many cells share a prefix.
        return names.at(rng.bounded(names.size())) + QString::number(rng.bounded(1000));
    }
    case SortAddress: {
        static const QStringList streets = {"Лесная", "Мира", "Садовая", "Ледовая", "Заречная"};
        // "Street house-flat", with houses 1–199 and flats 1–299.
        return QStringLiteral("%1 %2-%3").arg(streets.at(rng.bounded(streets.size()))).arg(rng.bounded(1, 200)).arg(rng.bounded(1, 300));
    }
    default:
        return QString();
    }
}

QStringList columnOfKind(int kind)
{
    // Seeded by the kind, so each kind's column is the same in every run and in both sort
    // benchmarks.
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
    // DenseRange runs every kind value from SortFloat to SortAddress, and the label shows which
    // one.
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
    // The second column holds the row's starting index, so each row carries more than its sort
    // key.
    list.SetColumns({{"A", kind}, {"B", SortNone}});
    QList<QTreeWidgetItem *> items;
    const QStringList cells = columnOfKind(kind);
    for (int i = 0; i < kRows; ++i)
        items << new QTreeWidgetItem(QStringList{cells.at(i), QString::number(i)});
    list.addTopLevelItems(items);
    // Alternating the direction means each pass finds the list in the opposite order and really
    // moves every item.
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
    // One header row plus kRows data rows. Cells are flat and row-major: the 12 captions first,
    // then 12 per row.
    data.rowCount = kRows + 1;
    data.title = QStringLiteral("Ведомость показаний");
    data.lines = {QStringLiteral("Участок: все")};
    const int kinds[12] = {SortAddress, SortText, SortInteger, SortDateTime, SortFloat, SortFloat,
                           SortFloat, SortFloat, SortInteger, SortText, SortDateTime, SortFloat};
    // Seed 7 with the same kind sequence as ShownList, so this data matches the shown list's
    // cells.
    QRandomGenerator rng(7);
    data.cells.reserve(qsizetype(data.rowCount) * 12);
    for (int c = 0; c < 12; ++c) {
        data.cells << QStringLiteral("Колонка %1").arg(c + 1);
        // A column counts as numeric for float and integer kinds only.
        data.numericColumns << (kinds[c] == SortFloat || kinds[c] == SortInteger);
    }
    for (int r = 0; r < kRows; ++r)
        for (const int kind : kinds)
            data.cells << cellOfKind(kind, rng);
    int n = 0;
    for (auto _ : state) {
        // A new file name each iteration, so no run overwrites a file from an earlier one.
        const SpreadsheetResult r = WriteXlsx(QDir(dir.path()).filePath(QStringLiteral("b%1.xlsx").arg(++n)), data);
        if (!r.ok)
            state.SkipWithError(r.error.toUtf8().constData());
    }
}
BENCHMARK(BM_ExportXlsx)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------- export

const int kExportKinds[12] = {SortAddress, SortText, SortInteger, SortDateTime, SortFloat, SortFloat,
                              SortFloat, SortFloat, SortInteger, SortText, SortDateTime, SortFloat};

// A shown 12-column report list of 100,000 rows, sorted by a header click.
struct ShownList
{
    // The list is filled, sized, shown, sorted by the address column and has its events processed,
    // so the export reads it laid out as a user would see it.
    ShownList()
    {
        QVector<ReportColumn> columns;
        for (int c = 0; c < 12; ++c)
            columns.push_back({QStringLiteral("Колонка %1").arg(c + 1), kExportKinds[c]});
        list.SetColumns(columns);
        QRandomGenerator rng(7);
        QList<QTreeWidgetItem *> items;
        items.reserve(kRows);
        for (int r = 0; r < kRows; ++r) {
            QStringList cells;
            for (const int kind : kExportKinds)
                cells << cellOfKind(kind, rng);
            items << new QTreeWidgetItem(cells);
        }
        list.addTopLevelItems(items);
        list.resize(1200, 700);
        list.show();
        SortRows(list, 0, SortAddress, false);
        QApplication::processEvents();
    }
    ReportList list;
};

// One prepared cell for the writer's own loop.
struct PreparedCell
{
    // kind picks which of the other fields the writer uses.
    enum Kind { Text, Number, Moment } kind = Text;
    QByteArray text;
    double number = 0;
    int decimals = 0;
    lxw_datetime moment{};
};

// The same cells typed beforehand, and libxlsxwriter writing them with its
// own loop into the same parts, with the same options and formats.
class WriterAlone
{
public:
    // The typing is done once, at construction, so the timed write does nothing but libxlsxwriter
    // calls.
    explicit WriterAlone(const ListGrid &grid) : m_captions(grid.captions)
    {
        m_cells.reserve(size_t(grid.rows.size()) * 12);
        for (const QStringList &row : grid.rows) {
            for (int c = 0; c < row.size(); ++c) {
                PreparedCell cell;
                const QString &t = row.at(c);
                const int kind = kExportKinds[c];
                if (kind == SortFloat || kind == SortInteger) {
                    cell.kind = PreparedCell::Number;
                    QString n = t;
                    cell.number = n.replace(QLatin1Char(','), QLatin1Char('.')).toDouble();
                    // The decimals are the characters after the comma: "1234,56" has size 7 and
                    // the comma at 4, so 7 - 4 - 1 = 2. A cell without a comma gets 0.
                    cell.decimals = t.contains(QLatin1Char(',')) ? int(t.size() - t.indexOf(QLatin1Char(',')) - 1) : 0;
                } else if (kind == SortDateTime) {
                    // Parsed with the same pattern that cellOfKind writes, and split into
                    // libxlsxwriter's broken-down date.
                    const QDateTime dt = QDateTime::fromString(t, QStringLiteral("dd.MM.yyyy HH:mm:ss"));
                    cell.kind = PreparedCell::Moment;
                    cell.moment = {dt.date().year(), dt.date().month(), dt.date().day(), dt.time().hour(),
                                   dt.time().minute(), double(dt.time().second())};
                } else {
                    cell.text = t.toUtf8();
                }
                m_cells.push_back(std::move(cell));
            }
        }
    }

    void write(const QString &folder)
    {
        // Rows are total cells over 12, cut into parts of PartRows rows. The last part takes what
        // is left, through min(PartRows, total - start).
        const int total = int(m_cells.size() / 12);
        for (int start = 0, part = 0; start < total; start += PartRows, ++part)
            writePart(QDir(folder).filePath(QStringLiteral("alone%1.xlsx").arg(part)), start,
                      std::min(PartRows, total - start));
    }

private:
    // constant_memory has libxlsxwriter write rows in order through temporary files, which tmpdir
    // places in the output folder. That mode needs rows in increasing order, which the loop below
    // keeps. Captions go in bold in row 0, and data goes from row 1.
    void writePart(const QString &path, int start, int count)
    {
        const QByteArray name = QFile::encodeName(path);
        const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = const_cast<char *>(dir.constData());
        lxw_workbook *wb = workbook_new_opt(name.constData(), &options);
        lxw_worksheet *ws = workbook_add_worksheet(wb, "Sheet");
        lxw_format *bold = workbook_add_format(wb);
        format_set_bold(bold);
        // Formats for 0, 1 and 2 decimals. A cell's decimals pick one, capped at 2.
        lxw_format *numbers[3] = {workbook_add_format(wb), workbook_add_format(wb), workbook_add_format(wb)};
        format_set_num_format(numbers[0], "0");
        format_set_num_format(numbers[1], "0.0");
        format_set_num_format(numbers[2], "0.00");
        lxw_format *moment = workbook_add_format(wb);
        format_set_num_format(moment, "dd.mm.yyyy hh:mm:ss");
        for (int c = 0; c < 12; ++c)
            worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), 16, nullptr);
        for (int c = 0; c < 12; ++c)
            worksheet_write_string(ws, 0, lxw_col_t(c), m_captions.at(c).toUtf8().constData(), bold);
        for (int r = 0; r < count; ++r) {
            for (int c = 0; c < 12; ++c) {
                // The flat index is (start + r) × 12 + c, so part rows map to their place in the
                // whole grid.
                const PreparedCell &cell = m_cells[size_t(start + r) * 12 + size_t(c)];
                const lxw_row_t row = lxw_row_t(r + 1);
                if (cell.kind == PreparedCell::Number)
                    worksheet_write_number(ws, row, lxw_col_t(c), cell.number, numbers[std::min(cell.decimals, 2)]);
                else if (cell.kind == PreparedCell::Moment)
                    worksheet_write_datetime(ws, row, lxw_col_t(c), const_cast<lxw_datetime *>(&cell.moment), moment);
                else
                    worksheet_write_string(ws, row, lxw_col_t(c), cell.text.constData(), nullptr);
            }
        }
        worksheet_freeze_panes(ws, 1, 0);
        // workbook_close writes and compresses the package and frees the workbook.
        workbook_close(wb);
    }

    QStringList m_captions;
    std::vector<PreparedCell> m_cells;
};

// A user's export: the shown, sorted list through ExportList (cells read
// from the list, parts of PartRows rows in files of their own), beside
// libxlsxwriter alone writing the same cells; and the reading of the cells
// out of the list as a share of the whole.
void BM_ExportListToWriter(benchmark::State &state)
{
    ShownList shown;
    QTemporaryDir dir;
    ExportHooks hooks;
    int n = 0;
    // Each part ExportList hands over goes to its own numbered file. The other hooks are replaced
    // with no-ops.
    hooks.write = [&](const SpreadsheetData &data, int) {
        return WriteXlsx(QDir(dir.path()).filePath(QStringLiteral("list%1.xlsx").arg(++n)), data);
    };
    hooks.warnSplit = [](int) {};
    hooks.failed = [](const QString &) {};
    hooks.inform = [](const QString &) {};
    // Built from the shown list before timing, so the alone side gets the same cells already
    // typed.
    WriterAlone alone(GridOf(shown.list));
    polvane::bench::Comparison whole, reading;
    for (auto _ : state) {
        // The whole export against libxlsxwriter alone on the same cells, three runs each.
        whole = polvane::bench::Compare(
            3,
            [&] {
                const ExportReport r = ExportList(shown.list, QStringLiteral("Ведомость показаний"),
                                                  {QStringLiteral("Участок: все")}, 1, hooks);
                if (!r.ok())
                    state.SkipWithError(qPrintable(r.error));
            },
            [&] { alone.write(dir.path()); });
        // The export's own reading: the shown cells, once, in the blocks the
        // writer asks for.
        const auto readParts = [&] {
            // The export's reading alone, in blocks of 256 rows. It is set against a full
            // ExportList, so the ratio is reading's share of the whole.
            const ListCells read(shown.list);
            QStringList cells;
            for (int start = 0; start < read.rowCount(); start += 256) {
                cells.clear();
                read.append(start, std::min(256, read.rowCount() - start), &cells);
                benchmark::DoNotOptimize(cells);
            }
        };
        reading = polvane::bench::Compare(3, readParts, [&] { ExportList(shown.list, QString(), {}, 1, hooks); });
    }
    // Also reported as a library counter, so the ratio appears in the benchmark's own output.
    state.counters["ratio"] = whole.ratio();
    polvane::bench::PrintRatio(QStringLiteral("Lists/export_list_to_writer_alone"), whole, QStringLiteral("<=1.2"));
    polvane::bench::PrintRatio(QStringLiteral("Lists/export_cells_read_share"), reading, QStringLiteral("<=0.10"));
}
BENCHMARK(BM_ExportListToWriter)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return polvane::bench::RunWithWidgets(argc, argv);
}
