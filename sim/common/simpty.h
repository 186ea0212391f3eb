#pragma once

// The pseudo-terminal a simulator program serves its device on: raw mode, a
// slave end kept open so that clients may come and go, optionally a symbolic
// link that names it. Unix only.

#include <QByteArray>
#include <QString>

namespace polvane::sim {

class SimPty
{
public:
    SimPty() = default;
    ~SimPty();
    SimPty(const SimPty &) = delete;
    SimPty &operator=(const SimPty &) = delete;

    // Opens the terminal (non-blocking master) and makes link point to it
    // when given; false with a message on stderr.
    bool open(const QString &link = {});
    int master() const { return m_master; }
    QString path() const { return m_path; }
    // Writes bytes to the client; a failure is reported on stderr.
    void write(const QByteArray &bytes) const;

private:
    int m_master = -1;
    int m_keep = -1;
    QString m_path;
    QString m_link;
};

// SIGTERM and SIGINT end the program's event loop (the terminal and its link
// are then removed by their owners).
void QuitOnSignals();

// A data file of the simulator: the copy beside the program, else the one in
// the source folder.
QString SimDataFile(const QString &besideName, const QString &sourcePath);

} // namespace polvane::sim
