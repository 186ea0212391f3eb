#pragma once

#include "common/lists/sorting.h"

#include <QString>
#include <QStringList>
#include <QIcon>
#include <QTreeWidget>
#include <QVector>

// The suite's report-style list and its shared services.
//
// Every list of results is a ReportList (a QTreeWidget in report style: no
// tree decoration, one row per item, cell 0 = caption column, cell i = column i).
// A window creates one, names its columns with their sort kinds, fills rows
// and, after every refill, calls SortListView() so the rows follow the stored
// sort state. A click on a column header sorts by that column:
//
//     auto *list = new polvane::ReportList(this);
//     list->SetColumns({{"Адрес", polvane::SortAddress, 220},
//                       {"Показание", polvane::SortFloat},
//                       {"Дата", polvane::SortDateTime}});
//     list->AddRow({"Лесная 5-12", "1234,5", "01.12.2026 10:00:00"});
//     list->SortListView();
//
// A row may carry hidden cells beyond the columns (AddRow with more texts,
// e.g. a record id in the last cell, read back with ItemId()); printing and
// export take only the cells that have columns:
//
//     polvane::PrintList(*list, title, lines, this);         // lists/printlist.h
//     polvane::ExportList(*list, title, lines);              // lists/exportlist.h
//
// A window that keeps sort states between sessions reads SortState() and
// restores it with SetSortState().
namespace polvane {

struct ReportColumn
{
    QString caption;
    int kind = SortNone;
    int width = -1; // pixels; -1 leaves the default
};

// The cells of a list as texts, the shape printing and export work on:
// captions, the sort kind of each column and the rows, each holding exactly
// one cell per column (missing cells empty, hidden cells dropped).
struct ListGrid
{
    QStringList captions;
    QVector<int> kinds;
    QVector<QStringList> rows;

    int columnCount() const { return captions.size(); }
};

// The sort state of a report-style list and what a header click does with
// it, the same for ReportList and RowList. Puts the view in report style: no
// tree decoration, whole rows selected, several at once, clickable captions.
class SortedColumns
{
public:
    explicit SortedColumns(QTreeView &view);
    virtual ~SortedColumns() = default;

    virtual int SortKindOf(int column) const = 0;

    // Column index, + 100 when descending; 0 (first column, ascending) at start.
    int SortState() const { return m_sortState; }
    // Sets the state and its arrow without sorting; SortListView() sorts.
    void SetSortState(int state);

    // A click on a column: the sorted column toggles its direction; another
    // column becomes the sorted one, ascending, and takes 30 pixels from the
    // formerly sorted column. Then the arrow moves and the rows are sorted
    // (not for a column that cannot sort; its state and arrow change all the same).
    void ColumnClick(int column);

    // Re-sorts the rows by the stored state (after every refill).
    void SortListView();

    static constexpr int WidenStep = 30;

protected:
    virtual void showArrow() = 0;
    virtual void sortRows(int column, int kind, bool descending) = 0;
    virtual void announceSortState(int state) = 0;

private:
    QTreeView &m_view;
    int m_sortState = 0;
};

class ReportList : public QTreeWidget, public SortedColumns
{
    Q_OBJECT
public:
    explicit ReportList(QWidget *parent = nullptr);

    void SetColumns(const QVector<ReportColumn> &columns);
    void SetSortKind(int column, int kind);
    int SortKindOf(int column) const override;

    // Appends a row: texts[0] is the caption, texts beyond the columns are
    // kept as hidden cells. Returns the new item (owned by the list).
    QTreeWidgetItem *AddRow(const QStringList &texts);

    // Which arrow a column shows: -1 none, 0 ascending, 1 descending.
    int ArrowOf(int column) const;

signals:
    void sortStateChanged(int state);

protected:
    void showArrow() override;
    void sortRows(int column, int kind, bool descending) override;
    void announceSortState(int state) override { emit sortStateChanged(state); }
};

// The text of cell i of a row (0 = caption); empty beyond what the row holds.
QString CellText(const QTreeWidgetItem &item, int cell);

// The last cell of a row read as an integer, 0 when it is not one. Registrar
// keeps a row's record id there.
int ItemId(const QTreeWidgetItem &item);

// What printing and export read of a list: the shown columns (captions and
// sort kinds: from ReportList and RowList columns, SortNone for other lists)
// and the top-level rows in view order, read cell by cell straight into a
// flat list of cells. Works on a ReportList or any QTreeWidget, a RowList, or
// any other tree view by its model's texts.
class ListCells
{
public:
    explicit ListCells(const QTreeView &list);
    const QStringList &captions() const { return m_captions; }
    const QVector<int> &kinds() const { return m_kinds; }
    int rowCount() const;
    // Reads a hidden cell of every row as one more column (e.g. a mark the
    // list does not show but a printout does).
    void addCell(int cell, const QString &caption, int kind = SortNone);
    // Appends the shown cells of rows [start, start + count), row by row.
    void append(int start, int count, QStringList *cells) const;
    const QTreeView &view() const { return m_view; }

private:
    const QTreeView &m_view;
    const QTreeWidget *m_items = nullptr;
    const class RowModel *m_rows = nullptr;
    QVector<int> m_columns;
    QStringList m_captions;
    QVector<int> m_kinds;
};

// Reads a list into a grid (only top-level rows, in view order).
ListGrid GridOf(const ListCells &cells);
ListGrid GridOf(const QTreeView &list);

// The arrow a sorted column shows in its header.
QIcon SortArrowIcon(bool descending);

// Sorts the top-level rows of any QTreeWidget by one column and kind, stably.
void SortRows(QTreeWidget &list, int column, int kind, bool descending);

} // namespace polvane
