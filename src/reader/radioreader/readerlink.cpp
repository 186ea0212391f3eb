/*
 * Drives the hand-held reader as a step machine fed by two entry points: OnTimer for timer ticks
 * and OnBytes for incoming serial bytes. Bytes collect in `read`, and takeFrames cuts whole frames
 * off its front. answer() moves `step` and `mode` on, then calls SendCommand, which writes
 * FrameFor(step) and remembers the frame in `mess`. afterWrite then starts the Answer timer, whose
 * timeout retries or closes the port. While listening, broadcasts go to the client and keep
 * pushing the Rearm timer back.
 */
#include "reader/radioreader/readerlink.h"

#include "links/modem433/answers.h"
#include "links/modem433/frames.h"
#include "reader/radioreader/packet.h"

namespace polvane::reader {

using modem433::CorrectCheckSum;
using modem433::FrameComplete;
using modem433::Parity;

namespace {

// PortCheck ticks in a row without an answer (n_pause) before the search restarts; any answer or
// good packet resets n_pause to 0.
constexpr int SilentTicks = 4;
// n_mode_reader wraps to 0 once it would pass this, so rearm ticks cycle it 0..4: at 4 the next
// tick makes 5, which becomes 0.
constexpr int ModeCounterEnd = 4;
// The longest frame the unit sends: a broadcast of types 32..35.
constexpr int MaxLength = 31;

} // namespace

// Each field outside its range takes the value of a default-constructed ReaderSettings, e.g.
// filter 9 becomes 0 and velo -1 becomes 2; fields in range are kept.
ReaderSettings ReaderSettings::sanitized() const
{
    ReaderSettings s = *this;
    const ReaderSettings d;
    if (s.filter < 0 || s.filter > 7)
        s.filter = d.filter;
    if (s.velo < 0 || s.velo > 3)
        s.velo = d.velo;
    if (s.compensation < 0 || s.compensation > 3)
        s.compensation = d.compensation;
    if (s.shift < 0 || s.shift >= ShiftEntries)
        s.shift = d.shift;
    return s;
}

ReaderLink::ReaderLink(LinkHost &host) : LinkCore(host) {}

// Steps 4 and 12 send the same body. Step 11 appends the packed settings byte and the shift code,
// read from `s` at send time. Any other step yields an empty frame, which SendCommand treats as
// nothing to send.
QByteArray ReaderLink::FrameFor(int step, const ReaderSettings &s)
{
    QByteArray body;
    switch (step) {
    case 1: body = QByteArray::fromHex("0102000000"); break;
    case 2: body = QByteArray::fromHex("0000"); break;
    case 3: body = QByteArray::fromHex("0001"); break;
    case 4:
    case 12: body = QByteArray::fromHex("0002"); break;
    case 11:
        body = QByteArray::fromHex("010202");
        // With the defaults 0, 2, 2 this is 0*16 + 2*4 + 2 = 10.
        body.append(char(s.setByte()));
        body.append(char(ShiftCode(s.shift)));
        break;
    default: return {};
    }
    return modem433::sealFrame(body);
}

QString ReaderLink::ModeText() const
{
    // Empty until a mode answer or the arming acknowledgement sets m_modeKnown.
    return m_modeKnown ? modem433::LinkEngine::ModeName(mode) : QString();
}

ReaderLink::State ReaderLink::GetState() const
{
    // Off wins over searching.
    if (m_off)
        return State::Off;
    return m_searching ? State::Searching : State::Ready;
}

void ReaderLink::Start()
{
    beginSearch();
    m_host.stateChanged();
}

void ReaderLink::SetOff(bool off)
{
    // Switching off and on both clear the buffers, close the port, forget the unit's texts and
    // mode, and return to step 0.
    switchOff(off);
    m_pending.clear();
    read.clear();
    m_host.closePort();
    m_lampGreen = false;
    m_portText.clear();
    m_numberText.clear();
    m_versionText.clear();
    m_modeKnown = false;
    mode = 0;
    step = 0;
    n_pause = 0;
    armSearch();
    m_host.stateChanged();
}

void ReaderLink::SetSettings(const ReaderSettings &s)
{
    const ReaderSettings clean = s.sanitized();
    if (clean == m_settings)
        return;
    m_settings = clean;
    // Only a unit listening in mode 2 is re-armed now; otherwise the new settings go out with the
    // next step-11 frame.
    if (!m_off && !m_searching && step == 12 && mode == 2) {
        step = 11;
        SendCommand(false);
    }
    m_host.stateChanged();
}

void ReaderLink::restartSearch()
{
    if (m_off)
        return;
    stopTimer(Timer::Answer);
    stopTimer(Timer::Space);
    stopTimer(Timer::Rearm);
    m_pending.clear();
    read.clear();
    n_pause = 0;
    // The search timer is started only when the link was not already searching.
    if (!m_searching)
        startTimer(Timer::PortSearch, 1500);
    m_host.stateChanged();
}

void ReaderLink::OnTimer(Timer t)
{
    if (m_off)
        return;
    switch (t) {
    case Timer::PortSearch: portSearchTick(); break;
    case Timer::PortCheck: portCheckTick(); break;
    case Timer::Answer:
        // Answer and Rearm ticks are acted on only while m_active marks them running, so a tick
        // arriving after stopTimer does nothing.
        if (m_active[size_t(t)])
            answerTimeout();
        break;
    case Timer::Space: spaceTimeout(); break;
    case Timer::Rearm:
        if (m_active[size_t(t)])
            rearmTick();
        break;
    case Timer::SendDelay:
    case Timer::Count:
        break;
    }
}

void ReaderLink::portSearchTick()
{
    if (m_peerSearching && m_peerSearching())
        return;
    // No port to try this tick means nothing is sent.
    if (!takeNextPort())
        return;
    read.clear();
    SendCommand(false);
}

void ReaderLink::portCheckTick()
{
    if (showPort()) {
        // While listening the unit is silent by design: the re-arming is
        // the check there.
        if (step != 12 && ++n_pause >= SilentTicks) {
            stamp(QStringLiteral(" Нет ответа радиоридера"));
            restartSearch();
        }
    }
    m_host.stateChanged();
}

void ReaderLink::SendCommand(bool error)
{
    // The flag is ignored: a retry resends the current step's frame.
    Q_UNUSED(error);
    stopTimer(Timer::Answer);
    stopTimer(Timer::Space);
    m_pending.clear();
    const QByteArray frame = FrameFor(step, m_settings);
    if (frame.isEmpty())
        return;
    m_host.log(QStringLiteral("step=") + QString::number(step));
    mess = frame;
    // The identity request (step 2) waits 500 ms, every other step 1100 ms.
    m_timeoutMs = step == 2 ? 500 : 1100;
    if (step == 11)
        startTimer(Timer::Rearm, RearmMs);
    writeToPort(frame);
}

void ReaderLink::afterWrite(const QByteArray &frame)
{
    // The answer wait starts once the frame is written, not when SendCommand runs.
    startTimer(Timer::Answer, m_timeoutMs);
    stamp(QStringLiteral(" Send ") + modem433::hexBytes(frame));
}

void ReaderLink::answerTimeout()
{
    stopTimer(Timer::Answer);
    stamp(QStringLiteral(" Timeout "));
    if (m_searching) {
        // During a search a step gets one retry while f_parity is set; after that the port is
        // closed.
        if (f_parity) {
            f_parity = false;
            SendCommand(true);
        } else {
            m_host.closePort();
        }
        return;
    }
    // Mode 0 always retries. Mode 2 retries only outside listening (step 12). Any other mode just
    // stops waiting.
    if (mode == 0 || (mode == 2 && step != 12))
        SendCommand(true);
}

void ReaderLink::rearmTick()
{
    if (mode != 2) {
        stopTimer(Timer::Rearm);
        return;
    }
    // Then the unit is armed again with the current settings.
    if (++n_mode_reader > ModeCounterEnd)
        n_mode_reader = 0;
    step = 11;
    SendCommand(false);
}

void ReaderLink::OnBytes(const QByteArray &bytes)
{
    if (m_off || bytes.isEmpty())
        return;
    stamp(QStringLiteral(" Received: ") + modem433::hexBytes(bytes));
    read.append(bytes);
    takeFrames();
}

void ReaderLink::dropBad(const QString &why)
{
    // One byte per call; m_dropping is cleared only when a good frame is taken.
    read.remove(0, 1);
    // One protocol line and one bad lamp per run of dropped bytes.
    if (m_dropping)
        return;
    m_dropping = true;
    stamp(QStringLiteral(" ") + why);
    m_host.frameBad();
}

// Frames are taken one by one from the front of the buffer: a chunk may hold
// several, and only the one handled leaves it. Bytes that cannot start a
// frame are dropped one at a time, so a frame behind them is still found.
void ReaderLink::takeFrames()
{
    while (!read.isEmpty() && !m_off) {
        // The first byte is the length l; a whole frame is l + 1 bytes, e.g. l = 4 means 5 bytes.
        const int l = quint8(read[0]);
        if (l < 4 || l > MaxLength) {
            dropBad(QStringLiteral("Неверная длина кадра"));
            continue;
        }
        // The second byte, with its top bit masked off, must be 0 or 1; it is checked as soon as
        // it has arrived.
        if (read.size() >= 2 && (quint8(read[1]) & 0x7F) > 0x01) {
            dropBad(QStringLiteral("Неверный кадр"));
            continue;
        }
        // A frame still arriving stays in the buffer for the next chunk.
        if (!FrameComplete(read))
            return;
        if (!CorrectCheckSum(read)) {
            // While listening or searching, a bad checksum is treated as noise and dropped byte by
            // byte.
            if (step == 12 || m_searching) {
                dropBad(QStringLiteral("Ошибка контрольной суммы"));
                continue;
            }
            // A garbled answer to a request: drop it and ask again.
            stamp(QStringLiteral(" Ошибка контрольной суммы"));
            m_host.frameBad();
            read.clear();
            stopTimer(Timer::Answer);
            SendCommand(true);
            return;
        }
        const QByteArray frame = read.left(l + 1);
        read.remove(0, l + 1);
        m_dropping = false;
        answer(frame);
    }
}

void ReaderLink::answer(const QByteArray &f)
{
    const int function = quint8(f[1]);
    // kind is -1 for frames of three bytes or fewer.
    const int kind = f.size() > 3 ? quint8(f[2]) : -1;

    if (function == 0x00 && kind >= 32) {
        packet(f);
        return;
    }
    n_pause = 0;
    // An answer with the top bit set is an error report: it is logged, and the step is retried
    // except while listening.
    if (function & 0x80) {
        stopTimer(Timer::Answer);
        stopTimer(Timer::PortSearch);
        m_host.log(modem433::ErrorText(kind, false));
        if (step != 12)
            SendCommand(true);
        return;
    }
    if (function == 0x01) {
        stopTimer(Timer::Answer);
        stopTimer(Timer::PortSearch);
        // The ack of step 1 sets mode 0 and moves to the mode query (step 4). The ack of step 11
        // moves to listening and sends the step-12 query.
        if (step == 1) {
            mode = 0;
            step = 4;
        } else if (step == 11) {
            mode = 2;
            m_modeKnown = true;
            step = 12;
        }
        SendCommand(false);
        m_host.stateChanged();
        return;
    }
    stopTimer(Timer::Answer);
    if (kind == 0 && f.size() >= 10) {
        m_versionText = modem433::IdentityVersionText(f);
        // A unit of any other model closes the port and restarts the search; the first matching
        // port is reported once through deviceFound.
        if (modem433::IdentityModel(f) != modem433::ModelAlda) {
            m_host.closePort();
            restartSearch();
            return;
        }
        stopTimer(Timer::PortSearch);
        if (!m_portRemembered) {
            m_portRemembered = true;
            m_host.deviceFound(m_portName);
        }
        if (step == 2)
            step = 3;
    } else if (kind == 1 && f.size() >= 8) {
        stopTimer(Timer::PortSearch);
        // Three little-endian bytes from offset 3, zero-padded to six digits, e.g. 1234 gives
        // "001234".
        m_numberText = QStringLiteral("%1").arg(modem433::le(f, 3, 3), 6, 10, QLatin1Char('0'));
        if (step == 3)
            step = 4;
    } else if (kind == 2 && f.size() >= 6) {
        stopTimer(Timer::PortSearch);
        mode = quint8(f[3]);
        m_modeKnown = true;
        if (mode == 2 && f.size() >= 8) {
            // The unit's own settings; a shift code the list does not
            // hold leaves the lists as they are.
            const quint8 p = quint8(f[4]);
            const int shift = ShiftEntry(quint8(f[5]));
            if (shift >= 0)
                m_settings = ReaderSettings{(p >> 4) & 0x07, (p >> 2) & 0x03, p & 0x03, shift};
        }
        // While listening, a mode reply sends nothing more unless the mode left 2.
        if (step == 12) {
            m_host.stateChanged();
            if (mode != 2) {
                // The unit left mode 2 on its own: arm it again at once.
                step = 11;
                SendCommand(false);
            }
            return;
        }
        if (step == 4)
            step = 2;
    }
    // After a step has advanced, the next step's frame is sent.
    SendCommand(false);
    m_host.stateChanged();
}

void ReaderLink::packet(const QByteArray &f)
{
    BroadcastPacket p;
    // An undecodable broadcast is counted bad and leaves timers and step alone.
    if (!DecodePacket(f, &p)) {
        stamp(QStringLiteral(" Неверный пакет: ") + modem433::hexBytes(f));
        m_host.frameBad();
        return;
    }
    n_pause = 0;
    if (step == 12 || step == 11) {
        // A packet while arming is a packet too: the unit is already
        // listening, whatever the acknowledgement still does.
        startTimer(Timer::Rearm, RearmMs);
        m_host.frameGood();
        if (m_client)
            m_client->RadioPacket(f);
        return;
    }
    // Broadcasts outside a run: the unit is put back to mode 0.
    stopTimer(Timer::Answer);
    // Step 1 returns the unit to mode 0; its ack then leads on to step 4.
    step = 1;
    SendCommand(false);
}

} // namespace polvane::reader
