#include "registrar/configrun/runlists.h"

#include "common/lists/reportlist.h"

#include <QLabel>

namespace registrar {

namespace {

// One list row: the point's address, the meter, group and address shown;
// the rest as item data (no password).
QTreeWidgetItem *itemOf(const ConfigRow &r)
{
    auto *item = new QTreeWidgetItem(QStringList{r.caption, r.meter, QString::number(r.group), QString::number(r.address)});
    item->setData(0, Qt::UserRole, r.account_id);
    item->setData(1, Qt::UserRole, r.number);
    item->setData(2, Qt::UserRole, r.possibility);
    item->setData(3, Qt::UserRole, r.unit_id);
    item->setData(3, Qt::UserRole + 1, r.type_id);
    return item;
}

bool itemIs(const QTreeWidgetItem *item, const ConfigRow &r)
{
    return item && item->data(0, Qt::UserRole).toInt() == r.account_id
           && item->data(3, Qt::UserRole).toInt() == r.unit_id;
}

void append(polvane::ReportList *list, const ConfigRow *first, const ConfigRow *last)
{
    QList<QTreeWidgetItem *> items;
    items.reserve(last - first);
    for (const ConfigRow *r = first; r != last; ++r)
        items << itemOf(*r);
    list->addTopLevelItems(items);
}

} // namespace

RunLists::RunLists(polvane::ReportList *todoList, QLabel *todoStatus, polvane::ReportList *doneList,
                   QLabel *doneStatus)
    : m_todo(todoList), m_todoStatus(todoStatus), m_done(doneList), m_doneStatus(doneStatus)
{
}

void RunLists::Fill(const ConfigRun *run)
{
    const auto fill = [](polvane::ReportList *list, const QVector<ConfigRow> &rows) {
        list->setUpdatesEnabled(false);
        list->clear();
        append(list, rows.constData(), rows.constData() + rows.size());
        list->setUpdatesEnabled(true);
    };
    const QVector<ConfigRow> none;
    fill(m_todo, run ? run->todo : none);
    fill(m_done, run ? run->done : none);
    showCounts();
}

void RunLists::Move(const ConfigRun &run, const ConfigRun::MovedRows &moved)
{
    const QVector<ConfigRow> &done = run.done;
    if (moved.doneFrom < 0 || done.size() - moved.doneFrom != moved.todoRows.size()
        || m_todo->topLevelItemCount() != run.todo.size() + moved.todoRows.size()
        || m_done->topLevelItemCount() != moved.doneFrom) {
        Fill(&run); // the lists were not the run's: shown anew
        return;
    }
    // The list shows the run's order unless the operator sorted it by a
    // column: then the row is looked up.
    for (int k = moved.todoRows.size() - 1; k >= 0; --k) {
        const ConfigRow &r = done[moved.doneFrom + k];
        int at = moved.todoRows[k];
        if (!itemIs(m_todo->topLevelItem(at), r)) {
            at = -1;
            for (int i = 0; i < m_todo->topLevelItemCount() && at < 0; ++i)
                if (itemIs(m_todo->topLevelItem(i), r))
                    at = i;
        }
        if (at < 0) {
            Fill(&run);
            return;
        }
        delete m_todo->takeTopLevelItem(at);
    }
    append(m_done, done.constData() + moved.doneFrom, done.constData() + done.size());
    showCounts();
}

void RunLists::showCounts()
{
    m_todoStatus->setText(QStringLiteral("Проверить: %1").arg(m_todo->topLevelItemCount()));
    m_doneStatus->setText(QStringLiteral("Проверено: %1").arg(m_done->topLevelItemCount()));
}

} // namespace registrar
