/*
 * RowModel is a flat table model over a deque of ListRow values, with captions, column kinds,
 * header tips and a single header arrow. RowList shows it in a QTreeView and sorts through
 * SortedColumns by asking the model for an order and reordering the rows in place, which keeps
 * selection and current index. Rows come in batches, go by position or all at once, and a large
 * clear is freed on the global thread pool. With SetQuietBelowView, RowList skips the repaint of a
 * layout when every change since the last one was below the visible rows.
 */
#include "common/lists/rowlist.h"

#include <QBrush>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <memory>

namespace polvane {

RowModel::RowModel(QObject *parent) : QAbstractTableModel(parent) {}

int RowModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent has no rows, so no row has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RowModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_captions.size());
}

// The tooltip repeats the cell text only for rows with tips set; the tint applies when valid, the
// mark icon only in column 0, and UserRole gives the row's data for any column.
QVariant RowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= m_rows.size())
        return {};
    const ListRow &r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return r.cell(index.column());
    case Qt::ToolTipRole:
        return r.tips ? QVariant(r.cell(index.column())) : QVariant();
    case Qt::ForegroundRole:
        return r.tint.isValid() ? QVariant(QBrush(r.tint)) : QVariant();
    case Qt::DecorationRole:
        return index.column() == 0 && r.mark ? QVariant(m_markIcon) : QVariant();
    case Qt::UserRole:
        return r.data;
    default:
        return {};
    }
}

QVariant RowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_captions.size())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return m_captions.at(section);
    case Qt::ToolTipRole:
        // Tips are sparse: value() gives an empty string past the list, which means no tip.
        return m_tips.value(section).isEmpty() ? QVariant() : QVariant(m_tips.value(section));
    case Qt::DecorationRole: {
        if (section != m_arrowColumn || m_arrow < 0)
            return {};
        static const QIcon up = SortArrowIcon(false);
        static const QIcon down = SortArrowIcon(true);
        return m_arrow == 1 ? down : up;
    }
    default:
        return {};
    }
}

Qt::ItemFlags RowModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows cannot be edited.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

// Every row, tip and the arrow go. Kinds are cut or padded to the caption count, new entries being
// 0.
void RowModel::setColumns(const QStringList &captions, const QVector<int> &kinds)
{
    beginResetModel();
    freeRows();
    m_captions = captions;
    m_kinds = kinds;
    m_kinds.resize(captions.size());
    m_tips = QStringList();
    m_arrowColumn = -1;
    m_arrow = -1;
    endResetModel();
}

void RowModel::setCaption(int column, const QString &caption)
{
    if (column < 0 || column >= m_captions.size())
        return;
    m_captions[column] = caption;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// No signal: the new kind takes effect at the next sort.
void RowModel::setKind(int column, int kind)
{
    if (column >= 0 && column < m_kinds.size())
        m_kinds[column] = kind;
}

void RowModel::setHeaderTip(int column, const QString &tip)
{
    if (column < 0 || column >= m_captions.size())
        return;
    // Pads with empty tips up to the column. No header signal is emitted; the tip shows at the
    // next query.
    while (m_tips.size() <= column)
        m_tips << QString();
    m_tips[column] = tip;
}

void RowModel::setArrow(int column, int arrow)
{
    const int before = m_arrowColumn;
    m_arrowColumn = column;
    m_arrow = arrow;
    // The range runs from the smaller of the old and new arrow columns to the last column,
    // covering both, e.g. old 5 and new 2 give 2 to last; a column of -1 is clamped to 0.
    if (!m_captions.isEmpty())
        emit headerDataChanged(Qt::Horizontal, std::max(0, std::min(before, column)),
                               int(m_captions.size()) - 1);
}

void RowModel::append(ListRows rows)
{
    if (rows.empty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    // The rows are moved in and announced as one insertion at the end.
    m_rows.insert(m_rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void RowModel::clear()
{
    if (m_rows.empty())
        return;
    beginResetModel();
    freeRows();
    endResetModel();
}

// Runs inside a model reset. Up to 19999 rows are cleared here; larger sets are swapped into a
// shared deque destroyed on a pool thread, leaving m_rows empty at once.
void RowModel::freeRows()
{
    // Freeing a month of readings takes longer than a window may pause.
    constexpr size_t kFreeAside = 20000;
    if (m_rows.size() < kFreeAside) {
        m_rows.clear();
        return;
    }
    auto rows = std::make_shared<std::deque<ListRow>>();
    rows->swap(m_rows);
    QThreadPool::globalInstance()->start([rows] { rows->clear(); });
}

void RowModel::remove(std::vector<int> positions)
{
    // Sorted descending and made unique, so removing from the end keeps lower positions valid.
    std::sort(positions.begin(), positions.end(), std::greater<int>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // From the end, a run of neighbours at a time.
    size_t i = 0;
    while (i < positions.size()) {
        const int last = positions[i];
        int first = last;
        // Groups consecutive positions into one removal, e.g. {3, 4, 5, 9} removes 9, then 3 to 5.
        // A run reaching outside the rows is skipped whole.
        while (i + 1 < positions.size() && positions[i + 1] == first - 1)
            first = positions[++i];
        ++i;
        if (first < 0 || size_t(last) >= m_rows.size())
            continue;
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
    }
}

void RowModel::reorder(const std::vector<int> &order)
{
    // order must be a permutation of every row; a size mismatch is ignored.
    if (order.size() != m_rows.size())
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> positionOf(order.size());
    for (size_t i = 0; i < order.size(); ++i)
        positionOf[size_t(order[i])] = int(i);
    std::deque<ListRow> sorted;
    for (const int r : order)
        sorted.push_back(std::move(m_rows[size_t(r)]));
    m_rows.swap(sorted);
    // Persistent indexes, such as the selection and current index, still hold old rows here and
    // are moved to the rows' new positions.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &kept : before)
        after << index(positionOf[size_t(kept.row())], kept.column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<int> RowModel::sortOrder(int column, int kind, bool descending) const
{
    QStringList cells;
    cells.reserve(qsizetype(m_rows.size()));
    for (const ListRow &r : m_rows)
        cells << r.cell(column);
    return SortOrder(cells, kind, descending);
}

RowList::RowList(QWidget *parent)
    : QTreeView(parent), SortedColumns(static_cast<QTreeView &>(*this)), m_model(new RowModel(this))
{
    // Before the view's own connections: the rows in view are still laid
    // out when a change is announced.
    connect(m_model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int) { rowsChanging(first); });
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int) { rowsChanging(first); });
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_changedInView = true; });
    connect(m_model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] { m_changedInView = true; });
    // The model is set after these connections so they run before the view's own; the selection
    // model exists only once the model is set.
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &RowList::rowsSelected);
}

void RowList::SetColumns(const QVector<ReportColumn> &columns)
{
    QStringList captions;
    QVector<int> kinds;
    for (const auto &c : columns) {
        captions << c.caption;
        kinds << c.kind;
    }
    // Setting columns drops every row.
    m_model->setColumns(captions, kinds);
    for (int i = 0; i < columns.size(); ++i)
        if (columns[i].width >= 0)
            setColumnWidth(i, columns[i].width);
    showArrow();
}

void RowList::AddRow(const QStringList &texts)
{
    ListRows rows(1);
    rows.front().cells = texts;
    AddRows(std::move(rows));
}

std::vector<int> RowList::SelectedRows() const
{
    std::vector<int> rows;
    // Model rows, ascending.
    for (const QModelIndex &index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void RowList::SelectRow(int r, bool select)
{
    // Selects or deselects the whole row, keeping the rest of the selection.
    selectionModel()->select(m_model->index(r, 0), (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect)
                                                       | QItemSelectionModel::Rows);
}

void RowList::RemoveSelected()
{
    m_model->remove(SelectedRows());
}

void RowList::sortRows(int column, int kind, bool descending)
{
    // A fixed order is never sorted.
    if (!m_fixedOrder && rowCount() > 1)
        m_model->reorder(m_model->sortOrder(column, kind, descending));
}

void RowList::SetFixedOrder()
{
    m_fixedOrder = true;
    // Header clicks stop and the arrow is removed; rows keep the order they were added in.
    header()->setSectionsClickable(false);
    showArrow();
}

void RowList::SetQuietBelowView()
{
    m_quietBelowView = true;
}

void RowList::rowsChanging(int first)
{
    // Once a change this round is in view, there is nothing more to learn. Otherwise the first
    // changed row is compared with the row at the viewport's bottom; with no row there, the change
    // counts as in view.
    if (!m_quietBelowView || m_changedInView)
        return;
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    if (last.isValid() && first > last.row())
        m_changedBelow = true;
    else
        m_changedInView = true;
}

void RowList::doItemsLayout()
{
    // Quiet only when every change since the last layout was below the view. Both flags are
    // cleared each layout.
    const bool quiet = m_changedBelow && !m_changedInView;
    m_changedBelow = m_changedInView = false;
    if (!quiet) {
        QTreeView::doItemsLayout();
        return;
    }
    // The rows shown are the same: the layout's repaint of the whole view
    // is left out.
    QWidget *view = viewport();
    const bool off = view->testAttribute(Qt::WA_UpdatesDisabled);
    view->setAttribute(Qt::WA_UpdatesDisabled, true);
    QTreeView::doItemsLayout();
    // The viewport's earlier updates setting is restored rather than simply switched on.
    view->setAttribute(Qt::WA_UpdatesDisabled, off);
}

void RowList::showArrow()
{
    if (m_fixedOrder)
        m_model->setArrow(-1, -1);
    else
        m_model->setArrow(SortColumn(SortState()), SortDescending(SortState()) ? 1 : 0);
}

} // namespace polvane
