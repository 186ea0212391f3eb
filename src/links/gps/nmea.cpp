/*
 * Handles NMEA 0183 framing. NmeaLineReader keeps an unfinished sentence across Feed calls and
 * hands out complete "$..." lines. CheckedPayload verifies the XOR checksum and strips the
 * framing, while WithChecksum builds it. The talker and time/date parsers then read fields of
 * checked payloads. The helpers accept only ASCII digits and hex characters.
 */
#include "links/gps/nmea.h"

namespace polvane::gps {

namespace {

bool allDigits(const QByteArray &s)
{
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int twoDigits(const QByteArray &s, int pos)
{
    // No checks here: callers first confirm that pos and pos+1 exist and are digits.
    return (s.at(pos) - '0') * 10 + (s.at(pos + 1) - '0');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

quint8 xorOf(const QByteArray &s)
{
    // XOR of every byte of the payload. For "AB" it is 0x41 ^ 0x42 = 0x03.
    quint8 sum = 0;
    for (const char c : s)
        sum ^= static_cast<quint8>(c);
    return sum;
}

} // namespace

QByteArrayList NmeaLineReader::Feed(const QByteArray &bytes)
{
    QByteArrayList sentences;
    for (const char c : bytes) {
        // A '$' always starts a new sentence and discards an unfinished one, even in the middle of
        // a line.
        if (c == '$') {
            m_line = QByteArray(1, c);
            m_inSentence = true;
        } else if (!m_inSentence) {
            continue;
        } else if (c == '\r' || c == '\n') {
            sentences << m_line;
            m_line.clear();
            m_inSentence = false;
        } else if (m_line.size() >= MaxSentenceLength) {
            m_line.clear();
            m_inSentence = false;
        } else {
            m_line.append(c);
        }
    }
    return sentences;
}

void NmeaLineReader::Reset()
{
    m_line.clear();
    m_inSentence = false;
}

std::optional<QByteArray> CheckedPayload(const QByteArray &sentence)
{
    const qsizetype n = sentence.size();
    // Five bytes is the minimum ("$", at least one payload byte, "*", two hex digits); the '*'
    // must be third from the end.
    if (n < 5 || sentence.at(0) != '$' || sentence.at(n - 3) != '*')
        return std::nullopt;
    const int hi = hexValue(sentence.at(n - 2));
    const int lo = hexValue(sentence.at(n - 1));
    if (hi < 0 || lo < 0)
        return std::nullopt;
    // For "$AB*03", n is 6 and mid(1, 2) gives "AB", whose XOR 0x03 matches the hex pair.
    const QByteArray payload = sentence.mid(1, n - 4);
    // A second '*' inside the payload is refused as well.
    if (payload.contains('*') || xorOf(payload) != hi * 16 + lo)
        return std::nullopt;
    return payload;
}

QByteArray WithChecksum(const QByteArray &payload)
{
    // QByteArray::number gives lowercase hex without padding, so the value is padded to two digits
    // and upper-cased: payload "AB" gives "$AB*03".
    return '$' + payload + '*' + QByteArray::number(xorOf(payload), 16).rightJustified(2, '0').toUpper();
}

bool IsGnssTalker(const QByteArray &address)
{
    static const char *const talkers[] = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI"};
    // Matches on the prefix only, so longer addresses pass; GnssSentenceType adds the length
    // check.
    for (const char *t : talkers)
        if (address.startsWith(t))
            return true;
    return false;
}

QByteArray GnssSentenceType(const QByteArray &address)
{
    // The type is the three characters after the two-letter talker: "GNRMC" gives "RMC", while
    // "GPRMC1" gives empty.
    if (address.size() != 5 || !IsGnssTalker(address))
        return {};
    return address.mid(2);
}

std::optional<QTime> ParseNmeaTime(const QByteArray &field)
{
    if (field.size() < 6 || !allDigits(field.left(6)))
        return std::nullopt;
    int ms = 0;
    if (field.size() > 6) {
        // mid(7) skips position 6, which must be '.'. "123519.5" gives fraction "5", padded to
        // "500", so 500 ms. A bare trailing "." gives an empty fraction and 0 ms.
        const QByteArray fraction = field.mid(7);
        if (field.at(6) != '.' || !allDigits(fraction))
            return std::nullopt;
        // Milliseconds from the first three decimals; further ones are below
        // what the clock can show.
        ms = fraction.left(3).leftJustified(3, '0').toInt();
    }
    const QTime t(twoDigits(field, 0), twoDigits(field, 2), twoDigits(field, 4), ms);
    // QTime refuses out-of-range parts, so "246000" (hour 24, minute 60) yields nothing.
    if (!t.isValid())
        return std::nullopt;
    return t;
}

std::optional<QDate> ParseNmeaDate(const QByteArray &field)
{
    if (field.size() != 6 || !allDigits(field))
        return std::nullopt;
    // ddmmyy with the year always from 2000, so yy 99 becomes 2099. QDate refuses impossible days
    // such as the 31st of month 02.
    const QDate d(2000 + twoDigits(field, 4), twoDigits(field, 2), twoDigits(field, 0));
    if (!d.isValid())
        return std::nullopt;
    return d;
}

} // namespace polvane::gps
