/*
 * Builds the byte frames of the 433 MHz link and the helpers around them. sealFrame adds the
 * length byte and checksum to a body, and saBlock, snBlock and pwBlock make the address and
 * password parts that meter frames carry. buildFrame picks a frame's layout by step number, taking
 * the channel, challenge, clock and task from a FrameContext. firstStepFor, answerTimeoutMs and
 * isMeterStep classify steps, and passwordSpan with loggedHex hides the password block whenever a
 * frame is logged.
 */
#include "links/modem433/frames.h"

#include "common/vocab/bytes.h"

#include <QRegularExpression>

namespace polvane::modem433 {

namespace {

// Writes the low three bytes of v, low byte first; the top byte is dropped, so 0x12345678 gives 78
// 56 34.
void put24(QByteArray &out, quint32 v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
    out.append(char((v >> 16) & 0xFF));
}

// Each value keeps only its low eight bits, so 0x1FF goes out as 0xFF.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

} // namespace

quint16 crc16(const QByteArray &data, int from, int count)
{
    // A negative count means up to the end of data: crc16(frame, 1) covers everything after the
    // length byte.
    if (count < 0)
        count = data.size() - from;
    return Crc16Modbus(data.mid(from, count));
}

QByteArray sealFrame(const QByteArray &body)
{
    QByteArray frame;
    // L counts the body plus two checksum bytes: a 5-byte body gives L = 7 and an 8-byte frame.
    // The checksum covers the body only, not L.
    frame.append(char(body.size() + 2));
    frame.append(body);
    const quint16 crc = crc16(body);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

QByteArray snBlock(const TTask &task, quint8 addrAnswer)
{
    QByteArray b;
    // Ten bytes: one for the relay level, then three each for the relaying meter, the target and
    // the reply tag, each low byte first.
    b.append(char(task.index & 0xFF));
    put24(b, quint32(task.n_mediator));
    put24(b, quint32(task.n_aim));
    put24(b, addrAnswer);
    return b;
}

QByteArray saBlock(const TTask &task, quint8 addrAnswer)
{
    return bytes({task.index & 0xFF, task.group, task.address_mediator, task.address, addrAnswer});
}

QByteArray pwBlock(const QByteArray &password, int nAim, quint32 work)
{
    // The password is cut or zero-padded to exactly six bytes.
    QByteArray pw(6, '\0');
    for (int i = 0; i < 6 && i < password.size(); ++i)
        pw[i] = password[i];
    // Each of the target number's low three bytes goes into both halves: byte k is XORed into
    // positions k and k+3.
    for (int k = 0; k < 3; ++k) {
        const char nb = char((quint32(nAim) >> (8 * k)) & 0xFF);
        pw[k] = char(pw[k] ^ nb);
        pw[k + 3] = char(pw[k + 3] ^ nb);
    }
    // The challenge's two low bytes alternate over the six: byte 0 into positions 0, 2 and 4, byte
    // 1 into 1, 3 and 5. Position 2 thus carries password byte 2, number byte 2 and challenge byte
    // 0.
    for (int k = 0; k < 2; ++k) {
        const char wb = char((work >> (8 * k)) & 0xFF);
        pw[k] = char(pw[k] ^ wb);
        pw[k + 2] = char(pw[k + 2] ^ wb);
        pw[k + 4] = char(pw[k + 4] ^ wb);
    }
    return pw;
}

int firstStepFor(int typeTask)
{
    // Types not listed here, such as 9, 10 or 24, give 0, and buildFrame makes no frame for step
    // 0.
    switch (typeTask) {
    case 1: return 21;
    case 2: return 15;
    case 3: return 29;
    case 4: return 32;
    case 5: return 38;
    case 6: return 35;
    case 7: return 41;
    case 8: return 44;
    case 11: return 49;
    case 12: return 50;
    case 13: return 47;
    case 14: return 51;
    case 15: return 55;
    case 16: return 61;
    case 17: return 58;
    case 18: return 66;
    case 19: return 67;
    case 20: return 69;
    case 21: return 70;
    case 22: return 85;
    case 23: return 79;
    case 25: return 68;
    case 26: return 8;
    case 27: return 9;
    default: return 0;
    }
}

// The meter's clock is a wall clock: the count is the difference of the two
// local dates and times as written, not the real seconds between them (which
// are an hour fewer during summer time).
quint32 toMeterTime(const QDateTime &t)
{
    const QDateTime local = t.toLocalTime();
    const QDateTime wall(local.date(), local.time(), Qt::UTC);
    const qint64 s = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).secsTo(wall);
    // Clamped: times before 2000 give 0, and times past the 32-bit range give 0xFFFFFFFF.
    return s < 0 ? 0u : s > qint64(0xFFFFFFFFu) ? 0xFFFFFFFFu : quint32(s);
}

QDateTime fromMeterTime(quint32 seconds)
{
    // The inverse of toMeterTime: 60 becomes 2000-01-01 00:01:00 local time, read as written
    // whatever the UTC offset.
    const QDateTime wall = QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(seconds));
    return QDateTime(wall.date(), wall.time(), Qt::LocalTime);
}

QByteArray buildFrame(const FrameContext &ctx)
{
    // Only the low three bits are sent, so an index of 9 would go out as 1.
    const int c = ctx.channel & 0x07;
    // These steps address the modem itself and need no task.
    switch (ctx.step) {
    case 1: return sealFrame(bytes({0x01, 0x02, 0x00, 0x00, 0x00}));
    case 2: return sealFrame(bytes({0x00, 0x00}));
    case 3: return sealFrame(bytes({0x00, 0x01}));
    case 4: case 7: case 14: return sealFrame(bytes({0x00, 0x02}));
    case 5: case 13: case 15: case 16: return sealFrame(bytes({0x01, 0x02, 0x01, c, 0x07}));
    case 6: return sealFrame(bytes({0x01, 0x02, 0x03, c, 0x00}));
    case 19: return sealFrame(bytes({0x59, 0xFF, 0xFF, 0x01, 0x00}));
    case 209: return sealFrame(bytes({0x5A, 0xFF}));
    default: break;
    }

    const TTask *t = ctx.task;
    // Every later step needs a task; without one the step has no frame.
    if (!t)
        return {};
    const TTask &task = *t;
    const bool three = task.possibility & ThreePhase;
    const QByteArray sa = saBlock(task, ctx.addrAnswer);
    const QByteArray sn = snBlock(task, ctx.addrAnswer);
    const QByteArray pw = pwBlock(task.password, task.n_aim, ctx.work);
    // A meter frame is the function code, the five-byte SA block, then the step's parameters; reg
    // and param are two fixed shapes of it.
    auto meter = [&](int function, const QByteArray &tail = {}) {
        QByteArray body;
        body.append(char(function));
        body.append(sa);
        body.append(tail);
        return sealFrame(body);
    };
    auto reg = [&](int r) { return meter(0x10, bytes({r})); };
    auto param = [&](int code) { return meter(0x1A, bytes({0x02, code})); };

    switch (ctx.step) {
    case 8: {
        QByteArray body = bytes({0x01, 0x05});
        put24(body, quint32(task.n_aim));
        return sealFrame(body);
    }
    case 9: case 10: {
        QByteArray body = bytes({0x01, 0x05});
        put24(body, quint32(task.n_aim));
        body.append(char(ctx.step == 9 ? task.tariff : 0x80));
        return sealFrame(body);
    }
    case 17: return sealFrame(bytes({0x01, 0x02, 0x01, task.radio & 0x07, 0x07}));
    case 21: return sealFrame(QByteArray(1, char(0x02)) + sn);
    case 22: return sealFrame(QByteArray(1, char(0x04)) + sn);
    // The body is 1 + 10 + 6 bytes, so the PW block starts at frame offset 12, where passwordSpan
    // looks for it.
    case 23: return sealFrame(QByteArray(1, char(0x05)) + sn + pw);
    case 24: return sealFrame(QByteArray(1, char(0x03)) + sn + bytes({task.group, task.address}));
    case 25: case 29: case 32: case 35: case 38: case 41: case 44: case 61: case 66:
        return meter(0x0C);
    case 26: case 30: case 33: case 36: case 39: case 42: case 45:
        // The body is 1 + 5 + 6 bytes, so the PW block starts at frame offset 7.
        return meter(0x0E, pw);
    case 27: return meter(0x57, bytes({task.radio}));
    case 28: return meter(0x56);
    case 31: {
        QByteArray tail(1, char(task.summer));
        // The clock goes out two seconds ahead of ctx.now, as four bytes low first, after the
        // summer byte.
        const quint32 secs = toMeterTime(ctx.now) + 2;
        for (int k = 0; k < 4; ++k)
            tail.append(char((secs >> (8 * k)) & 0xFF));
        return meter(0x15, tail);
    }
    case 34: {
        if (task.pult < 1)
            return meter(0x61, bytes({0x00, 0x00, 0x00, 0x02}));
        QByteArray tail;
        put24(tail, quint32(task.pult));
        tail.append(char(0x03));
        return meter(0x61, tail);
    }
    case 37: return meter(0x1B, bytes({0x02, 0x19, task.breaker_setting}));
    case 40:
        // A limit below 1 sends FF FF; otherwise two bytes low first, so 300 gives 2C 01.
        if (task.limit < 1)
            return meter(0x5D, bytes({0xFF, 0xFF}));
        return meter(0x5D, bytes({task.limit & 0xFF, (task.limit >> 8) & 0xFF}));
    case 43: return meter(0x1B, bytes({0x02, 0x0C, task.period_profile}));
    case 46: return meter(0x1B, bytes({0x02, 0x33, task.mode_back & 0xFF}));
    case 47: return meter(0x18);
    case 48: case 52: case 62: return meter(0x14);
    case 49: case 68: return meter(0x06);
    case 50: return reg(task.tariff);
    case 51: return usesStateWordFunction(task.s_number) ? meter(0x2A) : param(0x05);
    case 53: return param(0x0C);
    case 54: return meter(0x60);
    case 55: case 63: return param(0x04);
    case 56: case 64: return param(0x07);
    case 57: case 65: return param(0x0A);
    case 58: return param(0x02);
    case 59: return param(0x06);
    case 60: return param(0x09);
    case 67: return meter(0x16);
    case 69: return meter(0x52);
    // For steps 70 to 72 and 82, the ThreePhase bit of possibility chooses the register byte.
    case 70: return reg(three ? 0x50 : 0x40);
    case 71: return reg(three ? 0x52 : 0x42);
    case 72: return reg(three ? 0x55 : 0x45);
    case 73: return reg(0x60);
    case 74: return reg(0x62);
    case 75: return reg(0x65);
    case 76: return reg(0x70);
    case 77: return reg(0x72);
    case 78: return reg(0x75);
    case 79: return reg(0x80);
    case 80: return reg(0x81);
    case 81: return reg(0x84);
    case 82: return reg(three ? 0x92 : 0x82);
    case 83: return reg(0xA2);
    case 84: return reg(0xB2);
    case 85: return meter(0x0A);
    default: return {};
    }
}

Span passwordSpan(const QByteArray &frame)
{
    if (frame.size() < 2)
        return {};
    const quint8 function = quint8(frame[1]);
    // The frame must be long enough to hold the whole block; a shorter frame is logged in full.
    if (function == 0x05 && frame.size() >= 2 + 10 + 6)
        return {12, 6};
    if (function == 0x0E && frame.size() >= 2 + 5 + 6)
        return {7, 6};
    return {};
}

QString hexBytes(const QByteArray &bytes)
{
    // The exchange log shows every byte followed by a blank.
    return bytes.isEmpty() ? QString() : BytesToHex(bytes) + QLatin1Char(' ');
}

QString loggedHex(const QByteArray &frame)
{
    const Span pw = passwordSpan(frame);
    if (pw.length == 0)
        return hexBytes(frame);
    // For a 15-byte step-26 frame: seven bytes in hex, then "** " six times, then the two checksum
    // bytes.
    return hexBytes(frame.left(pw.offset)) + QStringLiteral("** ").repeated(pw.length)
        + hexBytes(frame.mid(pw.offset + pw.length));
}

int answerTimeoutMs(int step, int relayIndex)
{
    // Order matters: step 2 and steps 8 to 10 are caught before the general 1 to 19 range.
    if (step == 2)
        return 500;
    if (step >= 8 && step <= 10)
        return 5000;
    if (step >= 1 && step <= 19)
        return 1100;
    // Each relay level adds a second, so relay index 2 gives 3100 ms. Step 20 and steps from 100
    // up, 209 included, get 0.
    if (step >= 21 && step <= 99)
        return relayIndex * 1000 + 1100;
    return 0;
}

bool isMeterStep(int step)
{
    return (step >= 21 && step <= 99) || step == 209;
}

bool usesStateWordFunction(const QString &sNumber)
{
    // Matches a whole-word K, one of H J M T U, then ".1": "KT.1" matches, while "KT.2" and
    // "AKT.1" do not.
    static const QRegularExpression re(QStringLiteral("\\bK[HJMTU]\\.1"));
    return re.match(sNumber).hasMatch();
}

} // namespace polvane::modem433
