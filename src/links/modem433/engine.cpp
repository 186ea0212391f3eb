/*
 * Runs the modem link as a step machine. SendCommand builds the request for the current step,
 * drops any buffered bytes and pending timers, and writes the frame now or after the send delay;
 * afterWrite then starts the answer timer. OnBytes adds incoming bytes to `read` and passes them
 * to the modem or meter parser, chosen by `m_meterHandler` at the last send. Decoded answers
 * become an Outcome that apply() carries out: it moves to the next step, finishes the task through
 * ExecuteTask, or goes on waiting. Timeouts and error answers use up `plm_error` through retries
 * until the current task fails, and `step`, `ind_task`, `read` and `plm_error` are shared by every
 * path.
 */
#include "links/modem433/engine.h"

#include "links/modem433/answers.h"
#include "links/modem433/answertable.h"
#include "links/modem433/frames.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace polvane::modem433 {

namespace {

// Sends each request gets. A send with error=false refills `plm_error` to this, and each timeout
// or retried error takes one away, so a meter that never answers gets five sends before its task
// fails.
constexpr int kAttempts = 5;
// Consecutive port-check ticks without a modem answer before the port is searched again. Every
// accepted answer sets `n_pause` back to 0.
constexpr int SilentTicks = 4;

} // namespace

QString IdentityVersionText(const QByteArray &f)
{
    // Byte 4 then byte 3 as two-digit upper-case hex. For example 0x01 and 0x2a give "01.2A", and
    // the line below turns that into "1.2A". Only one leading zero is dropped.
    const QString v = QStringLiteral("%1.%2")
                          .arg(quint8(f[4]), 2, 16, QLatin1Char('0'))
                          .arg(quint8(f[3]), 2, 16, QLatin1Char('0'))
                          .toUpper();
    return v.startsWith(QLatin1Char('0')) ? v.mid(1) : v;
}

int IdentityModel(const QByteArray &f)
{
    // Bytes 7, 6 and 5 are each passed through bcd() and weighted 10000, 100 and 1, so byte 7 is
    // the most significant. If bcd() yields 0, 72 and 15, the model is 7215.
    return bcd(quint8(f[7])) * 10000 + bcd(quint8(f[6])) * 100 + bcd(quint8(f[5]));
}

LinkEngine::LinkEngine(LinkHost &host) : LinkCore(host) {}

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
    // An empty entry gives 0. Otherwise the text after the first three characters is parsed:
    // "COM7" gives 7, and a tail that is not a number gives 1.
    if (entry.isEmpty())
        return 0;
    bool ok = false;
    const int n = entry.mid(3).toInt(&ok);
    return ok ? n : 1;
}

LinkEngine::State LinkEngine::GetState() const
{
    // Being off outranks searching, and `correct` decides between the two remaining states.
    if (m_off)
        return State::Off;
    if (m_searching)
        return State::Searching;
    return correct ? State::Correct : State::Faulty;
}

void LinkEngine::Start()
{
    // The first SendCommand moves the address on before sending, so the first request goes out
    // with 251.
    addr_answer = 250;
    beginSearch();
    m_host.stateChanged();
}

void LinkEngine::SetOff(bool off)
{
    switchOff(off);
    m_pending.clear();
    m_host.closePort();
    correct = false;
    m_lampGreen = false;
    m_portText.clear();
    // A switched-off modem shows nothing of the last one found.
    m_numberText.clear();
    m_versionText.clear();
    m_modeKnown = false;
    n_pause = 0;
    armSearch();
    m_host.stateChanged();
}

void LinkEngine::restartSearch()
{
    if (m_off)
        return;
    // Stopping these timers keeps an expiry that is already due from resending the abandoned
    // request.
    stopTimer(Timer::Answer);
    stopTimer(Timer::Space);
    stopTimer(Timer::SendDelay);
    correct = false;
    n_pause = 0;
    // The 1500 ms delay is started only when no search is already running.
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
        // An expiry is acted on only while `m_active` marks the timer as running.
        if (m_active[size_t(t)])
            answerTimeout();
        break;
    case Timer::Space:
        spaceTimeout();
        break;
    case Timer::SendDelay: {
        if (!m_active[size_t(t)])
            break;
        stopTimer(Timer::SendDelay);
        // The frame is taken out of `m_pending` before the write, so the slot is empty for
        // whatever the write sets off.
        const QByteArray frame = m_pending;
        m_pending.clear();
        writeToPort(frame);
        break;
    }
    case Timer::Rearm:
    case Timer::Count:
        break;
    }
}

void LinkEngine::portSearchTick()
{
    if (takeNextPort())
        SendCommand(false);
}

void LinkEngine::portCheckTick()
{
    if (!showPort()) {
        correct = false;
    } else {
        // A modem that stops answering its own requests is searched for
        // again. Meter exchanges and direct readings may rightly stay
        // silent for longer, so they do not count.
        const bool modemStep = step >= 1 && step <= 19 && !(step >= 8 && step <= 10);
        // `n_pause` is reset by every accepted answer, so this counts only ticks in a row.
        if (modemStep && ++n_pause >= SilentTicks) {
            stamp(QStringLiteral(" Нет ответа модема"));
            restartSearch();
        }
    }
    m_host.stateChanged();
}

void LinkEngine::SendCommand(bool error)
{
    // A retry keeps the count it has, so only fresh requests get all the attempts back.
    if (!error)
        plm_error = kAttempts;
    // The answer address cycles 251, 252, 253, 254, 250, 251, …, and any value outside 250..254
    // restarts it at 250.
    addr_answer = addr_answer >= 254 || addr_answer < 250 ? 250 : quint8(addr_answer + 1);
    // Bytes and timers left from the previous request must not be matched against the new one.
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
    // With no frame for this step nothing is sent and no answer timer is started.
    if (frame.isEmpty())
        return;
    mess = frame;
    // This decides how OnBytes parses every answer until the next send.
    m_meterHandler = isMeterStep(step);
    m_timeoutMs = answerTimeoutMs(step, t ? t->index : 0);
    m_host.setProtocolClearing(!m_meterHandler);
    // The step 19 frame has already been built, so its answer is handled in step 1 with the mode
    // reset.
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

void LinkEngine::afterWrite(const QByteArray &frame)
{
    if (m_timeoutMs > 0)
        startTimer(Timer::Answer, m_timeoutMs);
    stamp(QStringLiteral(" Send ") + loggedHex(frame));
}

TTask *LinkEngine::current()
{
    // This is null before any task is chosen (-1) and after ExecuteTask has run out of tasks
    // (size).
    if (ind_task < 0 || ind_task >= int(task.size()))
        return nullptr;
    return &task[size_t(ind_task)];
}

bool LinkEngine::SetTasks(std::vector<TTask> tasks)
{
    task = std::move(tasks);
    f_break = false;
    ind_task = -1;
    // The first task that is not ready becomes current. With an empty or all-ready list `ind_task`
    // stays -1 and the result is false.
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
    // A break marks every unfinished task as failed without an error text, so the loop below finds
    // nothing to run.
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
        // A task type with no first step fails on the spot, and the search goes on to the next
        // task.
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
    // Setting this past the end makes current() null. The client then chooses what comes next, and
    // the caller's SendCommand sends it.
    ind_task = int(task.size());
    if (m_client)
        m_client->AskStep();
}

void LinkEngine::fail(const QString &text)
{
    if (TTask *t = current()) {
        t->ready = true;
        t->error = true;
        t->error_string = text;
    }
    // The next task is chosen before the send, so the request goes out for its first step with
    // fresh attempts.
    ExecuteTask();
    SendCommand(false);
}

void LinkEngine::timeoutFailure()
{
    m_host.frameBad();
    --plm_error;
    // A break ends the task at the first timeout instead of using up the attempts.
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
    // While searching, a timeout with `f_parity` set clears it and retries once. A second timeout
    // closes the port.
    if (m_searching) {
        if (f_parity) {
            f_parity = false;
            SendCommand(true);
        } else {
            m_host.closePort();
        }
        return;
    }
    const bool taskStep = current() && ((step >= 8 && step <= 10) || m_meterHandler);
    switch (mode) {
    case 0:
    case 2:
    case 3:
        // Direct readings are bounded by the attempts like any meter command,
        // so a missing meter cannot hold the run for ever (nor one behind a
        // remote display).
        if (taskStep)
            timeoutFailure();
        else
            SendCommand(true);
        break;
    case 1:
        // In mode 1 a timeout in step 27 goes back to step 17 with fresh attempts. A timeout in
        // step 209 does nothing: no resend and no new timer, so listening simply goes on.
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
    // The send delay is set only from meter answers, so any modem answer clears it.
    m_sendDelay = 0;
    // In a modem frame the low seven bits of the second byte are 0 or 1, so leading bytes are
    // dropped until that holds. For example, with 0x33 0x05 … the 0x33 is removed.
    while (read.size() >= 2 && (quint8(read[1]) & 0x7F) >= 2)
        read.remove(0, 1);
    // A five-byte frame with the top bit of byte 1 set and a good checksum is an error report, and
    // its code is in byte 2.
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
        // A complete frame with a bad checksum is asked for again, at the cost of one attempt.
        SendCommand(true);
        return;
    }
    // Byte 0 holds the length without itself, so the frame is that many bytes plus one, and
    // anything after it is dropped.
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
    // A task fails only in steps 8..10 and 15..17. Anywhere else the modem goes back to step 2
    // with fresh attempts.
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
    const int function = quint8(f[1]);
    if (function == 0x00) {
        const int kind = f.size() > 2 ? quint8(f[2]) : -1;
        if (kind == 0 && f.size() >= 10) {
            m_versionText = IdentityVersionText(f);
            // A unit reporting another model is let go and the search starts again.
            if (IdentityModel(f) != ModelAlda) {
                m_host.closePort();
                restartSearch();
                return;
            }
            if (!m_portRemembered) {
                m_portRemembered = true;
                // The port is reported only once for each engine.
                m_host.deviceFound(m_portName);
            }
            if (step == 2)
                step = 3;
        } else if (kind == 1 && f.size() >= 8) {
            // The number is three little-endian bytes from offset 3, padded to six digits, so 1234
            // becomes "001234".
            m_numberText = QStringLiteral("%1").arg(le(f, 3, 3), 6, 10, QLatin1Char('0'));
            correct = true;
            if (step == 3)
                step = 4;
        } else if (kind == 2 && f.size() >= 6) {
            mode = quint8(f[3]);
            m_modeKnown = true;
            if (step == 4) {
                // Identity requests loop through steps 2 → 3 → 4 → 2 until another step is chosen.
                step = 2;
            } else if (step == 7) {
                if (m_client)
                    m_client->AskStep();
            } else if (step == 14) {
                step = 209;
            }
        }
        // For an unknown kind or a short frame the same step is sent again with fresh attempts.
        SendCommand(false);
        return;
    }
    if (function != 0x01) {
        SendCommand(true);
        return;
    }
    TTask scratch;
    TTask *t = current();
    // With no current task the decoder writes into a scratch task, and whatever it stores is
    // thrown away.
    AnswerContext ctx{f, step, t ? *t : scratch, work, time_on, m_host.now(), f_break, {}};
    apply(DecodeModemAcknowledgement(ctx));
}

// ---- meter answers (steps 21..99, 209) ----

void LinkEngine::meterBytes()
{
    const TTask *t = current();
    // When there is no task the group is -1.
    const int group = t ? t->group : -1;
    for (;;) {
        // Bytes are dropped until IsAnswer accepts the buffer as an answer to this request, or
        // until only six bytes remain.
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
        // In step 209 an error answer is dropped silently, and listening goes on.
        if (step == 209)
            return;
        m_sendDelay = SendDelayMs(l);
        stopTimer(Timer::Answer);
        stopTimer(Timer::PortSearch);
        n_pause = 0;
        // The error code is at offset 6 for functions below 0x86 and at offset 5 from 0x86 up, and
        // a second byte follows it.
        const int at = function < 0x86 ? 6 : 5;
        const int code = int(le(f, at, 1));
        const QString text = ErrorText(code, true, int(le(f, at + 1, 1)));
        m_host.log(text);
        // Codes 2, 3 and 7 are retried while attempts remain. Any other code fails the task at
        // once.
        if (code == 2 || code == 3 || code == 7)
            failOrRetry(text);
        else
            fail(text);
        return;
    }
    // In step 209 only function 0x51 is taken. Other bytes stay in `read` until the next send
    // clears them.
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
    // The wait starts again from the full timeout, since the frame just taken was not the awaited
    // answer.
    if (m_timeoutMs > 0)
        startTimer(Timer::Answer, m_timeoutMs);
}

void LinkEngine::meterAnswer(const QByteArray &f)
{
    const int function = quint8(f[1]);
    if (function == 0x51 && step == 209) {
        // A remote display heard while listening: its number and the level
        // of its signal, which the collection run keeps.
        if (m_client && f.size() >= 8)
            m_client->DisplayHeard(le(f, 4, 3), quint8(f[7]));
        return;
    }
    TTask *t = current();
    if (!t) {
        // An answer that arrives with no current task, for example after a break, is ignored, and
        // the wait goes on.
        keepWaiting();
        return;
    }
    AnswerContext ctx{f, step, *t, work, time_on, m_host.now(), f_break, {}};
    const Outcome outcome = DecodeMeterAnswer(ctx);
    if (!ctx.operatorMessage.isEmpty())
        m_host.showError(QStringLiteral("Ошибка"), ctx.operatorMessage);
    apply(outcome);
}

void LinkEngine::apply(const Outcome &o)
{
    // The lamp is lit before the step changes, whatever the kind.
    if (o.lamp == Outcome::Lamp::Good)
        m_host.frameGood();
    else if (o.lamp == Outcome::Lamp::Bad)
        m_host.frameBad();
    switch (o.kind) {
    case Outcome::Kind::Next:
        step = o.step;
        SendCommand(false);
        break;
    case Outcome::Kind::Done:
        if (TTask *t = current()) {
            t->ready = true;
            if (o.error) {
                t->error = true;
                // An empty text leaves any error string the decoder has already stored.
                if (!o.text.isEmpty())
                    t->error_string = o.text;
            }
        }
        ExecuteTask();
        SendCommand(false);
        break;
    case Outcome::Kind::Again:
        // The same step is sent again with fresh attempts, because the decoder has already moved
        // the task's walk on.
        SendCommand(false);
        break;
    case Outcome::Kind::Wait:
        keepWaiting();
        break;
    }
}

} // namespace polvane::modem433
