#pragma once

#include "common/lists/reportlist.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>

class QPainter;
class QPrinter;
class QTreeView;
class QWidget;

// Printing of a list as a ruled table. Layout units are the printer's pixels.
// All pages go out as one print job; every page after the first repeats the
// title and the caption row.
namespace polvane {

// Column widths and table width of a grid on a page.
struct PrintTableLayout
{
    QVector<int> columnWidths;
    int tableWidth = 0;
    bool landscape = false; // the table did not fit the page upright
};

// Widths from the text widths measured by textWidth(column, text): the widest
// cell of each column (caption included) + 16; table width = 1 + sum of
// (width + 1). A table narrower than four fifths of pageWidth grows by 6/5
// steps until it reaches that.
template <typename Measure>
PrintTableLayout LayoutTable(const ListGrid &grid, int pageWidth, Measure textWidth);

// Widening only (for a table already measured and oriented).
void WidenToPage(PrintTableLayout &layout, int pageWidth);

// Prints grid on printer (already set up: a device or a PDF file). Returns
// false with a message when the printer cannot start.
bool PrintGrid(QPrinter &printer, const ListGrid &grid, const QString &title, const QStringList &lines,
               const QDateTime &printTime = QDateTime::currentDateTime(), QString *error = nullptr);

// Prints a list through the system's print dialog on the shared printer; false
// when the operator cancels or printing fails (the failure is shown).
bool PrintList(const QTreeView &list, const QString &title, const QStringList &lines = {},
               QWidget *parent = nullptr);

// The same over cells read from a list (with columns added by addCell).
bool PrintCells(const ListCells &cells, const QString &title, const QStringList &lines = {},
                QWidget *parent = nullptr);

// Prints a list into a PDF file (A4).
bool PrintListToPdf(const QTreeView &list, const QString &path, const QString &title,
                    const QStringList &lines = {}, QString *error = nullptr);
bool PrintGridToPdf(const ListGrid &grid, const QString &path, const QString &title,
                    const QStringList &lines = {}, const QDateTime &printTime = QDateTime::currentDateTime(),
                    QString *error = nullptr);

// The print time line: "d MMMM yyyy г. hh:mm:ss" with the month's name in the
// genitive ("13 декабря 2026 г. 01:02:03").
QString PrintTimeText(const QDateTime &time);

template <typename Measure>
PrintTableLayout LayoutTable(const ListGrid &grid, int pageWidth, Measure textWidth)
{
    PrintTableLayout layout;
    const int cols = grid.columnCount();
    layout.columnWidths.fill(0, cols);
    for (int c = 0; c < cols; ++c) {
        int widest = textWidth(c, grid.captions.at(c));
        for (const QStringList &row : grid.rows)
            if (c < row.size())
                widest = std::max(widest, textWidth(c, row.at(c)));
        layout.columnWidths[c] = widest + 16;
    }
    layout.tableWidth = 1;
    for (const int w : layout.columnWidths)
        layout.tableWidth += w + 1;
    layout.landscape = layout.tableWidth > pageWidth;
    return layout;
}

} // namespace polvane
