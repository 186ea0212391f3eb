#include "common/lists/reportlist.h"

#include <QHeaderView>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace polvane {

namespace {

constexpr int kSortKindRole = Qt::UserRole + 1;
constexpr int kArrowRole = Qt::UserRole + 2;

QIcon arrowIcon(bool descending)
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

} // namespace

ReportList::ReportList(QWidget *parent)
    : QTreeWidget(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(header(), &QHeaderView::sectionClicked, this, &ReportList::ColumnClick);
}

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

QTreeWidgetItem *ReportList::AddRow(const QStringList &texts)
{
    auto *item = new QTreeWidgetItem(this);
    for (int i = 0; i < texts.size(); ++i)
        item->setText(i, texts.at(i));
    return item;
}

void ReportList::SetSortState(int state)
{
    if (state < 0 || state >= 200)
        state = 0;
    m_sortState = state;
    showArrow();
}

void ReportList::ColumnClick(int column)
{
    if (column < 0 || column >= columnCount())
        return;
    int state = m_sortState;
    const int sorted = SortColumn(state);
    if (column == sorted) {
        state = SortDescending(state) ? state - 100 : state + 100;
    } else {
        if (sorted < columnCount())
            setColumnWidth(sorted, std::max(0, columnWidth(sorted) - WidenStep));
        setColumnWidth(column, columnWidth(column) + WidenStep);
        state = column;
    }
    m_sortState = state;
    showArrow();
    SortListView();
    emit sortStateChanged(m_sortState);
}

void ReportList::SortListView()
{
    const int column = SortColumn(m_sortState);
    if (column >= columnCount())
        return;
    const int kind = SortKindOf(column);
    if (IsSortable(kind))
        SortRows(*this, column, kind, SortDescending(m_sortState));
}

int ReportList::ArrowOf(int column) const
{
    const QVariant v = headerItem()->data(column, kArrowRole);
    return v.isValid() ? v.toInt() : -1;
}

void ReportList::showArrow()
{
    static const QIcon up = arrowIcon(false);
    static const QIcon down = arrowIcon(true);
    const int sorted = SortColumn(m_sortState);
    for (int i = 0; i < columnCount(); ++i) {
        if (i == sorted) {
            const bool desc = SortDescending(m_sortState);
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

int ItemId(const QTreeWidgetItem &item)
{
    if (item.columnCount() == 0)
        return 0;
    bool ok = false;
    const int id = item.text(item.columnCount() - 1).trimmed().toInt(&ok);
    return ok ? id : 0;
}

ListCells::ListCells(const QTreeWidget &list) : m_list(list)
{
    const QTreeWidgetItem *header = list.headerItem();
    const bool reportList = qobject_cast<const ReportList *>(&list) != nullptr;
    // Columns a window has hidden are not the operator's to print or export.
    for (int c = 0; c < list.columnCount(); ++c) {
        if (list.isColumnHidden(c))
            continue;
        m_columns << c;
        m_captions << header->text(c);
        m_kinds << (reportList ? header->data(c, kSortKindRole).toInt() : int(SortNone));
    }
}

int ListCells::rowCount() const
{
    return m_list.topLevelItemCount();
}

void ListCells::append(int start, int count, QStringList *cells) const
{
    const int end = std::min(start + count, rowCount());
    for (int r = std::max(start, 0); r < end; ++r) {
        const QTreeWidgetItem &item = *m_list.topLevelItem(r);
        const int held = item.columnCount();
        for (const int c : m_columns)
            cells->append(c < held ? item.text(c) : QString());
    }
}

ListGrid GridOf(const QTreeWidget &list)
{
    const ListCells read(list);
    ListGrid grid;
    grid.captions = read.captions();
    grid.kinds = read.kinds();
    const int rows = read.rowCount();
    grid.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        cells.reserve(grid.captions.size());
        read.append(r, 1, &cells);
        grid.rows << cells;
    }
    return grid;
}

void SortRows(QTreeWidget &list, int column, int kind, bool descending)
{
    const int rows = list.topLevelItemCount();
    if (rows < 2 || !IsSortable(kind))
        return;
    QStringList cells;
    cells.reserve(rows);
    for (int r = 0; r < rows; ++r)
        cells << CellText(*list.topLevelItem(r), column);
    const std::vector<int> order = SortOrder(cells, kind, descending);

    // Taking the rows out clears the selection; the operator keeps it.
    QTreeWidgetItem *current = list.currentItem();
    const QList<QTreeWidgetItem *> selected = list.selectedItems();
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
