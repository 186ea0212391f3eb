/*
 * Encodes and decodes the A-XDR byte forms used by the DLMS code: big-endian integers with
 * optional type tags, short and long-form lengths, 12-byte date-times, octet-string wrappers and
 * dotted OBIS text. DecodeValue walks a tagged value recursively into an AxdrValue tree. It takes
 * variable lengths from DecodeLength and fixed sizes from ValueSize. The AxdrValue methods then
 * turn a decoded node into numbers or display text. Every multi-byte integer passes through
 * IntegerToBytes or BytesToInteger, so both directions share one byte order.
 */
#include "dlms/axdr.h"

#include <QStringList>

#include <cstring>

namespace polvane::dlms {

namespace {

quint8 at(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

// Maps a width in bytes and signedness to a type tag. Any other width gives -1, and the encoders
// below then emit the bare bytes without a tag.
int tagFor(int n, bool isSigned)
{
    switch (n) {
    case 1:
        return isSigned ? 0x0F : 0x11;
    case 2:
        return isSigned ? 0x10 : 0x12;
    case 4:
        return isSigned ? 0x05 : 0x06;
    case 8:
        return isSigned ? 0x14 : 0x15;
    default:
        return -1;
    }
}

} // namespace

// Writes the low n bytes of value, most significant first. IntegerToBytes(0x1234, 3) gives 00 12
// 34, and positions past the eighth byte are written as zero.
QByteArray IntegerToBytes(quint64 value, int n)
{
    QByteArray out;
    for (int i = n - 1; i >= 0; --i)
        out.append(char(i < 8 ? (value >> (8 * i)) & 0xFF : 0));
    return out;
}

// Reads at most the first 8 bytes, big-endian, and ignores the rest; an empty array yields 0.
quint64 BytesToInteger(const QByteArray &bytes)
{
    quint64 v = 0;
    for (int i = 0; i < bytes.size() && i < 8; ++i)
        v = (v << 8) | at(bytes, i);
    return v;
}

QByteArray EncodeUnsigned(quint64 value, int n)
{
    const int tag = tagFor(n, false);
    QByteArray out;
    if (tag >= 0)
        out.append(char(tag));
    return out + IntegerToBytes(value, n);
}

QByteArray EncodeSigned(qint64 value, int n)
{
    const int tag = tagFor(n, true);
    QByteArray out;
    if (tag >= 0)
        out.append(char(tag));
    return out + IntegerToBytes(quint64(value), n);
}

// Lays out 12 bytes: year in 2 bytes, month, day, Qt's day of week (1 for Monday to 7), hour,
// minute, second, a fixed 0xFF byte, the deviation in 2 bytes and the clock status. Milliseconds
// are dropped.
QByteArray DateTimeBytes(const QDateTime &moment, quint8 clockStatus, qint16 deviation)
{
    const QDate d = moment.date();
    const QTime t = moment.time();
    QByteArray out;
    out += IntegerToBytes(quint64(d.year()), 2);
    out.append(char(d.month()));
    out.append(char(d.day()));
    out.append(char(d.dayOfWeek()));
    out.append(char(t.hour()));
    out.append(char(t.minute()));
    out.append(char(t.second()));
    out.append('\xFF');
    out += IntegerToBytes(quint16(deviation), 2);
    out.append(char(clockStatus));
    return out;
}

QByteArray EncodeDateTime(quint8 clockStatus, const QDateTime &moment)
{
    // The prefix is the octet-string tag followed by length 12, the size DateTimeBytes returns.
    return QByteArray("\x09\x0C", 2) + DateTimeBytes(moment, clockStatus);
}

// Short form below 128; otherwise 0x80 plus the count of value bytes, then those bytes. For 300
// the loop stops at count 2, giving 82 01 2C.
QByteArray EncodeLength(quint32 n)
{
    if (n < 128)
        return QByteArray(1, char(n));
    int count = 1;
    while (count < 4 && (n >> (8 * count)) != 0)
        ++count;
    return QByteArray(1, char(0x80 + count)) + IntegerToBytes(n, count);
}

bool DecodeLength(const QByteArray &bytes, int &pos, quint32 &length)
{
    if (pos < 0 || pos >= bytes.size())
        return false;
    const quint8 first = at(bytes, pos++);
    if (first < 0x80) {
        length = first;
        return true;
    }
    // A zero count or more than 4 length bytes is refused, so every accepted length fits quint32.
    const int count = first & 0x7F;
    if (count == 0 || count > 4 || pos + count > bytes.size())
        return false;
    length = quint32(BytesToInteger(bytes.mid(pos, count)));
    pos += count;
    return true;
}

// Size of the fixed-size value after a tag. Tags not listed, including variable-length ones,
// report 1, so DecodeValue calls it only for tags it knows are fixed.
int ValueSize(quint8 tag)
{
    switch (tag) {
    case 0:
        return 0;
    case 5:
    case 6:
    case 23:
    case 27:
        return 4;
    case 16:
    case 18:
        return 2;
    case 20:
    case 21:
    case 24:
        return 8;
    case 25: // date-time
        return 12;
    case 26:
        return 5;
    default:
        return 1;
    }
}

QByteArray WrapOctetString(const QByteArray &bytes)
{
    return '\x09' + EncodeLength(quint32(bytes.size())) + bytes;
}

// Needs exactly six dot-separated decimal parts, each 0..255. "1.0.1.8.0.255" gives six bytes,
// while a seventh part or a value of 256 gives an empty array.
QByteArray ObisFromText(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 6)
        return {};
    QByteArray out;
    for (const QString &p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        if (!ok || v < 0 || v > 255)
            return {};
        out.append(char(v));
    }
    return out;
}

QString ObisText(const QByteArray &obis)
{
    QStringList parts;
    for (char c : obis)
        parts << QString::number(quint8(c));
    return parts.join(QLatin1Char('.'));
}

// Uses only year, month, day, hour, minute and second. Bytes that make an invalid date or time,
// such as 0xFF in the month, give an empty string.
QString DateTimeIso(const QByteArray &v)
{
    if (v.size() != 12)
        return {};
    const int year = int(BytesToInteger(v.left(2)));
    const QDate date(year, at(v, 2), at(v, 3));
    const QTime time(at(v, 5), at(v, 6), at(v, 7));
    if (!date.isValid() || !time.isValid())
        return {};
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + time.toString(QStringLiteral("HH:mm:ss"));
}

bool DecodeValue(const QByteArray &bytes, int &pos, AxdrValue &value, int depth)
{
    if (depth > 16 || pos < 0 || pos >= bytes.size())
        return false;
    value = AxdrValue();
    value.tag = at(bytes, pos++);
    quint32 length = 0;
    switch (value.tag) {
    case 1:   // array
    case 2: { // structure
        // Each element needs at least one byte, so a count larger than the bytes left is rejected
        // before any recursion.
        if (!DecodeLength(bytes, pos, length) || length > quint32(bytes.size() - pos))
            return false;
        for (quint32 i = 0; i < length; ++i) {
            AxdrValue element;
            if (!DecodeValue(bytes, pos, element, depth + 1))
                return false;
            value.elements.append(element);
        }
        return true;
    }
    case 4: // bit-string: length in bits
        if (!DecodeLength(bytes, pos, length))
            return false;
        // Rounds the bit count up to whole bytes: 12 bits take 2 bytes.
        length = (length + 7) / 8;
        break;
    case 9:  // octet-string
    case 10: // visible-string
    case 12: // utf8-string
    case 13: // bcd
        if (!DecodeLength(bytes, pos, length))
            return false;
        break;
    case 0:
        return true;
    case 25: // date-time
        length = 12;
        break;
    case 26: // date
        length = 5;
        break;
    case 27: // time
        length = 4;
        break;
    case 3:
    case 5:
    case 6:
    case 15:
    case 16:
    case 17:
    case 18:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
        length = quint32(ValueSize(value.tag));
        break;
    default:
        return false;
    }
    if (length > quint32(bytes.size() - pos))
        return false;
    value.content = bytes.mid(pos, int(length));
    pos += int(length);
    return true;
}

bool AxdrValue::isInteger() const
{
    switch (tag) {
    case 3: case 5: case 6: case 15: case 16: case 17: case 18: case 20: case 21: case 22:
        return true;
    default:
        return false;
    }
}

// Narrows the big-endian value to the tag's signed width, so tag 16 with FF FE gives -2. Unsigned
// tags pass unchanged, and an 8-byte unsigned value above the signed range wraps negative, which
// is why toReal and toText treat tag 21 themselves.
qint64 AxdrValue::toInteger() const
{
    const quint64 u = BytesToInteger(content);
    switch (tag) {
    case 15:
        return qint8(u);
    case 16:
        return qint16(u);
    case 5:
        return qint32(u);
    case 20:
        return qint64(u);
    default:
        return qint64(u);
    }
}

double AxdrValue::toReal() const
{
    // Float tags reinterpret the big-endian bits through memcpy. Contents of the wrong size fall
    // through to the integer paths.
    if (tag == 23 && content.size() == 4) {
        const quint32 bits = quint32(BytesToInteger(content));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
    }
    if (tag == 24 && content.size() == 8) {
        const quint64 bits = BytesToInteger(content);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    if (tag == 21)
        return double(BytesToInteger(content));
    return double(toInteger());
}

QString AxdrValue::toText() const
{
    switch (tag) {
    case 0:
        return QStringLiteral("null");
    case 1:
    case 2: {
        QStringList parts;
        for (const AxdrValue &e : elements)
            parts << e.toText();
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case 3:
        return content.isEmpty() || content.at(0) == 0 ? QStringLiteral("false") : QStringLiteral("true");
    case 21:
        return QString::number(BytesToInteger(content));
    case 23:
    case 24:
        return QString::number(toReal(), 'g', 10);
    case 25:
        return DateTimeIso(content);
    case 9: {
        // A 12-byte octet string is tried as a date-time first, so clock values carried as octet
        // strings print as dates.
        if (content.size() == 12) {
            const QString moment = DateTimeIso(content);
            if (!moment.isEmpty())
                return moment;
        }
        // Gives text only when every byte is 0x20..0x7E. An empty string counts as not printable
        // and comes out as empty hex.
        bool printable = !content.isEmpty();
        for (char c : content)
            printable = printable && quint8(c) >= 0x20 && quint8(c) < 0x7F;
        if (printable)
            return QString::fromLatin1(content);
        return QString::fromLatin1(content.toHex(' ').toUpper());
    }
    case 10:
    case 12:
        return QString::fromUtf8(content);
    case 4:
    case 13:
    case 26:
    case 27:
        return QString::fromLatin1(content.toHex(' ').toUpper());
    default:
        return isInteger() ? QString::number(toInteger()) : QString::fromLatin1(content.toHex(' ').toUpper());
    }
}

} // namespace polvane::dlms
