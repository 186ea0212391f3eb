#include "common/lists/exportlist.h"

#include <QApplication>
#include <QMessageBox>
#include <QTreeWidget>
#include <QWidget>

namespace polvane {

namespace {

const QString kCaption = QStringLiteral("Экспорт в Excel");

ExportHooks completed(ExportHooks hooks, QWidget *parent)
{
    const ExportHooks interactive = InteractiveExportHooks(parent);
    if (!hooks.write)
        hooks.write = interactive.write;
    if (!hooks.warnSplit)
        hooks.warnSplit = interactive.warnSplit;
    if (!hooks.failed)
        hooks.failed = interactive.failed;
    return hooks;
}

} // namespace

ExportHooks InteractiveExportHooks(QWidget *parent)
{
    ExportHooks hooks;
    hooks.write = [](const SpreadsheetData &data, int flag) { return newStringListToExcel(data, flag); };
    hooks.warnSplit = [parent] {
        if (parent)
            parent->window()->activateWindow();
        QMessageBox::warning(parent, kCaption, QStringLiteral("Сохранение более, чем в 1 файл."));
    };
    hooks.failed = [parent](const QString &message) {
        QMessageBox::critical(parent, kCaption, message);
    };
    return hooks;
}

ExportReport ExportGrid(const ListGrid &grid, const QString &title, const QStringList &lines, int flag,
                        const ExportHooks &given)
{
    const ExportHooks hooks = completed(given, nullptr);
    ExportReport report;
    const int cols = grid.columnCount();
    const int total = grid.rows.size();

    SpreadsheetData data;
    data.columnCount = cols;
    data.title = title;
    data.lines = lines;
    for (int c = 0; c < cols; ++c) {
        const int kind = c < grid.kinds.size() ? grid.kinds.at(c) : int(SortNone);
        data.numericColumns << (kind == SortFloat || kind == SortInteger);
    }

    // A list of exactly k parts ends after the k-th; no part holds only the
    // caption row unless the list itself is empty.
    int start = 0;
    do {
        const int count = std::min(PartRows, total - start);
        data.rowCount = count + 1;
        data.cells.clear();
        data.cells.reserve(qsizetype(data.rowCount) * cols);
        data.cells << grid.captions;
        for (int r = start; r < start + count; ++r) {
            const QStringList &row = grid.rows.at(r);
            for (int c = 0; c < cols; ++c)
                data.cells << (c < row.size() ? row.at(c) : QString());
        }
        const SpreadsheetResult written = hooks.write(data, flag);
        ++report.parts;
        if (!written.ok) {
            report.error = written.error.isEmpty() ? QStringLiteral("Не удалось сохранить файл.") : written.error;
            hooks.failed(report.error);
            return report;
        }
        report.files << written.path;
        start += count;
        if (start < total && !report.warnedSplit) {
            report.warnedSplit = true;
            hooks.warnSplit();
        }
    } while (start < total);
    return report;
}

ExportReport ExportList(const QTreeWidget &list, const QString &title, const QStringList &lines, int flag,
                        const ExportHooks &hooks)
{
    QWidget *parent = const_cast<QTreeWidget *>(&list);
    return ExportGrid(GridOf(list), title, lines, flag, completed(hooks, parent));
}

} // namespace polvane
