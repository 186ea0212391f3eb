#include "reader/pointrow.h"

#include <QTreeWidgetItem>
#include <QVariant>

namespace reader {

namespace {
constexpr int RoleAccount = Qt::UserRole + 1;
constexpr int RoleNumber = Qt::UserRole + 2;
constexpr int RolePossibility = Qt::UserRole + 3;
constexpr int RoleUnit = Qt::UserRole + 4;
} // namespace

void SetPointRow(QTreeWidgetItem &item, const TPointRow &row)
{
    item.setData(0, RoleAccount, row.account_id);
    item.setData(0, RoleNumber, row.number_);
    item.setData(0, RolePossibility, row.possibility);
    item.setData(0, RoleUnit, row.unit_id);
}

TPointRow PointRowOf(const QTreeWidgetItem &item)
{
    TPointRow row;
    row.account_id = item.data(0, RoleAccount).toInt();
    row.number_ = item.data(0, RoleNumber).toString();
    row.possibility = item.data(0, RolePossibility).toInt();
    row.unit_id = item.data(0, RoleUnit).toInt();
    return row;
}

bool IsReaderRow(const QTreeWidgetItem &item)
{
    return item.text(2).isEmpty() && item.text(3).isEmpty();
}

QString MeterText(const QString &number, const QString &typeDesignation)
{
    return number.rightJustified(6, QLatin1Char('0')) + QLatin1Char(' ') + typeDesignation;
}

QString TypeDesignation(const QString &name, const QString &reportName)
{
    return reportName.trimmed().isEmpty() ? name : reportName;
}

} // namespace reader
