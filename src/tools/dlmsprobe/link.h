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
};

class FrameLink
{
public:
    // Opens the port or connects; false with a message on failure.
    bool open(const LinkSettings &settings, QString *error);
    bool send(const QByteArray &frame);
    // The next complete HDLC frame (noise before it dropped), or empty when
    // none arrived in time.
    QByteArray receiveFrame();
    void setTrace(bool on) { m_trace = on; }

private:
    std::unique_ptr<QIODevice> m_device;
    QByteArray m_buffer;
    int m_timeoutMs = 3000;
    bool m_trace = false;
};

} // namespace dlmsprobe
