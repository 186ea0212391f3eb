/*
 * Runs a simulator's serial side over a pseudo-terminal held in m_pty. start opens it, prints its
 * path on standard output and installs signal handlers that end the event loop. onReceive passes
 * incoming chunks to a callback through a socket notifier, and queue fills m_outbox, which kick
 * drains through a 20 ms timer, one answer per tick. Both the notifier and the timer need a
 * running Qt event loop.
 */
#include "sim/common/simpty.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <cstdio>

namespace polvane::sim {

SimPty::SimPty() = default;
SimPty::~SimPty() = default;

bool SimPty::start(const QString &link)
{
    if (!open(link))
        return false;
    std::printf("%s\n", qPrintable(path()));
    std::fflush(stdout);
    QuitOnSignals();
    return true;
}

void SimPty::onReceive(std::function<void(const QByteArray &, bool)> received)
{
    m_quiet.start();
    m_notifier = std::make_unique<QSocketNotifier>(m_pty.handle(), QSocketNotifier::Read);
    // m_quiet is restarted on every chunk, so afterSilence compares with the previous chunk, or
    // with the onReceive call itself for the first one.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, received = std::move(received)] {
        char buf[512];
        const qint64 n = read(buf, sizeof buf);
        if (n <= 0)
            return;
        received(QByteArray(buf, int(n)), m_quiet.restart() > 1000);
    });
}

void SimPty::kick()
{
    if (!m_sender) {
        m_sender = std::make_unique<QTimer>();
        m_sender->setInterval(20);
        // The timer stops itself once the queue is empty; kick starts it again for the next batch,
        // so an idle simulator does not tick.
        QObject::connect(m_sender.get(), &QTimer::timeout, [this] {
            if (m_outbox.empty()) {
                m_sender->stop();
                return;
            }
            const QByteArray a = m_outbox.front();
            m_outbox.pop_front();
            write(a);
        });
    }
    if (!m_outbox.empty() && !m_sender->isActive())
        m_sender->start();
}

bool SimPty::open(const QString &link)
{
    QString error;
    // The link is made only after the terminal opened; either failure's text is printed the same
    // way.
    if (!m_pty.open(true, &error) || (!link.isEmpty() && !m_pty.makeLink(link, &error))) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    return true;
}

void SimPty::write(const QByteArray &bytes)
{
    if (!m_pty.writeAll(bytes))
        std::perror("write");
}

namespace {
void onSignal(int)
{
    QCoreApplication::quit();
}
} // namespace

void QuitOnSignals()
{
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
#ifdef SIGHUP
    std::signal(SIGHUP, onSignal);
#endif
}

QString SimDataFile(const QString &besideName, const QString &sourcePath)
{
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + besideName;
    // A file beside the executable takes precedence, so an installed simulator can run without the
    // source tree.
    return QFileInfo::exists(beside) ? beside : sourcePath;
}

} // namespace polvane::sim
