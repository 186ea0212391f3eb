/*
 * Plays the 433 MHz modem and the meters of a SimNetwork. receive gathers bytes into frames
 * checked by length and CRC, and handle sends each frame to the modem's own requests (functions
 * 0x00 and 0x01), to the listening command 0x5A, or to a meter request; answers come back as
 * sealed frames. Listening reports wait in m_reports with due times and leave through dueReports,
 * which the caller polls; a mode change or a new 0x5A clears them. Meter state lives in m_net and
 * changes as requests arrive, with onWrite called after each accepted write.
 */
#include "simmodem.h"

#include "links/modem433/frames.h"

#include <cmath>

namespace polvane::sim {

using modem433::crc16;
using modem433::sealFrame;

namespace {

// Writes the value little-endian, low byte first: put(out, 0x123456, 3) appends 56 34 12.
void put(QByteArray &out, quint32 v, int width)
{
    for (int i = 0; i < width; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// Reads a little-endian value. Bytes past the frame's end count as 0, so a short frame yields a
// partial value instead of failing.
quint32 get(const QByteArray &f, int at, int width)
{
    quint32 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | (at + i < f.size() ? quint8(f[at + i]) : 0u);
    return v;
}

// Packs two decimal digits as BCD, so 47 becomes 0x47; a value over 99 keeps only its last two
// digits.
quint8 toBcd(int v)
{
    return quint8(((v / 10) % 10) << 4 | (v % 10));
}

// What the meter expects: password ^ number ^ its own last challenge.
QByteArray expectedPw(const SimMeter &m)
{
    // The password is padded with zero bytes to 6, or cut to 6.
    QByteArray pw(6, '\0');
    for (int i = 0; i < 6 && i < m.password.size(); ++i)
        pw[i] = m.password[i];
    // The three low bytes of the meter number are XORed into bytes 0–2 and again into bytes 3–5.
    for (int k = 0; k < 3; ++k) {
        const char nb = char((quint32(m.number) >> (8 * k)) & 0xFF);
        pw[k] = char(pw[k] ^ nb);
        pw[k + 3] = char(pw[k + 3] ^ nb);
    }
    // Only the two low bytes of the challenge are used, each XORed into three of the six bytes.
    for (int k = 0; k < 2; ++k) {
        const char wb = char((m.challenge >> (8 * k)) & 0xFF);
        pw[k] = char(pw[k] ^ wb);
        pw[k + 2] = char(pw[k + 2] ^ wb);
        pw[k + 4] = char(pw[k + 4] ^ wb);
    }
    return pw;
}

// A meter's clock reads its local date and time as seconds since
// 2000-01-01 00:00, counted as a wall clock.
quint32 meterSeconds(const QDateTime &t)
{
    const QDateTime local = t.toLocalTime();
    // Counted as days times 86400 plus the seconds of the local day, so a daylight-saving change
    // shifts the count. Times before 2000 give 0.
    const qint64 s = QDate(2000, 1, 1).daysTo(local.date()) * 86400 + local.time().msecsSinceStartOfDay() / 1000;
    return s < 0 ? 0u : quint32(s);
}

// Bit t is set when register (reg & ~7) | t, in the same block of eight, exists. For example, reg
// 0x12 with 0x10 and 0x13 present gives 0b1001 = 0x09.
quint8 maskOf(const SimMeter &m, int reg)
{
    quint8 mask = 0;
    for (int t = 0; t < 8; ++t)
        if (m.registers.contains((reg & ~7) | t))
            mask |= quint8(1u << t);
    return mask;
}

} // namespace

// Packs a value as a biased exponent (bias 127) in the top byte, the sign in bit 23, and the 23
// fraction bits of the mantissa in [1, 2) without its leading 1. For 3.0, frexp gives 0.75 and e =
// 2, so the exponent is 128 and the fraction (1.5 − 1)·2^23 = 0x400000, giving 0x80400000.
quint32 encodeRegister(double value)
{
    if (value == 0.0)
        return 0;
    int e = 0;
    const double m = std::frexp(std::fabs(value), &e); // m in [0.5, 1)
    const int exponent = e - 1 + 127;
    const quint32 fraction = quint32(std::lround((m * 2.0 - 1.0) * double(1u << 23))) & 0x7FFFFFu;
    return quint32(exponent & 0xFF) << 24 | (value < 0 ? 0x800000u : 0u) | fraction;
}

SimModem::SimModem(SimNetwork net) : m_net(std::move(net)) {}

// The first byte L gives the frame's length as L + 1 bytes, with the CRC in its last two bytes,
// low byte first. A length below 3 or a CRC that does not match drops one byte, so a frame
// starting later can still be found. An incomplete frame waits in m_in for more bytes.
std::vector<QByteArray> SimModem::receive(const QByteArray &bytes)
{
    std::vector<QByteArray> out;
    m_in.append(bytes);
    while (!m_in.isEmpty()) {
        const int l = quint8(m_in[0]);
        if (l < 3) {
            m_in.remove(0, 1);
            continue;
        }
        if (m_in.size() < l + 1)
            break;
        const quint16 crc = crc16(m_in, 1, l - 2);
        if (quint8(m_in[l - 1]) != (crc & 0xFF) || quint8(m_in[l]) != (crc >> 8)) {
            m_in.remove(0, 1);
            continue;
        }
        const QByteArray frame = m_in.left(l + 1);
        m_in.remove(0, l + 1);
        // Counts every frame whose CRC matched, whether or not it gets an answer.
        ++m_requests;
        for (QByteArray &a : handle(frame))
            out.push_back(std::move(a));
    }
    return out;
}

std::vector<QByteArray> SimModem::dueReports()
{
    std::vector<QByteArray> out;
    if (m_reports.empty())
        return out;
    const QDateTime t = now();
    // Reports are queued in growing time order, so stopping at the first one not yet due is
    // enough.
    while (!m_reports.empty() && m_reports.front().at <= t) {
        out.push_back(std::move(m_reports.front().frame));
        m_reports.pop_front();
    }
    return out;
}

QDateTime SimModem::nextReport() const
{
    return m_reports.empty() ? QDateTime() : m_reports.front().at;
}

std::vector<QByteArray> SimModem::handle(const QByteArray &frame)
{
    const int function = quint8(frame[1]);
    if (function <= 0x01)
        return modemRequest(frame);
    if (function == 0x59) // end of work: a broadcast nobody answers
        return {};
    // 0x5A opens a listening window. Any earlier reports are dropped, and nothing is reported
    // unless the modem is in mode 1.
    if (function == 0x5A) {
        m_reports.clear();
        if (m_net.modemMode != 1)
            return {};
        // The signal byte starts at 0xC8 and rises by 8 with each report, wrapping past 0xFF
        // because it is 8-bit.
        quint8 signal = 0xC8;
        // Remote displays, and the radio meters heard directly on the
        // modem's channel.
        QVector<int> heard = m_net.heardDisplays;
        for (const SimMeter &m : m_net.meters)
            if (m_net.reportMeters && (m.possibility & 0x4000) && m.direct && !m.silent && m.channel == m_net.modemChannel)
                heard << m.number;
        // Heard one after another over the window, not all at once.
        const QDateTime start = now();
        const qint64 n = heard.size();
        for (qint64 k = 0; k < n; ++k) {
            QByteArray body;
            body.append(char(0x51));
            body.append(char(0xFF));
            body.append(char(0x00));
            put(body, quint32(heard[k]), 3);
            body.append(char(signal));
            signal = quint8(signal + 8);
            // Report k of n is due at spread·(k+1)/(n+1): for 3 meters heard over 2000 ms, at 500,
            // 1000 and 1500 ms, never at the window's edges.
            m_reports.push_back({start.addMSecs(qint64(m_net.listenSpreadMs) * (k + 1) / (n + 1)), sealFrame(body)});
        }
        // With a spread of 0, every report is already due and leaves in this answer.
        return dueReports();
    }
    if (m_net.modemMode != 1)
        return {};
    return meterRequest(frame);
}

std::vector<QByteArray> SimModem::modemRequest(const QByteArray &f)
{
    const int function = quint8(f[1]);
    // Frames of 4 bytes or fewer give kind -1, which function 0x00 answers with the error frame 80
    // 01.
    const int kind = f.size() > 4 ? quint8(f[2]) : -1;
    QByteArray body;
    body.append(char(function));
    if (function == 0x00) {
        body.append(char(kind));
        switch (kind) {
        case 0: {
            // The version takes 2 bytes; the model follows as three BCD bytes, lowest digits
            // first, so 123456 gives 0x56 0x34 0x12.
            put(body, quint32(m_net.modemVersion), 2);
            const int model = m_net.modemModel;
            body.append(char(toBcd(model % 100)));
            body.append(char(toBcd((model / 100) % 100)));
            body.append(char(toBcd((model / 10000) % 100)));
            break;
        }
        case 1: put(body, quint32(m_net.modemNumber), 3); break;
        case 2:
            body.append(char(m_net.modemMode));
            if (m_net.modemMode == 2) {
                body.append(char(m_net.readerSetting));
                body.append(char(m_net.readerShift));
            }
            break;
        default: return {sealFrame(QByteArray::fromHex("8001"))};
        }
        return {sealFrame(body)};
    }
    // function 0x01: commands to the modem
    if (kind == 0x02 && f.size() >= 8) {
        // The mode is the low two bits of f[3]. Mode 2 takes the reader setting and shift; any
        // other mode takes a channel from 0 to 7. The reply echoes the function and kind 0x02.
        m_reports.clear(); // listening ends
        m_net.modemMode = quint8(f[3]) & 0x03;
        if (m_net.modemMode == 2) {
            m_net.readerSetting = quint8(f[4]);
            m_net.readerShift = quint8(f[5]);
        } else {
            m_net.modemChannel = quint8(f[4]) & 0x07;
        }
        body.append(char(0x02));
        return {sealFrame(body)};
    }
    if (kind == 0x05 && f.size() >= 8) {
        // Reads a meter by the 3-byte number at f[3]. An unknown, silent or indirect meter, or one
        // on another channel, gets no answer. A frame of 9 bytes or more asks for the register at
        // f[6].
        SimMeter *m = m_net.byNumber(int(get(f, 3, 3)));
        if (!m || m->silent || !m->direct || m->channel != m_net.modemChannel)
            return {};
        body.append(char(0x05));
        put(body, quint32(m->number), 3);
        if (f.size() >= 9) { // one register
            const int reg = quint8(f[6]);
            body.append(char(reg));
            body.append(char(maskOf(*m, reg)));
            put(body, encodeRegister(m->registers.value(reg)), 4);
            body.append(char(0));
        } else {
            // The summary gives registers 0x00 and 0x40 times 4000 as signed 32-bit values (12.5
            // becomes 50000), then three zero bytes and power52.
            put(body, quint32(qint32(std::lround(m->registers.value(0x00) * 4000))), 4);
            put(body, quint32(qint32(std::lround(m->registers.value(0x40) * 4000))), 4);
            put(body, 0, 3);
            put(body, quint32(m->power52), 3);
        }
        return {sealFrame(body)};
    }
    // Any other modem command gets the error frame 81 04.
    return {sealFrame(QByteArray::fromHex("8104"))};
}

// By-number requests (0x02–0x05) carry L, function, level, a 3-byte relay number, a 3-byte target
// number and a 3-byte tag, 12 bytes in all. The others carry level, group, relay address, target
// address and a 1-byte tag, 7 bytes in all. Both are followed by 2 CRC bytes.
std::vector<QByteArray> SimModem::meterRequest(const QByteArray &f)
{
    const int function = quint8(f[1]);
    const bool byNumber = function >= 0x02 && function <= 0x05;
    const int headerLen = byNumber ? 12 : 7; // L, function and the block
    if (f.size() < headerLen + 2)
        return {};
    const int level = quint8(f[2]);

    SimMeter *target = nullptr;
    SimMeter *relay = nullptr;
    QByteArray tag;
    int group = 0;
    if (byNumber) {
        target = m_net.byNumber(int(get(f, 6, 3)));
        if (level > 0)
            relay = m_net.byNumber(int(get(f, 3, 3)));
        tag = f.mid(9, 3);
    } else {
        group = quint8(f[3]);
        target = m_net.byAddress(group, quint8(f[5]));
        if (level > 0) {
            relay = m_net.byAddress(group, quint8(f[4]));
            // When no meter in the group has the relay's address, any direct meter with that
            // address serves, and the last match in the list is kept.
            if (!relay) {
                for (SimMeter &m : m_net.meters)
                    if (m.address == quint8(f[4]) && m.direct)
                        relay = &m;
            }
        }
        tag = f.mid(6, 1);
    }

    // Answers repeat the group (for address requests) and the request's tag, so the client can
    // match an answer to its request.
    auto header = [&](int fn) {
        QByteArray b;
        b.append(char(fn));
        b.append(char(0xFF));
        if (!byNumber)
            b.append(char(group));
        b.append(tag);
        return b;
    };
    // Error answers carry the function with its high bit set, the code, and optionally an extra
    // byte, the level for code 7.
    auto errorAnswer = [&](int code, int extra = -1) {
        QByteArray b = header(function | 0x80);
        b.append(char(code));
        if (extra >= 0)
            b.append(char(extra));
        return std::vector<QByteArray>{sealFrame(b)};
    };
    auto onAir = [&](const SimMeter *m) {
        return m && !m->silent && m->channel == m_net.modemChannel;
    };

    // At level 0 the target must be direct and on air, or there is silence. With a relay, the
    // relay must be direct and on air, and the target must appear in either meter's hears list and
    // be on air, or the answer is error 7.
    if (level == 0) {
        if (!onAir(target) || !target->direct)
            return {};
    } else {
        if (!onAir(relay) || !relay->direct)
            return {};
        const bool linked = target && (relay->hears.contains(target->number) || target->hears.contains(relay->number));
        if (!linked || !onAir(target))
            return errorAnswer(7, level);
    }
    SimMeter &m = *target;
    // A negative errorCount repeats the error forever; a positive one counts down to 0.
    if (m.errorCode != 0 && m.errorCount != 0) {
        if (m.errorCount > 0)
            --m.errorCount;
        return errorAnswer(m.errorCode);
    }

    // The payload lies between the header and the two CRC bytes.
    const QByteArray p = f.mid(headerLen, f.size() - headerLen - 2);
    QByteArray b = header(function);
    bool changeChannel = false;
    const bool write = function == 0x03 || function == 0x15 || function == 0x1B || function == 0x57
                       || function == 0x5D || function == 0x61;
    // writeError fails the next writes with code 5, checked before write access is.
    if (write && m.writeError > 0) {
        --m.writeError;
        return errorAnswer(5);
    }

    switch (function) {
    case 0x02:
        b.append(char(m.group));
        b.append(char(m.address));
        break;
    case 0x04:
    case 0x0C:
        // Each challenge comes from the incrementing m.work and closes write access, so a password
        // must be sent against this new challenge.
        m.challenge = m.work++;
        m.writeOpen = false;
        put(b, m.challenge, 4);
        break;
    case 0x05:
    case 0x0E:
        // Write access opens only when the payload equals expectedPw for the latest challenge.
        if (p != expectedPw(m))
            return errorAnswer(6);
        m.writeOpen = true;
        break;
    case 0x03:
        if (!m.writeOpen || p.size() < 2)
            return errorAnswer(6);
        m.group = quint8(p[0]);
        m.address = quint8(p[1]);
        break;
    case 0x06: put(b, quint32(m.number), 3); break;
    case 0x0A: put(b, quint32(m.version), 2); break;
    case 0x10: {
        if (p.size() < 1)
            return errorAnswer(2);
        const int reg = quint8(p[0]);
        b.append(char(reg));
        b.append(char(maskOf(m, reg)));
        put(b, encodeRegister(m.registers.value(reg)), 4);
        break;
    }
    case 0x14:
        if (!m.hasClock) {
            b.append(char(0));
        } else {
            b.append(char(m.summer));
            // The meter time is now plus an offset. Writing time T at moment N sets the offset to
            // T − N, so a later read at N' gives N' + T − N.
            put(b, quint32(qint64(meterSeconds(now())) + m.clockOffset), 4);
        }
        break;
    case 0x15:
        if (!m.writeOpen || p.size() < 5)
            return errorAnswer(6);
        m.summer = quint8(p[0]);
        m.clockOffset = qint64(get(p, 1, 4)) - qint64(meterSeconds(now()));
        break;
    case 0x16: put(b, quint32(m.checksum), 2); break;
    case 0x18:
        b.append(char(toBcd(m.billingHour)));
        b.append(char(toBcd(m.billingDay)));
        break;
    case 0x1A: {
        // The first payload byte must be 2, and the second selects the value; any other selector
        // gets error 4.
        if (p.size() < 2 || quint8(p[0]) != 2)
            return errorAnswer(4);
        const int code = quint8(p[1]);
        b.append(char(0x02));
        b.append(char(code));
        switch (code) {
        case 2: put(b, quint32(m.displays[0]), 3); break;
        case 6: put(b, quint32(m.displays[1]), 3); break;
        case 9: put(b, quint32(m.displays[2]), 3); break;
        case 4: put(b, m.displayLast[0], 4); break;
        case 7: put(b, m.displayLast[1], 4); break;
        case 10: put(b, m.displayLast[2], 4); break;
        case 5: b.append(char(m.status & 0xFF)); break;
        case 12: b.append(char(m.profileCode)); break;
        default: return errorAnswer(4);
        }
        break;
    }
    case 0x1B:
        if (!m.writeOpen || p.size() < 3)
            return errorAnswer(6);
        // p[1] selects the setting to change; an unknown selector is accepted without a change.
        if (quint8(p[1]) == 0x19)
            m.breakerOptions = quint8(p[2]);
        else if (quint8(p[1]) == 0x0C)
            m.profileCode = quint8(p[2]);
        else if (quint8(p[1]) == 0x33)
            m.reverseMode = quint8(p[2]);
        break;
    case 0x2A: put(b, m.status, 4); break;
    case 0x52: put(b, quint32(m.power52), 3); break;
    case 0x56: break;
    case 0x57:
        if (!m.writeOpen || p.size() < 1)
            return errorAnswer(6);
        changeChannel = true;
        break;
    case 0x5D:
        if (!m.writeOpen || p.size() < 2)
            return errorAnswer(6);
        m.limit = int(get(p, 0, 2));
        break;
    // The breaker state sits in the top byte of four.
    case 0x60: put(b, quint32(m.breaker) << 24, 4); break;
    case 0x61:
        if (!m.writeOpen || p.size() < 4)
            return errorAnswer(6);
        // Display 0 takes the 3-byte number only when p[3] is 3; any other value clears it to 0.
        m.displays[0] = quint8(p[3]) == 3 ? int(get(p, 0, 3)) : 0;
        break;
    default:
        return errorAnswer(1);
    }
    // onWrite runs before the lostAcks check, so a write whose acknowledgement is dropped still
    // changes the meter and its saved state.
    if (write) {
        // The channel changes before onWrite, so the saved state shows the new channel.
        if (changeChannel)
            m.channel = quint8(p[0]) & 0x07;
        if (onWrite)
            onWrite();
        if (m.lostAcks > 0) {
            --m.lostAcks;
            return {};
        }
    }
    QByteArray answer = sealFrame(b);
    // XORing the last byte, the high byte of the CRC, makes the client see a frame with a bad CRC.
    if (m.faulty)
        answer[answer.size() - 1] = char(answer[answer.size() - 1] ^ 0x5A);
    if (changeChannel)
        m.channel = quint8(p[0]) & 0x07;
    return {answer};
}

} // namespace polvane::sim
