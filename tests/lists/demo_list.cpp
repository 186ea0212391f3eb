/*
 * Builds demo report lists. makeList sets six columns, one for each sort kind, and both public
 * functions fill it from five fixed rows whose seventh cell, an id, lies beyond the columns. The
 * rows mix values a sort must cope with: Cyrillic letter case, comma decimals, non-numeric text,
 * zero-padded numbers, and dates with or without a time.
 */
#include "demo_list.h"

namespace polvane::test {

namespace {

const QStringList kRows[] = {
    // address, reading (float), count (integer), date, name (text), note (unsortable), hidden id
    {"Мира 1", "12,5", "7", "02.12.2026 10:00:00", "Иванов", "a & b", "11"},
    {"Лесная 10-11", "3", "нет", "01.12.2026 09:30:00", "иванов", "<x>", "12"},
    {"Лесная 2", "100,25", "-3", "неизвестно", "Петров", "\"q\"", "13"},
    {"Лесная 10-2", "abc", "15", "01.12.2026 09:00:00", "Антонов", "", "14"},
    {"Лесная 9", "-1,5", "000123", "30.11.2026", "Яковлев", "x", "15"},
};

std::unique_ptr<ReportList> makeList()
{
    auto list = std::make_unique<ReportList>();
    list->SetColumns({{"Адрес", SortAddress, 160},
                      {"Показание", SortFloat, 90},
                      {"Кол-во", SortInteger, 70},
                      {"Дата", SortDateTime, 150},
                      {"Абонент", SortText, 100},
                      {"Примечание", SortNone, 90}});
    return list;
}

} // namespace

std::unique_ptr<ReportList> makeDemoList()
{
    auto list = makeList();
    for (const QStringList &row : kRows)
        list->AddRow(row);
    return list;
}

std::unique_ptr<ReportList> makeLongDemoList(int rows)
{
    auto list = makeList();
    for (int i = 0; i < rows; ++i) {
        // Rows cycle through the five fixed ones. The count cell is set to i and the last (id)
        // cell to i + 1, so row 7 copies fixed row 2 with count 7 and id 8.
        QStringList row = kRows[i % 5];
        row[DemoCount] = QString::number(i);
        row.last() = QString::number(i + 1);
        list->AddRow(row);
    }
    return list;
}

} // namespace polvane::test
