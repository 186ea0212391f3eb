#include "links/modem433/serialdriver.h"

#include "platform/serialports.h"

namespace polvane::modem433 {

SerialLinkDriver::SerialLinkDriver(QObject *parent) : QObject(parent)
{
    for (size_t i = 0; i < m_timers.size(); ++i) {
        const Timer t = Timer(i);
        m_timers[i].setSingleShot(t != Timer::PortSearch && t != Timer::PortCheck);
        connect(&m_timers[i], &QTimer::timeout, this, [this, t] {
            if (m_engine)
                m_engine->OnTimer(t);
        });
    }
    connect(&m_port, &QSerialPort::readyRead, this, [this] {
        const QByteArray bytes = m_port.readAll();
        if (m_engine)
            m_engine->OnBytes(bytes);
    });
}

SerialLinkDriver::~SerialLinkDriver()
{
    m_engine = nullptr;
    for (QTimer &t : m_timers)
        t.stop();
    m_port.close();
}

QStringList SerialLinkDriver::listPorts()
{
    return candidateSerialPorts();
}

bool SerialLinkDriver::openPort(const QString &name)
{
    closePort();
    m_port.setPortName(name);
    if (!m_port.open(QIODevice::ReadWrite))
        return false;
    m_port.setBaudRate(QSerialPort::Baud9600);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    // Terminals without modem lines refuse these; that is harmless.
    m_port.setRequestToSend(true);
    m_port.setDataTerminalReady(false);
    m_wakeUp = m_port.setParity(QSerialPort::MarkParity) && m_port.setParity(QSerialPort::SpaceParity);
    m_port.setParity(m_wakeUp ? QSerialPort::MarkParity : QSerialPort::NoParity);
    m_port.clear();
    return true;
}

void SerialLinkDriver::closePort()
{
    if (m_port.isOpen())
        m_port.close();
}

bool SerialLinkDriver::write(const QByteArray &bytes, Parity parity)
{
    if (!m_port.isOpen())
        return false;
    const QSerialPort::Parity p = parity == Parity::Mark    ? QSerialPort::MarkParity
                                  : parity == Parity::Space ? QSerialPort::SpaceParity
                                                            : QSerialPort::NoParity;
    if (m_port.parity() != p && !m_port.setParity(p) && parity != Parity::None)
        return false;
    if (m_port.write(bytes) != bytes.size())
        return false;
    // The parity of these bytes must not change under them.
    m_port.flush();
    return true;
}

void SerialLinkDriver::startTimer(Timer t, int ms)
{
    m_timers[size_t(t)].start(ms);
}

void SerialLinkDriver::stopTimer(Timer t)
{
    m_timers[size_t(t)].stop();
}

QDateTime SerialLinkDriver::now() const
{
    return QDateTime::currentDateTime();
}

} // namespace polvane::modem433
