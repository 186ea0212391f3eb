/*
 * Builds and parses the 868 MHz modem's frames: a length byte, a body and two trailing bytes, with
 * every position counted from 1 as the byte after the length byte is 2. BuildBody turns a step
 * number and its context into a body plus the answer command and wait to expect, and SealFrame
 * frames it. Answers pass FrontFrame, TruncateRead, CheckAnswer and Fits before a step-specific
 * parser reads them. ListenDecoder splits an overheard byte stream into frames and turns each into
 * a table row.
 */
#include "links/radio868/frames.h"

#include "common/vocab/bytes.h"
#include "common/vocab/numbers.h"
#include "common/vocab/texts.h"
#include "dlms/logmask.h"

namespace polvane::radio868 {

namespace {

// Reads at a 1-based position and gives 0 outside the frame, so the parsers can probe short frames
// without bounds checks.
quint8 byteAt(const QByteArray &frame, int pos)
{
    return pos >= 1 && pos <= frame.size() ? quint8(frame[pos - 1]) : 0;
}

int lengthOf(const QByteArray &frame)
{
    return byteAt(frame, 1);
}

QByteArray header(quint8 seg, quint8 route, quint8 relay, quint8 command, quint8 q)
{
    QByteArray b;
    b.append(char(seg)).append(char(route)).append(char(relay)).append(char(command)).append(char(q));
    return b;
}

// Hex of the 1-based inclusive range from..to. An empty or out-of-range start gives an empty
// string, and an end past the frame is cut short by mid().
QString hexPart(const QByteArray &frame, int from, int to)
{
    if (to < from || from > frame.size())
        return {};
    return BytesToHex(frame.mid(from - 1, to - from + 1));
}

} // namespace

// Packs segment and channel into one byte, five channels per segment: segment 2, channel 3 gives 3
// + 5 = 8.
quint8 SegmentByte(int segment, int channel)
{
    return quint8(channel + (segment - 1) * 5);
}

// Query counter that runs 1..255 and wraps to 1, so 0 is never used once counting starts.
quint8 NextQuery(quint8 q)
{
    return q == 255 ? 1 : quint8(q + 1);
}

// Big-endian read of count bytes from a 1-based position. A range past the end gives 0, which the
// callers cannot tell from a real zero.
quint32 NumberAt(const QByteArray &frame, int pos, int count)
{
    if (pos < 1 || pos + count - 1 > frame.size())
        return 0;
    quint32 v = 0;
    for (int i = 0; i < count; ++i)
        v = (v << 8) | quint8(frame[pos - 1 + i]);
    return v;
}

QByteArray BigEndian(quint32 value, int count)
{
    return ReverseBytes(IntToLittleBytes(value, count));
}

// Returns an empty array for an empty body or one over 255 bytes, since the single length byte
// cannot count more.
QByteArray SealFrame(const QByteArray &body)
{
    if (body.isEmpty() || body.size() > 255)
        return {};
    QByteArray f;
    f.append(char(body.size()));
    f.append(body);
    return AppendCrc(f, 1);
}

// hop is the 1-based position of the target on its route and sets both the relay byte and the
// wait: index 2 gives hop 3 and 900 ms.
Body BuildBody(const BodyContext &ctx)
{
    Body b;
    const quint8 q = ctx.query;
    const int hop = ctx.index + 1;
    const QByteArray M = BigEndian(ctx.source);
    b.destination = ctx.destination;
    const QByteArray D = BigEndian(ctx.destination);
    switch (ctx.step) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
        // Index 0 is never used; steps 1..7 pick their local sub-command from this table.
        static const quint8 sub[] = {0, LocalOpen, LocalType, LocalVersion, LocalChip, LocalNumber, LocalLevel, LocalWriteNumber};
        b.bytes = header(0, 0, 0, CmdLocal, sub[ctx.step]);
        if (ctx.step == 7)
            b.bytes += BigEndian(ctx.writeNumber);
        b.waitCommand = CmdLocal;
        break;
    }
    case 10: {
        const int lines = int(ctx.routeLines.size());
        // Returns before valid is set when the route has fewer than 2 or more than 16 numbers, or
        // when a line is not a number in 1..0xFFFFFFFF.
        if (lines < 2 || lines > 16)
            return b;
        b.bytes = header(ctx.segmentByte, ctx.route, quint8(lines - 1), CmdRoute, q);
        for (const QString &line : ctx.routeLines) {
            bool ok = false;
            const qint64 n = line.trimmed().toLongLong(&ok);
            if (!ok || n <= 0 || n > 0xFFFFFFFFLL)
                return b;
            b.bytes += BigEndian(quint32(n));
        }
        b.repeat = lines - 1;
        // The last route line is the far device, so it becomes the destination the answer is
        // matched against.
        b.destination = quint32(ctx.routeLines.last().trimmed().toLongLong());
        b.waitMs = (lines - 1) * 300;
        b.waitCommand = CmdRoute;
        break;
    }
    case 11:
        // Choice 0 sends the command down the route. Any other choice sends it to the local modem
        // with route byte 1, and the segment byte goes at the end.
        if (ctx.addChoice == 0) {
            b.bytes = header(ctx.segmentByte, ctx.route, quint8(hop), CmdToSegment, q) + M + D + BigEndian(ctx.toSegment);
            b.repeat = hop;
            b.waitMs = hop * 300;
        } else {
            b.bytes = header(0, 1, 0, CmdToSegment, q) + M + BigEndian(ctx.toSegment);
            b.bytes.append(char(ctx.segmentByte));
            b.waitMs = 300;
        }
        b.waitCommand = CmdToSegment;
        break;
    case 12:
        // The zero destination makes the search a broadcast. The time goes as two bytes in
        // twentieths of a second, so 5 seconds becomes 100 (00 64), and answers come back as
        // CmdBeacon.
        b.bytes = header(0, 0, 0, CmdSearch, q) + M + BigEndian(0) + BigEndian(quint32(ctx.findSeconds * 20), 2);
        b.waitMs = 0;
        b.waitCommand = CmdBeacon;
        break;
    case 13:
    case 16:
        b.bytes = header(ctx.segmentByte, ctx.route, quint8(hop), CmdVisibility, q) + M + D;
        if (ctx.step == 16)
            b.bytes.append(char(ctx.indRead));
        b.repeat = hop;
        b.waitMs = hop * 300;
        b.waitCommand = CmdVisibility;
        break;
    case 14:
        b.bytes = header(ctx.segmentByte, ctx.route, quint8(hop), CmdSearch, q) + M + D
                  + BigEndian(quint32(ctx.findRemoteSeconds * 20), 2);
        b.repeat = hop;
        b.waitMs = hop * 300;
        b.waitCommand = CmdSearch;
        break;
    case 17:
    case 19:
        b.bytes = header(0, 0, 1, CmdTelemetry, q) + M + D;
        if (ctx.step == 17)
            b.bytes.append(char(ctx.telemetrySeconds));
        b.repeat = 1;
        b.waitCommand = CmdTelemetry;
        break;
    case 20:
        b.bytes = header(0, 0, 1, CmdInitiateBeacon, q) + M + D;
        b.bytes.append(char(ctx.radioCheck - 1));
        b.waitMs = hop * 300;
        b.waitCommand = CmdInitiateBeacon;
        break;
    case 30:
        b.bytes = header(ctx.segmentByte, ctx.route, quint8(hop), CmdInformation, q) + M + D + ctx.info;
        b.repeat = hop;
        // Adds the device's own reply time to the relay time: hop 2 and radioWait 3 give 600 +
        // 3000 = 3600 ms.
        b.waitMs = hop * 300 + ctx.radioWait * 1000;
        b.waitCommand = CmdInformation;
        break;
    default:
        return b;
    }
    // the length byte counts the body: a longer one cannot be framed
    b.valid = b.bytes.size() <= 255;
    return b;
}

// Gives true when the read's segment byte (not checked for steps 12 and 21), route byte or low
// relay nibble does not match an answer for this step. Reads under 4 bytes give false.
bool TruncateRead(const QByteArray &read, int step, quint8 waitSegment, quint8 waitRoute)
{
    if (read.size() < 4)
        return false;
    if (step != 12 && step != 21 && byteAt(read, 2) != waitSegment)
        return true;
    if (byteAt(read, 3) != waitRoute)
        return true;
    return (byteAt(read, 4) & 0x0F) != 0;
}

// A frame is its length plus 3 bytes: the length byte and the two trailing bytes. Returns an empty
// array until all of them have arrived.
QByteArray FrontFrame(const QByteArray &read)
{
    if (read.isEmpty())
        return {};
    const int total = lengthOf(read) + 3;
    return read.size() >= total ? read.left(total) : QByteArray();
}

QString ErrorText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("неизвестная функция");
    case 2: return QStringLiteral("неверная длина запроса");
    case 3: return QStringLiteral("ошибка контрольной суммы");
    case 4: return QStringLiteral("неверные данные запроса");
    case 5: return QStringLiteral("память защищена");
    case 6: return QStringLiteral("доступ запрещен");
    case 7: return QStringLiteral("таймаут в RF-сети");
    case 8: return QStringLiteral("неверный RF-адрес");
    case 9: return QStringLiteral("устройство не готово");
    default: return QStringLiteral("неизвестная ошибка ") + QString::number(code);
    }
}

// The high bit of the command byte marks an error answer. counted is set once the command matches,
// whatever the outcome, and id is 0 for success, 3 for a checksum or RF timeout error and 2 for
// any other error.
AnswerCheck CheckAnswer(const QByteArray &frame, quint8 waitCommand)
{
    AnswerCheck c;
    const quint8 command = byteAt(frame, 5);
    if (frame.size() < 6 || (command & 0x7F) != waitCommand) {
        c.error = QStringLiteral("неожиданный код отклика");
        return c;
    }
    c.counted = true;
    if ((command & 0x80) == 0) {
        c.id = 0;
        return c;
    }
    // the error code of a local command is its byte 6, of a radio command byte 15
    const int at = waitCommand == CmdLocal ? 6 : 15;
    // The error byte must lie inside the body, whose last byte is at length + 1.
    if (at > lengthOf(frame) + 1) {
        c.error = QStringLiteral("нераспознанная ошибка");
        return c;
    }
    const int code = byteAt(frame, at);
    c.error = ErrorText(code);
    c.id = (code == 3 || code == 7) ? 3 : 2;
    return c;
}

// An answer belongs to the request when its query byte matches and it carries the expected numbers
// at 7 and 11.
bool Fits(const QByteArray &frame, quint8 q, quint32 destination, quint32 source)
{
    return frame.size() >= kHeaderSize && byteAt(frame, 6) == q && NumberAt(frame, 7) == destination
           && NumberAt(frame, 11) == source;
}

// Reads one beacon answer to a broadcast search: device number at 7, slot from byte 2 and version
// at 15.
FindRow SearchAnswer(const QByteArray &frame)
{
    FindRow r;
    if (frame.size() <= 14 + 2 || lengthOf(frame) < 14)
        return r;
    r.ok = true;
    r.number = NumberAt(frame, 7);
    r.segment = SlotRow(byteAt(frame, 2));
    r.channel = SlotColumn(byteAt(frame, 2));
    r.version = byteAt(frame, 15);
    return r;
}

FindRow RemoteTableAnswer(const QByteArray &frame)
{
    FindRow r;
    // Only a 21-byte body (24 bytes framed) is a table entry. Its layout matches the 21-byte
    // visibility case in Row.
    if (lengthOf(frame) != 21 || frame.size() < 24)
        return r;
    r.ok = true;
    r.number = NumberAt(frame, 16);
    r.segment = SlotRow(byteAt(frame, 20));
    r.channel = SlotColumn(byteAt(frame, 20));
    r.rssi = LevelPercent(byteAt(frame, 21));
    r.version = byteAt(frame, 22);
    return r;
}

TelemetryRow TelemetryAnswer(const QByteArray &frame)
{
    TelemetryRow r;
    // Takes a 42-byte body: period, two-byte constant and divider, then six four-byte energies at
    // 20, 24 … 40, the last ending at byte 43.
    if (lengthOf(frame) != 42 || frame.size() < 45)
        return r;
    r.ok = true;
    r.period = byteAt(frame, 15);
    r.constant = int(NumberAt(frame, 16, 2));
    r.divider = int(NumberAt(frame, 18, 2));
    for (int i = 0; i < 6; ++i)
        r.energy[i] = NumberAt(frame, 20 + 4 * i);
    return r;
}

QByteArray InformationData(const QByteArray &frame)
{
    const int l = lengthOf(frame);
    if (l < 14 || frame.size() < l + 1)
        return {};
    // Returns the payload from byte 15 to the body's last byte, l + 1, which is l - 13 bytes. The
    // 0-based offset 14 is position 15.
    return frame.mid(14, l - 13);
}

// Partial frames stay in the buffer for the next call. A frame that fails the CRC or has a zero
// command byte loses only its first byte, so the scan resyncs one byte at a time.
QList<QStringList> ListenDecoder::append(const QByteArray &bytes)
{
    QList<QStringList> rows;
    m_buffer += bytes;
    while (!m_buffer.isEmpty()) {
        const int total = lengthOf(m_buffer) + 3;
        if (m_buffer.size() < total)
            break;
        const QByteArray frame = m_buffer.left(total);
        if (CheckCrc(frame) && byteAt(frame, 5) != 0) {
            rows << Row(frame);
            m_buffer.remove(0, total);
        } else {
            m_buffer.remove(0, 1);
        }
    }
    return rows;
}

QStringList ListenDecoder::Row(const QByteArray &frame)
{
    const int l = lengthOf(frame);
    const quint8 relay = byteAt(frame, 4);
    // The relay byte's two nibbles are shown as "high->low".
    const int high = relay >> 4;
    const int low = relay & 0x0F;
    const quint8 command = byteAt(frame, 5);
    const quint8 plain = command & 0x7F;
    // Only bodies of at least 13 bytes carry the two numbers. Command 1 counts only when high >
    // low.
    const bool addressed = l >= 13 && (command > 1 || (command == 1 && high > low));
    QStringList row;
    row << (addressed ? QString::number(NumberAt(frame, 11)) : QString());
    row << (addressed ? QString::number(NumberAt(frame, 7)) : QString());
    row << QString::number(high) + QStringLiteral("->") + QString::number(low);
    row << CommandName(command);
    row << QString::number(byteAt(frame, 6));
    row << QString::number(byteAt(frame, 3));
    row << QString::number(SlotRow(byteAt(frame, 2)));
    row << QString::number(SlotColumn(byteAt(frame, 2)));
    QString data;
    // Error answers (high bit set) map to 0xFF and fall to default, so they get an empty data
    // column.
    switch (plain == command ? command : 0xFF) {
    case CmdRoute:
        if (high < low) {
            // A route frame read while high < low lists its numbers from byte 7 on: a 13-byte body
            // gives (13 - 5) / 4 = 2 numbers.
            for (int i = 0; i < (l - 5) / 4; ++i)
                data += QString::number(NumberAt(frame, 7 + 4 * i)) + QLatin1Char(' ');
        }
        break;
    case CmdInformation: case CmdTelemetry: case CmdInitiateBeacon: case CmdType: case CmdExclude:
        // Information payloads go through LoggedHex. The other commands here show bytes 15..l+1 as
        // plain hex.
        data = plain == CmdInformation ? LoggedHex(frame.mid(14, qMax(0, l - 13))) : hexPart(frame, 15, l + 1);
        break;
    case CmdToSegment: case CmdSearch: case CmdBeacon:
        if (l >= 14) {
            // Reads up to four bytes from 15 as one number: a 15-byte body gives 2 bytes.
            const int count = qMin(4, l - 13);
            data = count > 0 ? QString::number(NumberAt(frame, 15, count)) : QString();
        }
        break;
    case CmdVisibility:
        // The visibility body length picks the form: 14 gives one value, 15..20 raw hex, and 21 a
        // table entry of index, number, segment, channel, level and version.
        if (l == 14)
            data = QString::number(byteAt(frame, 15));
        else if (l >= 15 && l <= 20)
            data = hexPart(frame, 15, l + 1);
        else if (l == 21)
            data = QString::number(byteAt(frame, 15)) + QStringLiteral(": ") + QString::number(NumberAt(frame, 16))
                   + QStringLiteral("; ") + QString::number(SlotRow(byteAt(frame, 20))) + QStringLiteral("; ")
                   + QString::number(SlotColumn(byteAt(frame, 20))) + QStringLiteral("; ")
                   + QString::number(LevelPercent(byteAt(frame, 21))) + QStringLiteral("; ")
                   + QString::number(byteAt(frame, 22));
        break;
    default:
        break;
    }
    row << data;
    return row;
}

QString LoggedHex(const QByteArray &bytes)
{
    // Hex for display and logs passes through dlms::MaskedHex rather than BytesToHex.
    return dlms::MaskedHex(bytes);
}

} // namespace polvane::radio868
