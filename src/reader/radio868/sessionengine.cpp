/*
 * Runs a session with an 868 MHz radio modem over a panel engine, and then a DLMS/COSEM dialogue
 * with one meter for a list of tasks. While nothing answers, the repeating Poisk tick tries the
 * listed ports one by one, and a 500 ms WaitRadio check asks whether the modem answers. Once it
 * answers, WaitRadio keeps polling the modem at step 1 until a run sets a later step. Steps 10 to
 * 13 drive panel actions (find, route, add unit) and are timed by the Radio timer. Steps 20 to 23
 * connect HDLC, associate, answer HLS and read the logical device name. Steps from 30 upward carry
 * out each task, starting at the step GetTaskStep maps it to. Meter answers come in through
 * PanelChanged, go to the exchange, and then run through exchangeFinished, AnalyzeCosem and
 * NextStep into DoStep. m_active mirrors which host timers are armed.
 */
#include "reader/radio868/sessionengine.h"

#include "common/vocab/bytes.h"
#include "dlms/axdr.h"
#include "dlms/decoding.h"
#include "dlms/tables.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace reader::radio868 {

using namespace polvane;
using namespace polvane::dlms;
using polvane::radio868::PanelAction;
using polvane::radio868::PanelControls;

namespace {

// A failed step is repeated at most this many times in a row: the sixth failure ends the session.
constexpr int kMaxPauses = 5;
// Written in place of a register value that could not be read.
constexpr int kFailedValue = -9999;

} // namespace

SessionEngine::SessionEngine(SessionHost &host, PanelEngine &panel, QSettings &settings)
    : m_host(host)
    , m_panel(panel)
    , m_settings(settings)
    , m_counters(settings)
    , m_replay(&settings)
{
}

void SessionEngine::Start()
{
    // The search begins again at the first port of a freshly listed set, in clear mode, with a
    // reset HDLC layer and the system title taken from the hex in the settings.
    port_list = m_host.listPorts();
    i_port = 0;
    mode_crypto = 0;
    hdlc.Reset();
    association.SetConformance(0x00101D);
    system_title = QByteArray::fromHex(m_settings.value(QStringLiteral("SystemTitle")).toString().toLatin1());
    // Applying the stored off flag again arms the Poisk and Comp timers only when the device is
    // on.
    SetOff(m_off);
}

void SessionEngine::SetOff(bool off)
{
    m_off = off;
    if (off) {
        // Every timer is stopped and marked inactive, so later checks of m_active cannot take a
        // stopped timer for a running one.
        for (size_t i = 0; i < m_active.size(); ++i) {
            m_host.stopTimer(SessionTimer(i));
            m_active[i] = false;
        }
        m_searching = true;
        return;
    }
    // The port search ticks every 1300 ms and the panel is redrawn every 500 ms.
    m_host.startTimer(SessionTimer::Poisk, 1300);
    m_active[size_t(SessionTimer::Poisk)] = true;
    m_host.startTimer(SessionTimer::Comp, 500);
    m_active[size_t(SessionTimer::Comp)] = true;
}

SessionEngine::State SessionEngine::GetState() const
{
    // Off comes before the search flag, because SetOff(true) also sets that flag.
    if (m_off)
        return State::Off;
    return m_searching ? State::Searching : State::Connected;
}

void SessionEngine::SetSecurity(int mode, const QByteArray &eKey, const QByteArray &aKey)
{
    mode_crypto = mode;
    e_key = eKey;
    a_key = aKey;
}

QStringList SessionEngine::InfoValues() const
{
    const auto &info = m_panel.info();
    return {info.number, info.version, m_searching ? QString() : m_port, info.type};
}

void SessionEngine::OnTimer(SessionTimer t)
{
    switch (t) {
    case SessionTimer::Poisk:
        portSearchTick();
        break;
    // WaitRadio and Radio are single-shot timers, so their flags are cleared before the handler
    // runs and the handler may arm them again.
    case SessionTimer::WaitRadio:
        m_active[size_t(t)] = false;
        waitRadioTick();
        break;
    case SessionTimer::Radio:
        m_active[size_t(t)] = false;
        radioTick();
        break;
    // Comp is handled by the host, so it never reaches this switch.
    default:
        break;
    }
}

void SessionEngine::portSearchTick()
{
    if (m_off)
        return;
    // While a WaitRadio check is pending and the radio answers, the current port is kept.
    if (m_active[size_t(SessionTimer::WaitRadio)] && m_panel.RadioReady())
        return;
    // When every port has been tried, the list is read again, so ports added since the last pass
    // are included.
    if (i_port >= port_list.size()) {
        i_port = 0;
        port_list = m_host.listPorts();
    }
    // With no ports, nothing is done until the next Poisk tick.
    if (port_list.isEmpty())
        return;
    const QString port = port_list.at(i_port++);
    m_searching = true;
    m_host.stopTimer(SessionTimer::WaitRadio);
    m_host.log(m_host.now().toString(QStringLiteral("hh:mm:ss.zzz")) + QStringLiteral(" ") + port);
    m_panel.TimerStateTimer();
    if (m_panel.connected())
        m_panel.Execute(PanelAction::Disconnect);
    m_panel.controls.port = port;
    m_panel.TimerStateTimer();
    m_panel.Execute(PanelAction::Connect);
    m_port = port;
    // Step 1 tells waitRadioTick to ask the modem for its data first.
    step = 1;
    m_host.startTimer(SessionTimer::WaitRadio, 500);
    m_active[size_t(SessionTimer::WaitRadio)] = true;
}

void SessionEngine::waitRadioTick()
{
    m_host.stopTimer(SessionTimer::WaitRadio);
    if (!m_panel.RadioReady()) {
        // A step other than 1 with the panel still busy is taken as the modem being occupied, so
        // it is checked again in 500 ms rather than dropped.
        if (step != 1 && m_panel.connected() && m_panel.Step() != 0) {
            // the modem is still answering the keep-alive: look again shortly
            m_host.startTimer(SessionTimer::WaitRadio, 500);
            m_active[size_t(SessionTimer::WaitRadio)] = true;
            return;
        }
        m_panel.TimerStateTimer();
        m_panel.Execute(PanelAction::Disconnect);
        m_searching = true;
        // A Poisk timer that is already running is left alone, so its 1300 ms rhythm is kept.
        if (!m_off && !m_active[size_t(SessionTimer::Poisk)]) {
            m_host.startTimer(SessionTimer::Poisk, 1300);
            m_active[size_t(SessionTimer::Poisk)] = true;
        }
        return;
    }
    // The port is reported only on the change from searching to found, not on every keep-alive.
    if (m_searching) {
        m_searching = false;
        m_host.deviceFound(m_port);
    }
    m_host.stopTimer(SessionTimer::Poisk);
    m_active[size_t(SessionTimer::Poisk)] = false;
    collectProtocol();
    // At step 1 the modem is polled again in 500 ms. This loop keeps going until a run sets
    // another step.
    if (step == 1) {
        m_panel.AboutModem();
        m_host.startTimer(SessionTimer::WaitRadio, 500);
        m_active[size_t(SessionTimer::WaitRadio)] = true;
    } else {
        DoStep();
    }
}

void SessionEngine::collectProtocol()
{
    for (const QString &line : m_panel.TakeProtocol())
        m_host.log(line);
}

void SessionEngine::cryptoLog()
{
    if (!ciphered())
        return;
    const QByteArray log = Cosem.TakeCryptoLog();
    // The crypto log is written only when the CryptoLog868 setting is on, but warnings are always
    // written.
    if (!log.isEmpty() && m_settings.value(QStringLiteral("CryptoLog868")).toBool())
        m_host.log(QString::fromUtf8(log).trimmed());
    for (const QString &w : Cosem.TakeWarnings())
        m_host.log(w);
}

void SessionEngine::LoadFrame()
{
    PanelControls &c = m_panel.controls;
    // The engine holds 0-based indexes and the panel wants 1-based numbers: channel index 0 goes
    // out as channel 1.
    c.segment = m_segment + 1;
    c.channel = m_channel + 1;
    c.route = 1;
    if (!task.empty()) {
        // The first task's index is clamped to 0..15 before it goes to the panel.
        c.index = qBound(0, task[0].index, 15);
        c.destination = task[0].n_aim;
    }
}

void SessionEngine::DoStep()
{
    // A break request marks every unfinished task as failed and ends the session, and the host is
    // asked for the next step.
    if (f_break) {
        for (TTask &t : task) {
            if (!t.ready) {
                t.ready = true;
                t.error = true;
            }
        }
        StopSeance(true);
        return;
    }
    if (step >= 11 && step <= 13 && !task.empty()
        && std::all_of(task.begin(), task.end(), [](const TTask &t) { return t.ready; })) {
        // nothing left to send (the run failed the tasks before they went out)
        StopSeance(true);
        return;
    }
    m_host.setProtocolClearing(false);
    cryptoLog();
    LoadFrame();
    if ((step == 11 || step == 12) && !task.empty())
        m_host.log(QStringLiteral("* ") + task[0].s_number + QStringLiteral(" *"));
    m_host.log(QStringLiteral("step=") + QString::number(step));

    PanelControls &c = m_panel.controls;
    // The Radio timer is armed even when the panel refuses the action, so radioTick looks at the
    // panel again a second later.
    auto panelAction = [this](PanelAction a) {
        m_panel.TimerStateTimer();
        if (!m_panel.Execute(a))
            m_host.log(QStringLiteral("радиомодем занят"));
        m_host.startTimer(SessionTimer::Radio, 1000);
        m_active[size_t(SessionTimer::Radio)] = true;
        collectProtocol();
    };
    switch (step) {
    case 1:
        m_panel.AboutModem();
        m_host.startTimer(SessionTimer::WaitRadio, 500);
        m_active[size_t(SessionTimer::WaitRadio)] = true;
        return;
    case 10:
        // The find count is two less than the gauge maximum and at least 1. Without a client the
        // maximum is 22, so 20 is used.
        c.find = qMax(1, (m_client ? m_client->SearchGaugeMaximum() : 22) - 2);
        panelAction(PanelAction::Find);
        return;
    case 11:
        if (task.empty()) {
            StopSeance(false);
            if (m_client)
                m_client->StopRun();
            m_host.showError(QStringLiteral("Опрос будет остановлен"), QStringLiteral("Список заданий пуст."));
            return;
        }
        logical_name.clear();
        c.addUnit = 1;
        c.toSegment = task[0].n_aim;
        panelAction(PanelAction::AddUnit);
        return;
    case 12:
    case 13:
        if (task.empty()) {
            StopSeance(false);
            return;
        }
        logical_name.clear();
        c.destination = task[0].n_mediator;
        // The index sent with the route and the add-unit action is one less than the task's own
        // index, and never below 0.
        c.index = qMax(0, task[0].index - 1);
        if (step == 12) {
            c.memoRoute = QStringList{QString::number(m_panel.ModemNumber()), QString::number(task[0].n_mediator)};
            panelAction(PanelAction::MakeRoute);
        } else {
            c.addUnit = 0;
            c.toSegment = task[0].n_aim;
            panelAction(PanelAction::AddUnit);
        }
        return;
    case 20:
        if (!startAssociation())
            return;
        // The answer timeout grows with the index that LoadFrame set: index 2 gives 3 × 300 + 1300
        // = 2200 ms, and index 15 gives 6100 ms.
        m_exchange.setAnswerTimeout((c.index + 1) * 300 + 1300);
        m_exchange.setRetries(1);
        m_exchange.Connect();
        break;
    case 21: {
        const QByteArray aarq = association.BuildAarq();
        if (aarq.isEmpty()) {
            failSession(QStringLiteral("AARQ не построен"));
            return;
        }
        request(aarq);
        break;
    }
    case 22: {
        const QByteArray stoc = association.ServerChallenge;
        const QByteArray ctos = association.ClientChallenge;
        // A ciphered session computes the proof from both challenges in the COSEM layer. Otherwise
        // the association transforms the server challenge.
        const QByteArray proof = ciphered() ? Cosem.HlsReplyProof(stoc, ctos) : association.HlsTransform(stoc);
        if (proof.isEmpty()) {
            failSession(QStringLiteral("ответ HLS не удалось вычислить"));
            return;
        }
        Cosem.SetAuthenticationReply(proof);
        request(Cosem.BuildAction(CosemObject::HlsReply));
        break;
    }
    case 23:
        request(Cosem.BuildGet(CosemObject::LogicalDeviceName));
        break;
    default:
        requestTask();
        break;
    }
    // Only steps 20 to 23 and the task steps reach this point; the panel steps have already
    // returned.
    collectProtocol();
    cryptoLog();
}

bool SessionEngine::startAssociation()
{
    // The task index is reset for every association, so the first task is always asked first.
    ind_task = 0;
    if (task.empty()) {
        StopSeance(false);
        return false;
    }
    Cosem.BeginExchange();
    const int level = is_configurator ? 2 : 1;
    // Suite and security byte come from mode_crypto even in clear mode; they are then passed to
    // SetAccess.
    const quint8 suite = GetSecureSuite(mode_crypto);
    const quint8 sc = GetSecureByte(mode_crypto);
    if (ciphered()) {
        // Modes outside 0..6, or an empty key, fail the session before anything is sent.
        if (mode_crypto < 0 || mode_crypto > 6 || e_key.isEmpty() || a_key.isEmpty()) {
            failSession(QStringLiteral("нет ключей для режима защиты %1").arg(mode_crypto));
            return false;
        }
        // a block of counters is stored before the first of them goes out
        QString error;
        const auto reservation = m_counters.Reserve({}, &error);
        if (!reservation) {
            failSession(error);
            return false;
        }
        // The reservation's system title replaces the one read in Start and is used for the
        // association as well.
        system_title = reservation->title;
        Cosem.SetSecurityContext(suite, sc, system_title, e_key, a_key, reservation->first);
        CounterStore::Apply(Cosem, *reservation);
        Cosem.Replay = &m_replay;
        Cosem.CryptoLogEnabled = m_settings.value(QStringLiteral("CryptoLog868")).toBool();
    } else {
        Cosem.SetSecurityContext(0, 0, system_title, {}, {}, 0);
        // The replay check applies only to ciphered sessions.
        Cosem.Replay = nullptr;
    }
    // A fresh association is built for each session, so no challenge or title from an earlier
    // meter is carried over.
    association = TDlmsAssociation{};
    association.SetConformance(0x00101D);
    association.SetAccess(level, suite, system_title, sc);
    // The password of the first task is used for the whole association.
    if (!association.SetPassword(task[0].password)) {
        failSession(QStringLiteral("отказ источника случайных чисел"));
        return false;
    }
    if (ciphered()) {
        const QByteArray glo = Cosem.Cipher(0x19, association.BuildInitiateRequest());
        if (glo.isEmpty()) {
            failSession(QStringLiteral("InitiateRequest не зашифрован"));
            return false;
        }
        association.SetCipheredInitiateRequest(glo);
    }
    hdlc.Reset();
    // These addresses are set after the reset so that the reset does not clear them, and the
    // client address follows the access level.
    hdlc.UpperAddress = 1;
    hdlc.LowerAddress = 0;
    hdlc.ServerAddressSize = 1;
    hdlc.ClientAddress = ClientAddressForLevel(level);
    return true;
}

void SessionEngine::failSession(const QString &reason)
{
    // nothing more is sent to this meter; its tasks keep the reason
    m_host.log(reason);
    // Tasks already finished keep their own result; only unfinished ones take this reason.
    for (TTask &t : task) {
        if (!t.ready) {
            t.ready = true;
            t.error = true;
            t.error_string = reason;
        }
    }
    StopSeance(true);
}

void SessionEngine::request(const QByteArray &apdu)
{
    if (apdu.isEmpty()) {
        // the cipher layer refused: nothing unprotected goes out
        failSession(QStringLiteral("запрос не построен: ошибка защиты"));
        return;
    }
    m_exchange.Request(apdu);
}

void SessionEngine::sendFrame(const QByteArray &frame)
{
    // The frame is handed to the panel as an information command; the answer arrives later through
    // PanelChanged.
    m_panel.SetInformationCommand(frame, 1);
}

void SessionEngine::startAnswerTimer(int ms)
{
    m_host.startTimer(SessionTimer::Radio, ms);
    m_active[size_t(SessionTimer::Radio)] = true;
}

void SessionEngine::stopAnswerTimer()
{
    m_host.stopTimer(SessionTimer::Radio);
    m_active[size_t(SessionTimer::Radio)] = false;
}

void SessionEngine::PanelChanged()
{
    // Panel changes before step 20 belong to the panel actions, which radioTick polls, so they are
    // not taken as meter data.
    if (step < 20 || !m_panel.InformationReady())
        return;
    const QByteArray bytes = m_panel.GetInformation();
    // The ready flag is cleared before the bytes are processed, so the next block of information
    // is not lost.
    m_panel.ResetInformationReady();
    collectProtocol();
    // Bytes that arrive while no exchange is running are dropped.
    if (m_exchange.state() == ClientExchange::State::Running)
        m_exchange.OnBytes(bytes);
}

void SessionEngine::exchangeFinished()
{
    collectProtocol();
    if (m_exchange.state() == ClientExchange::State::Done) {
        AnalyzeCosem(m_exchange.response());
        return;
    }
    m_host.log(m_exchange.failureText());
    if (m_exchange.failureCode() == HdlcDisconnected) {
        // the meter dropped the connection: nothing more to ask it
        StopSeance(true);
        return;
    }
    // Any other failure repeats the same step, within the kMaxPauses limit.
    NextStep(false, step);
}

void SessionEngine::radioTick()
{
    m_host.stopTimer(SessionTimer::Radio);
    collectProtocol();
    switch (step) {
    case 10:
        for (const auto &row : m_panel.findRows()) {
            if (m_client)
                m_client->AddTo868List(row.number);
        }
        // The Find step keeps polling once a second while the panel shows gauge 12 or is at step
        // 12. After that the session ends without asking the client.
        if (m_panel.gauge(12).visible || m_panel.Step() == 12) {
            m_host.startTimer(SessionTimer::Radio, 1000);
            m_active[size_t(SessionTimer::Radio)] = true;
        } else {
            StopSeance(false);
        }
        return;
    case 11:
    case 13:
        if (m_panel.Step() != 0) { // the panel is still at it
            m_host.startTimer(SessionTimer::Radio, 1000);
            m_active[size_t(SessionTimer::Radio)] = true;
            return;
        }
        // If the add-unit label is not set, the same step is repeated, as a failure counted
        // against kMaxPauses.
        NextStep(m_panel.controls.labelAddUnit, 20);
        return;
    case 12:
        if (m_panel.Step() != 0) {
            m_host.startTimer(SessionTimer::Radio, 1000);
            m_active[size_t(SessionTimer::Radio)] = true;
            return;
        }
        NextStep(m_panel.controls.labelRoute, 13);
        return;
    default:
        // Other steps below 20 have nothing to time out. From step 20 on, the tick is the
        // exchange's answer timeout.
        if (step < 20)
            return;
        if (m_client)
            m_client->Indicate868(false);
        m_exchange.OnTimer();
        return;
    }
}

void SessionEngine::NextStep(bool success, int next)
{
    // A success resets the failure count and moves to the next step. A failure keeps the step, so
    // DoStep repeats it: n_pause goes 1 to 5 with repeats, and reaching 6 stops the session.
    if (success) {
        if (m_client)
            m_client->Indicate868(true);
        n_pause = 0;
        step = next;
    } else {
        if (m_client)
            m_client->Indicate868(false);
        if (++n_pause > kMaxPauses) {
            StopSeance(true);
            return;
        }
    }
    DoStep();
}

void SessionEngine::StopSeance(bool ask)
{
    stopAnswerTimer();
    m_host.stopTimer(SessionTimer::WaitRadio);
    n_pause = 0;
    // Back at step 1, WaitRadio polls the modem as a keep-alive, unless the device is off.
    step = 1;
    m_host.setProtocolClearing(true);
    collectProtocol();
    if (m_panel.connected() && m_panel.Step() == 0)
        m_panel.AboutModem();
    if (!m_off) {
        m_host.startTimer(SessionTimer::WaitRadio, 500);
        m_active[size_t(SessionTimer::WaitRadio)] = true;
    }
    // The client is asked only for a session that ended with ask set; a session stopped without it
    // does not ask.
    if (ask && m_client)
        m_client->AskStep868();
}

void SessionEngine::FinishTask(bool success)
{
    TTask &t = current();
    t.ready = true;
    t.error = !success;
    ++ind_task;
    // The next task keeps the same association and goes straight to its own first step.
    if (ind_task < int(task.size()))
        NextStep(true, GetTaskStep());
    else
        StopSeance(true);
}

int SessionEngine::GetTaskStep()
{
    // The per-task counter restarts at 0 for each task.
    ind = 0;
    TTask &t = current();
    switch (t.type_task) {
    case 3: return 70;
    case 4: return 72;
    case 5: return 73;
    case 9: return 35;
    case 10: return 71;
    case 12: return 30;
    case 14: return 40;
    case 18: return 46;
    case 20: return 55;
    case 21: return 60;
    case 22: return 65;
    case 24:
        // The tamper flags are cleared so that each field read sets its own again.
        for (TTamper &tamper : t.tampers)
            tamper.f_read = false;
        return 50;
    case 28: return 78;
    // Types that are not listed give step 0, and requestTask fails such a task at once.
    default: return 0;
    }
}

void SessionEngine::AnalyzeCosem(const QByteArray &apdu)
{
    cryptoLog();
    n_pause = 0;
    if (m_client)
        m_client->Indicate868(true);
    switch (step) {
    case 20:
        NextStep(true, 21);
        return;
    case 21:
        // a ciphered InitiateResponse is deciphered and must parse
        if (!association.ParseAare(apdu, ciphered() ? &Cosem : nullptr)) {
            const QString why = association.RefusalText();
            failSession(QStringLiteral("ассоциация отвергнута") + (why.isEmpty() ? QString() : QStringLiteral(": ") + why));
            return;
        }
        Cosem.MaxRequestPdu = association.ServerMaxPdu;
        if (ciphered())
            Cosem.SetServerSystemTitle(association.RespondingTitle);
        // Only the configurator level answers the HLS challenge at step 22; the other level goes
        // straight to reading the device name.
        NextStep(true, is_configurator ? 22 : 23);
        return;
    case 22: {
        bool ok = Cosem.ParseActionResponse(apdu, CosemObject::HlsReply);
        if (ok) {
            ok = ciphered() ? Cosem.HlsCheckProof(Cosem.ValueText, association.ClientChallenge, association.ServerChallenge)
                            : association.CheckServerReply(Cosem.ValueText);
        }
        // A wrong proof repeats step 22, within the kMaxPauses limit.
        NextStep(ok, 23);
        return;
    }
    case 23:
        if (!Cosem.ParseGetResponse(apdu, CosemObject::LogicalDeviceName)) {
            failSession(QStringLiteral("имя устройства не прочитано"));
            return;
        }
        logical_name = Cosem.ValueText;
        ind_task = 0;
        NextStep(true, GetTaskStep());
        return;
    default:
        // Answers at steps below 30, or with no current task, are ignored.
        if (step >= 30 && !task.empty() && ind_task < int(task.size()))
            analyzeTask(apdu);
        return;
    }
}

double SessionEngine::CountRegistry(double value, int divider) const
{
    // value × 10^dim / 10^divider: a value of 12345 with dim −2 and divider 3 gives 123.45 / 1000
    // = 0.12345.
    return value * std::pow(10.0, dim) / std::pow(10.0, divider);
}

QDateTime SessionEngine::meterTime() const
{
    const QString iso = DateTimeIso(Cosem.ValueText);
    if (iso.isEmpty())
        return {};
    // A time text that DateTimeIso cannot convert gives an invalid date-time.
    return QDateTime::fromString(iso, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool SessionEngine::LoadLimiterObis(const QByteArray &data)
{
    // structure { class id (long-unsigned 3), logical name (octet string 6), attribute }
    if (data.size() < 13 || quint8(data[0]) != 0x02)
        return false;
    if (quint8(data[2]) != 0x12 || quint8(data[3]) != 0x00 || quint8(data[4]) != 0x03)
        return false;
    if (quint8(data[5]) != 0x09 || quint8(data[6]) != 0x06)
        return false;
    // Bytes 7 to 12 hold the logical name, which step 74 reads the scaler and unit for.
    obis_limiter_scaler = data.mid(7, 6);
    return obis_limiter_scaler.size() == 6;
}

void SessionEngine::requestTask()
{
    // Running past the last task ends the session and asks the client for the next step.
    if (task.empty() || ind_task >= int(task.size())) {
        StopSeance(true);
        return;
    }
    TTask &t = current();
    const QByteArray limiter = ObisListEntry(ObisList::Limiter, 0);
    switch (step) {
    case 30:
        // ind selects the tariff, and the same ind goes to the scaler and the value requests.
        request(Cosem.BuildGet(CosemObject::TariffEnergyScaler, ind));
        break;
    case 31:
        request(Cosem.BuildGet(CosemObject::TariffEnergyValue, ind));
        break;
    case 35:
    case 41:
        request(Cosem.BuildGet(CosemObject::ClockTime));
        break;
    case 36:
        Cosem.SetShiftSeconds(t.shift_time);
        request(Cosem.BuildAction(CosemObject::ShiftTime));
        break;
    case 40:
        request(Cosem.BuildGet(CosemObject::StatusWord));
        break;
    case 42:
        request(Cosem.BuildGet(CosemObject::CalendarDate));
        break;
    case 43:
        request(Cosem.BuildGet(CosemObject::ActivationDate));
        break;
    case 44:
        request(Cosem.BuildGet(CosemObject::ProfilePeriod));
        break;
    case 45:
        request(Cosem.BuildGet(CosemObject::BreakerState));
        break;
    case 46:
        request(Cosem.BuildGet(CosemObject::OperatingTime));
        break;
    case 50:
        Cosem.SetDynamicObis(ObisListEntry(ObisList::Tamper, ind));
        request(Cosem.BuildGet(CosemObject::TamperEntry));
        break;
    case 55:
    case 60:
        Cosem.SetDynamicObis(ObisListEntry(step == 55 ? ObisList::Electrical : ObisList::Reactive, ind));
        request(Cosem.BuildGet(CosemObject::RegisterScalerUnit));
        break;
    case 56:
    case 61:
        Cosem.SetDynamicObis(ObisListEntry(step == 56 ? ObisList::Electrical : ObisList::Reactive, ind));
        request(Cosem.BuildGet(CosemObject::RegisterValue));
        break;
    case 65:
        request(Cosem.BuildGet(CosemObject::VersionNumber));
        break;
    case 70:
        // The clock is set to the host's current time, with the task's summer flag.
        request(Cosem.BuildSet(CosemObject::ClockTime, EncodeDateTime(t.summer, m_host.now())));
        break;
    case 71:
        // The stored shift is multiplied by 60 and sent as a 2-byte signed value: 3 becomes 180.
        request(Cosem.BuildSet(CosemObject::TimeZone, EncodeSigned(qint64(t.shift_time) * 60, 2)));
        break;
    case 72:
        request(Cosem.BuildSet(CosemObject::DisplayNumbers, EncodeUnsigned(quint64(t.pult), 4)));
        break;
    case 73:
        Cosem.SetDynamicObis(limiter);
        // The limiter steps run in this order: 73 reads the limiter's monitored value, 74 reads
        // that object's scaler, 75 reads the threshold's type, 76 sets the minimum over-duration
        // and 77 writes the threshold.
        request(Cosem.BuildGet(CosemObject::LimiterMonitoredValue));
        break;
    case 74:
        Cosem.SetDynamicObis(obis_limiter_scaler);
        request(Cosem.BuildGet(CosemObject::MonitoredScalerUnit));
        break;
    case 75:
        Cosem.SetDynamicObis(limiter);
        request(Cosem.BuildGet(CosemObject::LimiterThreshold));
        break;
    case 76:
        Cosem.SetDynamicObis(limiter);
        request(Cosem.BuildSet(CosemObject::LimiterMinOverDuration,
                               EncodeUnsigned(t.limit == 65535 ? 0xFFFFFFFFull : 10, 4)));
        break;
    case 77: {
        // The limit is divided by 10 to the power of the monitored scaler: a limit of 5000 with a
        // scaler of 2 gives 50.
        const qint64 value = qRound64(t.limit / std::pow(10.0, limiter_div));
        const QByteArray data = EncodeIntegerByTag(limiter_type, value);
        // If the value does not fit the threshold's type, the encoding comes back empty and the
        // task fails without sending.
        if (data.isEmpty()) {
            m_host.log(QStringLiteral("порог ограничителя не укладывается в тип %1").arg(limiter_type));
            FinishTask(false);
            return;
        }
        Cosem.SetDynamicObis(limiter);
        request(Cosem.BuildSet(CosemObject::LimiterThreshold, data));
        break;
    }
    case 78:
        Cosem.SetDynamicObis(ObisListEntry(ObisList::Limiter, 1));
        request(Cosem.BuildSet(CosemObject::LimiterMinOverDuration, EncodeUnsigned(0xFFFFFFFFull, 4)));
        break;
    default:
        // a task type without steps fails at once
        FinishTask(false);
        break;
    }
}

bool SessionEngine::analyzeTask(const QByteArray &apdu)
{
    TTask &t = current();
    auto get = [&](CosemObject o) { return Cosem.ParseGetResponse(apdu, o); };
    auto set = [&](CosemObject o) { return Cosem.ParseSetResponse(apdu, o); };
    const QDateTime now = m_host.now();
    switch (step) {
    case 30:
        if (!get(CosemObject::TariffEnergyScaler)) {
            FinishTask(false);
            break;
        }
        // This scaler is applied to every tariff value read at step 31.
        dim = int(Cosem.SignedValue);
        NextStep(true, 31);
        break;
    case 31: {
        if (!get(CosemObject::TariffEnergyValue)) {
            FinishTask(false);
            break;
        }
        const double value = Cosem.NumericValue();
        // A value of zero or less ends the task successfully, and later tariffs keep their earlier
        // values.
        if (value <= 0) {
            FinishTask(true);
            break;
        }
        t.values[size_t(ind)] = CountRegistry(value, 3);
        // ind runs from 0 to 7, so at most eight tariffs are read.
        if (++ind > 7)
            FinishTask(true);
        else
            NextStep(true, 31);
        break;
    }
    case 35: {
        if (!get(CosemObject::ClockTime)) {
            FinishTask(false);
            break;
        }
        const QDateTime meter = meterTime();
        if (!meter.isValid()) {
            FinishTask(false);
            break;
        }
        // The offset runs from the meter to the host and is clamped to ±900 s: a meter 20 minutes
        // slow gives 900.
        t.shift_time = int(std::clamp<qint64>(meter.secsTo(now), -900, 900));
        // Offsets under 3 s are left alone; anything larger is sent as a correction at step 36.
        if (std::abs(t.shift_time) < 3)
            FinishTask(true);
        else
            NextStep(true, 36);
        break;
    }
    case 36:
        FinishTask(Cosem.ParseActionResponse(apdu, CosemObject::ShiftTime));
        break;
    case 40:
        if (!get(CosemObject::StatusWord)) {
            FinishTask(false);
            break;
        }
        t.status = int(Cosem.UnsignedValue);
        NextStep(true, 41);
        break;
    case 41: {
        if (!get(CosemObject::ClockTime)) {
            FinishTask(false);
            break;
        }
        t.bias = DeviationText(Cosem.ValueText);
        const QDateTime meter = meterTime();
        if (!meter.isValid()) {
            // The largest int marks a clock that could not be read as a time.
            t.shift_time = 2147483647;
        } else {
            // Unlike step 35, the offset here runs from the host to the meter, and offsets under 2
            // s count as 0.
            const qint64 s = now.secsTo(meter);
            t.shift_time = std::abs(s) < 2 ? 0 : int(std::clamp<qint64>(s, -2147483647, 2147483646));
        }
        NextStep(true, 42);
        break;
    }
    case 42:
    case 43:
        if (!get(step == 42 ? CosemObject::CalendarDate : CosemObject::ActivationDate)) {
            FinishTask(false);
            break;
        }
        (step == 42 ? t.calendar_time : t.activation_time) = meterTime();
        NextStep(true, step + 1);
        break;
    case 44:
        if (!get(CosemObject::ProfilePeriod)) {
            FinishTask(false);
            break;
        }
        // Seconds are turned into minutes and capped at 255: 1800 s gives 30.
        t.period_profile = quint8(qMin<quint64>(255, Cosem.UnsignedValue / 60));
        NextStep(true, 45);
        break;
    case 45:
        // A breaker state that cannot be read is stored as −1, and the task still succeeds.
        t.breaker_state = get(CosemObject::BreakerState) ? (Cosem.BooleanValue ? 1 : 0) : -1;
        FinishTask(true);
        break;
    case 46:
        if (!get(CosemObject::OperatingTime)) {
            FinishTask(false);
            break;
        }
        t.work = quint32(Cosem.UnsignedValue);
        FinishTask(true);
        break;
    case 50: {
        // Each tamper has four fields read in turn, one reading per ind from 0 to 11. For example,
        // ind 6 is tamper 1, field 2 (s_last).
        const int k = ind / 4;
        TTamper &tamper = t.tampers[size_t(k)];
        const bool ok = get(CosemObject::TamperEntry);
        switch (ind % 4) {
        // A field that cannot be read is set to all ones, and a missing date becomes the start of
        // 2000.
        case 0: tamper.n = ok ? quint32(Cosem.UnsignedValue) : quint32(-1); break;
        case 1: {
            const QDateTime d = ok ? meterTime() : QDateTime();
            tamper.date_time = d.isValid() ? d : QDateTime(QDate(2000, 1, 1), QTime(0, 0));
            break;
        }
        case 2: tamper.s_last = ok ? quint32(Cosem.UnsignedValue) : quint32(-1); break;
        default: tamper.s_total = ok ? quint32(Cosem.UnsignedValue) : quint32(-1); break;
        }
        tamper.f_read = true;
        if (++ind > 11)
            FinishTask(true);
        else
            NextStep(true, 50);
        break;
    }
    case 55:
    case 60: {
        // Electrical values use ind 0..5 and reactive values ind 0..2.
        const int last = step == 55 ? 5 : 2;
        if (!get(CosemObject::RegisterScalerUnit)) {
            // If the scaler cannot be read, that value is written off as failed and the next ind
            // starts again at the scaler step.
            t.values[size_t(ind)] = kFailedValue;
            if (++ind > last)
                FinishTask(true);
            else
                NextStep(true, step);
            break;
        }
        dim = int(Cosem.SignedValue);
        NextStep(true, step + 1);
        break;
    }
    case 56:
    case 61: {
        const int last = step == 56 ? 5 : 2;
        // Electrical values are scaled with divider 0 and reactive values with divider 3. Then the
        // next ind goes back to the scaler step.
        t.values[size_t(ind)] = get(CosemObject::RegisterValue) ? CountRegistry(Cosem.NumericValue(), step == 56 ? 0 : 3)
                                                                : kFailedValue;
        if (++ind > last)
            FinishTask(true);
        else
            NextStep(true, step - 1);
        break;
    }
    case 65: {
        if (!get(CosemObject::VersionNumber)) {
            FinishTask(false);
            break;
        }
        QString digits;
        for (const QChar c : QString::fromLatin1(Cosem.ValueText))
            if (c.isDigit())
                digits += c;
        // Only the digits are kept, at most nine of them. Then n/100 becomes the high byte and
        // n%100 the low byte: "1.23" gives 123, which becomes 1 × 256 + 23 = 279.
        const int n = digits.left(9).toInt();
        t.version = n / 100 * 256 + n % 100;
        FinishTask(true);
        break;
    }
    case 70:
        FinishTask(set(CosemObject::ClockTime));
        break;
    case 71:
        FinishTask(set(CosemObject::TimeZone));
        break;
    case 72:
        FinishTask(set(CosemObject::DisplayNumbers));
        break;
    case 73:
        // The monitored value must be a well-formed structure, or the task fails.
        if (!get(CosemObject::LimiterMonitoredValue) || !LoadLimiterObis(Cosem.RawData)) {
            FinishTask(false);
            break;
        }
        NextStep(true, 74);
        break;
    case 74:
        if (!get(CosemObject::MonitoredScalerUnit)) {
            FinishTask(false);
            break;
        }
        limiter_ext = QString::fromUtf8(Cosem.ValueText);
        limiter_div = int(Cosem.SignedValue);
        NextStep(true, 75);
        break;
    case 75:
        if (!get(CosemObject::LimiterThreshold)) {
            FinishTask(false);
            break;
        }
        // If the parser gives no type, the first raw byte of the threshold's data is used as the
        // type tag.
        limiter_type = Cosem.DataType ? Cosem.DataType : (Cosem.RawData.isEmpty() ? 0 : quint8(Cosem.RawData[0]));
        NextStep(true, 76);
        break;
    case 76: {
        const bool ok = set(CosemObject::LimiterMinOverDuration);
        // With a limit of 65535 the task ends here; otherwise the threshold is written next at
        // step 77.
        if (t.limit == 65535)
            FinishTask(ok);
        else if (ok)
            NextStep(true, 77);
        else
            FinishTask(false);
        break;
    }
    case 77:
        FinishTask(set(CosemObject::LimiterThreshold));
        break;
    case 78:
        FinishTask(set(CosemObject::LimiterMinOverDuration));
        break;
    default:
        FinishTask(false);
        break;
    }
    // Every path has already moved the session on through FinishTask or NextStep, so the result is
    // always true.
    return true;
}

QString SessionEngine::TamperName(int index)
{
    // index selects the same tamper list entry that step 50 reads.
    return ObisText(ObisListEntry(ObisList::Tamper, index));
}

} // namespace reader::radio868
