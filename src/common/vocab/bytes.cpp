/*
 * Byte helpers for serial frames: the Modbus CRC-16 with appending and checking, little-endian
 * integer packing, zero padding and conversion between bytes and hexadecimal text. AppendCrc and
 * ByteAt count positions from 1.
 */
#include "common/vocab/bytes.h"

#include <algorithm>

namespace polvane {

quint16 Crc16Modbus(const QByteArray &bytes)
{
    // CRC-16/Modbus: start 0xFFFF, reflected polynomial 0xA001, lowest bit first.
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<quint16>((crc >> 1) ^ 0xA001) : static_cast<quint16>(crc >> 1);
    }
    return crc;
}

QByteArray AppendCrc(const QByteArray &bytes, int from)
{
    // from is 1-based; 1 or below covers everything, and a start past the end gives the CRC of
    // nothing, 0xFFFF.
    const int start = std::max(from, 1) - 1;
    const quint16 crc = start < bytes.size() ? Crc16Modbus(bytes.mid(start)) : Crc16Modbus(QByteArray());
    QByteArray out = bytes;
    // Low byte first, as Modbus frames carry it.
    out.append(static_cast<char>(crc & 0xFF));
    out.append(static_cast<char>(crc >> 8));
    return out;
}

bool CheckCrc(const QByteArray &bytes)
{
    // At least one data byte plus the two CRC bytes.
    if (bytes.size() < 3)
        return false;
    const quint16 crc = Crc16Modbus(bytes.left(bytes.size() - 2));
    return static_cast<quint8>(bytes.at(bytes.size() - 2)) == (crc & 0xFF)
        && static_cast<quint8>(bytes.at(bytes.size() - 1)) == (crc >> 8);
}

QByteArray ReverseBytes(const QByteArray &bytes)
{
    QByteArray out = bytes;
    std::reverse(out.begin(), out.end());
    return out;
}

QByteArray IntToLittleBytes(quint64 value, int count)
{
    QByteArray out;
    // Bytes above count are dropped: 0x12345 with count 2 gives 45 23.
    count = std::clamp(count, 0, 8);
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        out.append(static_cast<char>(value & 0xFF));
        value >>= 8;
    }
    return out;
}

quint64 LittleBytesToInt(const QByteArray &bytes)
{
    quint64 value = 0;
    // Only the first 8 bytes count; byte 0 is lowest, so 34 12 reads as 0x1234.
    const int n = std::min<int>(bytes.size(), 8);
    for (int i = n - 1; i >= 0; --i)
        value = (value << 8) | static_cast<quint8>(bytes.at(i));
    return value;
}

bool ByteAt(const QByteArray &bytes, int pos, quint8 value)
{
    // pos is 1-based; an out-of-range position is false.
    return pos >= 1 && pos <= bytes.size() && static_cast<quint8>(bytes.at(pos - 1)) == value;
}

QByteArray FixedBytes(const QByteArray &text, int length)
{
    if (length <= 0)
        return QByteArray();
    QByteArray out = text.left(length);
    // Longer text is cut, shorter padded with zero bytes to exactly length.
    out.append(QByteArray(length - out.size(), '\0'));
    return out;
}

static int hexDigit(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

QByteArray HexToBytes(const QString &text)
{
    const QString t = text.trimmed();
    QByteArray out;
    out.reserve(t.size() / 2);
    int i = 0;
    while (i < t.size()) {
        if (t.at(i) == QLatin1Char(' ')) {
            ++i;
            continue;
        }
        // An unpaired digit, or a space between a pair's digits, empties the whole result: "01 A0"
        // gives two bytes, "1A0" nothing.
        if (i + 1 >= t.size())
            return QByteArray();
        const int hi = hexDigit(t.at(i));
        const int lo = hexDigit(t.at(i + 1));
        if (hi < 0 || lo < 0)
            return QByteArray();
        out.append(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

QString BytesToHex(const QByteArray &bytes, const QString &separator)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size() * (2 + separator.size()));
    for (const char c : bytes) {
        const auto b = static_cast<quint8>(c);
        out.append(QLatin1Char(digits[b >> 4]));
        out.append(QLatin1Char(digits[b & 0x0F]));
        out.append(separator);
    }
    // trimmed() drops the last separator when it is whitespace: 01 A0 with " " gives "01 A0".
    return out.trimmed();
}

} // namespace polvane
