/*
 * Runs timers and posted deliveries in virtual time order without real waiting, and ties a fake
 * panel host to the simulated modem. Keyed timers sit in a map, so a later start with the same key
 * replaces the earlier one; posts sit in a multimap by due time, so several may share a time. step
 * runs the earliest event due by a limit after moving the clock to it, and advance and runUntil
 * loop over step. Writes on FakePanelHost go to the modem, whose replies come back as posts that
 * feed the engine after each reply's delay.
 */
#include "virtualclock.h"

namespace polvane::sim {

void VirtualClock::start(int key, int ms, std::function<void()> fn, int period)
{
    m_timers[key] = Event{m_ms + ms, period, std::move(fn)};
}

void VirtualClock::post(int ms, std::function<void()> fn)
{
    m_posts.emplace(m_ms + ms, std::move(fn));
}

bool VirtualClock::step(qint64 limit)
{
    // Starting past the limit means that with nothing due, step reports false.
    qint64 next = limit + 1;
    int key = -1;
    if (!m_posts.empty())
        next = m_posts.begin()->first;
    for (const auto &[k, e] : m_timers) {
        // Strict comparison: a post due at the same time as a timer runs first, and among timers
        // due together the smallest key wins.
        if (e.at < next) {
            next = e.at;
            key = k;
        }
    }
    if (next > limit)
        return false;
    // An event due before the current time runs without moving the clock back.
    m_ms = std::max(m_ms, next);
    if (key >= 0) {
        Event &e = m_timers[key];
        // The function is copied out before the entry is rescheduled or erased, so fn may start or
        // stop its own key; a periodic timer due at 100 with period 50 is already set for 150 when
        // fn runs.
        std::function<void()> fn = e.fn;
        if (e.period > 0)
            e.at += e.period;
        else
            m_timers.erase(key);
        fn();
    } else {
        auto it = m_posts.begin();
        // Taken out and erased before the call, so fn may post new events without disturbing this
        // iterator.
        std::function<void()> fn = std::move(it->second);
        m_posts.erase(it);
        fn();
    }
    return true;
}

void VirtualClock::advance(qint64 ms)
{
    const qint64 limit = m_ms + ms;
    while (step(limit)) {
    }
    // The clock ends at the limit even when nothing was due.
    m_ms = limit;
}

bool VirtualClock::runUntil(const std::function<bool()> &pred, qint64 maxMs)
{
    const qint64 limit = m_ms + maxMs;
    while (!pred()) {
        // On running out of events before the limit the clock stays at the last event, and the
        // answer is whatever pred says then.
        if (!step(limit))
            return pred();
    }
    return true;
}

FakePanelHost::FakePanelHost(VirtualClock &c, std::unique_ptr<SimRadioModem> modem)
    : clock(c), sim(std::move(modem))
{
}

bool FakePanelHost::openPort(const QString &, QString *error)
{
    if (failOpen) {
        *error = QStringLiteral("порт не открывается");
        return false;
    }
    opened = true;
    return true;
}

bool FakePanelHost::write(const QByteArray &bytes)
{
    // A rejected write is not recorded in writes.
    if (failWrites || !opened)
        return false;
    writes << bytes;
    if (!sim)
        return true;
    for (const auto &r : sim->receive(bytes)) {
        // onAnswer may return several pieces (a split answer) or none (a lost one); each piece is
        // delivered after the same delay.
        const QList<QByteArray> parts = onAnswer ? onAnswer(r.bytes) : QList<QByteArray>{r.bytes};
        for (const QByteArray &p : parts)
            deliver(p, r.delayMs);
    }
    return true;
}

void FakePanelHost::deliver(const QByteArray &bytes, int ms)
{
    clock.post(ms, [this, bytes] {
        // Checked at delivery time, so answers still in flight when the port closes are dropped.
        if (opened)
            engine.OnBytes(bytes);
    });
}

void FakePanelHost::startTimer(PanelTimer t, int ms)
{
    // The timer enum value is the clock key, so restarting a timer replaces it; only the State
    // timer repeats, with its own interval.
    clock.start(int(t), ms, [this, t] { engine.OnTimer(t); }, t == PanelTimer::State ? ms : 0);
}

int FakePanelHost::sent(int command) const
{
    int n = 0;
    for (const QByteArray &w : writes)
        n += w.size() > 4 && quint8(w[4]) == command;
    return n;
}

RadioNetwork testNetwork()
{
    RadioNetwork net;
    QString error;
    const QByteArray json = R"({"modem": {"number": 777001},
      "meters": [
        {"number": 500101, "hears": [500201]},
        {"number": 500102, "delay": 400},
        {"number": 500201, "direct": false},
        {"number": 500301, "silent": true}
      ]})";
    // Meter 500201 is heard only through 500101, 500102 answers after 400 ms and 500301 never
    // answers.
    parseRadioNetwork(json, &net, &error);
    return net;
}

} // namespace polvane::sim
