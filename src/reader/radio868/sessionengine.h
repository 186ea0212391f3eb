#pragma once

// The 868 MHz meter session as a step machine: it finds the radio modem port
// by port, keeps it alive, brings the radio network to a meter (attach,
// route through a relay), opens the DLMS connection through the panel's
// information command and works the meter's task list. Timer expiries and the
// panel's answers in, actions out through SessionHost; the run is told
// through SessionClient.

#include "common/records/records.h"
#include "dlms/association.h"
#include "dlms/cosem.h"
#include "dlms/counterstore.h"
#include "dlms/exchange.h"
#include "dlms/hdlc.h"
#include "links/radio868/panelengine.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class QSettings;

namespace reader::radio868 {

namespace dlms = polvane::dlms;
using polvane::TTask;
using polvane::radio868::PanelEngine;

enum class SessionTimer { Poisk, Comp, Radio, WaitRadio, Count };

class SessionHost
{
public:
    virtual ~SessionHost() = default;
    // Ports the modem may be looked for on (the registry's candidates).
    virtual QStringList listPorts() = 0;
    // Poisk and Comp repeat; Radio and WaitRadio fire once.
    virtual void startTimer(SessionTimer t, int ms) = 0;
    virtual void stopTimer(SessionTimer t) = 0;
    virtual QDateTime now() const = 0;
    // A line of the exchange protocol window.
    virtual void log(const QString &line) = 0;
    virtual void setProtocolClearing(bool on) { Q_UNUSED(on); }
    virtual void showError(const QString &caption, const QString &text) = 0;
    // The modem was found on this port.
    virtual void deviceFound(const QString &port) { Q_UNUSED(port); }
};

// The collection run the session serves.
class SessionClient
{
public:
    virtual ~SessionClient() = default;
    // A meter session ended: record and choose the next point.
    virtual void AskStep868() = 0;
    // A meter found by the radio search.
    virtual void AddTo868List(quint32 number) = 0;
    // The run's 868 indicator.
    virtual void Indicate868(bool good) { Q_UNUSED(good); }
    // The run's 868 gauge maximum (the search time is this minus 2).
    virtual int SearchGaugeMaximum() const { return 22; }
    // An empty task list stops the run ("Остановить").
    virtual void StopRun() {}
};

class SessionEngine : public dlms::ExchangeHost
{
public:
    // settings: where "SystemTitle", "CounterGcm", "CryptoLog868" and the
    // meters' counters live.
    SessionEngine(SessionHost &host, PanelEngine &panel, QSettings &settings);

    void setClient(SessionClient *client) { m_client = client; }

    // Creation: port list, timers unless switched off, the system title.
    void Start();
    void SetOff(bool off);
    bool IsOff() const { return m_off; }
    void SetChannel(int index) { m_channel = qBound(0, index, 4); }
    void SetSegment(int index) { m_segment = qBound(0, index, 49); }
    int Channel() const { return m_channel; }
    int Segment() const { return m_segment; }

    // The run's interface.
    void SetStep(int next) { step = next; }
    void SetSecurity(int mode, const QByteArray &eKey, const QByteArray &aKey);
    void StopSeance(bool ask);
    bool Ready() const { return !m_searching && !m_off; }
    // Off, searching or connected, for the run's lamp.
    enum class State { Off, Searching, Connected };
    State GetState() const;

    std::vector<TTask> task;
    bool is_configurator = false;
    bool f_break = false;
    QByteArray logical_name;
    int Step() const { return step; }
    int Pauses() const { return n_pause; }

    // Events.
    void OnTimer(SessionTimer t);
    // The panel changed: an information answer may be waiting.
    void PanelChanged();

    // What the window shows.
    QString PortName() const { return m_port; }
    QStringList InfoValues() const; // "номер", "версия ПО", "Com-порт", "тип"
    const QByteArray &SystemTitle() const { return system_title; }

    // Texts of the session's own messages.
    static QString TamperName(int index);

    // ExchangeHost
    void sendFrame(const QByteArray &frame) override;
    void startAnswerTimer(int ms) override;
    void stopAnswerTimer() override;
    void exchangeFinished() override;

private:
    void portSearchTick();
    void waitRadioTick();
    void radioTick();
    void DoStep();
    void NextStep(bool success, int next);
    void FinishTask(bool success);
    int GetTaskStep();
    void LoadFrame();
    void AnalyzeCosem(const QByteArray &apdu);
    bool analyzeTask(const QByteArray &apdu);
    void request(const QByteArray &apdu);
    void requestTask();
    bool startAssociation();
    void failSession(const QString &reason);
    void collectProtocol();
    void cryptoLog();
    bool ciphered() const { return mode_crypto != 0; }
    double CountRegistry(double value, int divider) const;
    QDateTime meterTime() const;
    bool LoadLimiterObis(const QByteArray &data);
    TTask &current() { return task[size_t(ind_task)]; }

    SessionHost &m_host;
    PanelEngine &m_panel;
    QSettings &m_settings;
    SessionClient *m_client = nullptr;

    dlms::THdlcFrame hdlc;
    dlms::TCosem Cosem;
    dlms::TDlmsAssociation association;
    dlms::ClientExchange m_exchange{hdlc, *this};
    dlms::CounterStore m_counters;
    dlms::ReplayGuard m_replay;

    QStringList port_list;
    int i_port = 0;
    int n_pause = 0;
    int ind = 0;
    int ind_task = 0;
    int step = 1;
    int dim = 0;
    QByteArray obis_limiter_scaler;
    QString limiter_ext;
    int limiter_div = 0;
    quint8 limiter_type = 0;
    QByteArray system_title;
    int mode_crypto = 0;
    QByteArray e_key;
    QByteArray a_key;

    bool m_off = false;
    bool m_searching = true;
    int m_channel = 0;
    int m_segment = 0;
    QString m_port;
    std::array<bool, size_t(SessionTimer::Count)> m_active{};
};

} // namespace reader::radio868
