#pragma once

#include "common/lists/reportlist.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QTreeView>
#include <QVariant>

#include <deque>
#include <vector>

// A report list for many rows: the same columns, sort kinds, sort state,
// header clicks, printing and export as ReportList, over plain row records
// instead of one widget item per row. Rows are added in parts (cheap at any
// size: the view lays out only what it shows) and sorted in the model.
//
//     auto *list = new polvane::RowList(this);
//     list->SetColumns({{"Адрес", polvane::SortAddress, 220},
//                       {"Показание", polvane::SortFloat}});
//     list->AddRows(rows); // std::vector<polvane::ListRow>, moved in
//     list->SortListView();
namespace polvane {

// One row: its texts (cell 0 = caption column, cell i = column i, cells
// beyond the columns are hidden), the row's data, its text tint and mark.
struct ListRow
{
    QStringList cells;
    QVariant data;          // the row's item data (Qt::UserRole of every cell)
    QColor tint;            // text colour of every cell; invalid: the default
    bool mark = false;      // the list's mark icon before the caption
    bool tips = false;      // every cell shows its whole text as a tool tip

    QString cell(int i) const { return i < cells.size() ? cells.at(i) : QString(); }
};
using ListRows = std::vector<ListRow>;

class RowModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit RowModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setColumns(const QStringList &captions, const QVector<int> &kinds);
    void setCaption(int column, const QString &caption);
    QString caption(int column) const { return m_captions.value(column); }
    void setKind(int column, int kind);
    int kind(int column) const { return m_kinds.value(column); }
    void setHeaderTip(int column, const QString &tip);
    // -1 none, 0 ascending, 1 descending.
    void setArrow(int column, int arrow);
    int arrow(int column) const { return column == m_arrowColumn ? m_arrow : -1; }
    void setMarkIcon(const QIcon &icon) { m_markIcon = icon; }

    const ListRow &row(int r) const { return m_rows[size_t(r)]; }
    void append(ListRows rows);
    // Empties the model; a large list's rows are freed off the window's
    // thread.
    void clear();
    // Removes the rows at the given positions (any order).
    void remove(std::vector<int> positions);
    // Puts the rows in a new order: order[i] is the row that goes to
    // position i. Selections and the current row follow their rows.
    void reorder(const std::vector<int> &order);
    // The stable order of one column's cells by a sort kind.
    std::vector<int> sortOrder(int column, int kind, bool descending) const;

private:
    void freeRows();

    // A deque: appending a part never moves the rows already there.
    std::deque<ListRow> m_rows;
    QStringList m_captions;
    QVector<int> m_kinds;
    QStringList m_tips;
    int m_arrowColumn = -1;
    int m_arrow = -1;
    QIcon m_markIcon;
};

class RowList : public QTreeView, public SortedColumns
{
    Q_OBJECT
public:
    explicit RowList(QWidget *parent = nullptr);

    RowModel &rows() { return *m_model; }
    const RowModel &rows() const { return *m_model; }

    void SetColumns(const QVector<ReportColumn> &columns);
    void SetSortKind(int column, int kind) { m_model->setKind(column, kind); }
    int SortKindOf(int column) const override { return m_model->kind(column); }
    void SetCaption(int column, const QString &caption) { m_model->setCaption(column, caption); }
    int columnCount() const { return m_model->columnCount(); }

    // Rows: added at the end (moved in), read, counted, cleared.
    void AddRows(ListRows rows) { m_model->append(std::move(rows)); }
    void AddRow(const QStringList &texts);
    int rowCount() const { return m_model->rowCount(); }
    const ListRow &Row(int r) const { return m_model->row(r); }
    QString Text(int r, int cell) const { return m_model->row(r).cell(cell); }
    void clear() { m_model->clear(); }

    // The selected rows' positions, ascending; selecting one row.
    std::vector<int> SelectedRows() const;
    void SelectRow(int r, bool select = true);
    // Removes the selected rows.
    void RemoveSelected();

    // Sort state and header clicks as ReportList's (SortedColumns).
    int ArrowOf(int column) const { return m_model->arrow(column); }
    // Rows in the report's own order: header clicks do not re-sort and no
    // arrow shows.
    void SetFixedOrder();
    // Rows added or removed below the last row in view leave the rows shown
    // unpainted (a list that grows or shrinks at every step stays cheap to
    // keep on screen); the scroll bar still follows.
    void SetQuietBelowView();

    void doItemsLayout() override;

signals:
    void sortStateChanged(int state);
    void rowsSelected();

protected:
    void showArrow() override;
    void sortRows(int column, int kind, bool descending) override;
    void announceSortState(int state) override { emit sortStateChanged(state); }

private:
    void rowsChanging(int first);

    RowModel *m_model;
    bool m_fixedOrder = false;
    bool m_quietBelowView = false;
    // Since the last layout: rows changed below the view only / anywhere else.
    bool m_changedBelow = false;
    bool m_changedInView = false;
};

} // namespace polvane
