#pragma once

// The 868 MHz part of a run as the 433 MHz run drives it: start, next point,
// relay level, session step and stop go to Run868 and its session engine.

#include "reader/run433/run433.h"

#include <QString>

#include <functional>

namespace reader {

class Run868;
namespace radio868 {
class SessionEngine;
}

class Run868Device : public Device868
{
public:
    // planId and substation: the run's current plan and "По ТП" choice.
    Run868Device(Run868 &run, radio868::SessionEngine &session, std::function<int()> planId,
                 std::function<QString()> substation);

    bool Ready() const override;
    // Between meter sessions the engine rests at step 1.
    bool Working() const override;
    void StartCheck868(bool bySubstation) override;
    void ContinueCheck868(bool bySubstation, const QVector<int> &selected) override;
    bool FindNearest868() override;
    // A raised level takes the next point at once; true when one was found.
    bool NextGlobal868() override;
    void SetStep(int step) override;
    void StopSeance() override;
    void Break() override;

private:
    Run868 &m_run;
    radio868::SessionEngine &m_session;
    std::function<int()> m_planId;
    std::function<QString()> m_substation;
};

} // namespace reader
