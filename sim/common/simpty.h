#pragma once

// The pseudo-terminal a simulator program serves its device on (see
// PseudoTerminal): the client end kept open so that clients may come and go,
// optionally a symbolic link that names it; errors go to stderr.

#include "platform/pty.h"

#include <QByteArray>
#include <QString>

namespace polvane::sim {

class SimPty
{
public:
    // Opens the terminal and makes link point to it when given; false with
    // a message on stderr.
    bool open(const QString &link = {});
    qintptr master() const { return m_pty.handle(); }
    QString path() const { return m_pty.path(); }
    // Bytes from the client; 0 when none.
    qint64 read(char *data, qint64 max) { return m_pty.read(data, max); }
    // Writes bytes to the client; a failure is reported on stderr.
    void write(const QByteArray &bytes);

private:
    PseudoTerminal m_pty;
};

// SIGTERM, SIGINT (and SIGHUP where there is one) end the program's event loop (the terminal and its link
// are then removed by their owners).
void QuitOnSignals();

// A data file of the simulator: the copy beside the program, else the one in
// the source folder.
QString SimDataFile(const QString &besideName, const QString &sourcePath);

} // namespace polvane::sim
