#pragma once

// A virtual clock and port for the link engine, with the simulated network
// on one of the ports: whole exchanges, timeouts and retries run at once.

#include "links/modem433/engine.h"
#include "simmodem.h"

#include <QSet>

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace polvane::modem433::test {

class FakeHost : public LinkHost
{
public:
    FakeHost();

    LinkEngine engine{*this};
    std::unique_ptr<sim::SimModem> sim;

    QStringList ports;         // what the system lists
    QSet<QString> openable;    // ports that open at all
    QString simPort;           // the port the simulated modem sits on
    bool wakeUp = true;
    bool failWrites = false;

    QString openName;
    std::vector<std::pair<QByteArray, Parity>> writes;
    QStringList lines;
    int good = 0;
    int bad = 0;
    QStringList messages;
    bool clearing = true;

    // Applied to each answer of the simulator before it is delivered; the
    // result is delivered chunk by chunk.
    std::function<std::vector<QByteArray>(const QByteArray &)> onAnswer;
    int latencyMs = 30;

    // Runs the clock on to now + ms, firing timers and deliveries in order.
    void advance(qint64 ms);
    // Runs until pred() holds or maxMs pass; true when it held.
    bool runUntil(const std::function<bool()> &pred, qint64 maxMs = 60000);
    void deliver(const QByteArray &bytes, qint64 inMs = 0);
    qint64 clockMs() const { return m_clock; }
    // Frames the engine has put on the line (a wake-up frame counts once).
    int framesSent(quint8 function) const;
    bool logged(const QString &part) const;

    QStringList listPorts() override { return ports; }
    bool openPort(const QString &name) override;
    void closePort() override { openName.clear(); }
    bool supportsWakeUp() const override { return wakeUp; }
    bool write(const QByteArray &bytes, Parity parity) override;
    void startTimer(Timer t, int ms) override;
    void stopTimer(Timer t) override { m_timers.erase(t); }
    QDateTime now() const override { return m_base.addMSecs(m_clock); }
    void log(const QString &line) override { lines << line; }
    void setProtocolClearing(bool on) override { clearing = on; }
    void frameGood() override { ++good; }
    void frameBad() override { ++bad; }
    void showError(const QString &caption, const QString &text) override { messages << caption + ": " + text; }

private:
    struct Pending { qint64 at; QByteArray bytes; };
    struct Armed { qint64 at; int period; };
    bool step(qint64 limit);

    QDateTime m_base;
    qint64 m_clock = 0;
    std::map<Timer, Armed> m_timers;
    std::deque<Pending> m_inbox;
    QByteArray m_line; // bytes of a frame written in parts
};

// The run as the main windows will drive it: one task list per meter, then
// the end of the run.
class TestRun : public AskStepClient
{
public:
    explicit TestRun(LinkEngine &e) : m_engine(e) {}
    std::deque<std::vector<TTask>> meters;
    std::vector<std::vector<TTask>> results;
    QVector<quint32> heard;
    QVector<quint8> levels;
    bool ended = false;

    void AskStep() override;
    void DisplayHeard(quint32 number, quint8 level) override { heard << number; levels << level; }

private:
    LinkEngine &m_engine;
    bool m_inMeter = false;
};

// The simulator with the network shipped beside it.
sim::SimNetwork defaultNetwork();
// A task for a meter of the network.
TTask taskFor(int type, const sim::SimMeter &m);

} // namespace polvane::modem433::test
