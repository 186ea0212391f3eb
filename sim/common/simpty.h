#pragma once

// The pseudo-terminal a simulator program serves its device on (see
// PseudoTerminal): the client end kept open so that clients may come and go,
// optionally a symbolic link that names it; errors go to stderr.

#include "platform/pty.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>

namespace polvane::sim {

class SimPty
{
public:
    SimPty();
    ~SimPty();

    // Opens the terminal and makes link point to it when given; false with
    // a message on stderr.
    bool open(const QString &link = {});
    // What every simulator program does at start: open (and link), tell the
    // terminal's path on standard output, end the event loop on a signal.
    bool start(const QString &link);

    // Every chunk the client writes goes to `received`; afterSilence is true
    // when more than a second passed since the previous one (a partial frame
    // followed by such a silence is noise).
    void onReceive(std::function<void(const QByteArray &bytes, bool afterSilence)> received);
    // Answers leave one by one, 20 ms apart, as the radio would send them.
    template <class Answers> void queue(Answers &&answers)
    {
        for (auto &a : answers)
            m_outbox.push_back(QByteArray(a));
        kick();
    }

    qintptr master() const { return m_pty.handle(); }
    QString path() const { return m_pty.path(); }
    // Bytes from the client; 0 when none.
    qint64 read(char *data, qint64 max) { return m_pty.read(data, max); }
    // Writes bytes to the client; a failure is reported on stderr.
    void write(const QByteArray &bytes);

private:
    void kick();

    PseudoTerminal m_pty;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_sender;
    std::deque<QByteArray> m_outbox;
    QElapsedTimer m_quiet;
};

// SIGTERM, SIGINT (and SIGHUP where there is one) end the program's event loop (the terminal and its link
// are then removed by their owners).
void QuitOnSignals();

// A data file of the simulator: the copy beside the program, else the one in
// the source folder.
QString SimDataFile(const QString &besideName, const QString &sourcePath);

} // namespace polvane::sim
