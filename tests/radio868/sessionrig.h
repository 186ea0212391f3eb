/*
 * Wires a session engine to a panel engine on one shared virtual clock, with a simulated radio
 * modem behind the panel. SessionHostOnClock turns the session's timers into clock entries and
 * collects its log lines and error texts. PanelHostForSession opens only "/dev/ttyRadio" and posts
 * each panel change back to the session as a zero-delay clock event. SessionRig builds the parts,
 * links both hosts to the session, initialises the panel and then starts the session; ready() runs
 * the clock until the session reports ready.
 */
#pragma once

// The session engine and the panel engine on one virtual clock with the
// simulated network behind the panel: shared by the session and run tests
// and the radio benchmark.

#include "reader/radio868/sessionengine.h"
#include "virtualclock.h"

#include <QSettings>
#include <QTemporaryDir>

namespace polvane::sim {

class SessionHostOnClock : public reader::radio868::SessionHost
{
public:
    using SessionTimer = reader::radio868::SessionTimer;
    explicit SessionHostOnClock(VirtualClock &c) : clock(c) {}
    VirtualClock &clock;
    reader::radio868::SessionEngine *engine = nullptr;
    QStringList ports{QStringLiteral("/dev/ttyNone"), QStringLiteral("/dev/ttyRadio")};
    QStringList lines;
    QStringList errors;
    bool keepLines = true;

    QStringList listPorts() override { return ports; }
    void startTimer(SessionTimer t, int ms) override
    {
        // Session timer ids are offset by 100 on the clock, so that stopTimer below finds the same
        // entry. Only Poisk and Comp repeat, with their own delay as the period; every other timer
        // gets period 0.
        const bool repeats = t == SessionTimer::Poisk || t == SessionTimer::Comp;
        clock.start(100 + int(t), ms, [this, t] { engine->OnTimer(t); }, repeats ? ms : 0);
    }
    void stopTimer(SessionTimer t) override { clock.stop(100 + int(t)); }
    QDateTime now() const override { return clock.now(); }
    void log(const QString &line) override
    {
        // Clearing keepLines stops lines from piling up in long runs; log calls still arrive but
        // are dropped.
        if (keepLines)
            lines << line;
    }
    void showError(const QString &caption, const QString &text) override { errors << caption + ": " + text; }
};

// The panel's host that tells the session when the panel changed; only
// "/dev/ttyRadio" opens.
class PanelHostForSession : public FakePanelHost
{
public:
    using FakePanelHost::FakePanelHost;
    reader::radio868::SessionEngine *session = nullptr;
    bool openPort(const QString &name, QString *error) override
    {
        if (name != QStringLiteral("/dev/ttyRadio")) {
            *error = QStringLiteral("нет такого порта");
            return false;
        }
        return FakePanelHost::openPort(name, error);
    }
    void changed() override
    {
        // The change is delivered on the clock's next turn rather than inside the panel's own
        // call. Nothing is posted until the rig sets session.
        if (session)
            clock.post(0, [this] { session->PanelChanged(); });
    }
};

struct SessionRig
{
    explicit SessionRig(RadioNetwork net)
        : panelHost(clock, std::make_unique<SimRadioModem>(std::move(net)))
        , settings(dir.path() + "/s.ini", QSettings::IniFormat)
        , sessionHost(clock)
        , session(sessionHost, panelHost.engine, settings)
    {
        // The back-pointers are set before Init and Start, so that any timer that fires and any
        // change notice has a session to reach.
        panelHost.session = &session;
        sessionHost.engine = &session;
        panelHost.engine.Init();
        session.Start();
    }
    // Returns whether Ready() became true before runUntil's limit of 20000 was reached.
    bool ready() { return clock.runUntil([&] { return session.Ready(); }, 20000); }

    // Members are built in declaration order, and the constructor relies on it: dir comes before
    // settings, which uses dir.path(); clock comes before both hosts; session comes last, because
    // it takes references to sessionHost, panelHost.engine and settings.
    QTemporaryDir dir;
    VirtualClock clock;
    PanelHostForSession panelHost;
    QSettings settings;
    SessionHostOnClock sessionHost;
    reader::radio868::SessionEngine session;
};

} // namespace polvane::sim
