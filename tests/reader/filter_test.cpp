// "Фильтрация таблицы" over a small listening list.

#include "common/lists/reportlist.h"
#include "reader/results/formtablefilter.h"
#include "test_support.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>

#include <gtest/gtest.h>

using reader::TFormTableFilter;

namespace {

// Columns of every tag: number, integer, time alone, date-time, text,
// address, and a date column without a readable date.
std::unique_ptr<polvane::ReportList> listening()
{
    // Seven columns, each entry giving caption, sort kind and width; the first test checks the
    // width 60 of column 1.
    auto list = std::make_unique<polvane::ReportList>();
    list->SetColumns({{"Адрес", polvane::SortAddress, 100},
                      {"Уровень", polvane::SortFloat, 60},
                      {"Номер", polvane::SortInteger, 60},
                      {"Время", polvane::SortDateTime, 70},
                      {"Дата", polvane::SortDateTime, 90},
                      {"Тип", polvane::SortText, 60},
                      {"Связь", polvane::SortDateTime, 60}});
    // Decimal numbers use the system decimal point, so they read as numbers under any locale.
    const QString sep = QLocale::system().decimalPoint();
    list->AddRow({"Лесная 5", "1" + sep + "5", "10", "10:15:00", "01.02.2024 08:00:00", "Велт", "нет"});
    list->AddRow({"Лесная 7", "-2", "30", "23:59:59", "05.02.2024 12:30:00", "Сигма", "нет"});
    // Unreadable "abc" and "x" cells; the range checks below treat them as 0.
    list->AddRow({"Лесная 9", "abc", "x", "00:00:01", "05.02.2024 12:30:01", "Велт", ""});
    // The empty type is not offered in the check list, which holds two entries.
    list->AddRow({"Лесная 11", "7" + sep + "25", "-4", "12:00:00", "10.03.2024 00:00:00", "", "?"});
    return list;
}

// Collects column c of the top-level rows in display order, for comparing with expected lists.
QStringList column(const QTreeWidget &list, int c)
{
    QStringList out;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        out << list.topLevelItem(i)->text(c);
    return out;
}

class FilterTest : public ::testing::Test
{
protected:
    // Runs before each test: the form gets the source list, a title, a channel list and sort 0,
    // and then Prepare builds its columns and pages from them.
    void SetUp() override
    {
        // source owns the list while the form only points at it.
        source = listening();
        form.ListView = source.get();
        form.title = "Прослушивание";
        form.list = QStringList{"Канал 3"};
        form.sort = 0;
        form.Prepare();
    }
    // Declared before form; members are destroyed in reverse order, so form goes first and never
    // points at a freed list.
    std::unique_ptr<polvane::ReportList> source;
    TFormTableFilter form;
};

} // namespace

TEST_F(FilterTest, OpensWithTheSourceColumnsAndOnePage)
{
    EXPECT_EQ(form.windowTitle(), "Фильтрация таблицы");
    EXPECT_TRUE(form.isModal());
    // Seven entries in the combo and seven columns in the copy, matching the source.
    EXPECT_EQ(form.ComboColumn->count(), 7);
    EXPECT_EQ(form.ListFilter->columnCount(), 7);
    EXPECT_EQ(form.ListFilter->columnWidth(1), 60);
    EXPECT_EQ(form.ListFilter->SortKindOf(2), polvane::SortInteger);
    // The address column (tag 5) has no page.
    EXPECT_EQ(form.CurrentTag(), polvane::SortAddress);
    for (int i = 0; i < form.PageControl->count(); ++i)
        EXPECT_FALSE(form.PageControl->isTabVisible(i)) << i;
    // Filtering on the address column copies no row.
    form.BtnFilterClick();
    EXPECT_EQ(form.RowCount(), 0); // tag 5 copies nothing
    EXPECT_EQ(form.StatusCount->text(), "0");
}

// Each case picks a column, optionally sets bounds, filters, then checks the copied addresses and
// the count label.
TEST_F(FilterTest, EachTagFiltersItsRangeInclusively)
{
    const QString sep = QLocale::system().decimalPoint();
    struct Case
    {
        int column;
        std::function<void()> bounds; // null: as offered
        QStringList addresses;       // rows copied, sorted by address
    };
    const Case cases[] = {
        // Numbers: unreadable counts 0; offered -2 .. 7.25; edges inclusive.
        {1, nullptr, {"Лесная 5", "Лесная 7", "Лесная 9", "Лесная 11"}},
        {1, [&] { form.EditFrom->setText("0"); form.EditTo->setText("1" + sep + "5"); }, {"Лесная 5", "Лесная 9"}},
        // Bounds that do not read count as cells do (0).
        {1, [&] { form.EditFrom->setText("zz"); form.EditTo->setText(""); }, {"Лесная 9"}},
        // "С" after "По" copies nothing.
        {1, [&] { form.EditFrom->setText("5"); form.EditTo->setText("1"); }, {}},
        {2, [&] { form.SpinFrom->setValue(-4); form.SpinTo->setValue(10); }, {"Лесная 5", "Лесная 9", "Лесная 11"}},
        // A time alone stands on 30.12.1899.
        {3, [&] {
             // Time-only cells compare as times on 30.12.1899, so 10:15 to 12:00 keeps 10:15:00
             // and 12:00:00 but drops 00:00:01 and 23:59:59.
             form.DateFrom->setDate(QDate(1899, 12, 30));
             form.TimeFrom->setTime(QTime(10, 15));
             form.DateTo->setDate(QDate(1899, 12, 30));
             form.TimeTo->setTime(QTime(12, 0));
         },
         {"Лесная 5", "Лесная 11"}},
        // Date plus time of each bound.
        {4, [&] {
             // With both bounds equal only 05.02.2024 12:30:00 passes; the cell one second later
             // is left out.
             form.DateFrom->setDate(QDate(2024, 2, 5));
             form.TimeFrom->setTime(QTime(12, 30, 0));
             form.DateTo->setDate(QDate(2024, 2, 5));
             form.TimeTo->setTime(QTime(12, 30, 0));
         },
         {"Лесная 7"}},
        {5, [&] { form.CheckAll(false); form.CheckList->item(0)->setCheckState(Qt::Checked); }, {"Лесная 5", "Лесная 9"}},
        {5, [&] { form.CheckAll(false); }, {}},
        {5, [&] { form.CheckAll(false); form.CheckAll(true); }, {"Лесная 5", "Лесная 7", "Лесная 9"}},
    };
    // The cases run one after another on a single form.
    for (const Case &c : cases) {
        // Qt emits no change when the index is already current, so repeated cases on column 1
        // start from what the previous case left in the edits, which each of them overwrites.
        form.ComboColumn->setCurrentIndex(c.column);
        if (c.bounds)
            c.bounds();
        form.BtnFilterClick();
        // Column 0 of the copy, ordered by address because the form was prepared with sort 0.
        QStringList got = column(*form.ListFilter, 0);
        EXPECT_EQ(got, c.addresses) << "column " << c.column;
        // The count label follows the number of rows copied, "0" when none are.
        EXPECT_EQ(form.StatusCount->text(), QString::number(c.addresses.size()));
    }
}

// Each column change offers bounds taken from that column's cells.
TEST_F(FilterTest, OfferedBoundsFollowTheColumn)
{
    form.ComboColumn->setCurrentIndex(1);
    EXPECT_TRUE(form.PageControl->isTabVisible(form.PageControl->indexOf(form.TabFloat)));
    // The smallest readable number; "abc" is not offered as a bound.
    EXPECT_EQ(form.EditFrom->text(), "-2");
    EXPECT_EQ(form.EditTo->text(), QString("7") + QLocale::system().decimalPoint() + "25");
    form.ComboColumn->setCurrentIndex(2);
    EXPECT_EQ(form.SpinFrom->value(), -4);
    EXPECT_EQ(form.SpinTo->value(), 30);
    form.ComboColumn->setCurrentIndex(3);
    EXPECT_EQ(form.DateFrom->date(), QDate(1899, 12, 30));
    EXPECT_EQ(form.TimeFrom->time(), QTime(0, 0, 1));
    EXPECT_EQ(form.DateTo->date(), QDate(2000, 1, 1)); // the start value, later than every time alone
    form.ComboColumn->setCurrentIndex(5);
    EXPECT_EQ(form.CheckList->count(), 2); // distinct, non-empty, sorted
    EXPECT_EQ(form.CheckList->item(0)->text(), "Велт");
    EXPECT_EQ(form.CheckList->item(0)->checkState(), Qt::Checked);
    // No readable date: 1 January 2000 up to now.
    form.ComboColumn->setCurrentIndex(6);
    EXPECT_EQ(form.DateFrom->date(), QDate(2000, 1, 1));
    EXPECT_EQ(form.TimeFrom->time(), QTime(0, 0));
    // Compared with yesterday, so the check still holds if the test runs across midnight.
    EXPECT_GE(form.DateTo->date(), QDate::currentDate().addDays(-1));
    form.BtnFilterClick();
    // The whole offered range lets all four rows through, including those with "нет", "" and "?".
    EXPECT_EQ(form.RowCount(), 4);
}

TEST_F(FilterTest, HeaderClicksSortAndKeepTheState)
{
    form.ComboColumn->setCurrentIndex(5);
    form.BtnFilterClick();
    ASSERT_EQ(form.RowCount(), 3);
    const int width = form.ListFilter->columnWidth(2);
    // The first click on a new column sorts ascending and widens that column by 30.
    form.ListFilter->ColumnClick(2);
    EXPECT_EQ(column(*form.ListFilter, 2), (QStringList{"x", "10", "30"})); // x counts 0 in the filter, -999 sorted
    EXPECT_EQ(form.ListFilter->columnWidth(2), width + 30);
    form.ListFilter->ColumnClick(2);
    EXPECT_EQ(column(*form.ListFilter, 2), (QStringList{"30", "10", "x"}));
    // Two clicks leave column 2 descending, stored as 100 + column.
    EXPECT_EQ(form.sort, 102);
    // The next filtering keeps that order.
    form.BtnFilterClick();
    EXPECT_EQ(column(*form.ListFilter, 2), (QStringList{"30", "10", "x"}));
}

TEST_F(FilterTest, PrintsTheResultToPdf)
{
    form.ComboColumn->setCurrentIndex(5);
    form.BtnFilterClick();
    // Written into the test sandbox directory.
    const QString pdf = QDir(polvane::test::sandboxDir()).filePath("filter.pdf");
    QString error;
    ASSERT_TRUE(form.PrintToPdf(pdf, &error)) << error.toStdString();
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Checks only the PDF signature and a minimum size, not the content.
    EXPECT_TRUE(f.read(5).startsWith("%PDF"));
    EXPECT_GT(f.size(), 500);
}
