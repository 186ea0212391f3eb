/*
 * SortedColumns keeps a sort state (column, plus 100 when descending) and turns header clicks into
 * width shifts, arrow moves, sorting and a notice, leaving kind lookup, arrow drawing, row moves
 * and the notice to ReportList or RowList. ReportList stores column kinds and arrows as data on
 * its header item under two user roles. ListCells reads shown columns from a RowList's rows, a
 * QTreeWidget's items or any model's texts, and GridOf copies them row by row into a ListGrid.
 * SortRows reorders a QTreeWidget's top-level items by SortOrder while keeping the current item
 * and selection.
 */
#include "common/lists/reportlist.h"

#include "common/lists/rowlist.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace polvane {

namespace {

// Data roles on the header item: the column's sort kind, and which arrow it shows. ListCells also
// reads the kind by this role.
constexpr int kSortKindRole = Qt::UserRole + 1;
constexpr int kArrowRole = Qt::UserRole + 2;

} // namespace

// A 10 by 10 transparent pixmap with a filled triangle, apex up for ascending and down for
// descending.
QIcon SortArrowIcon(bool descending)
{
    QPixmap pm(10, 10);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    const QPolygonF up({QPointF(1, 8), QPointF(9, 8), QPointF(5, 2)});
    const QPolygonF down({QPointF(1, 2), QPointF(9, 2), QPointF(5, 8)});
    p.drawPolygon(descending ? down : up);
    return QIcon(pm);
}

// In ReportList and RowList the view is the first base class, so it is fully built here. The
// view's own sorting is switched off so only ColumnClick sorts, and the click connection has the
// view as context, so it ends with the view.
SortedColumns::SortedColumns(QTreeView &view) : m_view(view)
{
    view.setRootIsDecorated(false);
    view.setItemsExpandable(false);
    view.setUniformRowHeights(true);
    view.setAllColumnsShowFocus(true);
    view.setSortingEnabled(false);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.header()->setSectionsClickable(true);
    view.header()->setStretchLastSection(false);
    view.header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QObject::connect(view.header(), &QHeaderView::sectionClicked, &view, [this](int column) { ColumnClick(column); });
}

void SortedColumns::SetSortState(int state)
{
    // States outside 0..199 fall back to 0, e.g. 205 becomes 0; SortListView must still be called
    // to sort.
    if (state < 0 || state >= 200)
        state = 0;
    m_sortState = state;
    showArrow();
}

void SortedColumns::ColumnClick(int column)
{
    const int columns = m_view.model()->columnCount();
    // Clicks beyond the model's columns are ignored.
    if (column < 0 || column >= columns)
        return;
    const int sorted = SortColumn(m_sortState);
    if (column == sorted) {
        // The same column toggles direction, e.g. 2 becomes 102 and 102 becomes 2.
        m_sortState = SortDescending(m_sortState) ? m_sortState - 100 : m_sortState + 100;
    } else {
        // The stored state may name a column the model no longer has, so only an existing column
        // is narrowed, never below 0.
        if (sorted < columns)
            m_view.setColumnWidth(sorted, std::max(0, m_view.columnWidth(sorted) - WidenStep));
        m_view.setColumnWidth(column, m_view.columnWidth(column) + WidenStep);
        m_sortState = column;
    }
    showArrow();
    SortListView();
    // Announced even when the column cannot sort.
    announceSortState(m_sortState);
}

void SortedColumns::SortListView()
{
    const int column = SortColumn(m_sortState);
    // A stored column beyond the model's columns leaves the rows as they are.
    if (column >= m_view.model()->columnCount())
        return;
    const int kind = SortKindOf(column);
    if (IsSortable(kind))
        sortRows(column, kind, SortDescending(m_sortState));
}

// SortedColumns is bound to this same widget as its view.
ReportList::ReportList(QWidget *parent) : QTreeWidget(parent), SortedColumns(static_cast<QTreeView &>(*this)) {}

// Existing rows are not re-sorted; the arrow is redrawn so the stored state shows on the new
// header.
void ReportList::SetColumns(const QVector<ReportColumn> &columns)
{
    setColumnCount(columns.size());
    QStringList captions;
    for (const auto &c : columns)
        captions << c.caption;
    setHeaderLabels(captions);
    for (int i = 0; i < columns.size(); ++i) {
        SetSortKind(i, columns[i].kind);
        if (columns[i].width >= 0)
            setColumnWidth(i, columns[i].width);
    }
    showArrow();
}

void ReportList::SetSortKind(int column, int kind)
{
    headerItem()->setData(column, kSortKindRole, kind);
}

int ReportList::SortKindOf(int column) const
{
    return headerItem()->data(column, kSortKindRole).toInt();
}

// The item is parented to the list, so it is appended as a top-level row and owned there. Nothing
// is sorted.
QTreeWidgetItem *ReportList::AddRow(const QStringList &texts)
{
    auto *item = new QTreeWidgetItem(this);
    for (int i = 0; i < texts.size(); ++i)
        item->setText(i, texts.at(i));
    return item;
}

void ReportList::sortRows(int column, int kind, bool descending)
{
    SortRows(*this, column, kind, descending);
}

int ReportList::ArrowOf(int column) const
{
    const QVariant v = headerItem()->data(column, kArrowRole);
    // No data under the role means no arrow.
    return v.isValid() ? v.toInt() : -1;
}

// The icons are built once, on first use. Every other column loses its icon and role data, so at
// most one arrow shows.
void ReportList::showArrow()
{
    static const QIcon up = SortArrowIcon(false);
    static const QIcon down = SortArrowIcon(true);
    const int sorted = SortColumn(SortState());
    for (int i = 0; i < columnCount(); ++i) {
        if (i == sorted) {
            const bool desc = SortDescending(SortState());
            headerItem()->setIcon(i, desc ? down : up);
            headerItem()->setData(i, kArrowRole, desc ? 1 : 0);
        } else {
            headerItem()->setIcon(i, QIcon());
            headerItem()->setData(i, kArrowRole, QVariant());
        }
    }
}

QString CellText(const QTreeWidgetItem &item, int cell)
{
    return cell < item.columnCount() ? item.text(cell) : QString();
}

// Reads the item's last cell, hidden or not, trimmed, e.g. " 42" gives 42, "abc" gives 0; an item
// without cells gives 0.
int ItemId(const QTreeWidgetItem &item)
{
    if (item.columnCount() == 0)
        return 0;
    bool ok = false;
    const int id = item.text(item.columnCount() - 1).trimmed().toInt(&ok);
    return ok ? id : 0;
}

// A RowList is a QTreeView, not a QTreeWidget, so at most one of m_items and m_rows is set.
// m_columns maps each output column to its source column; kinds come from ReportList header data,
// a RowList's model, or SortNone for any other list.
ListCells::ListCells(const QTreeView &list)
    : m_view(list), m_items(qobject_cast<const QTreeWidget *>(&list))
{
    if (const auto *rowList = qobject_cast<const RowList *>(&list))
        m_rows = &rowList->rows();
    const QAbstractItemModel *model = list.model();
    const bool reportList = qobject_cast<const ReportList *>(&list) != nullptr;
    // Columns a window has hidden are not the operator's to print or export.
    for (int c = 0; c < model->columnCount(); ++c) {
        if (list.isColumnHidden(c))
            continue;
        m_columns << c;
        if (m_items) {
            m_captions << m_items->headerItem()->text(c);
            m_kinds << (reportList ? m_items->headerItem()->data(c, kSortKindRole).toInt() : int(SortNone));
        } else {
            m_captions << model->headerData(c, Qt::Horizontal).toString();
            m_kinds << (m_rows ? m_rows->kind(c) : int(SortNone));
        }
    }
}

int ListCells::rowCount() const
{
    return m_view.model()->rowCount();
}

// The source cell may lie beyond the model's columns; it is added after the shown columns and must
// be added before rows are read.
void ListCells::addCell(int cell, const QString &caption, int kind)
{
    m_columns << cell;
    m_captions << caption;
    m_kinds << kind;
}

// The range is clipped to the rows that exist, e.g. start 5, count 10 with 8 rows reads rows 5 to
// 7. Rows are read in their current order, so a sorted RowList or ReportList gives its sorted
// order.
void ListCells::append(int start, int count, QStringList *cells) const
{
    const int end = std::min(start + count, rowCount());
    for (int r = std::max(start, 0); r < end; ++r) {
        if (m_rows) {
            const QStringList &texts = m_rows->row(r).cells;
            for (const int c : m_columns)
                cells->append(c < texts.size() ? texts.at(c) : QString());
        } else if (m_items) {
            const QTreeWidgetItem &item = *m_items->topLevelItem(r);
            const int held = item.columnCount();
            for (const int c : m_columns)
                cells->append(c < held ? item.text(c) : QString());
        } else {
            const QAbstractItemModel &model = *m_view.model();
            for (const int c : m_columns)
                cells->append(model.data(model.index(r, c)).toString());
        }
    }
}

ListGrid GridOf(const ListCells &read)
{
    ListGrid grid;
    grid.captions = read.captions();
    grid.kinds = read.kinds();
    const int rows = read.rowCount();
    grid.rows.reserve(rows);
    // One append per row gives each row exactly one cell per column.
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        cells.reserve(grid.captions.size());
        read.append(r, 1, &cells);
        grid.rows << cells;
    }
    return grid;
}

ListGrid GridOf(const QTreeView &list)
{
    return GridOf(ListCells(list));
}

void SortRows(QTreeWidget &list, int column, int kind, bool descending)
{
    const int rows = list.topLevelItemCount();
    // With fewer than two rows or a kind that cannot sort, nothing is moved.
    if (rows < 2 || !IsSortable(kind))
        return;
    QStringList cells;
    cells.reserve(rows);
    for (int r = 0; r < rows; ++r)
        cells << CellText(*list.topLevelItem(r), column);
    // order[i] is the old row that goes to position i.
    const std::vector<int> order = SortOrder(cells, kind, descending);

    // Taking the rows out clears the selection; the operator keeps it.
    QTreeWidgetItem *current = list.currentItem();
    const QList<QTreeWidgetItem *> selected = list.selectedItems();
    // takeChildren detaches the items without deleting them, so the current and selected pointers
    // stay valid when the items are added back.
    QList<QTreeWidgetItem *> items = list.invisibleRootItem()->takeChildren();
    QList<QTreeWidgetItem *> sorted;
    sorted.reserve(rows);
    for (const int i : order)
        sorted << items.at(i);
    list.addTopLevelItems(sorted);
    if (current)
        list.setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    for (QTreeWidgetItem *item : selected)
        item->setSelected(true);
}

} // namespace polvane
