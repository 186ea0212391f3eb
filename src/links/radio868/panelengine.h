#pragma once

// The radio panel of the 868 MHz modem as a step machine: the modem's
// identity, the radio network commands (search, attach, route, remote
// search, telemetry, beacon) and the information command that carries a
// meter's HDLC frames. Bytes and timer expiries in, actions out through
// PanelHost; the window (TFrameRadio) shows the model this engine keeps.

#include "links/radio868/frames.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>

namespace polvane::radio868 {

enum class PanelTimer { Out, State, Listen, Count };

class PanelHost
{
public:
    virtual ~PanelHost() = default;
    virtual bool openPort(const QString &name, QString *error) = 0;
    virtual void closePort() = 0;
    virtual bool write(const QByteArray &bytes) = 0;
    // State repeats; Out and Listen fire once.
    virtual void startTimer(PanelTimer t, int ms) = 0;
    virtual void stopTimer(PanelTimer t) = 0;
    virtual QDateTime now() const = 0;
    virtual void showError(const QString &caption, const QString &text) = 0;
    // The model changed: the window shows it again.
    virtual void changed() {}
};

enum class PanelAction {
    Connect,
    Disconnect,
    Level,
    WriteNumber,
    MakeRoute,
    AddUnit,
    Find,
    FindRemote,
    ReadRemote,
    StartTelemetry,
    GetTelemetry,
    RadioCheck,
    ResetStatistic,
    ListenClear,
    ListenFilter,
    Count
};

// The controls the engine reads and sets (spin boxes, memo, labels).
struct PanelControls
{
    QString port;
    int segment = 1;        // 1..50
    int channel = 1;        // 1..5
    int route = 1;          // 1..255
    int index = 0;          // 0..15
    qint64 destination = 1; // 1..2147483647
    QString editNumber;
    QStringList memoRoute;
    bool labelRoute = false;
    bool labelAddUnit = false;
    int addUnit = 0;        // ComboAddUnit
    qint64 toSegment = 1;
    int find = 20;          // seconds
    int findRemote = 20;
    int radioCheck = 10;
    int telemetry = 60;
    bool writeNumberShown = false;
};

struct Gauge
{
    bool visible = false;
    int maximum = 0;
    int progress = 0;
};

class PanelEngine
{
public:
    static constexpr int kListenKeep = 10000; // newest rows of the listening list
    static constexpr int kMaxSends = 5;       // sends of one command without an answer

    explicit PanelEngine(PanelHost &host);

    void Init();

    // The session engine's interface.
    void AboutModem();
    bool RadioReady() const;
    void SetInformationCommand(const QByteArray &bytes, int wait);
    bool InformationReady() const { return inf_ready; }
    QByteArray GetInformation() const { return info_read; }
    void ResetInformationReady() { inf_ready = false; }
    // The state tick: the actions' enabled states and the gauges.
    void TimerStateTimer();
    // Runs the action when it is enabled; false otherwise.
    bool Execute(PanelAction action);
    bool Enabled(PanelAction action) const { return m_enabled[size_t(action)]; }
    // Protocol lines not yet collected; collecting empties them.
    QStringList TakeProtocol();

    // Events.
    void OnBytes(const QByteArray &bytes);
    void OnTimer(PanelTimer t);
    // Double-click on a row of the search or remote search list.
    void FindRowChosen(bool remote, int row);

    PanelControls controls;

    // The model the window shows.
    struct Info
    {
        QString number, type, version, rssi, lqi, chip;
    };
    const Info &info() const { return m_info; }
    const QList<FindRow> &findRows() const { return m_find; }
    const QList<FindRow> &remoteRows() const { return m_remote; }
    const QList<TelemetryRow> &telemetryRows() const { return m_telemetry; }
    // "Время" then the decoder's columns.
    const QList<QStringList> &listenRows() const { return m_listen; }
    QString listenStatus() const { return m_listenStatus; }
    QStringList statistic() const; // "Передано", "Принято", "Процент" values
    int radioCheckCount() const { return m_radioCheckCount; }
    const Gauge &gauge(int step) const;
    bool connected() const { return m_connected; }

    int Step() const { return step; }
    quint8 Query() const { return n_query; }
    quint32 ModemNumber() const { return n_modem; }
    QString GlobalError() const { return global_error; }
    int Sends() const { return m_sends; }

private:
    void SendCommand(bool again = false);
    void answerPath();
    void Analyze(const QByteArray &frame);
    void AddListen(const QByteArray &bytes);
    void AddToProtocol(const QString &text);
    void answerTimeout();
    void stateTick();
    void setStep(int s) { step = s; }
    void startTimed(int s);
    quint8 GetSegment() const { return SegmentByte(controls.segment, controls.channel); }
    bool routeMemoUsable() const;
    QString stamp() const;
    void disconnect();

    PanelHost &m_host;

    int step = 0;
    QByteArray read;
    QString err_answer;
    quint8 wait_segment = 0;
    quint8 wait_route = 0;
    quint8 wait_command = 0;
    quint8 n_query = 0;
    quint32 n_modem = 0;
    quint32 n_destination = 0;
    int n_repeat = 0;
    QDateTime time_start;
    int ind_read = 0;
    QByteArray info_read;
    QByteArray info_write;
    bool radio_ready = false;
    bool inf_ready = false;
    int radio_wait = 0;
    int n_total = 0;
    int n_good = 0;
    QStringList protocol;
    QString global_error;

    ListenDecoder m_decoder;
    Info m_info;
    QList<FindRow> m_find;
    QList<FindRow> m_remote;
    QList<TelemetryRow> m_telemetry;
    QList<QStringList> m_listen;
    QString m_listenStatus;
    int m_radioCheckCount = 0;
    std::array<Gauge, 4> m_gauges{}; // search, remote search, telemetry, beacon
    std::array<bool, size_t(PanelAction::Count)> m_enabled{};
    bool m_connected = false;
    int m_sends = 0;    // sends of the current command without an answer
    int m_lastStep = 0; // the step m_sends counts
};

} // namespace polvane::radio868
