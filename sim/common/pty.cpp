/*
 * Sets up a POSIX pseudo-terminal for a simulated device. open creates and unlocks the master,
 * opens the slave itself and makes it raw, switches the master to non-blocking mode and may add a
 * symbolic link to the slave. The destructor removes the link and closes both descriptors.
 */
#include "sim/common/pty.h"

#include <QFile>

#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace polvane::sim {

bool PseudoTerminal::open(const QString &link)
{
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        std::perror("pseudo-terminal");
        return false;
    }
    m_slave = QString::fromLocal8Bit(ptsname(m_master));
    // This descriptor is never read or written; it exists only to hold the slave open and to carry
    // the raw settings.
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
        // Any file already at that path is removed first, because QFile::link does not replace an
        // existing file.
        QFile::remove(link);
        if (!QFile::link(m_slave, link)) {
            std::fprintf(stderr, "cannot create link %s\n", qPrintable(link));
            return false;
        }
        m_link = link;
    }
    return true;
}

PseudoTerminal::~PseudoTerminal()
{
    if (!m_link.isEmpty())
        QFile::remove(m_link);
    if (m_keep >= 0)
        ::close(m_keep);
    if (m_master >= 0)
        ::close(m_master);
}

} // namespace polvane::sim
