/*
 * Exports a list to spreadsheet files through a set of hooks, splitting long lists into parts of
 * one file each. Hooks left empty are taken from the interactive set, which writes through
 * newStringListToExcel and reports in message boxes. exportParts is the common path: it derives
 * the numeric and date columns, then for each part fills the cells or hands the writer a row
 * callback, calls write, and reports the split, a failure or the files written. ExportGrid feeds
 * it rows held in memory; ExportList and ExportCells read a tree view's cells.
 */
#include "common/lists/exportlist.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTreeView>
#include <QWidget>

namespace polvane {

namespace {

const QString kCaption = QStringLiteral("Экспорт в Excel");

ExportHooks completed(ExportHooks hooks, QWidget *parent)
{
    // Only empty hooks are replaced, so a caller that sets only write still gets the message
    // boxes.
    const ExportHooks interactive = InteractiveExportHooks(parent);
    if (!hooks.write)
        hooks.write = interactive.write;
    if (!hooks.warnSplit)
        hooks.warnSplit = interactive.warnSplit;
    if (!hooks.failed)
        hooks.failed = interactive.failed;
    if (!hooks.inform)
        hooks.inform = interactive.inform;
    return hooks;
}

} // namespace

ExportHooks InteractiveExportHooks(QWidget *parent)
{
    ExportHooks hooks;
    hooks.write = [](const SpreadsheetData &data, int flag) { return newStringListToExcel(data, flag); };
    hooks.warnSplit = [parent](int files) {
        // The parent's window is raised first so the warning appears over it.
        if (parent)
            parent->window()->activateWindow();
        QMessageBox::warning(parent, kCaption, SplitWarningText(files));
    };
    hooks.failed = [parent](const QString &message) {
        QMessageBox::critical(parent, kCaption, message);
    };
    hooks.inform = [parent](const QString &message) {
        // Nothing to decide: the box does not hold the program up.
        auto *box = new QMessageBox(QMessageBox::Information, kCaption, message, QMessageBox::Ok,
                                    parent ? parent->window() : nullptr);
        // The box frees itself on closing and its text can be selected, so file paths can be
        // copied.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        box->open();
    };
    return hooks;
}

QString SplitWarningText(int files)
{
    return QStringLiteral("Сохранение более, чем в 1 файл. Число файлов: %1.").arg(files);
}

QString NothingToExportText()
{
    return QStringLiteral("Список пуст: экспортировать нечего.");
}

QString WrittenText(const QStringList &files)
{
    QStringList native;
    for (const QString &f : files)
        native << QDir::toNativeSeparators(f);
    // On Windows C:/a.xlsx is shown as C:\a.xlsx; one file takes the singular text.
    return files.size() == 1 ? QStringLiteral("Файл сохранен:\n%1").arg(native.first())
                             : QStringLiteral("Файлы сохранены:\n%1").arg(native.join(QLatin1Char('\n')));
}

namespace {

// Appends the cells of rows [start, start + count) to a part.
using PartFill = std::function<void(int start, int count, QStringList *cells)>;

// How a part's rows reach the writer: all in the part's cells, or fetched by
// the writer block by block while it writes.
enum class PartRowsBy { Cells, Blocks };

ExportReport exportParts(const QStringList &captions, const QVector<int> &kinds, int total, const PartFill &fill,
                         PartRowsBy by, const QString &title, const QStringList &lines, int flag,
                         const ExportHooks &given, const ExportOptions &options)
{
    const ExportHooks hooks = completed(given, nullptr);
    ExportReport report;
    const int cols = captions.size();

    // An empty list writes nothing and sets nothing but the nothing flag.
    if (total == 0) {
        report.nothing = true;
        hooks.inform(NothingToExportText());
        return report;
    }

    SpreadsheetData data;
    data.columnCount = cols;
    data.title = title;
    data.fileName = options.fileName;
    data.lines = lines;
    for (int c = 0; c < cols; ++c) {
        // Columns beyond the kinds list count as SortNone, neither numeric nor date.
        const int kind = c < kinds.size() ? kinds.at(c) : int(SortNone);
        data.numericColumns << (kind == SortFloat || kind == SortInteger);
        data.dateColumns << (kind == SortDateTime);
    }

    // A list of exactly k parts ends after the k-th; no part holds only the
    // caption row.
    const int partRows = options.partRows > 0 ? options.partRows : total;
    // Rounded up: 250 rows with partRows 100 give 3 files of 100, 100 and 50; partRows 0 or less
    // gives one file.
    const int files = (total + partRows - 1) / partRows;
    bool allOpened = true;
    int start = 0;
    do {
        const int count = std::min(partRows, total - start);
        // The count includes the caption row that each part repeats first.
        data.rowCount = count + 1;
        data.cells = captions;
        if (by == PartRowsBy::Blocks) {
            // The writer counts rows from 0 within the part, so in the second part of 100-row
            // parts its row 0 is list row 100.
            data.rows = [&fill, start](int from, int rows, QStringList *cells) { fill(start + from, rows, cells); };
        } else {
            data.cells.reserve(qsizetype(data.rowCount) * cols);
            fill(start, count, &data.cells);
        }
        const SpreadsheetResult written = hooks.write(data, flag);
        data.rows = nullptr;
        ++report.parts;
        if (!written.ok) {
            // The first failure ends the export; files already written stay listed in the report.
            report.error = written.error.isEmpty() ? QStringLiteral("Не удалось сохранить файл.") : written.error;
            hooks.failed(report.error);
            return report;
        }
        report.files << written.path;
        allOpened = allOpened && written.opened;
        start += count;
        // Warned once, after the first part is written and only when more parts remain.
        if (start < total && !report.warnedSplit) {
            report.warnedSplit = true;
            hooks.warnSplit(files);
        }
    } while (start < total);
    // The list of files is shown only when the writer did not open every one of them.
    if (!allOpened)
        hooks.inform(WrittenText(report.files));
    return report;
}

} // namespace

ExportReport ExportGrid(const ListGrid &grid, const QString &title, const QStringList &lines, int flag,
                        const ExportHooks &hooks, const ExportOptions &options)
{
    const int cols = grid.columnCount();
    const auto fill = [&grid, cols](int start, int count, QStringList *cells) {
        for (int r = start; r < start + count; ++r) {
            const QStringList &row = grid.rows.at(r);
            for (int c = 0; c < cols; ++c)
                cells->append(c < row.size() ? row.at(c) : QString());
        }
    };
    return exportParts(grid.captions, grid.kinds, grid.rows.size(), fill, PartRowsBy::Cells, title, lines, flag,
                       hooks, options);
}

ExportReport ExportList(const QTreeView &list, const QString &title, const QStringList &lines, int flag,
                        const ExportHooks &hooks, const ExportOptions &options)
{
    return ExportCells(ListCells(list), title, lines, flag, hooks, options);
}

ExportReport ExportCells(const ListCells &read, const QString &title, const QStringList &lines, int flag,
                         const ExportHooks &hooks, const ExportOptions &options)
{
    // The view is the parent of the message boxes, completed here before exportParts fills the
    // rest without a parent.
    QWidget *parent = const_cast<QTreeView *>(&read.view());
    // The writer reads the cells from the rows a block at a time, while it
    // writes: each cell is read once and the list is never copied whole.
    const auto fill = [&read](int start, int count, QStringList *cells) { read.append(start, count, cells); };
    return exportParts(read.captions(), read.kinds(), read.rowCount(), fill, PartRowsBy::Blocks, title, lines, flag,
                       completed(hooks, parent), options);
}

} // namespace polvane
