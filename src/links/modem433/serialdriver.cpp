/*
 * Runs a link engine on a real serial port. Timer expiries and received bytes are forwarded to the
 * engine set by setEngine. The port opens at 9600 baud with RTS on, DTR off and the ninth bit on.
 * Port candidates and the found port are kept under the "ModemPort" setting through PortRegistry.
 */
#include "links/modem433/serialdriver.h"

#include "platform/portregistry.h"

namespace polvane::modem433 {

const QString SerialLinkDriver::PortSetting = QStringLiteral("ModemPort");

SerialLinkDriver::SerialLinkDriver(QObject *parent)
    : QObject(parent)
    , m_port(PortSetting)
{
    for (size_t i = 0; i < m_timers.size(); ++i) {
        const Timer t = Timer(i);
        // PortSearch and PortCheck repeat and every other timer fires once, as LinkHost promises.
        m_timers[i].setSingleShot(t != Timer::PortSearch && t != Timer::PortCheck);
        connect(&m_timers[i], &QTimer::timeout, this, [this, t] {
            // Until setEngine is called, timer ticks and received bytes are dropped.
            if (m_engine)
                m_engine->OnTimer(t);
        });
    }
    connect(&m_port, &SerialDevicePort::received, this, [this](const QByteArray &bytes) {
        if (m_engine)
            m_engine->OnBytes(bytes);
    });
    connect(&m_port, &SerialDevicePort::logLine, this, [this](const QString &line) {
        emit logLine(now().toString(QStringLiteral("hh:mm:ss.zzz ")) + line);
    });
}

SerialLinkDriver::~SerialLinkDriver()
{
    // The engine is cut off first, so stopping the timers and closing the port can no longer reach
    // it.
    m_engine = nullptr;
    for (QTimer &t : m_timers)
        t.stop();
    m_port.close();
}

QStringList SerialLinkDriver::listPorts()
{
    return PortRegistry::CandidatesFor(PortSetting);
}

bool SerialLinkDriver::openPort(const QString &name)
{
    SerialSettings settings;
    settings.baud = 9600;
    settings.rts = true;
    settings.dtr = false;
    settings.ninthBit = true;
    return m_port.open(name, settings);
}

void SerialLinkDriver::closePort()
{
    m_port.close();
}

bool SerialLinkDriver::supportsWakeUp() const
{
    return m_port.ninthBitForm() != NinthBitWriter::Form::Plain;
}

bool SerialLinkDriver::write(const QByteArray &bytes, Parity parity)
{
    // A closed port makes every write fail, which the engine handles as a write error.
    if (!m_port.isOpen())
        return false;
    if (parity == Parity::None)
        return m_port.setParity(SerialParity::None) && m_port.write(bytes) && m_port.drain();
    return m_port.writeNinth(bytes, parity == Parity::Mark);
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

void SerialLinkDriver::deviceFound(const QString &port)
{
    PortRegistry::RememberPort(PortSetting, port);
}

void SerialLinkDriver::showError(const QString &caption, const QString &text)
{
    // Queued, so the signal is emitted only after the current event handler has returned.
    QMetaObject::invokeMethod(
        this, [this, caption, text] { emit errorMessage(caption, text); }, Qt::QueuedConnection);
}

} // namespace polvane::modem433
