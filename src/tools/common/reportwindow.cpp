#include "tools/common/reportwindow.h"

#include "common/lists/reportlist.h"

#include <QDateEdit>
#include <QHeaderView>
#include <QLocale>

namespace polvane::tools {

QDateEdit *newDateEdit(QWidget *parent)
{
    auto *edit = new QDateEdit(parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    return edit;
}

void setFixedOrderColumns(ReportList &list, const QVector<ReportColumn> &columns)
{
    list.SetColumns(columns);
    list.header()->setSectionsClickable(false);
    QObject::disconnect(list.header(), nullptr, &list, nullptr);
    list.headerItem()->setIcon(0, QIcon());
}

void showRows(ReportList &list, const QVector<QStringList> &rows, bool tips)
{
    list.clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const QStringList &cells : rows) {
        auto *item = new QTreeWidgetItem(cells);
        if (tips) {
            for (int c = 0; c < cells.size(); ++c)
                item->setToolTip(c, cells.at(c));
        }
        items.push_back(item);
    }
    list.addTopLevelItems(items);
}

} // namespace polvane::tools
