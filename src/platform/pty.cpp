/*
 * Wraps a Unix pseudo-terminal. open() creates the server end, sets the client end to raw mode,
 * optionally keeps one client descriptor, and makes the server end non-blocking. makeLink() then
 * names the client path. read() and write() report a would-block condition as 0, so a caller
 * driven by a socket notifier never blocks. The destructor removes the link and closes both
 * descriptors. On systems without pseudo-terminals, every call fails or returns -1.
 */
#include "platform/pty.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace polvane {

#ifdef Q_OS_UNIX

namespace {
// Must be called straight after the failing call, before anything else can overwrite errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}
} // namespace

PseudoTerminal::~PseudoTerminal()
{
    if (!m_link.isEmpty())
        QFile::remove(m_link);
    if (m_keep >= 0)
        ::close(m_keep);
    if (m_server >= 0)
        ::close(m_server);
}

bool PseudoTerminal::open(bool keepClientOpen, QString *error)
{
    m_server = ::posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt must both succeed before another program can open the client end. A
    // descriptor that was opened before a failure is left in m_server, which the destructor
    // closes.
    if (m_server < 0 || ::grantpt(m_server) != 0 || ::unlockpt(m_server) != 0) {
        setError(error, QStringLiteral("cannot create a pseudo-terminal: ") + systemError());
        return false;
    }
    const char *name = ::ptsname(m_server);
    if (!name) {
        setError(error, QStringLiteral("cannot name the pseudo-terminal: ") + systemError());
        return false;
    }
    m_path = QString::fromLocal8Bit(name);
    // The client end is opened here only to switch it to raw mode. If it cannot be opened, that
    // step is skipped and open() still succeeds.
    const int client = ::open(name, O_RDWR | O_NOCTTY);
    if (client >= 0) {
        termios tio{};
        if (::tcgetattr(client, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(client, TCSANOW, &tio);
        }
        // A kept descriptor holds the terminal alive between programs, so the server end never
        // sees a hang-up and clientAttached() stays true.
        if (keepClientOpen)
            m_keep = client;
        else
            ::close(client);
    }
    ::fcntl(m_server, F_SETFL, ::fcntl(m_server, F_GETFL) | O_NONBLOCK);
    return true;
}

bool PseudoTerminal::makeLink(const QString &link, QString *error)
{
    const QFileInfo info(link);
    // A symbolic link left at that path is replaced. A regular file or directory there is refused
    // and not touched.
    if (info.isSymLink())
        QFile::remove(link);
    else if (info.exists()) {
        setError(error, QStringLiteral("%1 exists and is not a symbolic link; left alone").arg(link));
        return false;
    }
    if (!QFile::link(m_path, link)) {
        setError(error, QStringLiteral("cannot link %1 to %2").arg(link, m_path));
        return false;
    }
    m_link = link;
    return true;
}

// On the non-blocking server end, EAGAIN means nothing is waiting and gives 0, while any other
// failure gives -1. End of file also returns 0.
qint64 PseudoTerminal::read(char *data, qint64 max)
{
    const ssize_t n = ::read(m_server, data, size_t(max));
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n;
}

qint64 PseudoTerminal::write(const char *data, qint64 size)
{
    const ssize_t n = ::write(m_server, data, size_t(size));
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n;
}

// Empty input succeeds without any system call.
bool PseudoTerminal::writeAll(const QByteArray &bytes)
{
    return bytes.isEmpty() || write(bytes.constData(), bytes.size()) >= 0;
}

bool PseudoTerminal::clientAttached() const
{
    // The server end reports a hang-up while no program has the client open.
    pollfd p{m_server, POLLOUT, 0};
    // A zero timeout means poll never waits. A poll failure counts as not attached.
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

#else

// Without pseudo-terminals, every operation fails and nothing is allocated.
PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::open(bool, QString *error)
{
    if (error)
        *error = QStringLiteral("pseudo-terminals are not available on this system; "
                                "use a pair of virtual serial ports");
    return false;
}

bool PseudoTerminal::makeLink(const QString &, QString *error)
{
    if (error)
        *error = QStringLiteral("no pseudo-terminal");
    return false;
}

qint64 PseudoTerminal::read(char *, qint64)
{
    return -1;
}

qint64 PseudoTerminal::write(const char *, qint64)
{
    return -1;
}

bool PseudoTerminal::writeAll(const QByteArray &)
{
    return false;
}

bool PseudoTerminal::clientAttached() const
{
    return false;
}

#endif

} // namespace polvane
