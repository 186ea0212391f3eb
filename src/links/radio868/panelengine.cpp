/*
 * Runs the panel as a numbered step. Each action sets a step, and SendCommand frames that step's
 * body, writes it and arms the Out timer. Incoming bytes go through answerPath, which
 * resynchronises, checks the CRC and CheckAnswer's verdict, and then Analyze moves to the next
 * step or back to idle step 0. Steps 1 to 5 read the modem's identity in a chain. Steps 12, 15, 18
 * and 21 are timed phases that the State tick ends when their gauge is full. Timeouts resend the
 * same command up to kMaxSends times.
 */
#include "links/radio868/panelengine.h"

#include "common/vocab/bytes.h"
#include "common/vocab/numbers.h"

namespace polvane::radio868 {

namespace {

// Gauge slot of a timed step; -1 for any other step. startTimed is only given 15, 18 or 21, and
// gauge() maps -1 to slot 0.
int gaugeOf(int step)
{
    switch (step) {
    case 12: return 0;
    case 15: return 1;
    case 18: return 2;
    case 21: return 3;
    default: return -1;
    }
}

} // namespace

PanelEngine::PanelEngine(PanelHost &host) : m_host(host) {}

// Clamps segment and channel to the ranges SegmentByte takes, resets what the window shows, leaves
// only Connect enabled and starts the repeating 100 ms State tick.
void PanelEngine::Init()
{
    controls.channel = qBound(1, controls.channel, 5);
    controls.segment = qBound(1, controls.segment, 50);
    protocol.clear();
    controls.memoRoute.clear();
    controls.labelRoute = false;
    controls.labelAddUnit = false;
    controls.writeNumberShown = false;
    m_info = Info{};
    m_enabled.fill(false);
    m_enabled[size_t(PanelAction::Connect)] = true;
    m_host.startTimer(PanelTimer::State, 100);
}

QString PanelEngine::stamp() const
{
    return m_host.now().toString(QStringLiteral("hh:mm:ss.zzz"));
}

void PanelEngine::AddToProtocol(const QString &text)
{
    protocol << QStringLiteral("(") + stamp() + QStringLiteral(") ") + text;
}

QStringList PanelEngine::TakeProtocol()
{
    QStringList lines;
    lines.swap(protocol);
    return lines;
}

// Starts the identity chain 1, 2, 3, 4, 5 that Analyze drives; radio_ready stays false until step
// 5 is answered.
void PanelEngine::AboutModem()
{
    n_query = 1;
    radio_ready = false;
    setStep(1);
    SendCommand();
}

bool PanelEngine::RadioReady() const
{
    // Ready only while idle, so an information command never overlaps a panel operation.
    return radio_ready && controls.destination >= 1 && step == 0;
}

void PanelEngine::SetInformationCommand(const QByteArray &bytes, int wait)
{
    // inf_ready turns true only when Analyze gets a fitting step 30 answer; after a timeout it
    // stays false.
    inf_ready = false;
    info_write = bytes;
    radio_wait = wait;
    setStep(30);
    SendCommand();
}

void PanelEngine::SendCommand(bool again)
{
    m_host.stopTimer(PanelTimer::Out);
    if (step == 0)
        return;
    // Steps 10 and 11 lead to step 6, so the add-unit label survives the level query that follows
    // an attach.
    if (step != 6)
        controls.labelAddUnit = false;
    // A resend of the same step keeps counting toward kMaxSends; a first send or a different step
    // starts again at 1.
    if (!again || step != m_lastStep)
        m_sends = 0;
    m_lastStep = step;
    ++m_sends;
    // Every send, resends included, takes a new query number, so an answer to an earlier send no
    // longer fits.
    n_query = NextQuery(n_query);
    read.clear();
    global_error.clear();

    BodyContext ctx;
    ctx.step = step;
    ctx.query = n_query;
    ctx.segmentByte = GetSegment();
    ctx.route = quint8(controls.route);
    ctx.index = controls.index;
    ctx.source = n_modem;
    ctx.destination = quint32(controls.destination);
    ctx.routeLines = controls.memoRoute;
    ctx.addChoice = controls.addUnit;
    ctx.toSegment = quint32(controls.toSegment);
    ctx.findSeconds = controls.find;
    ctx.findRemoteSeconds = controls.findRemote;
    ctx.telemetrySeconds = controls.telemetry;
    ctx.radioCheck = controls.radioCheck;
    ctx.indRead = ind_read;
    ctx.writeNumber = quint32(controls.editNumber.toLongLong());
    ctx.info = info_write;
    ctx.radioWait = radio_wait;
    const Body body = BuildBody(ctx);
    if (!body.valid) {
        // nothing that can be framed: the operation ends here
        global_error = QStringLiteral("неверные данные запроса");
        AddToProtocol(global_error);
        setStep(0);
        m_host.changed();
        return;
    }
    n_destination = body.destination;
    // Only these steps take the repeat count from the body; step 10's answer turns it back into
    // the hop index as n_repeat - 1.
    if (step == 10 || step == 30 || step == 11 || step == 13 || step == 14 || step == 16 || step == 17 || step == 19)
        n_repeat = body.repeat;
    const QByteArray frame = SealFrame(body.bytes);
    // The sent frame's segment and route bytes are the ones the answer must carry; TruncateRead
    // compares against them.
    wait_segment = quint8(frame[1]);
    wait_route = quint8(frame[2]);
    // the devices answer a search with their beacon
    wait_command = body.waitCommand;
    // A failed write is handled like a lost port: the engine disconnects and returns to step 0.
    if (!m_host.write(frame)) {
        disconnect();
        return;
    }
    // waitMs 0 means no answer is awaited, so no timeout is armed.
    if (body.waitMs > 0)
        m_host.startTimer(PanelTimer::Out, body.waitMs);
    AddToProtocol(QStringLiteral("Send: ") + LoggedHex(frame));
    // Only network steps above 9 are counted; n_good is counted with the same condition, so
    // statistic compares like with like.
    if (step > 9)
        ++n_total;
    m_host.changed();
}

void PanelEngine::OnBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Each chunk is logged and fed to the listener before the answer path, so the listening list
    // shows every frame whatever the step.
    AddToProtocol(QStringLiteral("Receive: ") + LoggedHex(bytes));
    AddListen(bytes);
    read += bytes;
    answerPath();
    m_host.changed();
}

void PanelEngine::answerPath()
{
    // Drops leading bytes that cannot start the awaited answer, keeping at least 4; if those are
    // rejected too, they wait for the next chunk.
    while (read.size() > 4 && TruncateRead(read, step, wait_segment, wait_route))
        read.remove(0, 1);
    if (TruncateRead(read, step, wait_segment, wait_route))
        return;
    const QByteArray frame = FrontFrame(read);
    if (frame.isEmpty())
        return;
    // anything after the first frame is dropped
    read = frame;
    // A bad checksum drops everything instead of resynchronising; the Out timer, when armed,
    // brings the resend.
    if (!CheckCrc(frame)) {
        AddToProtocol(QStringLiteral("bad checksum"));
        read.clear();
        return;
    }
    const AnswerCheck check = CheckAnswer(frame, wait_command);
    err_answer = check.error;
    if (check.counted && step > 9)
        ++n_good;
    switch (check.id) {
    case 0:
        Analyze(frame);
        break;
    case 1:
        read.clear();
        break;
    case 2:
        global_error = err_answer;
        m_host.stopTimer(PanelTimer::Out);
        setStep(0);
        read.clear();
        break;
    default:
        // logged; the wait runs on and the command goes out again
        AddToProtocol(err_answer);
        read.clear();
        break;
    }
}

void PanelEngine::Analyze(const QByteArray &frame)
{
    // Fits checks query, destination and source; the local steps 1 to 7 do not use it. Length
    // guards follow the 1-based positions read: step 2 reads 3 bytes from position 7, so it needs
    // at least 9 bytes (length > 8).
    const bool fits = Fits(frame, n_query, n_destination, n_modem);
    const int length = int(frame.size());
    auto next = [this](int s) {
        setStep(s);
        SendCommand();
    };
    read.clear();
    switch (step) {
    case 1:
        next(2);
        break;
    case 2:
        if (length > 8)
            m_info.type = DesignationText(int(NumberAt(frame, 7, 3)));
        next(3);
        break;
    case 3:
        if (length > 7)
            m_info.version = VersionText(int(NumberAt(frame, 7, 2)));
        next(4);
        break;
    case 4:
        if (length > 7)
            m_info.chip = BytesToHex(frame.mid(6, 2));
        next(5);
        break;
    case 5:
        // With number 0 the write-number field is shown; the route memo restarts with the modem's
        // own number as its first line.
        if (length > 9) {
            n_modem = NumberAt(frame, 7);
            m_info.number = ZeroPad(n_modem, 6);
            controls.writeNumberShown = n_modem == 0;
            controls.memoRoute = QStringList{QString::number(n_modem)};
        }
        radio_ready = true;
        m_host.stopTimer(PanelTimer::Out);
        setStep(0);
        break;
    case 6:
        if (length > 7) {
            m_info.rssi = QString::number(LevelPercent(quint8(frame[6])));
            m_info.lqi = QString::number(quint8(frame[7]));
        }
        m_host.stopTimer(PanelTimer::Out);
        setStep(0);
        break;
    case 7:
        // After writing a number, step 5 reads it back.
        next(5);
        break;
    case 10:
        // Only a fitting answer confirms the route; step 6 follows either way.
        if (fits) {
            controls.labelRoute = true;
            controls.destination = n_destination;
            controls.index = qMax(0, n_repeat - 1);
        }
        next(6);
        break;
    case 11:
        // The attach answer is checked only by its query number at position 6, not by Fits.
        if (length > 13 && quint8(frame[5]) == n_query)
            controls.labelAddUnit = true;
        next(6);
        break;
    // Every parsed beacon is collected without changing step; the State tick ends the search when
    // its gauge is full, and answerTimeout ignores step 12.
    case 12: {
        const FindRow row = SearchAnswer(frame);
        if (row.ok)
            m_find << row;
        break;
    }
    case 13:
        if (fits)
            next(14);
        break;
    case 14:
        if (fits) {
            // The Out timer is stopped before the timed phase, so no resend fires during it.
            m_host.stopTimer(PanelTimer::Out);
            startTimed(15);
        }
        break;
    case 16:
        if (fits) {
            const FindRow row = RemoteTableAnswer(frame);
            // Entries are read one index at a time: after the answer for index 63, ind_read
            // becomes 64 and step 6 follows; an answer without a row also ends the read.
            if (row.ok) {
                m_remote << row;
                ++ind_read;
                next(ind_read > 63 ? 6 : 16);
            } else {
                next(6);
            }
        }
        break;
    case 17:
        if (fits) {
            m_host.stopTimer(PanelTimer::Out);
            startTimed(18);
        }
        break;
    case 19:
        // The step ends on a fitting answer even when the row does not parse.
        if (length >= 15 && fits) {
            const TelemetryRow row = TelemetryAnswer(frame);
            if (row.ok)
                m_telemetry << row;
            m_host.stopTimer(PanelTimer::Out);
            setStep(0);
        }
        break;
    case 20:
        if (fits) {
            m_host.stopTimer(PanelTimer::Out);
            startTimed(21);
            // During step 21 the awaited command is the beacon, and each beacon whose source
            // (position 7) equals the destination is counted.
            wait_command = CmdBeacon;
        }
        break;
    case 21:
        if (length >= 15 && NumberAt(frame, 7) == quint32(controls.destination))
            ++m_radioCheckCount;
        break;
    case 30:
        if (fits) {
            info_read = InformationData(frame);
            inf_ready = true;
            m_host.stopTimer(PanelTimer::Out);
            setStep(0);
        }
        break;
    default:
        break;
    }
}

// time_start is the origin from which the State tick measures progress in whole seconds; the
// maximum stays as Execute set it.
void PanelEngine::startTimed(int s)
{
    setStep(s);
    time_start = m_host.now();
    Gauge &g = m_gauges[size_t(gaugeOf(s))];
    g.progress = 0;
    g.visible = true;
}

void PanelEngine::AddListen(const QByteArray &bytes)
{
    const QList<QStringList> rows = m_decoder.append(bytes);
    const QString time = stamp();
    for (const QStringList &row : rows) {
        m_listen << (QStringList{time} + row);
        // Only the newest kListenKeep rows are kept, the oldest dropped first.
        if (m_listen.size() > kListenKeep)
            m_listen.removeFirst();
    }
    if (!rows.isEmpty())
        m_listenStatus = QString::number(m_listen.size());
    // The Listen timer restarts on every chunk while a partial frame remains, so 100 ms without
    // bytes clears the remainder.
    if (m_decoder.pending())
        m_host.startTimer(PanelTimer::Listen, 100);
    else
        m_host.stopTimer(PanelTimer::Listen);
}

void PanelEngine::OnTimer(PanelTimer t)
{
    switch (t) {
    case PanelTimer::Out:
        answerTimeout();
        break;
    case PanelTimer::State:
        TimerStateTimer();
        break;
    case PanelTimer::Listen:
        // a broken remainder goes after 100 ms of quiet
        m_host.stopTimer(PanelTimer::Listen);
        m_decoder.clear();
        break;
    default:
        break;
    }
    m_host.changed();
}

void PanelEngine::answerTimeout()
{
    m_host.stopTimer(PanelTimer::Out);
    // Timed steps are ended by their gauge, not by Out.
    if (step == 0 || step == 12 || step == 15 || step == 18 || step == 21)
        return;
    AddToProtocol(QStringLiteral("Timeout Radio"));
    if (step == 30)
        return; // the session decides
    // First send plus four resends: m_sends reaches 5, and the timeout after that fifth send ends
    // the operation.
    if (m_sends >= kMaxSends) {
        // the modem or the device is gone: end the operation rather than
        // sending for ever
        global_error = QStringLiteral("Timeout Radio");
        setStep(0);
        return;
    }
    SendCommand(true);
}

bool PanelEngine::routeMemoUsable() const
{
    const QStringList &lines = controls.memoRoute;
    // Two to sixteen lines, each a positive number that fits 32 bits.
    if (lines.size() < 2 || lines.size() > 16)
        return false;
    for (const QString &line : lines) {
        bool ok = false;
        const qint64 n = line.trimmed().toLongLong(&ok);
        if (!ok || n <= 0 || n > 0xFFFFFFFFLL)
            return false;
    }
    return true;
}

void PanelEngine::TimerStateTimer()
{
    const bool idle = step == 0;
    const bool on = m_connected && idle;
    const bool target = on && controls.destination > 0;
    auto set = [this](PanelAction a, bool v) { m_enabled[size_t(a)] = v; };
    set(PanelAction::Connect, !m_connected);
    set(PanelAction::Disconnect, m_connected);
    set(PanelAction::Level, on);
    set(PanelAction::Find, on);
    set(PanelAction::WriteNumber, on && controls.editNumber.toLongLong() > 0);
    set(PanelAction::MakeRoute, on && routeMemoUsable());
    for (PanelAction a : {PanelAction::AddUnit, PanelAction::FindRemote, PanelAction::ReadRemote,
                          PanelAction::StartTelemetry, PanelAction::GetTelemetry, PanelAction::RadioCheck})
        set(a, target);
    set(PanelAction::ResetStatistic, true);
    set(PanelAction::ListenClear, true);
    set(PanelAction::ListenFilter, !m_listen.isEmpty());

    // Example: with find = 20 s, step 12 ends at the first tick 20 s or more after time_start and
    // the step returns to 0.
    for (int s : {12, 15, 18, 21}) {
        Gauge &g = m_gauges[size_t(gaugeOf(s))];
        g.visible = step == s;
        if (!g.visible)
            continue;
        g.progress = int(time_start.secsTo(m_host.now()));
        if (g.progress >= g.maximum) {
            g.progress = g.maximum;
            setStep(0);
            g.visible = false;
        }
    }
}

const Gauge &PanelEngine::gauge(int step) const
{
    const int i = gaugeOf(step);
    // Steps without a gauge get the search gauge.
    return m_gauges[size_t(i < 0 ? 0 : i)];
}

QStringList PanelEngine::statistic() const
{
    // Empty values when nothing was sent avoid dividing by zero; the percentage truncates, 3 of 7
    // giving 42.
    if (n_total <= 0)
        return {QString(), QString(), QString()};
    return {QString::number(n_total), QString::number(n_good), QString::number(n_good * 100 / n_total)};
}

void PanelEngine::disconnect()
{
    setStep(0);
    radio_ready = false;
    m_host.stopTimer(PanelTimer::Out);
    m_connected = false;
    // Set directly, since the next State tick may come later.
    m_enabled[size_t(PanelAction::Connect)] = true;
    m_enabled[size_t(PanelAction::Disconnect)] = false;
    m_host.closePort();
}

bool PanelEngine::Execute(PanelAction action)
{
    if (!Enabled(action))
        return false;
    auto start = [this](int s) {
        setStep(s);
        SendCommand();
    };
    switch (action) {
    case PanelAction::Connect: {
        QString error;
        // One failed open closes the port and tries again; a second failure is reported, yet the
        // action counts as run.
        if (!m_host.openPort(controls.port, &error)) {
            m_host.closePort();
            if (!m_host.openPort(controls.port, &error)) {
                AddToProtocol(error);
                m_host.showError(QStringLiteral("Ошибка"), error);
                return true;
            }
        }
        m_connected = true;
        m_enabled[size_t(PanelAction::Connect)] = false;
        m_enabled[size_t(PanelAction::Disconnect)] = true;
        // A new connection starts its statistics at zero and reads the modem's identity.
        n_total = n_good = 0;
        AboutModem();
        break;
    }
    case PanelAction::Disconnect:
        disconnect();
        break;
    case PanelAction::Level:
        start(6);
        break;
    case PanelAction::WriteNumber:
        start(7);
        break;
    case PanelAction::MakeRoute:
        controls.labelRoute = false;
        start(10);
        break;
    case PanelAction::AddUnit:
        controls.labelAddUnit = false;
        start(11);
        break;
    case PanelAction::Find:
        m_find.clear();
        // Step 12 enters its timed phase at once without startTimed, so the gauge and time_start
        // are set here.
        m_gauges[0] = Gauge{true, controls.find, 0};
        time_start = m_host.now();
        start(12);
        break;
    case PanelAction::FindRemote:
        m_remote.clear();
        m_gauges[1] = Gauge{false, controls.findRemote, 0};
        start(13);
        break;
    case PanelAction::ReadRemote:
        m_remote.clear();
        ind_read = 0;
        start(16);
        break;
    case PanelAction::StartTelemetry:
        m_telemetry.clear();
        m_gauges[2] = Gauge{false, controls.telemetry, 0};
        start(17);
        break;
    case PanelAction::GetTelemetry:
        m_telemetry.clear();
        start(19);
        break;
    case PanelAction::RadioCheck:
        // The beacon check's maximum is radioCheck × 10 seconds, e.g. 10 gives 100.
        m_gauges[3] = Gauge{false, controls.radioCheck * 10, 0};
        m_radioCheckCount = 0;
        start(20);
        break;
    case PanelAction::ResetStatistic:
        n_total = n_good = 0;
        break;
    case PanelAction::ListenClear:
        m_listen.clear();
        m_listenStatus.clear();
        m_decoder.clear();
        break;
    case PanelAction::ListenFilter:
    case PanelAction::Count:
        break;
    }
    m_host.changed();
    return true;
}

void PanelEngine::FindRowChosen(bool remote, int row)
{
    const QList<FindRow> &rows = remote ? m_remote : m_find;
    // An out-of-range row is ignored; segment and channel are clamped as Init does.
    if (row < 0 || row >= rows.size())
        return;
    controls.destination = rows[row].number;
    controls.segment = qBound(1, rows[row].segment, 50);
    controls.channel = qBound(1, rows[row].channel, 5);
    m_host.changed();
}

} // namespace polvane::radio868
