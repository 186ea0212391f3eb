/*
 * Builds point list rows that hold their whole record as one value beside their cell texts.
 * NewPointItem makes a custom item that keeps cells and record as members. SetPointRow and
 * PointRowOf read and write the record on such items directly, and on plain items through the
 * RoleRow data. Small text helpers build meter and type texts and tell reader rows apart.
 */
#include "reader/pointrow.h"

#include <QTreeWidgetItem>
#include <QVariant>

#include <algorithm>

Q_DECLARE_METATYPE(reader::TPointRow)

namespace reader {

namespace {
// The whole row in one value: lists of thousands of rows are filled and
// walked often.
constexpr int RoleRow = Qt::UserRole + 1;

// This type tag tells the own items apart, which keeps the static_casts below valid.
constexpr int PointItemType = QTreeWidgetItem::UserType + 433;

// Cells and values held as members; the item's own store only knows how
// many cells there are (a mark in the last one), which the lists' sorting
// and copying go by.
class PointItem final : public QTreeWidgetItem
{
public:
    PointItem(const QString *cells, int count, TPointRow row)
        : QTreeWidgetItem(PointItemType), m_count(std::clamp(count, 1, MaxCells)), m_row(std::move(row))
    {
        for (int i = 0; i < m_count; ++i)
            m_cells[i] = cells[i];
        // The mark in the last cell sets the base item's column count to m_count.
        QTreeWidgetItem::setData(m_count - 1, RoleCells, true);
    }

    QVariant data(int column, int role) const override
    {
        // Display and edit texts come from the members; other roles and columns go to the base
        // store.
        if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < m_count)
            return m_cells[column];
        return QTreeWidgetItem::data(column, role);
    }

    void setData(int column, int role, const QVariant &value) override
    {
        if ((role == Qt::DisplayRole || role == Qt::EditRole) && column >= 0 && column < m_count) {
            const QString text = value.toString();
            // An equal text is skipped, but null versus empty counts as a change and notifies the
            // view.
            if (text == m_cells[column] && text.isNull() == m_cells[column].isNull())
                return;
            m_cells[column] = text;
            emitDataChanged();
            return;
        }
        QTreeWidgetItem::setData(column, role, value);
    }

    static constexpr int MaxCells = 8;
    static constexpr int RoleCells = Qt::UserRole + 2;
    int m_count;
    QString m_cells[MaxCells];
    TPointRow m_row;
};

} // namespace

QTreeWidgetItem *NewPointItem(const QString *cells, int count, TPointRow row)
{
    return new PointItem(cells, count, std::move(row));
}

void SetPointRow(QTreeWidgetItem &item, const TPointRow &row)
{
    if (item.type() == PointItemType) {
        static_cast<PointItem &>(item).m_row = row;
        return;
    }
    // Plain items carry the record in column 0 under RoleRow.
    item.setData(0, RoleRow, QVariant::fromValue(row));
}

TPointRow PointRowOf(const QTreeWidgetItem &item)
{
    if (item.type() == PointItemType)
        return static_cast<const PointItem &>(item).m_row;
    return item.data(0, RoleRow).value<TPointRow>();
}

bool IsReaderRow(const QTreeWidgetItem &item)
{
    // Empty cells 2 and 3 mark a reader's row.
    return item.text(2).isEmpty() && item.text(3).isEmpty();
}

QString MeterText(const QString &number, const QString &typeDesignation)
{
    QString out;
    out.reserve(std::max<qsizetype>(number.size(), 6) + 1 + typeDesignation.size());
    // Pads the number to six digits: "42" with "SO" gives "000042 SO". Longer numbers stay as they
    // are.
    for (qsizetype i = number.size(); i < 6; ++i)
        out += QLatin1Char('0');
    out += number;
    out += QLatin1Char(' ');
    out += typeDesignation;
    return out;
}

QString TypeDesignation(const QString &name, const QString &reportName)
{
    // A blank or whitespace-only report name falls back to name; any other one is returned
    // untrimmed.
    return reportName.trimmed().isEmpty() ? name : reportName;
}

} // namespace reader
