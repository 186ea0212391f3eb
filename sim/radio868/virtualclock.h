#pragma once

// A virtual clock for the radio tests and benchmarks: timers and deliveries fire in time
// order without real waiting, and whole exchanges run at once.

#include "links/radio868/panelengine.h"
#include "simradio.h"

#include <QDateTime>

#include <functional>
#include <map>
#include <memory>

namespace polvane::sim {

using radio868::PanelEngine;
using radio868::PanelHost;
using radio868::PanelTimer;

class VirtualClock
{
public:
    QDateTime now() const { return m_base.addMSecs(m_ms); }
    qint64 ms() const { return m_ms; }
    // Runs fn after ms; a key names a timer that a later start or a stop
    // replaces (period > 0 repeats it).
    void start(int key, int ms, std::function<void()> fn, int period = 0);
    void stop(int key) { m_timers.erase(key); }
    bool active(int key) const { return m_timers.count(key) > 0; }
    void post(int ms, std::function<void()> fn);
    void advance(qint64 ms);
    bool runUntil(const std::function<bool()> &pred, qint64 maxMs = 120000);

private:
    struct Event { qint64 at; int period; std::function<void()> fn; };
    bool step(qint64 limit);
    QDateTime m_base{QDate(2026, 12, 13), QTime(10, 0), Qt::LocalTime};
    qint64 m_ms = 0;
    std::map<int, Event> m_timers;
    std::multimap<qint64, std::function<void()>> m_posts;
};

// The panel on the virtual clock with the simulated modem on its port.
class FakePanelHost : public PanelHost
{
public:
    explicit FakePanelHost(VirtualClock &clock, std::unique_ptr<SimRadioModem> modem = {});

    VirtualClock &clock;
    std::unique_ptr<SimRadioModem> sim;
    PanelEngine engine{*this};
    bool opened = false;
    bool failOpen = false;
    bool failWrites = false;
    QList<QByteArray> writes;
    QStringList errors;
    // Applied to each answer before it is delivered (noise, splitting, loss).
    std::function<QList<QByteArray>(const QByteArray &)> onAnswer;

    bool openPort(const QString &, QString *error) override;
    void closePort() override { opened = false; }
    bool write(const QByteArray &bytes) override;
    void startTimer(PanelTimer t, int ms) override;
    void stopTimer(PanelTimer t) override { clock.stop(int(t)); }
    QDateTime now() const override { return clock.now(); }
    void showError(const QString &caption, const QString &text) override { errors << caption + ": " + text; }

    // Delivers bytes as if the modem had sent them, after ms.
    void deliver(const QByteArray &bytes, int ms = 10);
    int sent(int step) const;
};

RadioNetwork testNetwork();

} // namespace polvane::sim
