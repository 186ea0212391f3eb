#include "sim/common/simpty.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace polvane::sim {

SimPty::~SimPty()
{
    if (!m_link.isEmpty())
        QFile::remove(m_link);
    if (m_keep >= 0)
        ::close(m_keep);
    if (m_master >= 0)
        ::close(m_master);
}

bool SimPty::open(const QString &link)
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        std::perror("pseudo-terminal");
        return false;
    }
    m_path = QString::fromLocal8Bit(ptsname(m_master));
    // one slave descriptor stays open so the terminal survives clients
    // closing it, in raw mode so that no byte is translated
    m_keep = ::open(ptsname(m_master), O_RDWR | O_NOCTTY);
    if (m_keep >= 0) {
        termios tio{};
        if (tcgetattr(m_keep, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(m_keep, TCSANOW, &tio);
        }
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    if (!link.isEmpty()) {
        QFile::remove(link);
        if (!QFile::link(m_path, link)) {
            std::fprintf(stderr, "cannot create link %s\n", qPrintable(link));
            return false;
        }
        m_link = link;
    }
    return true;
}

void SimPty::write(const QByteArray &bytes) const
{
    if (::write(m_master, bytes.constData(), size_t(bytes.size())) < 0)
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
}

QString SimDataFile(const QString &besideName, const QString &sourcePath)
{
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + besideName;
    return QFileInfo::exists(beside) ? beside : sourcePath;
}

} // namespace polvane::sim
