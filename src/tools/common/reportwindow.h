#pragma once

#include "common/reports/reportrows.h"

#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class QDateEdit;
class QHBoxLayout;
class QPushButton;
class QWidget;

namespace polvane {
class RowList;
class Store;
struct ReportColumn;
}

namespace polvane::tools {

// The row over a report list: "Запрос", a date field after each caption,
// "В Excel". The window gets its title and the report windows' font and size.
struct ReportHead
{
    QPushButton *execute = nullptr;
    QVector<QDateEdit *> dates;
    QPushButton *excel = nullptr;
    QHBoxLayout *row = nullptr;
};
ReportHead makeReportHead(QWidget &window, const QString &title, const QStringList &dateCaptions);

// Puts the head's row over the list, the list taking the rest of the window.
void layOutReport(QWidget &window, const ReportHead &head, RowList *list);

// Names the columns of a list whose rows come in the report's own order:
// header clicks do not re-sort them and no sort arrow is shown.
void setFixedOrderColumns(RowList &list, const QVector<ReportColumn> &columns);

// "Запрос": empties the list, runs the report in a worker thread on a
// connection of its own (the query gets that store and must not touch the
// window; it is copied, so capture values) while the window shows that it is
// busy with a way to stop, then shows the rows. A store or report failure is
// shown in an error box and leaves the list empty.
constexpr int ReportTimeoutSeconds = 600;
using ReportQuery = std::function<std::optional<QVector<QStringList>>(Store &, QString *error)>;
void runReport(QWidget &window, RowList &list, bool tips, const ReportQuery &query);

} // namespace polvane::tools
