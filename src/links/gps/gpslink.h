#pragma once

#include "links/gps/gpsreadout.h"
#include "links/gps/nmea.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace polvane::gps {

// The receiver link as a step machine apart from the port and the clock. The
// window's driver feeds it the search tick (1500 ms), the state tick (500 ms),
// the outcome of opening a port and the bytes received, and carries out the
// actions it answers with.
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

    struct Action
    {
        enum class Kind {
            OpenPort,    // text: the port to open (4800 baud, 8N1, no flow control)
            ClosePort,
            Log,         // text: one line for the exchange log
            Changed,     // state, fix, cells or position changed
        };
        Kind kind;
        QString text;
    };
    using Actions = std::vector<Action>;

    // lister gives the candidate ports; it is asked again each time the list
    // has been tried to its end.
    explicit GpsLink(std::function<QStringList()> lister,
                     const QTimeZone &zone = QTimeZone::systemTimeZone());

    Actions Start();
    Actions Stop();
    Actions SearchTick();
    Actions StateTick();
    Actions PortOpened();
    Actions PortFailed(const QString &error);
    // The open port was lost (unplugged): searching again.
    Actions PortLost(const QString &error);
    Actions Received(const QByteArray &bytes);

    State CurrentState() const { return m_state; }
    bool IsPortOpen() const { return m_portOpen; }
    // The port being tried or in use.
    const QString &PortName() const { return m_portName; }
    // "Com3" for a COM port, else the device's name below /dev or the file name.
    QString PortLabel() const;
    const GpsReadout &Readout() const { return m_readout; }

private:
    void restartSearch(Actions &out);

    std::function<QStringList()> m_lister;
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

// One arrival as a log line: printable ASCII as it is, the line ends dropped,
// other bytes as <HH>; very long arrivals are cut.
QString ArrivalText(const QByteArray &bytes);

} // namespace polvane::gps
