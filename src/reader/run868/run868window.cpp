#include "reader/run868/run868window.h"

#include "reader/formmain.h"
#include "reader/results/formmetering.h"
#include "reader/run433/run433.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

namespace reader {

QVector<int> Run868Window::TaskTags() const
{
    QVector<int> tags;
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

int Run868Window::PanelCount433() const
{
    return m_form.PanelCount ? m_form.PanelCount->text().toInt() : 0;
}

void Run868Window::SetCounters(const QString &count, const QString &index)
{
    if (!count.isNull() && m_form.PanelCount868)
        m_form.PanelCount868->setText(count);
    if (!index.isNull() && m_form.PanelIndex868)
        m_form.PanelIndex868->setText(index);
}

// The 868 points are done: the run ends, or pauses with points left, as
// when the 433 side is done.
void Run868Window::GlobalStop()
{
    if (m_form.Run)
        m_form.Run->GlobalStop();
}

void Run868Window::PauseRun()
{
    if (m_form.ActionPause && m_form.ActionPause->isEnabled())
        m_form.ActionPause->trigger();
}

void Run868Window::StopRun()
{
    if (m_form.ActionStop && m_form.ActionStop->isEnabled())
        m_form.ActionStop->trigger();
}

ResultSink *Run868Window::Results()
{
    return m_form.FormMetering868;
}

} // namespace reader
