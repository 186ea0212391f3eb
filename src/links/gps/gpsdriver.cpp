/*
 * Implements GpsHost for GpsLink on a serial port and two QTimers. The link asks it to list, open
 * and close ports and to run timers. It hands received bytes, port loss and timer ticks back to
 * the link, and log lines and changes become Qt signals.
 */
#include "links/gps/gpsdriver.h"

#include "platform/portregistry.h"

namespace polvane::gps {

const QString GpsSerialDriver::PortSetting = QStringLiteral("GpsPort");

GpsSerialDriver::GpsSerialDriver(QObject *parent)
    : QObject(parent)
    , m_port(PortSetting)
{
    for (const GpsTimer t : {GpsTimer::Search, GpsTimer::State}) {
        // t is captured by value, so each timer reports its own GpsTimer. Every forward does
        // nothing while no link is set.
        connect(&timer(t), &QTimer::timeout, this, [this, t] {
            if (m_link)
                m_link->OnTimer(t);
        });
    }
    connect(&m_port, &SerialDevicePort::received, this, [this](const QByteArray &bytes) {
        if (m_link)
            m_link->OnBytes(bytes);
    });
    connect(&m_port, &SerialDevicePort::lost, this, [this](const QString &error) {
        if (m_link)
            m_link->OnPortLost(error);
    });
}

GpsSerialDriver::~GpsSerialDriver()
{
    // The link is cleared first, so stopping the timers and closing the port cannot call into it.
    m_link = nullptr;
    m_search.stop();
    m_state.stop();
    m_port.close();
}

SerialSettings GpsSerialDriver::PortSettings()
{
    SerialSettings s;
    s.baud = 4800;
    s.readOnly = true;
    s.rts = false;
    s.dtr = false;
    return s;
}

QStringList GpsSerialDriver::listPorts()
{
    return m_lister ? m_lister() : PortRegistry::CandidatesFor(PortSetting);
}

bool GpsSerialDriver::openPort(const QString &name, QString *error)
{
    return m_port.open(name, PortSettings(), error);
}

void GpsSerialDriver::closePort()
{
    m_port.close();
}

void GpsSerialDriver::startTimer(GpsTimer t, int ms)
{
    timer(t).start(ms);
}

void GpsSerialDriver::stopTimer(GpsTimer t)
{
    timer(t).stop();
}

void GpsSerialDriver::receiverFound(const QString &port)
{
    PortRegistry::RememberPort(PortSetting, port);
}

} // namespace polvane::gps
