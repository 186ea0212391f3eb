#include "simgps.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace polvane::sim {

namespace {
constexpr int TickMs = 10;

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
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
    if (!m_linkPath.isEmpty())
        QFile::remove(m_linkPath);
    if (m_master >= 0)
        ::close(m_master);
}

bool SimGps::Open(QString *error)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        if (error)
            *error = QStringLiteral("cannot create a pseudo-terminal: ") + lastError();
        return false;
    }
    const char *name = ::ptsname(m_master);
    if (!name) {
        if (error)
            *error = QStringLiteral("cannot name the pseudo-terminal: ") + lastError();
        return false;
    }
    m_slavePath = QString::fromLocal8Bit(name);
    // Raw line, so that a reader that does not set the mode itself still sees
    // the bytes as sent.
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios tio{};
        if (::tcgetattr(slave, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slave, TCSANOW, &tio);
        }
        ::close(slave);
    }
    return true;
}

bool SimGps::MakeLink(const QString &linkPath, QString *error)
{
    const QFileInfo info(linkPath);
    if (info.exists() || info.isSymLink()) {
        if (!info.isSymLink()) {
            if (error)
                *error = QStringLiteral("%1 exists and is not a symbolic link; left alone").arg(linkPath);
            return false;
        }
        QFile::remove(linkPath);
    }
    if (::symlink(m_slavePath.toLocal8Bit().constData(), linkPath.toLocal8Bit().constData()) != 0) {
        if (error)
            *error = QStringLiteral("cannot link %1: %2").arg(linkPath, lastError());
        return false;
    }
    m_linkPath = linkPath;
    return true;
}

void SimGps::SetTrack(std::vector<TrackPoint> track)
{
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
    // The master side reports a hang-up while no program has the slave open.
    pollfd p{m_master, POLLOUT, 0};
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

QByteArray SimGps::nextBurst()
{
    if (!m_log.empty()) {
        const QByteArray burst = m_log.at(m_logPos);
        m_logPos = (m_logPos + 1) % m_log.size();
        return burst;
    }
    SentenceOptions so;
    so.fix = !m_options.noFix;
    so.badChecksum = m_options.badChecksum;
    so.talker = m_options.talker;
    const double t = m_clock.elapsed() / 1000.0;
    return FixSentences(QDateTime::currentDateTimeUtc(), FixAt(m_track, t), so);
}

void SimGps::tick()
{
    if (m_master < 0)
        return;
    const qint64 now = m_clock.elapsed();
    const bool open = listening();
    if (open) {
        // Whatever the program writes is read and forgotten.
        char sink[256];
        while (::read(m_master, sink, sizeof sink) > 0) {
        }
    }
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
    if (m_queue.isEmpty()) {
        m_budgetStartMs = now;
        m_budgetBytes = 0;
        return;
    }
    if (allowed <= 0)
        return;
    const qint64 n = std::min<qint64>(allowed, m_queue.size());
    const ssize_t written = ::write(m_master, m_queue.constData(), static_cast<size_t>(n));
    if (written > 0) {
        m_queue.remove(0, written);
        m_budgetBytes += written;
        m_sent += written;
    }
}

} // namespace polvane::sim
