/*
 * Implements PanelHost over one serial port and three QTimers, passing received bytes and timer
 * expiries into the engine it owns, and the engine's writes, timer requests and errors back out.
 * The State timer repeats while Out and Listen fire once. A lost port is handled as a state tick
 * followed by the Disconnect action.
 */
#include "links/radio868/paneldriver.h"

#include "platform/portregistry.h"

namespace polvane::radio868 {

const QString PanelDriver::PortSetting = QStringLiteral("Radio868Port");

PanelDriver::PanelDriver(QObject *parent) : QObject(parent), m_port(PortSetting)
{
    PortRegistry::RegisterDevice(PortSetting);
    // The array index is the PanelTimer value, so the timers follow the enum's order up to Count.
    for (size_t i = 0; i < m_timers.size(); ++i) {
        const auto t = PanelTimer(i);
        m_timers[i].setSingleShot(t != PanelTimer::State);
        connect(&m_timers[i], &QTimer::timeout, this, [this, t] { m_engine.OnTimer(t); });
    }
    connect(&m_port, &SerialDevicePort::received, this, [this](const QByteArray &bytes) { m_engine.OnBytes(bytes); });
    connect(&m_port, &SerialDevicePort::lost, this, [this](const QString &) {
        // The tick refreshes the enabled states first, because Execute runs Disconnect only while
        // that action is enabled.
        m_engine.TimerStateTimer();
        m_engine.Execute(PanelAction::Disconnect);
    });
}

PanelDriver::~PanelDriver()
{
    m_port.close();
}

bool PanelDriver::openPort(const QString &name, QString *error)
{
    SerialSettings s;
    s.baud = 19200;
    s.rts = true;
    s.dtr = false;
    return m_port.open(name, s, error);
}

void PanelDriver::closePort()
{
    m_port.close();
}

bool PanelDriver::write(const QByteArray &bytes)
{
    return m_port.isOpen() && m_port.write(bytes);
}

void PanelDriver::startTimer(PanelTimer t, int ms)
{
    m_timers[size_t(t)].start(ms);
}

void PanelDriver::stopTimer(PanelTimer t)
{
    m_timers[size_t(t)].stop();
}

void PanelDriver::showError(const QString &caption, const QString &text)
{
    emit errorMessage(caption, text);
}

} // namespace polvane::radio868
