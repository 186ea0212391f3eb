#pragma once

#include <QStringList>
#include <QVector>

class QDateEdit;
class QWidget;

namespace polvane {

class RowList;

// A date field with a calendar and the workstation's short date format.
QDateEdit *newDateEdit(QWidget *parent);

// Replaces the rows of the list; with tips every cell shows its whole text
// as a tool tip (for columns too narrow for it).
void showRows(RowList &list, const QVector<QStringList> &rows, bool tips);

} // namespace polvane
