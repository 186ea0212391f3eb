#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The spreadsheet library of the suite: builds an .xlsx file from a list's
// cells and shows it to the operator with the desktop's viewer.
namespace polvane {

struct SpreadsheetResult
{
    bool ok = false;
    QString path;  // the file written (when ok)
    QString error; // a message for the operator (when not ok)
    bool opened = false; // a viewer was asked to show it
};

// The cells of one spreadsheet: row by row, each row column by column, the
// first row holding the column captions; rowCount includes that row.
// numericColumns (optional, one flag per column) marks the columns whose
// cells are written as numbers when they read as one; dateColumns those
// whose cells are written as dates (with their time when they have one) when
// they read as "dd.MM.yyyy[ HH:mm[:ss]]", "yyyy-MM-dd[ HH:mm[:ss]]" or the
// workstation's short date.
//
// The rows under the caption row may instead come from rows: the writer then
// asks for them a block at a time (start counted from the first row under the
// captions), so a long list is never held whole a second time; cells then
// holds the caption row only. The source is used only while the data is
// being written.
using SpreadsheetRows = std::function<void(int start, int count, QStringList *cells)>;

struct SpreadsheetData
{
    QStringList cells;
    SpreadsheetRows rows; // optional: the rows under the captions, block by block
    int columnCount = 0;
    int rowCount = 0;
    QString title;
    QStringList lines; // description lines, may be empty
    QVector<bool> numericColumns;
    QVector<bool> dateColumns;
    QString fileName;  // name of the file before its time; the title's when empty
};

// Writes data to path as an .xlsx workbook: title and description lines above
// the table when given, the caption row in bold, numbers as numbers where the
// column asks for it, widths fitted to the texts. The file appears whole or
// not at all (it is written under a temporary name and renamed).
SpreadsheetResult WriteXlsx(const QString &path, const SpreadsheetData &data);

// Where exported spreadsheets go: the shared setting "ExportFolder" when set,
// else Documents/Polvane (the home folder's Polvane when there are no Documents).
QString ExportFolder();

// Whether a written spreadsheet is opened with the desktop's viewer: not when
// the environment has POLVANE_NO_OPEN=1, the shared setting "OpenExports" is
// false, or there is no desktop to show it (offscreen runs).
bool ShouldOpenExports();

// The suite's spreadsheet operation: writes the cells into a new file in
// ExportFolder() named after the file name (else the title) and the time,
// then opens it when ShouldOpenExports(). flag is accepted for the callers' sake (they all pass 1).
SpreadsheetResult newStringListToExcel(const QStringList &cells, int columnCount, int rowCount,
                                       const QString &title, const QStringList &lines, int flag,
                                       const QVector<bool> &numericColumns = {});
SpreadsheetResult newStringListToExcel(const SpreadsheetData &data, int flag = 1);

} // namespace polvane
