/*
 * Adapts Run868 and its session engine to the Device868 interface. Start, continue and next-level
 * calls go to Run868, while readiness, step, stop and break go straight to the engine. The plan id
 * and substation are read through the stored callbacks at each call, so they follow the window's
 * current choice. An empty callback gives plan 0 or a null substation.
 */
#include "reader/run868/run868device.h"

#include "reader/radio868/sessionengine.h"
#include "reader/run868/run868.h"

namespace reader {

Run868Device::Run868Device(Run868 &run, radio868::SessionEngine &session, std::function<int()> planId,
                           std::function<QString()> substation)
    : m_run(run), m_session(session), m_planId(std::move(planId)), m_substation(std::move(substation))
{
}

bool Run868Device::Ready() const { return m_session.Ready(); }

bool Run868Device::Working() const { return m_session.Ready() && m_session.Step() != 1; }

void Run868Device::StartCheck868(bool bySubstation)
{
    // Both set the session's first step themselves.
    if (bySubstation)
        m_run.StartCheck868Tp(m_substation ? m_substation() : QString());
    else
        m_run.StartCheck868(m_planId ? m_planId() : 0);
}

void Run868Device::ContinueCheck868(bool bySubstation, const QVector<int> &selected)
{
    m_run.ContinueCheck868(bySubstation, m_planId ? m_planId() : 0, m_substation ? m_substation() : QString(), selected);
}

bool Run868Device::FindNearest868() { return m_run.FindNearest868(); }

// FindNearest868 runs only when NextGlobal868 returned true, because && short-circuits, so the
// result is true only when both succeed.
bool Run868Device::NextGlobal868() { return m_run.NextGlobal868() && m_run.FindNearest868(); }

void Run868Device::SetStep(int step) { m_session.SetStep(step); }

// Stop and pause end the meter session without asking for the next point.
void Run868Device::StopSeance() { m_session.StopSeance(false); }

void Run868Device::Break() { m_session.f_break = true; }

} // namespace reader
