#include "common/reports/reportrows.h"

#include "common/lists/reportlist.h"

#include <QDateEdit>
#include <QLocale>

namespace polvane {

QDateEdit *newDateEdit(QWidget *parent)
{
    auto *edit = new QDateEdit(parent);
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    return edit;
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

} // namespace polvane
