#pragma once

// Byte transport of the probe: a serial port or a TCP connection that carries
// HDLC frames. Blocking, with time limits: the probe is a one-shot command.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

namespace dlmsprobe {

struct LinkSettings
{
    QString port;       // serial device, or empty
    QString tcp;        // HOST:PORT, or empty
    qint32 baud = 9600;
    int dataBits = 8;
    char parity = 'N';  // N, E, O
    int stopBits = 1;
    int timeoutMs = 3000;
    bool wrapper = false; // TCP wrapper transport instead of HDLC frames
};

class FrameLink
{
public:
    // Opens the port or connects; false with a message on failure.
    bool open(const LinkSettings &settings, QString *error);
    bool send(const QByteArray &frame);
    // Bytes that arrive within ms (waits for the first of them); empty when
    // none did.
    QByteArray receive(int ms);
    void setTrace(bool on) { m_trace = on; }
    bool tracing() const { return m_trace; }
    // Bytes never printed by the trace (the password of an AARQ).
    void setSecret(const QByteArray &secret) { m_secret = secret; }
    void traceFrame(const char *direction, const QByteArray &frame) const;
    int timeoutMs() const { return m_timeoutMs; }
    bool wrapper() const { return m_wrapper; }

private:
    std::unique_ptr<QIODevice> m_device;
    int m_timeoutMs = 3000;
    bool m_trace = false;
    bool m_wrapper = false;
    QByteArray m_secret;
};

// The port of HOST:PORT: 1..65535; 0 when the text is not one.
quint16 TcpPort(const QString &hostAndPort, QString *host);

} // namespace dlmsprobe
