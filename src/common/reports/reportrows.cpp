/*
 * Helpers for report windows: a date editor with a calendar popup and the locale's short format,
 * and a function that fills a row list with one item per string list.
 */
#include "common/reports/reportrows.h"

#include "common/lists/rowlist.h"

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

void showRows(RowList &list, const QVector<QStringList> &rows, bool tips)
{
    list.clear();
    // The items are sized up front. Each row copies its cells, and every row gets the same tips
    // flag.
    ListRows items(size_t(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        items[size_t(r)].cells = rows.at(r);
        items[size_t(r)].tips = tips;
    }
    list.AddRows(std::move(items));
}

} // namespace polvane
