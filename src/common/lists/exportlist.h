#pragma once

#include "common/lists/reportlist.h"
#include "platform/xlsx/spreadsheet.h"

#include <QString>
#include <QStringList>

#include <functional>

class QTreeWidget;
class QWidget;

// Export of a list to spreadsheets: the captions and the cells that have
// columns, in parts of at most PartRows data rows, each part with the caption
// row, one file per part.
namespace polvane {

constexpr int PartRows = 65520;

struct ExportReport
{
    QStringList files; // the files written, in order
    int parts = 0;     // the parts handed to the writer
    bool warnedSplit = false;
    QString error;     // empty when every part was written

    bool ok() const { return error.isEmpty(); }
};

// What the export does around the writing; the defaults write with
// newStringListToExcel and tell the operator with message boxes. Tests and
// programs without a window replace them.
struct ExportHooks
{
    std::function<SpreadsheetResult(const SpreadsheetData &, int flag)> write;
    std::function<void()> warnSplit;                 // once, when more than one file results
    std::function<void(const QString &)> failed;     // a part could not be written
};

// The message boxes of the interactive export, owned by parent.
ExportHooks InteractiveExportHooks(QWidget *parent);

// Exports a grid. Numbers are written as numbers in columns of kind 1 and 2.
ExportReport ExportGrid(const ListGrid &grid, const QString &title, const QStringList &lines = {},
                        int flag = 1, const ExportHooks &hooks = {});

// Exports any list (a ReportList's column kinds decide the numeric columns).
// Without hooks it shows the split warning "Сохранение более, чем в 1 файл."
// and any failure in message boxes over the list's window.
ExportReport ExportList(const QTreeWidget &list, const QString &title, const QStringList &lines = {},
                        int flag = 1, const ExportHooks &hooks = {});

// Every program may export.
inline bool CanExport() { return true; }

} // namespace polvane
