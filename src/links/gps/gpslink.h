#pragma once

#include "links/gps/gpsreadout.h"
#include "links/gps/nmea.h"

#include <QString>
#include <QStringList>

namespace polvane::gps {

enum class GpsTimer { Search, State };

// What the receiver link needs from the port, the timers and its window:
// the same host style as the 433 MHz link. The window's driver implements it
// over the serial driver and QTimer; tests over a fake.
class GpsHost
{
public:
    virtual ~GpsHost() = default;
    virtual QStringList listPorts() = 0;
    // Opens the port at 4800 baud, 8N1, no flow control, DTR and RTS off;
    // false with the reason when it does not open.
    virtual bool openPort(const QString &name, QString *error) = 0;
    virtual void closePort() = 0;
    // Both timers repeat until stopped.
    virtual void startTimer(GpsTimer t, int ms) = 0;
    virtual void stopTimer(GpsTimer t) = 0;
    virtual void log(const QString &line) = 0;
    // The state, the fix, the cells or the position changed.
    virtual void changed() = 0;
    // A receiver was found on this port: the next search tries it first.
    virtual void receiverFound(const QString &port) { Q_UNUSED(port); }
};

// The receiver link as a step machine apart from the port and the clock: the
// search tick (1500 ms), the state tick (500 ms), the bytes received and a
// lost port come in; the port, the timers and the log are driven through the
// host.
//
// Off -> searching -> receiving -> searching again after about two seconds
// without a sentence. While searching, each candidate port stays open for one
// search tick; the first port that brings a valid positioning sentence is kept.
class GpsLink
{
public:
    static constexpr int SearchIntervalMs = 1500;
    static constexpr int StateIntervalMs = 500;
    // State ticks without a sentence after which the search starts again.
    static constexpr int SilenceTicks = 3;

    enum class State { Off, Searching, Receiving };

    explicit GpsLink(GpsHost &host, const QTimeZone &zone = QTimeZone::systemTimeZone());

    // Switched on: both timers run and the first port is tried at once.
    void Start();
    void Stop();
    void OnTimer(GpsTimer t);
    void OnBytes(const QByteArray &bytes);
    // The open port went away (unplugged): searching again.
    void OnPortLost(const QString &error);

    State CurrentState() const { return m_state; }
    bool IsPortOpen() const { return m_portOpen; }
    // The port being tried or in use.
    const QString &PortName() const { return m_portName; }
    // "Com3" for a COM port, else the device's name below /dev or the file name.
    QString PortLabel() const;
    const GpsReadout &Readout() const { return m_readout; }

private:
    void searchTick();
    void stateTick();
    void restartSearch();
    void closePort();

    GpsHost &m_host;
    QStringList m_ports;
    int m_nextPort = 0;
    bool m_listLoaded = false;
    State m_state = State::Off;
    bool m_portOpen = false;
    QString m_portName;
    int m_pause = 0;
    NmeaLineReader m_lines;
    GpsReadout m_readout;
};

// A sentence or stray bytes as a log line: printable ASCII as it is, the line
// ends dropped, other bytes as <HH>; very long texts are cut.
QString ArrivalText(const QByteArray &bytes);

} // namespace polvane::gps
