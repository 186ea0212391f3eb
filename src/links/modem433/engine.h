#pragma once

#include "common/records/records.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace polvane::modem433 {

struct Outcome;

// Rearm repeats like PortSearch and PortCheck (the hand-held reader's 60 s
// re-arming).
enum class Timer { PortSearch, PortCheck, Answer, Space, SendDelay, Rearm, Count };
enum class Parity { None, Mark, Space };

// What the link needs from the port, the clock and its window. The driver
// implements it over QSerialPort and QTimer; tests over a virtual clock.
class LinkHost
{
public:
    virtual ~LinkHost() = default;
    virtual QStringList listPorts() = 0;
    virtual bool openPort(const QString &name) = 0;
    virtual void closePort() = 0;
    // Whether the port can send the length byte with a ninth bit of 1.
    virtual bool supportsWakeUp() const = 0;
    virtual bool write(const QByteArray &bytes, Parity parity) = 0;
    // PortSearch and PortCheck repeat; the others fire once.
    virtual void startTimer(Timer t, int ms) = 0;
    virtual void stopTimer(Timer t) = 0;
    virtual QDateTime now() const = 0;
    virtual void log(const QString &line) = 0;
    virtual void setProtocolClearing(bool on) = 0;
    virtual void stateChanged() {}
    virtual void frameGood() {}
    virtual void frameBad() {}
    // The modem identified itself on this port: the next search tries it first.
    virtual void deviceFound(const QString &port) { Q_UNUSED(port); }
    virtual void showError(const QString &caption, const QString &text) = 0;
};

// What a serial driver feeds its engine: bytes from the port, timer expiries.
class LinkEvents
{
public:
    virtual ~LinkEvents() = default;
    virtual void OnBytes(const QByteArray &bytes) = 0;
    virtual void OnTimer(Timer t) = 0;
};

// The model number the Alda units report in their identity answer.
constexpr int ModelAlda = 7215;
// The identity answer (function 0x00, kind 0): firmware version as shown and
// the model number.
QString IdentityVersionText(const QByteArray &frame);
int IdentityModel(const QByteArray &frame);

// The run the link serves (Reader's or Registrar's main window).
class AskStepClient
{
public:
    virtual ~AskStepClient() = default;
    // Every task of the meter is finished, or the modem has entered the run's
    // mode: choose what comes next with SetTasks() or SetMode() (step 19 ends
    // the run). The link sends the request of the chosen step on return.
    virtual void AskStep() = 0;
    // A remote display was heard while listening (step 209): its number and
    // the signal level byte of the report (GetPower gives the dBm).
    virtual void DisplayHeard(quint32 number, quint8 level)
    {
        Q_UNUSED(number);
        Q_UNUSED(level);
    }
};

// The 433 MHz modem link as a step machine: events in (bytes, timer
// expiries, requests of the run), actions out through LinkHost.
class LinkEngine : public LinkEvents
{
public:
    enum class State { Off, Searching, Correct, Faulty };

    explicit LinkEngine(LinkHost &host);

    void setClient(AskStepClient *client) { m_client = client; }

    // Creation: first port list, timers unless switched off.
    void Start();
    void SetOff(bool off);
    bool IsOff() const { return m_off; }
    void SetChannel(int index) { m_channel = qBound(0, index, 7); }
    int Channel() const { return m_channel; }

    // The run's interface.
    void SetMode(int newMode) { step = newMode; }
    // "Не опрашивать текущие": the current meter's remaining tasks are dropped
    // and a late answer belongs to no task.
    void SetBreak(bool on) { f_break = on; }
    void SendCommand(bool error);
    void ExecuteTask();
    // A new meter: its tasks, f_break cleared, the step of its first task.
    // False when the list holds nothing to do.
    bool SetTasks(std::vector<TTask> tasks);
    const std::vector<TTask> &Tasks() const { return task; }
    bool Ready() const { return !m_searching; }
    State GetState() const;

    // Events.
    void OnBytes(const QByteArray &bytes) override;
    void OnTimer(Timer t) override;

    // What the window shows.
    QString NumberText() const { return m_numberText; }
    QString VersionText() const { return m_versionText; }
    QString ModeText() const;
    QString PortText() const { return m_portText; }
    QString PortName() const { return m_portName; }
    bool PortLampGreen() const { return m_lampGreen; }
    bool Correct() const { return correct; }
    int Step() const { return step; }
    int Mode() const { return mode; }
    quint8 AddrAnswer() const { return addr_answer; }
    int Attempts() const { return plm_error; }
    bool Break() const { return f_break; }
    bool Parity9() const { return f_parity; }
    int SendDelay() const { return m_sendDelay; }
    const QByteArray &Buffer() const { return read; }
    bool TimerActive(Timer t) const { return m_active[size_t(t)]; }

    static QString ModeName(int mode);
    static int PortNumber(const QString &entry);

private:
    void startTimer(Timer t, int ms);
    void stopTimer(Timer t);
    void stamp(const QString &text);
    void restartSearch();
    void portSearchTick();
    void portCheckTick();
    void answerTimeout();
    void writeToPort(const QByteArray &frame);
    void afterWrite(const QByteArray &frame);
    void writeFailed();

    void modemBytes();
    void modemAnswer(const QByteArray &frame);
    void modemError(int code);
    void meterBytes();
    void meterAnswer(const QByteArray &frame);
    void keepWaiting();
    // Carries out what the answer table decided.
    void apply(const Outcome &outcome);

    TTask *current();
    void fail(const QString &text);
    void failOrRetry(const QString &text);
    void timeoutFailure();

    LinkHost &m_host;
    AskStepClient *m_client = nullptr;

    QStringList port_list;
    int i_port = 0;
    QByteArray read;
    QByteArray mess;
    int n_pause = 0;
    int step = 0;
    int mode = 0;
    std::vector<TTask> task;
    int ind_task = -1;
    int plm_error = 5;
    quint8 addr_answer = 250;
    quint32 work = 0;
    quint32 time_on = 0;
    bool f_parity = false;
    bool f_break = false;
    bool correct = false;

    bool m_off = false;
    bool m_searching = false;
    bool m_meterHandler = false;
    int m_channel = 0;
    int m_timeoutMs = 0;
    int m_sendDelay = 0;
    QByteArray m_pending;
    std::array<bool, size_t(Timer::Count)> m_active{};
    QString m_portName;
    QString m_portText;
    QString m_numberText;
    QString m_versionText;
    bool m_modeKnown = false;
    bool m_portRemembered = false;
    bool m_lampGreen = false;
};

} // namespace polvane::modem433
