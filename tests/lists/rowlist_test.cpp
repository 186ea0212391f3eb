/*
 * Checks that RowList, a model-based list, behaves as the widget-based ReportList built from the
 * demo data. Header clicks must sort and set arrows and widths alike, and the current row and
 * selection must survive sorting and removal. Printing and export must read both lists the same
 * way. It also checks what the model hands a view for tinted, marked and tipped rows. Last, it
 * checks that a list which skips repaints on changes below the view still shows what a fresh paint
 * shows. Rows are compared by the id each demo row carries.
 */
#include "demo_list.h"

#include "common/lists/exportlist.h"
#include "common/lists/rowlist.h"

#include <QBrush>
#include <QCoreApplication>
#include <QHeaderView>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::test;

namespace {

// A row list with the demo list's columns, widths and rows.
std::unique_ptr<RowList> rowListLike(const ReportList &demo)
{
    // Copies every column's caption, sort kind and width, then every cell text of each item. That
    // includes the id cell past the last column, so rows carry more cells than the list has
    // columns.
    auto list = std::make_unique<RowList>();
    QVector<ReportColumn> columns;
    for (int c = 0; c < demo.columnCount(); ++c)
        columns.push_back({demo.headerItem()->text(c), demo.SortKindOf(c), demo.columnWidth(c)});
    list->SetColumns(columns);
    ListRows rows;
    for (int r = 0; r < demo.topLevelItemCount(); ++r) {
        ListRow row;
        for (int c = 0; c < demo.topLevelItem(r)->columnCount(); ++c)
            row.cells << demo.topLevelItem(r)->text(c);
        rows.push_back(row);
    }
    list->AddRows(std::move(rows));
    return list;
}

QStringList ids(const ReportList &list)
{
    QStringList out;
    for (int r = 0; r < list.topLevelItemCount(); ++r)
        out << QString::number(ItemId(*list.topLevelItem(r)));
    return out;
}

// The id is the last copied cell, so this matches the widget list's ids only while rowListLike
// copies every item cell.
QStringList ids(const RowList &list)
{
    QStringList out;
    for (int r = 0; r < list.rowCount(); ++r)
        out << list.Row(r).cells.last();
    return out;
}

} // namespace

// Every header click leaves both lists with the same order, state, arrows and
// widths: the row list sorts exactly as the widget list.
TEST(RowList, ClicksSortAsTheWidgetList)
{
    auto demo = makeLongDemoList(40);
    auto rows = rowListLike(*demo);
    demo->SortListView();
    rows->SortListView();
    ASSERT_EQ(ids(*rows), ids(*demo));
    // Repeated columns toggle the direction. The widget list is clicked through its method and the
    // row list through a header signal, so both paths are compared.
    for (const int column : {0, 0, int(DemoCount), int(DemoAddress), int(DemoReading), int(DemoDate), int(DemoDate),
                             int(DemoName), int(DemoNote), int(DemoCount), 0}) {
        demo->ColumnClick(column);
        emit rows->header()->sectionClicked(column);
        SCOPED_TRACE(column);
        EXPECT_EQ(rows->SortState(), demo->SortState());
        EXPECT_EQ(ids(*rows), ids(*demo));
        for (int c = 0; c < demo->columnCount(); ++c) {
            EXPECT_EQ(rows->ArrowOf(c), demo->ArrowOf(c)) << c;
            EXPECT_EQ(rows->columnWidth(c), demo->columnWidth(c)) << c;
        }
    }
    // The arrow shows in the header.
    const int sorted = SortColumn(rows->SortState());
    // The sorted column has a header decoration, and another column has none.
    EXPECT_FALSE(rows->model()->headerData(sorted, Qt::Horizontal, Qt::DecorationRole).isNull());
    EXPECT_TRUE(rows->model()->headerData(sorted == 0 ? 1 : 0, Qt::Horizontal, Qt::DecorationRole).isNull());
}

TEST(RowList, SortingAndRemovingKeepCurrentRowAndSelection)
{
    auto rows = rowListLike(*makeDemoList());
    rows->setCurrentIndex(rows->model()->index(1, 0)); // id 12
    rows->SelectRow(4);                                 // id 15
    // Sorting by count moves the rows, yet the current row and both selected rows stay on the same
    // ids.
    rows->ColumnClick(DemoCount);
    EXPECT_EQ(rows->Row(rows->currentIndex().row()).cells.last(), "12");
    QStringList selected;
    for (const int r : rows->SelectedRows())
        selected << rows->Row(r).cells.last();
    selected.sort();
    EXPECT_EQ(selected, QStringList({"12", "15"}));

    // In count order 12, 13, 11, 14, 15, removing the selected 12 and 15 leaves 13, 11, 14.
    // Removing positions 0 and 2 together then leaves only 11, so both positions refer to the rows
    // before either removal.
    rows->RemoveSelected();
    EXPECT_EQ(ids(*rows), QStringList({"13", "11", "14"}));
    EXPECT_TRUE(rows->SelectedRows().empty());
    rows->rows().remove({0, 2});
    EXPECT_EQ(ids(*rows), QStringList({"11"}));
}

// Printing and export read the shown columns of either list the same way,
// plus a hidden cell asked for by name.
TEST(RowList, CellsReadAsTheWidgetListsWithAnAddedCell)
{
    auto demo = makeDemoList();
    auto rows = rowListLike(*demo);
    const ListGrid a = GridOf(*demo), b = GridOf(*rows);
    EXPECT_EQ(b.captions, a.captions);
    EXPECT_EQ(b.kinds, a.kinds);
    EXPECT_EQ(b.rows, a.rows);

    rows->setColumnHidden(DemoNote, true);
    // Hides the note column and adds the id cell past the last column under its own caption, so
    // the grid keeps six columns with the id last.
    ListCells cells(*rows);
    cells.addCell(DemoNote + 1, "Код");
    const ListGrid c = GridOf(cells);
    EXPECT_EQ(c.captions.last(), "Код");
    EXPECT_EQ(c.captions.size(), 6);
    EXPECT_EQ(c.rows.first(), QStringList({"Мира 1", "12,5", "7", "02.12.2026 10:00:00", "Иванов", "11"}));

    // What an export hands the writer: the same cells, part by part.
    QStringList written;
    ExportHooks hooks;
    // The writer hook keeps the caption cells, then pulls every row through the row callback into
    // the same list, and reports success without writing anything.
    hooks.write = [&](const SpreadsheetData &data, int) {
        written = data.cells;
        if (data.rows)
            data.rows(0, data.rowCount - 1, &written);
        SpreadsheetResult r;
        r.ok = true;
        r.path = QStringLiteral("Список.xlsx");
        return r;
    };
    hooks.inform = [](const QString &) {};
    ASSERT_TRUE(ExportCells(cells, "Список", {}, 1, hooks).ok());
    EXPECT_TRUE(written.contains("Код"));
    EXPECT_TRUE(written.contains("15"));
}

TEST(RowList, RowsShowTheirTintMarkDataAndTips)
{
    RowList list;
    list.SetColumns({{"Адрес", SortAddress}, {"Показание", SortFloat}});
    list.rows().setMarkIcon(QIcon(QPixmap(8, 8)));
    ListRows rows(2);
    rows[0].cells = QStringList{"Лесная 1", "5"};
    // This row has a third cell with no column. The model shows two columns, but Text still
    // reaches the extra cell, while the first row's missing third cell reads as empty.
    rows[1].cells = QStringList{"Лесная 2", "6", "скрыто"};
    rows[1].tint = Qt::red;
    rows[1].mark = true;
    rows[1].tips = true;
    rows[1].data = QVariantList{7, QStringLiteral("2026-12-01")};
    list.AddRows(std::move(rows));
    const QAbstractItemModel &m = *list.model();
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.columnCount(), 2);
    // The tint colours the row's text and the mark icon appears in the first column only. A row
    // with tips uses its cell text as the tooltip, and data comes back under the user role as the
    // given list.
    EXPECT_TRUE(m.data(m.index(0, 0), Qt::ForegroundRole).isNull());
    EXPECT_EQ(m.data(m.index(1, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    EXPECT_TRUE(m.data(m.index(0, 0), Qt::DecorationRole).isNull());
    EXPECT_FALSE(m.data(m.index(1, 0), Qt::DecorationRole).isNull());
    EXPECT_TRUE(m.data(m.index(1, 1), Qt::DecorationRole).isNull());
    EXPECT_EQ(m.data(m.index(1, 1), Qt::ToolTipRole).toString(), "6");
    EXPECT_TRUE(m.data(m.index(0, 1), Qt::ToolTipRole).isNull());
    EXPECT_EQ(m.data(m.index(1, 1), Qt::UserRole).toList().first().toInt(), 7);
    EXPECT_EQ(list.Text(1, 2), "скрыто");
    EXPECT_EQ(list.Text(0, 2), "");
}

// A list that leaves its rows in view unpainted when rows change below them
// still shows on screen what a fresh paint of it shows, whatever changed:
// rows added or removed below, in or above the view, filled anew, selected.
TEST(RowList, QuietBelowViewShowsWhatAFreshPaintShows)
{
    QWidget window;
    auto *list = new RowList(&window);
    list->SetColumns({{"Адрес", SortAddress, 150}, {"Счетчик", SortNone, 90}});
    list->setUniformRowHeights(true);
    // Turns on skipping repaints of visible rows when rows change below them, which each step then
    // checks for stale pixels.
    list->SetQuietBelowView();
    window.resize(260, 220);
    list->resize(window.size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int next = 0;
    // The numbers keep counting across calls, so no two rows look alike and a stale row would
    // show.
    const auto rows = [&next](int n) {
        ListRows out(static_cast<size_t>(n));
        for (ListRow &r : out) {
            r.cells = QStringList{QStringLiteral("Липовая %1").arg(next), QString::number(500000 + next)};
            ++next;
        }
        return out;
    };
    const auto top = [list](int r) { list->scrollTo(list->model()->index(r, 0), QAbstractItemView::PositionAtTop); };
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"a few rows, all in view", [&] { list->AddRows(rows(3)); }},
        {"rows added up to below the view", [&] { list->AddRows(rows(40)); }},
        {"rows added below", [&] { list->AddRows(rows(5)); }},
        {"rows removed below", [&] { list->rows().remove({30, 31, 44}); }},
        {"a row removed in view", [&] { list->rows().remove({2}); }},
        {"the first row removed", [&] { list->rows().remove({0}); }},
        {"scrolled down", [&] { top(20); }},
        {"a row removed above the view", [&] { list->rows().remove({5}); }},
        {"rows removed below, scrolled", [&] { list->rows().remove({38, 39}); }},
        {"a row selected, rows added below", [&] { list->SelectRow(21); list->AddRows(rows(2)); }},
        {"rows removed below and in view at once", [&] { list->rows().remove({22, 35}); }},
        {"filled anew", [&] { list->clear(); list->AddRows(rows(30)); }},
        {"rows added below after filling", [&] { list->AddRows(rows(4)); }},
    };
    for (const auto &[what, change] : steps) {
        SCOPED_TRACE(what);
        change();
        // Several event passes let queued layout and painting finish before the grab.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // The screen grab shows what was actually painted, while grab() paints the widget anew.
        // Both go to one pixel format so the comparison looks at pixels only.
        const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size());
        EXPECT_TRUE(shown == fresh);
    }
}
