/*
 * Drives the simulated receiver. A 10 ms timer calls tick, which once a period appends one burst
 * to a queue: the next log entry in turn, or fresh sentences for the track position at the elapsed
 * time. tick then writes only as many queued bytes as the baud rate allows since its budget window
 * began. Open must succeed before Start, because tick does nothing while the pty is closed. While
 * no program holds the port, no burst is queued and pending bytes are dropped.
 */
#include "simgps.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>


namespace polvane::sim {

namespace {
constexpr int TickMs = 10;
} // namespace

SimGps::SimGps(const SimGpsOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_track(DefaultTrack())
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, &SimGps::tick);
}

SimGps::~SimGps()
{
    Stop();
}

bool SimGps::Open(QString *error)
{
    // The client end is not held here: a hang-up tells that no program
    // listens, and nothing is queued for nobody.
    return m_pty.open(false, error);
}

bool SimGps::MakeLink(const QString &linkPath, QString *error)
{
    return m_pty.makeLink(linkPath, error);
}

void SimGps::SetTrack(std::vector<TrackPoint> track)
{
    // A new track drops any loaded log, because nextBurst always plays the log when there is one.
    m_track = std::move(track);
    m_log.clear();
}

void SimGps::SetNmeaLog(std::vector<QByteArray> bursts)
{
    m_log = std::move(bursts);
    m_logPos = 0;
}

void SimGps::Start()
{
    m_clock.start();
    m_nextBurstMs = 0;
    m_budgetStartMs = 0;
    m_budgetBytes = 0;
    m_timer->start();
}

void SimGps::Stop()
{
    m_timer->stop();
    m_queue.clear();
}

bool SimGps::listening() const
{
    return m_pty.clientAttached();
}

QByteArray SimGps::nextBurst()
{
    if (!m_log.empty()) {
        // Plays the log in a circle, wrapping to the first burst after the last.
        const QByteArray burst = m_log.at(m_logPos);
        m_logPos = (m_logPos + 1) % m_log.size();
        return burst;
    }
    SentenceOptions so;
    so.fix = !m_options.noFix;
    so.badChecksum = m_options.badChecksum;
    so.talker = m_options.talker;
    // Time since Start; FixAt loops, so any elapsed time falls somewhere on the track.
    const double t = m_clock.elapsed() / 1000.0;
    return FixSentences(QDateTime::currentDateTimeUtc(), FixAt(m_track, t), so);
}

void SimGps::tick()
{
    if (!m_pty.isOpen())
        return;
    const qint64 now = m_clock.elapsed();
    const bool open = listening();
    if (open) {
        // Whatever the program writes is read and forgotten.
        char sink[256];
        while (m_pty.read(sink, sizeof sink) > 0) {
        }
    }
    // The due time advances by a fixed period rather than from now, so the pace does not drift.
    // After a stall, ticks catch up one burst at a time.
    if (now >= m_nextBurstMs) {
        m_nextBurstMs += m_options.periodMs;
        if (!m_options.silent && open)
            m_queue += nextBurst();
    }
    if (!open) {
        m_queue.clear();
        m_budgetStartMs = now;
        m_budgetBytes = 0;
        return;
    }
    // 10 bits a byte on the line: start, 8 data, stop.
    const qint64 allowed = (now - m_budgetStartMs) * m_options.baud / 10 / 1000 - m_budgetBytes;
    // An empty queue restarts the window, so idle time does not build up credit that would send
    // the next burst all at once.
    if (m_queue.isEmpty()) {
        m_budgetStartMs = now;
        m_budgetBytes = 0;
        return;
    }
    if (allowed <= 0)
        return;
    const qint64 n = std::min<qint64>(allowed, m_queue.size());
    // The pty may take fewer bytes than offered; the rest stays queued for a later tick.
    const qint64 written = m_pty.write(m_queue.constData(), n);
    if (written > 0) {
        m_queue.remove(0, written);
        m_budgetBytes += written;
        m_sent += written;
    }
}

} // namespace polvane::sim
