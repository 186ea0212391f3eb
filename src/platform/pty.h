#pragma once

#include <QByteArray>
#include <QString>

namespace polvane {

// A pseudo-terminal the simulated devices serve on: the programs open its
// client end like a serial port. Raw mode (no byte translated), a non-blocking
// server end, optionally a symbolic link that names the client end. Where the
// system has no pseudo-terminals (Windows) open() says so and fails; a pair
// of virtual serial ports from a driver serves there instead.
class PseudoTerminal
{
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // keepClientOpen: one client descriptor stays open here, so that the
    // terminal survives programs opening and closing it (and the server end
    // never reports a hang-up). False with the reason in error.
    bool open(bool keepClientOpen = true, QString *error = nullptr);
    // Makes link name the client end; an existing file that is not a
    // symbolic link is left alone (false). The link goes with the object.
    bool makeLink(const QString &link, QString *error = nullptr);

    bool isOpen() const { return m_server >= 0; }
    // The server end's descriptor, for a socket notifier.
    qintptr handle() const { return m_server; }
    // The client end's path ("/dev/pts/7").
    QString path() const { return m_path; }

    // Bytes waiting from the client; 0 when none, -1 on an error.
    qint64 read(char *data, qint64 max);
    // Bytes written (may be fewer than asked when the line is full), -1 on an
    // error.
    qint64 write(const char *data, qint64 size);
    bool writeAll(const QByteArray &bytes);
    // False while no program has the client end open (only when the client
    // end is not kept open here).
    bool clientAttached() const;

private:
    int m_server = -1;
    int m_keep = -1;
    QString m_path;
    QString m_link;
};

} // namespace polvane
