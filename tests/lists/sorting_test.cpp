/*
 * Checks how cells compare and sort for each kind (numbers, integers, date-times, text, addresses)
 * and what unreadable cells count as. It also checks how ReportList applies a sort state to its
 * rows. A sort state is a column index, plus 100 when descending. Clicking a header toggles or
 * moves the sort, shifts width to the sorted column and sets the arrows. Rows are identified by
 * their hidden ids, so every expectation is an id order.
 */
#include "demo_list.h"

#include "common/lists/sorting.h"

#include <QHeaderView>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::test;

namespace {

// The hidden ids of the rows in view order.
QStringList ids(const ReportList &list)
{
    QStringList out;
    for (int r = 0; r < list.topLevelItemCount(); ++r)
        out << QString::number(ItemId(*list.topLevelItem(r)));
    return out;
}

// Applies the index order from SortOrder to the cells themselves.
QStringList sorted(const QStringList &cells, int kind, bool descending = false)
{
    QStringList out;
    for (const int i : SortOrder(cells, kind, descending))
        out << cells.at(i);
    return out;
}

} // namespace

TEST(Sorting, EachKindOrdersTheDemoList)
{
    struct Case { int column; QStringList ascending; };
    const Case cases[] = {
        // non-numbers count 0, non-integers -999, non-dates 0
        {DemoReading, {"15", "14", "12", "11", "13"}},
        {DemoCount, {"12", "13", "11", "14", "15"}},
        {DemoDate, {"13", "15", "14", "12", "11"}},
        {DemoAddress, {"13", "15", "14", "12", "11"}},
    };
    for (const auto &c : cases) {
        auto list = makeDemoList();
        list->SetSortState(c.column);
        list->SortListView();
        QStringList expected = c.ascending;
        EXPECT_EQ(ids(*list), expected) << "column " << c.column;

        // Adding 100 sorts the same column descending, and the expected order is the ascending one
        // reversed.
        list->SetSortState(c.column + 100);
        list->SortListView();
        std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(ids(*list), expected) << "column " << c.column << " descending";
    }
}

TEST(Sorting, TextIsLocaleAwareAndCaseSensitive)
{
    // Where lower case goes depends on the workstation's collation; capitals
    // keep the alphabet in any of them.
    QStringList out = sorted({"Яковлев", "иванов", "Антонов", "Иванов", "Петров"}, SortText);
    out.removeAll(QStringLiteral("иванов"));
    EXPECT_EQ(out, QStringList({"Антонов", "Иванов", "Петров", "Яковлев"}));
    // A name and its lower-case form do not compare equal, while identical text does.
    EXPECT_NE(CompareCells(SortText, "Иванов", "иванов"), 0);
    EXPECT_EQ(CompareCells(SortText, "Иванов", "Иванов"), 0);
}

TEST(Sorting, AddressComparesStreetsAsTextAndNumbersAsNumbers)
{
    EXPECT_EQ(sorted({"Мира 1", "Лесная 10-11", "Лесная 2", "Лесная 10-2"}, SortAddress),
              QStringList({"Лесная 2", "Лесная 10-2", "Лесная 10-11", "Мира 1"}));
    struct Case { const char *a; const char *b; int expected; };
    const Case cases[] = {
        {"Лесная 9", "Лесная 10", -1},
        {"Лесная 10", "Лесная 10-2", 0},  // one ends where the other goes on
        {"  Лесная  10 ", "Лесная 10", 0},
        {"Лесная 10а", "Лесная 10б", -1}, // same number: the tokens as text
        {"Лесная 5", "Лесная корп", 1},   // no digits count -999
        {"", "Лесная", 0},
    };
    // Each pair is checked in both orders, so the comparison must be antisymmetric.
    for (const auto &c : cases) {
        EXPECT_EQ(CompareAddress(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(CompareAddress(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected) << c.b << " / " << c.a;
    }
}

TEST(Sorting, EqualCellsCompareEqualAndKeepTheirOrder)
{
    // "5" reads the same under every kind, so each comparison finds no difference.
    for (int kind : {SortFloat, SortInteger, SortDateTime, SortText, SortAddress})
        EXPECT_EQ(CompareCells(kind, "5", "5"), 0) << kind;

    // Rows with equal cells keep their order in both directions.
    auto list = makeDemoList();
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        list->topLevelItem(r)->setText(DemoCount, r < 3 ? "1" : "2");
    list->SetSortState(DemoCount);
    list->SortListView();
    EXPECT_EQ(ids(*list), QStringList({"11", "12", "13", "14", "15"}));
    list->SetSortState(DemoCount + 100);
    list->SortListView();
    // Descending puts the count-2 group first but keeps each group's own order (14 before 15, and
    // 11 before 13), so it is not the ascending order reversed.
    EXPECT_EQ(ids(*list), QStringList({"14", "15", "11", "12", "13"}));
}

TEST(Sorting, CellsThatDoNotReadTakeTheirDefaults)
{
    EXPECT_EQ(CellAsInteger("12a"), -999);
    EXPECT_EQ(CellAsInteger(" 42 "), 42);
    EXPECT_DOUBLE_EQ(CellAsFloat("x"), 0.0);
    EXPECT_DOUBLE_EQ(CellAsFloat("12,5"), 12.5);
    EXPECT_DOUBLE_EQ(CellAsFloat("12.5"), 12.5);
    // An impossible day of month does not parse and counts 0.
    EXPECT_EQ(CellAsDateTime("31.02.2026"), 0);
    // 86400000 is one day in milliseconds, so date-times count from one day before that date. A
    // bare time counts from zero, so 10 hours give 36000000.
    EXPECT_EQ(CellAsDateTime("1899-12-31"), 86400000);
    EXPECT_LT(CellAsDateTime("01.12.2026 09:30"), CellAsDateTime("01.12.2026 09:30:01"));
    EXPECT_EQ(CellAsDateTime("10:00"), 36000000);
    // The dashed year-first form and the dotted day-first form read to the same value.
    EXPECT_EQ(CellAsDateTime("2026-12-01 09:30:00"), CellAsDateTime("01.12.2026 09:30:00"));
}

TEST(ReportListClick, TogglesMovesArrowAndWidens)
{
    auto list = makeDemoList();
    list->SortListView();
    EXPECT_EQ(list->SortState(), 0);
    EXPECT_EQ(list->ArrowOf(0), 0);

    // ArrowOf gives 0 for ascending, 1 for descending and -1 for a column without an arrow.
    list->ColumnClick(0); // same column: descending
    EXPECT_EQ(list->SortState(), 100);
    EXPECT_EQ(list->ArrowOf(0), 1);
    list->ColumnClick(0); // and back
    EXPECT_EQ(list->SortState(), 0);
    EXPECT_EQ(list->ArrowOf(0), 0);

    const int w0 = list->columnWidth(0), w2 = list->columnWidth(DemoCount);
    // Moving the sort to another column takes WidenStep from the previously sorted column and
    // gives it to the new one, and the arrow moves along.
    list->ColumnClick(DemoCount);
    EXPECT_EQ(list->SortState(), DemoCount);
    EXPECT_EQ(list->columnWidth(0), w0 - ReportList::WidenStep);
    EXPECT_EQ(list->columnWidth(DemoCount), w2 + ReportList::WidenStep);
    EXPECT_EQ(list->ArrowOf(0), -1);
    EXPECT_EQ(list->ArrowOf(DemoCount), 0);
    EXPECT_EQ(ids(*list), QStringList({"12", "13", "11", "14", "15"}));

    // An unsortable column takes the state and the arrow but leaves the rows.
    list->ColumnClick(DemoNote);
    EXPECT_EQ(list->SortState(), DemoNote);
    EXPECT_EQ(list->ArrowOf(DemoNote), 0);
    EXPECT_EQ(ids(*list), QStringList({"12", "13", "11", "14", "15"}));

    // A header click goes the same way.
    emit list->header()->sectionClicked(DemoNote);
    EXPECT_EQ(list->SortState(), DemoNote + 100);
}

TEST(ReportListClick, GridTakesOnlyCellsThatHaveColumns)
{
    auto list = makeDemoList();
    // A one-cell row gets empty cells for the other five columns and, having no id cell, reads id
    // 0.
    list->AddRow({"Короткая 1"});
    const ListGrid grid = GridOf(*list);
    ASSERT_EQ(grid.columnCount(), 6);
    EXPECT_EQ(grid.kinds, QVector<int>({SortAddress, SortFloat, SortInteger, SortDateTime, SortText, SortNone}));
    for (const QStringList &row : grid.rows)
        EXPECT_EQ(row.size(), 6);
    EXPECT_EQ(grid.rows.last(), QStringList({"Короткая 1", "", "", "", "", ""}));
    EXPECT_EQ(ItemId(*list->topLevelItem(0)), 11);
    EXPECT_EQ(ItemId(*list->topLevelItem(5)), 0);

    // Hidden columns drop out of both the captions and the rows.
    list->setColumnHidden(DemoNote, true);
    EXPECT_EQ(GridOf(*list).captions.size(), 5);
    EXPECT_EQ(GridOf(*list).rows.first().size(), 5);
}

TEST(ReportListClick, SortingKeepsCurrentRowAndSelection)
{
    auto list = makeDemoList();
    list->setCurrentItem(list->topLevelItem(1)); // id 12
    list->topLevelItem(4)->setSelected(true);    // id 15
    list->ColumnClick(DemoCount);
    EXPECT_EQ(ItemId(*list->currentItem()), 12);
    QStringList selected;
    for (auto *item : list->selectedItems())
        selected << QString::number(ItemId(*item));
    selected.sort();
    EXPECT_EQ(selected, QStringList({"12", "15"}));
}
