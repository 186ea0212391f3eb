#pragma once

#include <QStringList>
#include <QVector>

class QDateEdit;
class QWidget;

namespace polvane {
class ReportList;
struct ReportColumn;
}

namespace polvane::tools {

// A date field with a calendar and the workstation's short date format.
QDateEdit *newDateEdit(QWidget *parent);

// Names the columns of a list whose rows come in the report's own order:
// header clicks do not re-sort them and no sort arrow is shown.
void setFixedOrderColumns(ReportList &list, const QVector<ReportColumn> &columns);

// Replaces the rows of the list; with tips every cell shows its whole text
// as a tool tip (for columns too narrow for it).
void showRows(ReportList &list, const QVector<QStringList> &rows, bool tips);

} // namespace polvane::tools
