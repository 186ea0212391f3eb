/*
 * Opens the byte link to a meter, either a TCP connection or a serial port, and moves raw bytes
 * over it within a timeout. Each sent frame is traced to stderr, with a secret masked. open must
 * succeed before send or receive, since both use m_device. TcpPort splits a HOST:PORT argument.
 */
#include "tools/dlmsprobe/link.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTcpSocket>

#include <cstdio>

namespace dlmsprobe {

bool FrameLink::open(const LinkSettings &s, QString *error)
{
    m_timeoutMs = s.timeoutMs;
    m_wrapper = s.wrapper;
    // A nonempty tcp setting takes priority; the serial settings are then ignored.
    if (!s.tcp.isEmpty()) {
        QString host;
        const quint16 port = TcpPort(s.tcp, &host);
        if (port == 0) {
            *error = QStringLiteral("--tcp требует HOST:PORT с портом от 1 до 65535, получено \"%1\"").arg(s.tcp);
            return false;
        }
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(host, port);
        // On failure the new socket is dropped and m_device is left as it was.
        if (!socket->waitForConnected(s.timeoutMs)) {
            *error = QStringLiteral("нет соединения с %1: %2").arg(s.tcp, socket->errorString());
            return false;
        }
        m_device = std::move(socket);
        return true;
    }
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(s.port);
    if (!serial->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("не открывается %1: %2").arg(s.port, serial->errorString());
        return false;
    }
    // E and O select even and odd parity, and any other letter gives none. Likewise, data bits are
    // 7 or else 8, and stop bits 2 or else 1.
    const QSerialPort::Parity parity = s.parity == 'E' ? QSerialPort::EvenParity
                                       : s.parity == 'O' ? QSerialPort::OddParity
                                                         : QSerialPort::NoParity;
    if (!serial->setBaudRate(s.baud) || !serial->setDataBits(s.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8)
        || !serial->setParity(parity)
        || !serial->setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        || !serial->setFlowControl(QSerialPort::NoFlowControl)) {
        *error = QStringLiteral("не настраивается %1: %2").arg(s.port, serial->errorString());
        return false;
    }
    // Discards any bytes left in the port's buffers before the first frame is sent.
    serial->clear();
    m_device = std::move(serial);
    return true;
}

bool FrameLink::send(const QByteArray &frame)
{
    traceFrame("->", frame);
    // A write that does not accept the whole frame fails at once.
    if (m_device->write(frame) != frame.size())
        return false;
    QDeadlineTimer deadline(m_timeoutMs);
    // Waits in steps until all bytes are written or the single deadline, shared by every step,
    // runs out.
    while (m_device->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_device->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    return m_device->bytesToWrite() == 0;
}

void FrameLink::traceFrame(const char *direction, const QByteArray &frame) const
{
    if (!m_trace)
        return;
    QByteArray shown = frame;
    // Only the first occurrence of the secret in the frame is masked.
    const int at = m_secret.isEmpty() ? -1 : int(shown.indexOf(m_secret));
    QByteArray text = shown.toHex(' ').toUpper();
    if (at >= 0) {
        // each byte is three characters of the text ("XX ")
        for (int i = 0; i < m_secret.size(); ++i) {
            // For example, a two-byte secret at byte 2 turns characters 6–7 and 9–10 into stars,
            // while the spaces at 8 and 11 stay.
            text[(at + i) * 3] = '*';
            text[(at + i) * 3 + 1] = '*';
        }
    }
    std::fprintf(stderr, "%s %s\n", direction, text.constData());
}

QByteArray FrameLink::receive(int ms)
{
    // Returns whatever bytes are available, not one whole frame. A wait shorter than 1 ms becomes
    // 1 ms; the result is empty on timeout.
    if (m_device->bytesAvailable() == 0 && !m_device->waitForReadyRead(qMax(1, ms)))
        return {};
    return m_device->readAll();
}

quint16 TcpPort(const QString &text, QString *host)
{
    // The last colon splits the text, so "host:4059" gives host "host" and port 4059. A colon at
    // position 0, meaning an empty host, or no colon at all returns 0, the value that marks an
    // invalid port.
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    if (colon <= 0)
        return 0;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return 0;
    if (host)
        *host = text.left(colon);
    return quint16(port);
}

} // namespace dlmsprobe
