#include "tools/dlmsprobe/link.h"

#include "dlms/hdlc.h"

#include <QDeadlineTimer>
#include <QSerialPort>
#include <QTcpSocket>

#include <cstdio>

namespace dlmsprobe {

bool FrameLink::open(const LinkSettings &s, QString *error)
{
    m_timeoutMs = s.timeoutMs;
    if (!s.tcp.isEmpty()) {
        const int colon = int(s.tcp.lastIndexOf(QLatin1Char(':')));
        bool ok = false;
        const quint16 port = colon > 0 ? quint16(s.tcp.mid(colon + 1).toUInt(&ok)) : 0;
        if (!ok || port == 0) {
            *error = QStringLiteral("--tcp wants HOST:PORT, got \"%1\"").arg(s.tcp);
            return false;
        }
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(s.tcp.left(colon), port);
        if (!socket->waitForConnected(s.timeoutMs)) {
            *error = QStringLiteral("cannot connect to %1: %2").arg(s.tcp, socket->errorString());
            return false;
        }
        m_device = std::move(socket);
        return true;
    }
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(s.port);
    if (!serial->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot open %1: %2").arg(s.port, serial->errorString());
        return false;
    }
    const QSerialPort::Parity parity = s.parity == 'E' ? QSerialPort::EvenParity
                                       : s.parity == 'O' ? QSerialPort::OddParity
                                                         : QSerialPort::NoParity;
    if (!serial->setBaudRate(s.baud) || !serial->setDataBits(s.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8)
        || !serial->setParity(parity)
        || !serial->setStopBits(s.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop)
        || !serial->setFlowControl(QSerialPort::NoFlowControl)) {
        *error = QStringLiteral("cannot set up %1: %2").arg(s.port, serial->errorString());
        return false;
    }
    serial->clear();
    m_device = std::move(serial);
    return true;
}

bool FrameLink::send(const QByteArray &frame)
{
    if (m_trace)
        std::fprintf(stderr, "-> %s\n", frame.toHex(' ').toUpper().constData());
    if (m_device->write(frame) != frame.size())
        return false;
    QDeadlineTimer deadline(m_timeoutMs);
    while (m_device->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_device->waitForBytesWritten(int(deadline.remainingTime())))
            break;
    }
    return m_device->bytesToWrite() == 0;
}

QByteArray FrameLink::receiveFrame()
{
    QDeadlineTimer deadline(m_timeoutMs);
    for (;;) {
        // drop noise and the closing flag of the last frame
        const int flag = int(m_buffer.indexOf('\x7E'));
        m_buffer = flag < 0 ? QByteArray() : m_buffer.mid(flag);
        while (m_buffer.size() >= 2 && m_buffer.at(1) == '\x7E')
            m_buffer.remove(0, 1);
        if (m_buffer.size() >= 3 && (quint8(m_buffer.at(1)) & 0xF0) != 0xA0) {
            m_buffer.remove(0, 1);
            continue;
        }
        const int total = polvane::dlms::THdlcFrame::FrameLength(m_buffer);
        if (total > 0 && m_buffer.size() >= total) {
            const QByteArray frame = m_buffer.left(total);
            m_buffer.remove(0, total);
            if (m_trace)
                std::fprintf(stderr, "<- %s\n", frame.toHex(' ').toUpper().constData());
            return frame;
        }
        if (deadline.hasExpired())
            return {};
        if (m_device->bytesAvailable() == 0 && !m_device->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return {};
        m_buffer.append(m_device->readAll());
    }
}

} // namespace dlmsprobe
