#pragma once

#include "registrar/configrun/configrun.h"

class QLabel;

namespace polvane {
class RowList;
struct ListRow;
} // namespace polvane

namespace registrar {

// The two run lists of the page "Alda" ("Проверить: " and "Проверено: ")
// kept in step with the run: filled whole when the run's lists are new, and
// a finished point's rows moved across in place, so a point costs the
// window the same at 5,000 rows as at ten.
class RunLists
{
public:
    // A row's item data (a list of the point's record ids, in this order).
    enum RowData { DataAccount, DataNumber, DataPossibility, DataUnit, DataType };

    RunLists(polvane::RowList *todoList, QLabel *todoStatus, polvane::RowList *doneList, QLabel *doneStatus);

    // The page's columns: "Точка учета", "Счетчик", "Группа", "Адрес".
    static void SetColumns(polvane::RowList *list);
    // One of a row's record ids.
    static int DataOf(const polvane::ListRow &row, RowData which);

    // Both lists anew from the run's rows (none without a run).
    void Fill(const ConfigRun *run);
    // The rows the run moved from its to-do list to the end of its done list.
    void Move(const ConfigRun &run, const ConfigRun::MovedRows &moved);

private:
    void showCounts();

    polvane::RowList *m_todo;
    QLabel *m_todoStatus;
    polvane::RowList *m_done;
    QLabel *m_doneStatus;
};

} // namespace registrar
