#include "links/modem433/engine.h"

#include "links/modem433/answers.h"
#include "links/modem433/frames.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace polvane::modem433 {

namespace {

constexpr int kAttempts = 5;
constexpr int ModelAlda = 7215;
constexpr int SilentTicks = 4;

QString badDataText()
{
    return QStringLiteral("Ошибка: Неверные данные ответа");
}

} // namespace

LinkEngine::LinkEngine(LinkHost &host) : m_host(host) {}

QString LinkEngine::ModeName(int mode)
{
    switch (mode) {
    case 0: return QStringLiteral("микропотребление");
    case 1: return QStringLiteral("радиомодем");
    case 2: return QStringLiteral("радиоридер");
    case 3: return QStringLiteral("пульт");
    default: return QString();
    }
}

QString LinkEngine::ModeText() const
{
    return m_modeKnown ? ModeName(mode) : QString();
}

int LinkEngine::PortNumber(const QString &entry)
{
    if (entry.isEmpty())
        return 0;
    bool ok = false;
    const int n = entry.mid(3).toInt(&ok);
    return ok ? n : 1;
}

LinkEngine::State LinkEngine::GetState() const
{
    if (m_off)
        return State::Off;
    if (m_searching)
        return State::Searching;
    return correct ? State::Correct : State::Faulty;
}

void LinkEngine::startTimer(Timer t, int ms)
{
    m_active[size_t(t)] = true;
    m_host.startTimer(t, ms);
    if (t == Timer::PortSearch)
        m_searching = true;
}

void LinkEngine::stopTimer(Timer t)
{
    m_active[size_t(t)] = false;
    m_host.stopTimer(t);
    if (t == Timer::PortSearch)
        m_searching = false;
}

void LinkEngine::stamp(const QString &text)
{
    m_host.log(m_host.now().toString(QStringLiteral("hh:mm:ss.zzz")) + text);
}

void LinkEngine::Start()
{
    addr_answer = 250;
    i_port = 0;
    port_list = m_host.listPorts();
    if (!m_off) {
        startTimer(Timer::PortSearch, 1500);
        startTimer(Timer::PortCheck, 500);
    }
    m_host.stateChanged();
}

void LinkEngine::SetOff(bool off)
{
    m_off = off;
    for (size_t t = 0; t < size_t(Timer::Count); ++t)
        stopTimer(Timer(t));
    m_pending.clear();
    m_host.closePort();
    correct = false;
    m_lampGreen = false;
    m_portText.clear();
    n_pause = 0;
    if (!off) {
        startTimer(Timer::PortSearch, 1500);
        startTimer(Timer::PortCheck, 500);
    }
    m_host.stateChanged();
}

void LinkEngine::restartSearch()
{
    if (m_off)
        return;
    stopTimer(Timer::Answer);
    stopTimer(Timer::Space);
    stopTimer(Timer::SendDelay);
    correct = false;
    n_pause = 0;
    if (!m_searching)
        startTimer(Timer::PortSearch, 1500);
    m_host.stateChanged();
}

void LinkEngine::OnTimer(Timer t)
{
    if (m_off)
        return;
    switch (t) {
    case Timer::PortSearch:
        portSearchTick();
        break;
    case Timer::PortCheck:
        portCheckTick();
        break;
    case Timer::Answer:
        if (m_active[size_t(t)])
            answerTimeout();
        break;
    case Timer::Space: {
        if (!m_active[size_t(t)])
            break;
        stopTimer(Timer::Space);
        const QByteArray frame = m_pending;
        m_pending.clear();
        if (!m_host.write(frame.mid(1), Parity::Space))
            writeFailed();
        else
            afterWrite(frame);
        break;
    }
    case Timer::SendDelay: {
        if (!m_active[size_t(t)])
            break;
        stopTimer(Timer::SendDelay);
        const QByteArray frame = m_pending;
        m_pending.clear();
        writeToPort(frame);
        break;
    }
    case Timer::Count:
        break;
    }
}

void LinkEngine::portSearchTick()
{
    m_host.closePort();
    QString name;
    if (!port_list.isEmpty() && i_port < port_list.size())
        name = port_list.at(i_port);
    ++i_port;
    if (i_port >= port_list.size()) {
        i_port = 0;
        port_list = m_host.listPorts();
    }
    if (name.isEmpty())
        return;
    stopTimer(Timer::Answer);
    stamp(QStringLiteral(" ") + name);
    if (!m_host.openPort(name))
        return;
    m_portName = name;
    f_parity = true;
    step = 2;
    SendCommand(false);
}

void LinkEngine::portCheckTick()
{
    if (m_searching) {
        m_portText.clear();
        m_lampGreen = false;
        correct = false;
    } else {
        m_portText = m_portName;
        m_lampGreen = true;
        // A modem that stops answering its own requests is searched for
        // again. Meter exchanges and direct readings may rightly stay
        // silent for longer, so they do not count.
        const bool modemStep = step >= 1 && step <= 19 && !(step >= 8 && step <= 10);
        if (modemStep && ++n_pause >= SilentTicks) {
            stamp(QStringLiteral(" Нет ответа модема"));
            restartSearch();
        }
    }
    m_host.stateChanged();
}

void LinkEngine::SendCommand(bool error)
{
    if (!error)
        plm_error = kAttempts;
    addr_answer = addr_answer >= 254 || addr_answer < 250 ? 250 : quint8(addr_answer + 1);
    read.clear();
    stopTimer(Timer::Answer);
    stopTimer(Timer::Space);
    stopTimer(Timer::SendDelay);
    m_pending.clear();

    TTask *t = current();
    if ((step == 21 || step == 49) && t)
        m_host.log(QStringLiteral("* ") + t->s_number + QStringLiteral(" *"));
    m_host.log(QStringLiteral("step=") + QString::number(step));

    FrameContext ctx;
    ctx.step = step;
    ctx.addrAnswer = addr_answer;
    ctx.channel = m_channel;
    ctx.work = work;
    ctx.now = m_host.now();
    ctx.task = t;
    const QByteArray frame = buildFrame(ctx);
    if (frame.isEmpty())
        return;
    mess = frame;
    m_meterHandler = isMeterStep(step);
    m_timeoutMs = answerTimeoutMs(step, t ? t->index : 0);
    m_host.setProtocolClearing(!m_meterHandler);
    if (step == 19) {
        step = 1;
        mode = 0;
    }
    if (m_sendDelay > 0) {
        m_pending = frame;
        startTimer(Timer::SendDelay, m_sendDelay);
        return;
    }
    writeToPort(frame);
}

void LinkEngine::writeToPort(const QByteArray &frame)
{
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

void LinkEngine::afterWrite(const QByteArray &frame)
{
    if (m_timeoutMs > 0)
        startTimer(Timer::Answer, m_timeoutMs);
    stamp(QStringLiteral(" Send ") + loggedHex(frame));
}

void LinkEngine::writeFailed()
{
    stamp(QStringLiteral(" Ошибка записи в порт"));
    restartSearch();
}

TTask *LinkEngine::current()
{
    if (ind_task < 0 || ind_task >= int(task.size()))
        return nullptr;
    return &task[size_t(ind_task)];
}

bool LinkEngine::SetTasks(std::vector<TTask> tasks)
{
    task = std::move(tasks);
    f_break = false;
    ind_task = -1;
    for (size_t i = 0; i < task.size(); ++i) {
        if (!task[i].ready) {
            ind_task = int(i);
            step = firstStepFor(task[i].type_task);
            return true;
        }
    }
    return false;
}

void LinkEngine::ExecuteTask()
{
    if (f_break) {
        for (TTask &t : task) {
            if (!t.ready) {
                t.ready = true;
                t.error = true;
            }
        }
    }
    for (size_t i = 0; i < task.size(); ++i) {
        TTask &t = task[i];
        if (t.ready)
            continue;
        const int first = firstStepFor(t.type_task);
        if (first == 0) {
            t.ready = true;
            t.error = true;
            t.error_string = QStringLiteral("Неизвестная ошибка");
            continue;
        }
        ind_task = int(i);
        step = first;
        return;
    }
    ind_task = int(task.size());
    if (m_client)
        m_client->AskStep();
}

void LinkEngine::done()
{
    if (TTask *t = current())
        t->ready = true;
    ExecuteTask();
    SendCommand(false);
}

void LinkEngine::fail(const QString &text)
{
    if (TTask *t = current()) {
        t->ready = true;
        t->error = true;
        t->error_string = text;
    }
    ExecuteTask();
    SendCommand(false);
}

void LinkEngine::timeoutFailure()
{
    m_host.frameBad();
    --plm_error;
    if (plm_error <= 0 || f_break)
        fail(QStringLiteral("Ошибка: Таймаут Radio"));
    else
        SendCommand(true);
}

void LinkEngine::answerTimeout()
{
    stopTimer(Timer::Answer);
    m_sendDelay = 0;
    stamp(QStringLiteral(" Timeout "));
    if (m_searching) {
        if (f_parity) {
            f_parity = false;
            SendCommand(true);
        } else {
            m_host.closePort();
        }
        return;
    }
    if (step == 19) {
        SendCommand(true);
        return;
    }
    const bool taskStep = current() && ((step >= 8 && step <= 10) || m_meterHandler);
    switch (mode) {
    case 0:
    case 2:
        // Direct readings are bounded by the attempts like any meter command,
        // so a missing meter cannot hold the run for ever.
        if (taskStep)
            timeoutFailure();
        else
            SendCommand(true);
        break;
    case 1:
        if (step == 27) {
            step = 17;
            SendCommand(false);
        } else if (step != 209) {
            if (current())
                timeoutFailure();
            else
                SendCommand(true);
        }
        break;
    default:
        break;
    }
}

void LinkEngine::OnBytes(const QByteArray &bytes)
{
    if (m_off || bytes.isEmpty())
        return;
    stamp(QStringLiteral(" Received: ") + hexBytes(bytes));
    read.append(bytes);
    if (m_meterHandler)
        meterBytes();
    else
        modemBytes();
}

// ---- modem answers (steps 1..19) ----

void LinkEngine::modemBytes()
{
    m_sendDelay = 0;
    while (read.size() >= 2 && (quint8(read[1]) & 0x7F) >= 2)
        read.remove(0, 1);
    if (read.size() == 5 && (quint8(read[1]) & 0x80) && CorrectCheckSum(read)) {
        stopTimer(Timer::PortSearch);
        n_pause = 0;
        stopTimer(Timer::Answer);
        const int code = quint8(read[2]);
        read.clear();
        modemError(code);
        return;
    }
    if (!FrameComplete(read))
        return;
    stopTimer(Timer::Answer);
    if (!CorrectCheckSum(read)) {
        SendCommand(true);
        return;
    }
    const QByteArray frame = read.left(quint8(read[0]) + 1);
    read.clear();
    stopTimer(Timer::PortSearch);
    n_pause = 0;
    modemAnswer(frame);
    m_host.stateChanged();
}

void LinkEngine::modemError(int code)
{
    const QString text = ErrorText(code, false);
    m_host.log(text);
    // The request is tried again; when the attempts are spent a task's
    // request fails its task and anything else returns to idle polling.
    if (--plm_error > 0) {
        SendCommand(true);
        return;
    }
    const bool taskStep = current() && ((step >= 8 && step <= 10) || (step >= 15 && step <= 17));
    if (taskStep) {
        m_host.frameBad();
        fail(text);
        return;
    }
    step = 2;
    SendCommand(false);
}

void LinkEngine::modemAnswer(const QByteArray &f)
{
    const int l = quint8(f[0]);
    const int function = quint8(f[1]);
    if (function == 0x00) {
        const int kind = f.size() > 2 ? quint8(f[2]) : -1;
        if (kind == 0 && f.size() >= 10) {
            const QString v = QStringLiteral("%1.%2")
                                  .arg(quint8(f[4]), 2, 16, QLatin1Char('0'))
                                  .arg(quint8(f[3]), 2, 16, QLatin1Char('0'))
                                  .toUpper();
            m_versionText = v.startsWith(QLatin1Char('0')) ? v.mid(1) : v;
            const int model = bcd(quint8(f[7])) * 10000 + bcd(quint8(f[6])) * 100 + bcd(quint8(f[5]));
            if (model != ModelAlda) {
                m_host.closePort();
                restartSearch();
                return;
            }
            if (step == 2)
                step = 3;
        } else if (kind == 1 && f.size() >= 8) {
            m_numberText = QStringLiteral("%1").arg(le(f, 3, 3), 6, 10, QLatin1Char('0'));
            correct = true;
            if (step == 3)
                step = 4;
        } else if (kind == 2 && f.size() >= 6) {
            mode = quint8(f[3]);
            m_modeKnown = true;
            if (step == 4) {
                step = 2;
            } else if (step == 7) {
                if (m_client)
                    m_client->AskStep();
            } else if (step == 14) {
                step = 209;
            }
        }
        SendCommand(false);
        return;
    }
    if (function != 0x01) {
        SendCommand(true);
        return;
    }
    TTask *t = current();
    const bool numberMatches = t && le(f, 3, 3) == quint32(t->n_aim) && l == (step == 8 ? 21 : 14);
    // The task ends with this answer: good when it came from the aimed meter.
    const auto finishTask = [this, t](bool good) {
        if (good) {
            m_host.frameGood();
        } else {
            m_host.frameBad();
            if (t)
                t->error = true;
        }
        if (t)
            t->ready = true;
        ExecuteTask();
    };
    switch (step) {
    case 1: step = 4; break;
    case 5: case 6: step = 7; break;
    case 13: step = 14; break;
    case 15: step = 25; break;
    case 17: step = 28; break;
    case 16:
        if (t)
            t->ready = true;
        ExecuteTask();
        break;
    case 8:
        if (numberMatches) {
            t->values[0] = double(qint32(le(f, 6, 4))) / 4000.0;
            t->values[1] = double(qint32(le(f, 10, 4))) / 4000.0;
            t->power = int(le(f, 17, 3));
        }
        finishTask(numberMatches);
        break;
    case 9:
        if (numberMatches) {
            t->values[quint8(f[6])] = CountFloat(le(f, 8, 4));
            m_host.frameGood();
            if (!TariffWalk(*t, quint8(f[7])))
                step = 10;
        } else {
            finishTask(false);
        }
        break;
    case 10:
        if (numberMatches)
            t->power = int(std::lround(CountFloat(le(f, 8, 4)) * 1000.0));
        finishTask(numberMatches);
        break;
    default:
        break;
    }
    SendCommand(false);
}

// ---- meter answers (steps 21..99, 209) ----

void LinkEngine::meterBytes()
{
    const TTask *t = current();
    const int group = t ? t->group : -1;
    for (;;) {
        while (read.size() > 6 && !IsAnswer(read, step, addr_answer, group))
            read.remove(0, 1);
        // A whole frame with a wrong checksum can never become right: drop
        // it byte by byte so that an answer behind it is still found.
        if (read.size() > 6 && FrameComplete(read) && !CorrectCheckSum(read))
            read.remove(0, 1);
        else
            break;
    }
    if (!FrameComplete(read) || read.size() < 2)
        return;
    const int l = quint8(read[0]);
    const int function = quint8(read[1]);
    const bool crcOk = CorrectCheckSum(read);
    const bool answer = IsAnswer(read, step, addr_answer, group);

    if ((function & 0x80) && crcOk && answer) {
        const QByteArray f = read.left(l + 1);
        read.clear();
        if (step == 209)
            return;
        m_sendDelay = SendDelayMs(l);
        stopTimer(Timer::Answer);
        stopTimer(Timer::PortSearch);
        n_pause = 0;
        const int at = function < 0x86 ? 6 : 5;
        const int code = int(le(f, at, 1));
        const QString text = ErrorText(code, true, int(le(f, at + 1, 1)));
        m_host.log(text);
        if (step == 19) {
            SendCommand(true);
            return;
        }
        if (code == 2 || code == 3 || code == 7)
            failOrRetry(text);
        else
            fail(text);
        return;
    }
    if (answer && crcOk && (step != 209 || function == 0x51)) {
        const QByteArray f = read.left(l + 1);
        read.clear();
        m_host.frameGood();
        stopTimer(Timer::PortSearch);
        stopTimer(Timer::Answer);
        n_pause = 0;
        m_sendDelay = SendDelayMs(l);
        meterAnswer(f);
    }
    if (!TimerActive(Timer::Answer) && step == 19)
        SendCommand(false);
}

void LinkEngine::failOrRetry(const QString &text)
{
    m_host.frameBad();
    --plm_error;
    if (plm_error > 0)
        SendCommand(true);
    else
        fail(text);
}

void LinkEngine::keepWaiting()
{
    read.clear();
    if (m_timeoutMs > 0)
        startTimer(Timer::Answer, m_timeoutMs);
}

void LinkEngine::setValue(int index, double value, int nextStep)
{
    TTask *t = current();
    if (index < 0 || index >= int(t->values.size())) {
        fail(badDataText());
        return;
    }
    t->values[size_t(index)] = value;
    if (nextStep == 0) {
        done();
    } else {
        step = nextStep;
        SendCommand(false);
    }
}

void LinkEngine::meterAnswer(const QByteArray &f)
{
    const int l = quint8(f[0]);
    const int function = quint8(f[1]);
    TTask *t = current();
    auto next = [&](int s) { step = s; SendCommand(false); };
    auto size = [&](int n) { return f.size() >= n; };

    if (function == 0x51 && step == 209) {
        if (m_client && size(7))
            m_client->DisplayHeard(le(f, 4, 3));
        return;
    }
    if (!t) {
        keepWaiting();
        return;
    }
    const bool three = t->possibility & ThreePhase;

    switch (function) {
    case 0x02:
        t->ready = true;
        if (step != 21)
            break;
        if (size(8) && quint8(f[6]) == t->group && quint8(f[7]) == t->address) {
            t->ready = true;
            ExecuteTask();
            SendCommand(false);
        } else {
            t->ready = false;
            next(22);
        }
        return;
    case 0x03:
        t->ready = true;
        if (step == 24) { ExecuteTask(); SendCommand(false); return; }
        break;
    case 0x04:
        if (step == 22 && size(10)) { work = le(f, 6, 4); next(23); return; }
        break;
    case 0x05:
        if (step == 23) { next(24); return; }
        break;
    case 0x06:
        if ((step == 49 || step == 68) && size(8)) {
            const int number = int(le(f, 5, 3));
            if (step == 49 && number != t->n_aim) {
                t->error = true;
                f_break = true;
                const QString text = QStringLiteral("Номер счетчика %1 не соответствует "
                                                    "описанному в БД для адреса RFPLC %2-%3 номеру %4,")
                                         .arg(number).arg(t->group).arg(t->address).arg(t->n_aim);
                t->error_string = text;
                m_host.showError(QStringLiteral("Ошибка"), text);
            }
            done();
            return;
        }
        break;
    case 0x0A:
        if (step == 85 && size(7)) { t->version = int(le(f, 5, 2)); done(); return; }
        break;
    case 0x0C: {
        static const int chain[][2] = {{25, 26}, {29, 30}, {32, 33}, {35, 36}, {38, 39}, {41, 42}, {44, 45}, {61, 62}};
        if (!size(9))
            break;
        if (step == 66) {
            work = le(f, 5, 4);
            t->work = work;
            done();
            return;
        }
        for (const auto &c : chain) {
            if (c[0] == step) {
                work = le(f, 5, 4);
                next(c[1]);
                return;
            }
        }
        break;
    }
    case 0x0E: {
        static const int chain[][2] = {{26, 27}, {30, 31}, {33, 34}, {36, 37}, {39, 40}, {42, 43}, {45, 46}};
        for (const auto &c : chain) {
            if (c[0] == step) {
                next(c[1]);
                return;
            }
        }
        break;
    }
    case 0x10: {
        if (l != 12)
            break;
        const double value = CountFloat(le(f, 7, 4));
        const int reg = quint8(f[5]);
        if (step == 50) {
            t->values[size_t(reg)] = value;
            if (TariffWalk(*t, quint8(f[6])))
                SendCommand(false);
            else
                done();
            return;
        }
        if (step >= 70 && step <= 72) {
            const int nextStep = step < 72 ? step + 1 : (three ? 73 : 0);
            setValue((reg / 80) * 3 + (step - 70), value, nextStep);
            return;
        }
        if (step >= 73 && step <= 78) {
            setValue(step - 67, value, step < 78 ? step + 1 : 0);
            return;
        }
        if (step >= 79 && step <= 81) {
            setValue(step - 79, value, step + 1);
            return;
        }
        if (step == 82) {
            // The register number chooses the slot; a number below 0x80 is
            // no electrical parameter and must not index below the array.
            if (reg < 0x80) {
                fail(badDataText());
                return;
            }
            setValue((reg - 128) / 16 + 3, value, three ? 83 : 0);
            return;
        }
        if (step == 83 || step == 84) {
            setValue(step - 78, value, step == 83 ? 84 : 0);
            return;
        }
        break;
    }
    case 0x14:
        if (step == 48) {
            if (l == 7) {
                t->d_t = QDateTime();
                done();
                return;
            }
            if (l == 11) {
                t->d_t = fromMeterTime(le(f, 6, 4));
                t->tariff = 8;
                next(50);
                return;
            }
        } else if (step == 52) {
            if (l == 7 || l == 11) {
                if (l == 7) {
                    t->shift_time = std::numeric_limits<qint32>::max();
                } else {
                    const qint64 shift = m_host.now().secsTo(fromMeterTime(le(f, 6, 4)));
                    t->shift_time = std::abs(shift) <= 1 ? 0 : int(qBound(qint64(INT_MIN), shift, qint64(INT_MAX)));
                }
                next(53);
                return;
            }
        } else if (step == 62 && size(9)) {
            time_on = le(f, 5, 4);
            next(63);
            return;
        }
        break;
    case 0x15:
        t->ready = true;
        if (step == 31) { ExecuteTask(); SendCommand(false); return; }
        break;
    case 0x16:
        if (step == 67 && size(7)) { t->check_sum = int(le(f, 5, 2)); done(); return; }
        break;
    case 0x18:
        if (step == 47 && size(7)) {
            t->c_day = bcd(quint8(f[6]));
            t->c_hour = bcd(quint8(f[5]));
            next(48);
            return;
        }
        break;
    case 0x1A:
        meterParameter(f);
        return;
    case 0x1B:
        t->ready = true;
        if (step == 37 || step == 43 || step == 46) { ExecuteTask(); SendCommand(false); return; }
        break;
    case 0x2A:
        if (step == 51 && size(9)) { t->status = int(le(f, 5, 4)); next(52); return; }
        break;
    case 0x52:
        if (step == 69 && size(8)) { t->power = int(le(f, 5, 2) + le(f, 7, 1) * 65536); done(); return; }
        break;
    case 0x56:
        if (step == 28) { next(16); return; }
        break;
    case 0x57:
        if (step == 27) { next(17); return; }
        break;
    case 0x5D:
        t->ready = true;
        if (step == 40) { ExecuteTask(); SendCommand(false); return; }
        break;
    case 0x60:
        if (step == 54 && size(9)) { t->breaker_state = quint8(f[8]); done(); return; }
        break;
    case 0x61:
        t->ready = true;
        if (step == 34) { ExecuteTask(); SendCommand(false); return; }
        break;
    default:
        break;
    }
    keepWaiting();
}

void LinkEngine::meterParameter(const QByteArray &f)
{
    TTask *t = current();
    const int l = quint8(f[0]);
    const bool three = t->possibility & ThreePhase;
    if (f.size() < 7 || quint8(f[5]) != 2) {
        done();
        return;
    }
    const int code = quint8(f[6]);
    auto next = [&](int s) { step = s; SendCommand(false); };
    auto nextOrDone = [&](bool more, int s) { if (more) next(s); else done(); };

    if (code == 2 && step == 58) { t->ddm[0] = int(le(f, 7, 3)); nextOrDone(three, 59); return; }
    if (code == 6 && step == 59) { t->ddm[1] = int(le(f, 7, 3)); next(60); return; }
    if (code == 9 && step == 60) { t->ddm[2] = int(le(f, 7, 3)); done(); return; }
    if (code == 4 && step == 55) { t->last_ddm[0] = fromMeterTime(le(f, 7, 4)); nextOrDone(three, 56); return; }
    if (code == 7 && step == 56) { t->last_ddm[1] = fromMeterTime(le(f, 7, 4)); next(57); return; }
    if (code == 10 && step == 57) { t->last_ddm[2] = fromMeterTime(le(f, 7, 4)); done(); return; }
    if ((code == 4 || code == 7 || code == 10) && step >= 63 && step <= 65) {
        const size_t k = size_t(step - 63);
        const quint32 p = le(f, 7, 4);
        if (l <= 5 || p == 0) {
            t->last_ddm[k] = QDateTime();
        } else if (time_on < p && work != 0) {
            const qint64 ago = qint64(work) - qint64(p);
            if (ago < 0) {
                // A counter ahead of the meter's own: no time can be given.
                t->error = true;
                done();
                return;
            }
            t->last_ddm[k] = m_host.now().addSecs(-ago);
        } else {
            t->ddm[k] = 0;
        }
        if (step == 63)
            nextOrDone(three, 64);
        else if (step == 64)
            next(65);
        else
            done();
        return;
    }
    if (code == 5 && step == 51) { t->status = int(le(f, 7, 1)); done(); return; }
    if (code == 12 && step == 53) {
        t->period_profile = quint8(ProfileMinutes(int(le(f, 7, 1))));
        if (t->possibility & HasBreaker) {
            next(54);
        } else {
            t->breaker_state = -1;
            done();
        }
        return;
    }
    done();
}

} // namespace polvane::modem433
