#pragma once

#include "common/lists/reportlist.h"
#include "platform/xlsx/spreadsheet.h"

#include <QString>
#include <QStringList>

#include <functional>

class QTreeView;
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
    bool nothing = false; // the list was empty: no file
    QString error;     // empty when every part was written

    bool ok() const { return error.isEmpty(); }
};

// What the export does around the writing; the defaults write with
// newStringListToExcel and tell the operator with message boxes. Tests and
// programs without a window replace them.
struct ExportHooks
{
    std::function<SpreadsheetResult(const SpreadsheetData &, int flag)> write;
    std::function<void(int files)> warnSplit;        // once, when more than one file results
    std::function<void(const QString &)> failed;     // a part could not be written
    // A note for the operator: the list is empty, or where the files went
    // when no viewer showed them.
    std::function<void(const QString &)> inform;
};

// What the files are called and how they are cut.
struct ExportOptions
{
    QString fileName;        // the files' name before the time; else the title, else "Список"
    int partRows = PartRows; // 0: one file whatever the number of rows
};

// The texts of the export's notes.
QString SplitWarningText(int files);
QString NothingToExportText();
QString WrittenText(const QStringList &files);

// The message boxes of the interactive export, owned by parent.
ExportHooks InteractiveExportHooks(QWidget *parent);

// Exports a grid. Numbers are written as numbers in columns of kind 1 and 2,
// dates as dates in columns of kind 3. An empty grid writes no file and says
// so; files that no viewer showed are named to the operator.
ExportReport ExportGrid(const ListGrid &grid, const QString &title, const QStringList &lines = {},
                        int flag = 1, const ExportHooks &hooks = {}, const ExportOptions &options = {});

// Exports any list (a ReportList's column kinds decide the numeric columns).
// Without hooks it shows the split warning "Сохранение более, чем в 1 файл."
// with the number of files, and any failure, in message boxes over the list's
// window; the notes in a box that does not wait for the operator.
ExportReport ExportList(const QTreeView &list, const QString &title, const QStringList &lines = {},
                        int flag = 1, const ExportHooks &hooks = {}, const ExportOptions &options = {});

// The same over cells read from a list (with columns added by addCell).
ExportReport ExportCells(const ListCells &cells, const QString &title, const QStringList &lines = {},
                         int flag = 1, const ExportHooks &hooks = {}, const ExportOptions &options = {});

// Every program may export.
inline bool CanExport() { return true; }

} // namespace polvane
