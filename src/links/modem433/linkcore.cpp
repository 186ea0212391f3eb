/*
 * Shared groundwork of the serial link engines. Timer calls pass through startTimer and stopTimer,
 * so TimerActive and the searching flag stay in step with the host. The port search walks a port
 * list one entry per call. Writes go through writeToPort, which in ninth-bit mode splits a frame
 * around the space timer.
 */
#include "links/modem433/linkcore.h"

namespace polvane::modem433 {

void LinkCore::startTimer(Timer t, int ms)
{
    m_active[size_t(t)] = true;
    m_host.startTimer(t, ms);
    // m_searching follows PortSearch alone; showPort reads it to blank the port text and the lamp.
    if (t == Timer::PortSearch)
        m_searching = true;
}

void LinkCore::stopTimer(Timer t)
{
    m_active[size_t(t)] = false;
    m_host.stopTimer(t);
    if (t == Timer::PortSearch)
        m_searching = false;
}

void LinkCore::stamp(const QString &text)
{
    m_host.log(m_host.now().toString(QStringLiteral("hh:mm:ss.zzz")) + text);
}

void LinkCore::beginSearch()
{
    i_port = 0;
    port_list = m_host.listPorts();
    armSearch();
}

void LinkCore::switchOff(bool off)
{
    m_off = off;
    for (size_t t = 0; t < size_t(Timer::Count); ++t)
        stopTimer(Timer(t));
}

void LinkCore::armSearch()
{
    if (!m_off) {
        startTimer(Timer::PortSearch, 1500);
        startTimer(Timer::PortCheck, 500);
    }
}

QString LinkCore::openNextPort()
{
    m_host.closePort();
    QString name;
    if (!port_list.isEmpty() && i_port < port_list.size())
        name = port_list.at(i_port);
    // The index moves on even when the port fails to open, so the next call tries the next entry.
    // After the last entry the list is fetched afresh, and an empty list yields no name.
    ++i_port;
    if (i_port >= port_list.size()) {
        i_port = 0;
        port_list = m_host.listPorts();
    }
    if (name.isEmpty())
        return {};
    stopTimer(Timer::Answer);
    stamp(QStringLiteral(" ") + name);
    if (!m_host.openPort(name))
        return {};
    return name;
}

void LinkCore::writeFailed()
{
    stamp(QStringLiteral(" Ошибка записи в порт"));
    restartSearch();
}

void LinkCore::writeToPort(const QByteArray &frame)
{
    // The length byte goes out now with mark parity and the rest 100 ms later with space parity.
    // m_pending keeps the whole frame so that afterWrite sees all of it.
    if (f_parity && m_host.supportsWakeUp()) {
        if (!m_host.write(frame.left(1), Parity::Mark)) {
            writeFailed();
            return;
        }
        m_pending = frame;
        startTimer(Timer::Space, 100);
        return;
    }
    if (!m_host.write(frame, Parity::None)) {
        writeFailed();
        return;
    }
    afterWrite(frame);
}

void LinkCore::spaceTimeout()
{
    // A tick from a timer that was already stopped is ignored, so a held frame goes out at most
    // once.
    if (!m_active[size_t(Timer::Space)])
        return;
    stopTimer(Timer::Space);
    const QByteArray frame = m_pending;
    m_pending.clear();
    if (!m_host.write(frame.mid(1), Parity::Space))
        writeFailed();
    else
        afterWrite(frame);
}

bool LinkCore::takeNextPort()
{
    const QString name = openNextPort();
    if (name.isEmpty())
        return false;
    m_portName = name;
    m_portRemembered = false;
    // A fresh port always starts with the ninth bit on and at step 2.
    f_parity = true;
    step = 2;
    return true;
}

bool LinkCore::showPort()
{
    if (m_searching) {
        m_portText.clear();
        m_lampGreen = false;
        return false;
    }
    m_portText = m_portName;
    m_lampGreen = true;
    return true;
}

} // namespace polvane::modem433
