#pragma once

#include "registrar/configrun/configrun.h"

class QLabel;

namespace polvane {
class ReportList;
}

namespace registrar {

// The two run lists of the page "Alda" ("Проверить: " and "Проверено: ")
// kept in step with the run: filled whole when the run's lists are new, and
// a finished point's rows moved across in place, so a point costs the
// window the same at 5,000 rows as at ten.
class RunLists
{
public:
    RunLists(polvane::ReportList *todoList, QLabel *todoStatus, polvane::ReportList *doneList, QLabel *doneStatus);

    // Both lists anew from the run's rows (none without a run).
    void Fill(const ConfigRun *run);
    // The rows the run moved from its to-do list to the end of its done list.
    void Move(const ConfigRun &run, const ConfigRun::MovedRows &moved);

private:
    void showCounts();

    polvane::ReportList *m_todo;
    QLabel *m_todoStatus;
    polvane::ReportList *m_done;
    QLabel *m_doneStatus;
};

} // namespace registrar
