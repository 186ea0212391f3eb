/*
 * Lays a ListGrid out as a ruled table and paints it on a QPrinter, scaling the painter so every
 * coordinate is in 1/96 inch. PrintGrid measures the columns with LayoutTable in the bold table
 * font, turns the page to landscape when the table is wider than the upright page, and widens
 * narrow tables. It then paints the time line, title, extra lines, caption row and data rows,
 * starting new pages as they fill. PrintCells and PrintList go through a print dialog on the
 * shared printer; PrintGridToPdf sets up an A4 PDF printer.
 */
#include "common/lists/printlist.h"

#include "platform/print/printers.h"

#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTreeView>

#include <cmath>

namespace polvane {

namespace {

const QString kPrintCaption = QStringLiteral("Печать");

// The layout works in units of 1/96 inch whatever the printer's resolution,
// so rules and paddings keep their size on paper; fonts are sized to match.
constexpr double kLayoutDpi = 96.0;

// Points become pixels at 96 per inch, e.g. 10 pt gives qRound(13.33) = 13; after the painter's
// scale that is the point size on paper.
QFont printFont(int points, bool bold, bool underline = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(qRound(points * kLayoutDpi / 72.0));
    f.setBold(bold);
    f.setUnderline(underline);
    return f;
}

// Measured without a device, so the height is in the font's pixels, which are layout units here.
int lineHeight(const QFont &font)
{
    return QFontMetrics(font).height();
}

// Draws one table row at y: left rules, top rule, right rule, texts right-aligned.
class TableRowPainter
{
public:
    // m_right is the table's last unit column, e.g. left 0 and tableWidth 103 give 102. m_widths
    // is held by reference, so the layout must outlive the painter.
    TableRowPainter(QPainter &p, const QVector<int> &widths, int left, int tableWidth, int rowHeight)
        : m_p(p), m_widths(widths), m_left(left), m_right(left + tableWidth - 1), m_rowHeight(rowHeight)
    {
    }

    // Only the top rule is drawn; the next row's top rule or bottomRule closes the row. With
    // widths {40, 60} the rules fall at 0, 41 and 102; the first text box spans 1 to 32, keeping 8
    // units of right padding, and the last column's text runs up to the right rule. Cells missing
    // from the row are drawn empty.
    void draw(int y, const QStringList &cells, bool bold) const
    {
        m_p.setFont(printFont(10, bold));
        m_p.drawLine(m_left, y, m_right, y);
        m_p.drawLine(m_right, y, m_right, y + m_rowHeight);
        int x = m_left;
        const int cols = m_widths.size();
        for (int c = 0; c < cols; ++c) {
            const int w = m_widths.at(c);
            m_p.drawLine(x, y, x, y + m_rowHeight);
            const bool last = c == cols - 1;
            const int textRight = last ? m_right : x + w - 8;
            const QRect box(x + 1, y, textRight - x - 1, m_rowHeight);
            const QString text = c < cells.size() ? cells.at(c) : QString();
            m_p.drawText(box, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
            x += w + 1;
        }
    }

    void bottomRule(int y) const { m_p.drawLine(m_left, y, m_right, y); }

private:
    QPainter &m_p;
    const QVector<int> &m_widths;
    int m_left;
    int m_right;
    int m_rowHeight;
};

} // namespace

// The table width uses LayoutTable's formula. Without columns the loop would never grow, so it
// returns at width 1. Each step multiplies by 6/5 in integers but adds at least 1, so widths below
// 5 (where w * 6 / 5 == w) still grow; the table may end up wider than the page.
void WidenToPage(PrintTableLayout &layout, int pageWidth)
{
    const auto recompute = [&] {
        layout.tableWidth = 1;
        for (const int w : layout.columnWidths)
            layout.tableWidth += w + 1;
    };
    recompute();
    if (layout.columnWidths.isEmpty())
        return;
    while (layout.tableWidth < pageWidth * 4 / 5) {
        for (int &w : layout.columnWidths)
            w = std::max(w * 6 / 5, w + 1);
        recompute();
    }
}

QString PrintTimeText(const QDateTime &time)
{
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    // HH gives a 24-hour clock.
    return ru.toString(time.date(), QStringLiteral("d MMMM yyyy")) + QStringLiteral(" г. ")
           + time.time().toString(QStringLiteral("HH:mm:ss"));
}

bool PrintGrid(QPrinter &printer, const ListGrid &grid, const QString &title, const QStringList &lines,
               const QDateTime &printTime, QString *error)
{
    const QFont tableBold = printFont(10, true);
    const QFontMetrics measureBold(tableBold);
    // The column is ignored: every cell is measured in the bold font, so bold captions fit and
    // regular cells get slack.
    const auto measure = [&](int, const QString &text) { return measureBold.horizontalAdvance(text); };
    // Device pixels per layout unit, e.g. 300 dpi gives 3.125. pageSize is the paint rectangle
    // inside the margins in layout units; A4 with 10 mm margins is about 718 wide.
    const double unit = printer.resolution() / kLayoutDpi;
    const auto pageSize = [&] { return QSizeF(printer.pageLayout().paintRectPixels(printer.resolution()).size()) / unit; };

    int pageWidth = int(pageSize().width());
    PrintTableLayout layout = LayoutTable(grid, pageWidth, measure);
    if (layout.landscape) {
        printer.setPageOrientation(QPageLayout::Landscape);
        // The paint rectangle changes with the orientation, so the width is read again before
        // widening.
        pageWidth = int(pageSize().width());
    }
    WidenToPage(layout, pageWidth);
    int pageHeight = int(pageSize().height());

    QPainter p;
    if (!p.begin(&printer)) {
        if (error)
            *error = QStringLiteral("Не удалось начать печать на принтере \"%1\".").arg(printer.printerName());
        return false;
    }
    // From here on every coordinate is in 1/96 inch.
    p.scale(unit, unit);
    // A table wider than even a landscape page is scaled down to fit rather
    // than cut off at the page edge.
    if (layout.tableWidth > pageWidth) {
        const double scale = double(pageWidth) / layout.tableWidth;
        p.scale(scale, scale);
        // The page's height in scaled units grows to match, e.g. a 1400-wide table on a 1000-wide
        // page scales by 0.714 and 700 becomes 980. With pageWidth set to the table width, the
        // table is centred at 0.
        pageHeight = int(pageHeight / scale);
        pageWidth = layout.tableWidth;
    }
    // Width 0 is a cosmetic pen, one device pixel whatever the scale.
    p.setPen(QPen(Qt::black, 0));

    const QFont timeFont = printFont(8, false, true);
    p.setFont(timeFont);
    const int timeHeight = lineHeight(timeFont);
    p.drawText(QRect(10, 0, pageWidth - 10, timeHeight), Qt::AlignLeft | Qt::AlignTop, PrintTimeText(printTime));
    // Half a line of space follows the time line.
    int y = timeHeight * 3 / 2;

    const QFont titleFont = printFont(11, true);
    const int titleHeight = lineHeight(titleFont);
    const auto drawTitle = [&](int top) {
        p.setFont(titleFont);
        p.drawText(QRect(0, top, pageWidth, titleHeight), Qt::AlignHCenter | Qt::AlignTop, title);
    };
    if (!title.isEmpty()) {
        drawTitle(y);
        y += titleHeight * 3 / 2;
    }

    const QFont regular = printFont(10, false);
    const int regularHeight = lineHeight(regular);
    p.setFont(regular);
    for (const QString &line : lines) {
        p.drawText(QRect(10, y, pageWidth - 10, regularHeight), Qt::AlignLeft | Qt::AlignTop, line);
        y += regularHeight;
    }

    // The height of "W" as the text height of the font, not its ink.
    const int rowHeight = std::max(1, QFontMetrics(regular).height() * 6 / 5);
    // The table is centred on the page.
    const int left = (pageWidth - layout.tableWidth) / 2;
    const TableRowPainter row(p, layout.columnWidths, left, layout.tableWidth, rowHeight);

    // The caption row, then the rows; a row that would pass the page bottom
    // goes to a new page under the repeated title and caption row.
    const int total = grid.rows.size();
    // r = -1 is the caption row, so it passes the same page-bottom check as the data rows. After a
    // break the caption is drawn again only for data rows, because r = -1 draws it below.
    for (int r = -1; r < total; ++r) {
        if (y + rowHeight > pageHeight && y > 0) {
            // Closes the last row before leaving the page.
            row.bottomRule(y);
            if (!printer.newPage()) {
                // The painter is ended before returning, so the job does not stay open.
                p.end();
                if (error)
                    *error = QStringLiteral("Принтер не принял новую страницу.");
                return false;
            }
            // Top gap on later pages is a twentieth of the page width, e.g. 35 of 718. The title's
            // height is skipped even when there is no title; the time line and extra lines are not
            // repeated.
            y = pageWidth / 20;
            if (!title.isEmpty())
                drawTitle(y);
            y += titleHeight * 3 / 2;
            if (r >= 0) {
                row.draw(y, grid.captions, true);
                y += rowHeight;
                row.bottomRule(y);
            }
        }
        if (r < 0) {
            row.draw(y, grid.captions, true);
            y += rowHeight;
            row.bottomRule(y);
        } else {
            row.draw(y, grid.rows.at(r), false);
            y += rowHeight;
        }
    }
    // Closes the last row; p.end() finishes the job, which for PDF output writes the file.
    row.bottomRule(y);
    p.end();
    return true;
}

bool PrintList(const QTreeView &list, const QString &title, const QStringList &lines, QWidget *parent)
{
    return PrintCells(ListCells(list), title, lines, parent);
}

bool PrintCells(const ListCells &cells, const QString &title, const QStringList &lines, QWidget *parent)
{
    if (!CanPrint()) {
        QMessageBox::warning(parent, kPrintCaption, QStringLiteral("Принтер не установлен."));
        return false;
    }
    QPrinter &printer = SharedPrinter();
    // The output is set back to the native device before the dialog. The dialog's choices stay on
    // the shared printer object.
    printer.setOutputFormat(QPrinter::NativeFormat);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(kPrintCaption);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QString error;
    // The rows are read only after the operator accepts the dialog.
    if (!PrintGrid(printer, GridOf(cells), title, lines, QDateTime::currentDateTime(), &error)) {
        QMessageBox::critical(parent, kPrintCaption, error);
        return false;
    }
    return true;
}

bool PrintGridToPdf(const ListGrid &grid, const QString &path, const QString &title, const QStringList &lines,
                    const QDateTime &printTime, QString *error)
{
    // Fixed A4 portrait at 300 dpi with 10 mm margins; PrintGrid still turns the page to landscape
    // for a table that is too wide.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setResolution(300);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    printer.setCreator(QStringLiteral("Polvane"));
    printer.setDocName(title);
    return PrintGrid(printer, grid, title, lines, printTime, error);
}

bool PrintListToPdf(const QTreeView &list, const QString &path, const QString &title, const QStringList &lines,
                    QString *error)
{
    return PrintGridToPdf(GridOf(list), path, title, lines, QDateTime::currentDateTime(), error);
}

} // namespace polvane
