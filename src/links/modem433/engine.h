#pragma once

#include "common/records/records.h"
#include "links/modem433/linkcore.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

namespace polvane::modem433 {

struct Outcome;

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
class LinkEngine : public LinkCore
{
public:
    enum class State { Off, Searching, Correct, Faulty };

    explicit LinkEngine(LinkHost &host);

    void setClient(AskStepClient *client) { m_client = client; }

    // Creation: first port list, timers unless switched off.
    void Start();
    void SetOff(bool off);
    void SetChannel(int index) { m_channel = qBound(0, index, 7); }
    int Channel() const { return m_channel; }

    // The run's interface.
    // "Не опрашивать текущие": the current meter's remaining tasks are dropped
    // and a late answer belongs to no task.
    void SetBreak(bool on) { f_break = on; }
    void SendCommand(bool error) override;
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
    QString ModeText() const;
    bool Correct() const { return correct; }
    quint8 AddrAnswer() const { return addr_answer; }
    int Attempts() const { return plm_error; }
    bool Break() const { return f_break; }
    bool Parity9() const { return f_parity; }
    int SendDelay() const { return m_sendDelay; }

    static QString ModeName(int mode);
    static int PortNumber(const QString &entry);

private:
    void restartSearch() override;
    void portSearchTick();
    void portCheckTick();
    void answerTimeout();
    void afterWrite(const QByteArray &frame) override;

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

    AskStepClient *m_client = nullptr;

    std::vector<TTask> task;
    int ind_task = -1;
    int plm_error = 5;
    quint8 addr_answer = 250;
    quint32 work = 0;
    quint32 time_on = 0;
    bool f_break = false;
    bool correct = false;

    bool m_meterHandler = false;
    int m_channel = 0;
    int m_sendDelay = 0;
};

} // namespace polvane::modem433
