/*
 * Runs the link engine against a virtual millisecond clock, with no real port or timer behind it.
 * Writes on the simulator's port go to the SimModem, and each answer is queued in a time-sorted
 * inbox latencyMs later. step() picks the earliest of an inbox delivery, a simulator report or an
 * armed timer, moves the clock to it and hands it to the engine's events. advance() and runUntil()
 * repeat step() up to a time limit. TestRun gives the engine one meter's task list at a time and
 * collects each finished list.
 */
#include "fakehost.h"

#include "test_support.h"

#include <QFile>

namespace polvane::modem433::test {

// m_base is the wall time at clock zero, and now() adds m_clock to it.
FakeHost::FakeHost() : m_base(QDate(2026, 12, 13), QTime(10, 0), Qt::LocalTime) {}

bool FakeHost::openPort(const QString &name)
{
    if (!openable.contains(name))
        return false;
    openName = name;
    m_line.clear();
    // Only the simulator's port resets the simulator; another openable port just records its name.
    if (sim && name == simPort) {
        sim->resetInput();
        sim->now = [this] { return now(); }; // the reports' times run on this clock
    }
    return true;
}

bool FakeHost::write(const QByteArray &bytes, Parity parity)
{
    // A failed or portless write returns false and is not recorded in writes.
    if (failWrites || openName.isEmpty())
        return false;
    writes.emplace_back(bytes, parity);
    // Writes to any port other than the simulator's are recorded but never answered.
    if (!sim || openName != simPort)
        return true;
    for (const QByteArray &answer : sim->receive(bytes)) {
        // onAnswer may split one answer into several chunks. All of them are due at the same
        // instant and arrive in order, because deliver() puts equal times after existing entries.
        const std::vector<QByteArray> chunks = onAnswer ? onAnswer(answer) : std::vector<QByteArray>{answer};
        for (const QByteArray &c : chunks)
            deliver(c, latencyMs);
    }
    return true;
}

void FakeHost::deliver(const QByteArray &bytes, qint64 inMs)
{
    const qint64 at = m_clock + inMs;
    auto it = m_inbox.begin();
    // Inserting after every entry with at <= this one keeps the inbox sorted by time and
    // first-in-first-out on ties. For example, two chunks both due at 130 ms arrive in the order
    // they were delivered.
    while (it != m_inbox.end() && it->at <= at)
        ++it;
    m_inbox.insert(it, Pending{at, bytes});
}

void FakeHost::startTimer(Timer t, int ms)
{
    // Only these three timers repeat; any other fires once and is then removed.
    const bool repeats = t == Timer::PortSearch || t == Timer::PortCheck || t == Timer::Rearm;
    m_timers[t] = Armed{m_clock + ms, repeats ? ms : 0};
}

bool FakeHost::step(qint64 limit)
{
    // limit + 1 means "nothing due"; every candidate below it competes with strict <. On a tie the
    // inbox wins over a report, and both win over timers. Among timers with equal deadlines, the
    // first in map order wins.
    qint64 next = limit + 1;
    bool isTimer = false;
    Timer which = Timer::Count;
    if (!m_inbox.empty())
        next = m_inbox.front().at;
    // The simulator's listening reports, on this clock.
    bool isReport = false;
    if (sim && sim->nextReport().isValid()) {
        // The report's wall time becomes clock milliseconds from m_base. It is clamped to m_clock
        // so an overdue report fires now instead of in the past.
        const qint64 at = std::max(m_clock, m_base.msecsTo(sim->nextReport()));
        if (at < next) {
            next = at;
            isReport = true;
        }
    }
    for (const auto &[t, a] : m_timers) {
        if (a.at < next) {
            next = a.at;
            isTimer = true;
            isReport = false;
            which = t;
        }
    }
    // When nothing is due within the limit, the clock stays where it is.
    if (next > limit)
        return false;
    m_clock = std::max(m_clock, next);
    if (isReport) {
        if (!openName.isEmpty() && openName == simPort) {
            for (const QByteArray &r : sim->dueReports())
                deliver(r, latencyMs);
        } else {
            sim->dueReports(); // nobody listens
        }
    } else if (isTimer) {
        Armed &a = m_timers[which];
        // A repeating timer is rearmed from its previous deadline, not from the current clock, so
        // its period does not drift. This happens before OnTimer, so the callback may stop or
        // restart the timer.
        if (a.period > 0)
            a.at += a.period;
        else
            m_timers.erase(which);
        events->OnTimer(which);
    } else {
        const QByteArray bytes = m_inbox.front().bytes;
        m_inbox.pop_front();
        // Bytes that arrive after the port was closed or changed are dropped.
        if (!openName.isEmpty() && openName == simPort)
            events->OnBytes(bytes);
    }
    return true;
}

void FakeHost::advance(qint64 ms)
{
    const qint64 limit = m_clock + ms;
    while (step(limit)) {
    }
    // The clock ends exactly at the limit, even when nothing was due. runUntil() leaves it at the
    // last event instead.
    m_clock = limit;
}

bool FakeHost::runUntil(const std::function<bool()> &pred, qint64 maxMs)
{
    const qint64 limit = m_clock + maxMs;
    while (!pred()) {
        if (!step(limit))
            return pred();
    }
    return true;
}

int FakeHost::framesSent(quint8 function) const
{
    int n = 0;
    for (const auto &[bytes, parity] : writes) {
        if (parity == Parity::Mark)
            continue; // the length byte alone; the rest follows
        // A Space-parity write is the rest of a frame, with the function at byte 0. Any other
        // write is a whole frame, with the length at byte 0 and the function at byte 1.
        const int at = parity == Parity::Space ? 0 : 1;
        if (bytes.size() > at && quint8(bytes[at]) == function)
            ++n;
    }
    return n;
}

bool FakeHost::logged(const QString &part) const
{
    for (const QString &l : lines)
        if (l.contains(part))
            return true;
    return false;
}

void TestRun::AskStep()
{
    // The list handed out on the previous call is finished, so its tasks are collected.
    if (m_inMeter) {
        results.push_back(m_engine.Tasks());
        m_inMeter = false;
    }
    while (!meters.empty()) {
        std::vector<TTask> next = std::move(meters.front());
        meters.pop_front();
        // Lists that SetTasks rejects are skipped; the run ends once none is accepted.
        if (m_engine.SetTasks(std::move(next))) {
            m_inMeter = true;
            return;
        }
    }
    ended = true;
    m_engine.SetMode(19);
}

sim::SimNetwork defaultNetwork()
{
    sim::SimNetwork net;
    QString error;
    const QString path = polvane::test::sourceDir() + "/sim/modem433/network.json";
    if (!sim::loadNetwork(path, &net, &error))
        qFatal("network: %s", qPrintable(error));
    return net;
}

TTask taskFor(int type, const sim::SimMeter &m)
{
    TTask t;
    t.type_task = type;
    t.n_aim = m.number;
    t.group = quint8(m.group);
    t.address = quint8(m.address);
    t.password = m.password;
    t.possibility = m.possibility;
    // For example, number 42 of type "KA.2" gives "000042 KA.2".
    t.s_number = QStringLiteral("%1 %2").arg(m.number, 6, 10, QLatin1Char('0')).arg(m.type);
    return t;
}

} // namespace polvane::modem433::test
