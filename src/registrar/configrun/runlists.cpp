/*
 * Keeps the two run lists and their count labels in step with a ConfigRun. Fill rebuilds both
 * lists from the run's to-do and done vectors. Move carries the rows the run just finished from
 * the to-do list to the end of the done list without a rebuild. Each row holds its record ids as
 * item data; DataOf reads them back and rowIs matches rows by account and unit id. Move first
 * checks the list sizes against the run and falls back to Fill when they disagree or a moved row
 * can't be found; both paths end by refreshing the counts.
 */
#include "registrar/configrun/runlists.h"

#include "common/lists/rowlist.h"

#include <QLabel>

#include <algorithm>

namespace registrar {

namespace {

// One list row: the point's address, the meter, group and address shown;
// the record ids as the row's data (no password).
polvane::ListRow rowOf(const ConfigRow &r)
{
    polvane::ListRow row;
    row.cells = QStringList{r.caption, r.meter, QString::number(r.group), QString::number(r.address)};
    // The order here must match the RowData enum, because DataOf reads these ids by that index.
    row.data = QVariantList{r.account_id, r.number, r.possibility, r.unit_id, r.type_id};
    return row;
}

// Rows match on account id and unit id alone; the other ids and the shown cells are not compared.
bool rowIs(const polvane::ListRow &row, const ConfigRow &r)
{
    return RunLists::DataOf(row, RunLists::DataAccount) == r.account_id
           && RunLists::DataOf(row, RunLists::DataUnit) == r.unit_id;
}

void append(polvane::RowList *list, const ConfigRow *first, const ConfigRow *last)
{
    polvane::ListRows rows;
    rows.reserve(size_t(last - first));
    for (const ConfigRow *r = first; r != last; ++r)
        rows.push_back(rowOf(*r));
    list->AddRows(std::move(rows));
}

} // namespace

RunLists::RunLists(polvane::RowList *todoList, QLabel *todoStatus, polvane::RowList *doneList, QLabel *doneStatus)
    : m_todo(todoList), m_todoStatus(todoStatus), m_done(doneList), m_doneStatus(doneStatus)
{
}

void RunLists::SetColumns(polvane::RowList *list)
{
    list->SetColumns({{QStringLiteral("Точка учета"), polvane::SortAddress, 150},
                      {QStringLiteral("Счетчик"), polvane::SortNone, 140},
                      {QStringLiteral("Группа"), polvane::SortNone, 50},
                      {QStringLiteral("Адрес"), polvane::SortNone, 50}});
    // One line per row; a finished point's rows leave and join the lists
    // mostly out of view.
    list->setUniformRowHeights(true);
    list->SetQuietBelowView();
}

// An index past the end of the list, or data that is not a list at all, gives 0.
int RunLists::DataOf(const polvane::ListRow &row, RowData which)
{
    const QVariantList ids = row.data.toList();
    return which < ids.size() ? ids.at(which).toInt() : 0;
}

void RunLists::Fill(const ConfigRun *run)
{
    const auto fill = [](polvane::RowList *list, const QVector<ConfigRow> &rows) {
        list->clear();
        append(list, rows.constData(), rows.constData() + rows.size());
    };
    const QVector<ConfigRow> none;
    fill(m_todo, run ? run->todo : none);
    fill(m_done, run ? run->done : none);
    showCounts();
}

void RunLists::Move(const ConfigRun &run, const ConfigRun::MovedRows &moved)
{
    const QVector<ConfigRow> &done = run.done;
    // The lists are trusted only if they show the run as it was before the move. For example, with
    // 8 rows left to do and 2 moved, the to-do list must hold 10 rows, the done list exactly
    // doneFrom rows, and the run's done tail exactly 2.
    if (moved.doneFrom < 0 || done.size() - moved.doneFrom != moved.todoRows.size()
        || m_todo->rowCount() != run.todo.size() + moved.todoRows.size() || m_done->rowCount() != moved.doneFrom) {
        Fill(&run); // the lists were not the run's: shown anew
        return;
    }
    // The list shows the run's order unless the operator sorted it by a
    // column: then the row is looked up.
    std::vector<int> places;
    places.reserve(size_t(moved.todoRows.size()));
    for (int k = 0; k < moved.todoRows.size(); ++k) {
        const ConfigRow &r = done[moved.doneFrom + k];
        // The recorded index is used only when it still shows the same point and no earlier moved
        // row has claimed it; otherwise the first unclaimed matching row is searched for.
        int at = moved.todoRows[k];
        const auto taken = [&](int i) { return std::find(places.begin(), places.end(), i) != places.end(); };
        if (at < 0 || at >= m_todo->rowCount() || !rowIs(m_todo->Row(at), r) || taken(at)) {
            at = -1;
            for (int i = 0; i < m_todo->rowCount() && at < 0; ++i)
                if (rowIs(m_todo->Row(i), r) && !taken(i))
                    at = i;
        }
        if (at < 0) {
            Fill(&run);
            return;
        }
        places.push_back(at);
    }
    m_todo->rows().remove(std::move(places));
    append(m_done, done.constData() + moved.doneFrom, done.constData() + done.size());
    showCounts();
}

void RunLists::showCounts()
{
    m_todoStatus->setText(QStringLiteral("Проверить: %1").arg(m_todo->rowCount()));
    m_doneStatus->setText(QStringLiteral("Проверено: %1").arg(m_done->rowCount()));
}

} // namespace registrar
