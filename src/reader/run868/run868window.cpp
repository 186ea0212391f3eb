/*
 * Implements Run868Host on the main form. It reads the 868 task boxes, time settings and operator
 * position, and keeps ListPrimarily, ListComplete, the plan marks and the counters in step with
 * the run. Optional form members (combo, spin box, checkbox, Run, counter panels, stop action) are
 * null-checked, but the lists and PlanView are used directly and must exist. Only rows whose
 * possibility has PossibilityBrena are moved or counted as pending for an account.
 */
#include "reader/run868/run868window.h"

#include "reader/formmain.h"
#include "reader/results/formmetering.h"
#include "reader/run433/run433.h"

#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "reader/pointrow.h"

#include <QAction>
#include <QHash>
#include <QSet>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

namespace reader {

QVector<int> Run868Window::TaskTags() const
{
    QVector<int> tags;
    // Tasks868 tags come before Config868 tags, each in its list's order, and Run868 receives them
    // in that order.
    for (const QVector<QCheckBox *> *boxes : {&m_form.Tasks868, &m_form.Config868}) {
        for (const QCheckBox *box : *boxes) {
            if (box->isChecked())
                tags << box->property("tag").toInt();
        }
    }
    return tags;
}

int Run868Window::SummerIndex() const
{
    return m_form.ComboSummer_868 ? m_form.ComboSummer_868->currentIndex() : 0;
}

int Run868Window::Utc() const
{
    return m_form.SpinUtc ? m_form.SpinUtc->value() : 0;
}

bool Run868Window::Movement() const
{
    return m_form.CheckMovement && m_form.CheckMovement->isChecked();
}

QPointF Run868Window::OperatorPosition() const
{
    return m_form.Run ? QPointF(m_form.Run->cx, m_form.Run->cy) : QPointF();
}

bool Run868Window::Busy433() const
{
    return m_form.Run && m_form.Run->Polling();
}

void Run868Window::AddListRows(const QVector<TPointListEntry> &rows)
{
    polvane::ReportList *list = m_form.ListPrimarily;
    // a meter the 433 MHz filling listed already keeps its one row
    QSet<int> listed;
    // Listed unit_ids are collected first, and each added row joins the set, so repeats inside
    // rows are skipped too: two entries with unit_id 7 give one row.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        listed.insert(PointRowOf(*list->topLevelItem(i)).unit_id);
    for (const TPointListEntry &row : rows) {
        if (listed.contains(row.unit_id))
            continue;
        listed.insert(row.unit_id);
        QTreeWidgetItem *item = m_form.AddPointRow(list, row);
        // no RFPLC group and address
        item->setText(2, QString());
        item->setText(3, QString());
    }
}

void Run868Window::MoveToComplete(int account_id)
{
    polvane::ReportList *from = m_form.ListPrimarily;
    // Walks backwards because takeTopLevelItem shifts the later indexes, and a forward walk would
    // skip the row after each moved one.
    for (int i = from->topLevelItemCount() - 1; i >= 0; --i) {
        const TPointRow row = PointRowOf(*from->topLevelItem(i));
        if (row.account_id == account_id && (row.possibility & PossibilityBrena))
            m_form.ListComplete->addTopLevelItem(from->takeTopLevelItem(i));
    }
    // Both labels are recounted after the loop, even when no row matched.
    m_form.LabelComplete->setText(QStringLiteral("Проверено: %1").arg(m_form.ListComplete->topLevelItemCount()));
    m_form.LabelPrimarily->setText(QStringLiteral("Проверить: %1").arg(from->topLevelItemCount()));
}

QHash<int, Run868Host::Kept> Run868Window::KeptPoints(const std::vector<Point868> &points) const
{
    // one pass over the list and the marks
    QSet<int> pending;
    for (int i = 0; i < m_form.ListPrimarily->topLevelItemCount(); ++i) {
        const TPointRow row = PointRowOf(*m_form.ListPrimarily->topLevelItem(i));
        if (row.possibility & PossibilityBrena)
            pending.insert(row.account_id);
    }
    QHash<int, int> marks;
    for (const polvane::plan::TAboutPoint &a : m_form.PlanView->abouts())
        marks.insert(a.account_id, a.state);
    QHash<int, Kept> kept;
    // A point without a mark on the plan gets StateToPoll. done is true when no Brena row of its
    // account is left in ListPrimarily.
    for (const Point868 &p : points) {
        // a point in neither list (its meter left the store) is not asked for
        kept.insert(p.account_id, {marks.value(p.account_id, StateToPoll), !pending.contains(p.account_id)});
    }
    return kept;
}

void Run868Window::SetCounters(const QString &count, const QString &index)
{
    // A null string leaves its panel unchanged, so one counter can be updated alone. An empty but
    // non-null string clears the panel.
    if (!count.isNull() && m_form.PanelCount868)
        m_form.PanelCount868->setText(count);
    if (!index.isNull() && m_form.PanelIndex868)
        m_form.PanelIndex868->setText(index);
}

void Run868Window::PointsChanged(const std::vector<Point868> &points)
{
    QHash<int, int> states;
    for (const Point868 &p : points) {
        if (p.marked)
            states.insert(p.account_id, p.state);
    }
    // Only marked points are copied. With none, the plan is neither changed nor recoloured.
    if (states.isEmpty())
        return;
    for (polvane::plan::TAboutPoint &a : m_form.PlanView->abouts()) {
        const auto it = states.constFind(a.account_id);
        if (it != states.constEnd())
            a.state = *it;
    }
    m_form.PlanView->ColorShape();
}

void Run868Window::ShowPoint(int account_id)
{
    m_form.PlanView->ViewPoint(account_id);
}

// The 868 points are done: the run ends, or pauses with points left, as
// when the 433 side is done.
void Run868Window::GlobalStop()
{
    if (m_form.Run)
        m_form.Run->GlobalStop();
}

void Run868Window::StopRun()
{
    // A disabled stop action means there is nothing to stop, so it is not triggered.
    if (m_form.ActionStop && m_form.ActionStop->isEnabled())
        m_form.ActionStop->trigger();
}

ResultSink *Run868Window::Results()
{
    return m_form.FormMetering868;
}

} // namespace reader
