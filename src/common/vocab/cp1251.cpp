/*
 * Converts between text and Windows-1251 bytes in three ranges: ASCII maps to itself,
 * U+0410..U+044F map by arithmetic to 0xC0..0xFF, and codes 0x80..0xBF go through the 64-entry
 * table. Encoding looks that table up backwards through a hash built on first use. The encoders
 * differ in how they treat a character with no code: ToCp1251 fails, ToCp1251Xml writes a numeric
 * reference, and StoredKeyBytes builds on ToCp1251 and adds a length limit.
 */
#include "common/vocab/cp1251.h"

#include <QHash>

namespace polvane {

namespace {

// Characters of the codes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
constexpr char16_t kUpper[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

// Maps each table character to 0x80 plus its index. The U+FFFD entry is left out, so U+FFFD itself
// has no code.
const QHash<char32_t, int> &upperCodes()
{
    static const QHash<char32_t, int> codes = [] {
        QHash<char32_t, int> h;
        for (int i = 0; i < 64; ++i)
            if (kUpper[i] != 0xFFFD)
                h.insert(kUpper[i], 0x80 + i);
        return h;
    }();
    return codes;
}

} // namespace

int Cp1251Code(char32_t c)
{
    if (c < 0x80)
        return int(c);
    if (c >= 0x0410 && c <= 0x044F)
        return int(c - 0x0410 + 0xC0);
    return upperCodes().value(c, -1);
}

QByteArray ToCp1251Xml(const QString &text)
{
    QByteArray out;
    out.reserve(text.size());
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        if (c < 0x80) {
            out.append(char(c));
            continue;
        }
        // A valid surrogate pair is joined into one code point first, so a character outside the
        // basic plane gives one reference such as "&#128512;".
        if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p))
            c = QChar::surrogateToUcs4(char16_t(c), *p++);
        const int code = Cp1251Code(c);
        if (code >= 0)
            out.append(char(code));
        else
            out.append("&#" + QByteArray::number(uint(c)) + ';');
    }
    return out;
}

std::optional<QByteArray> ToCp1251(const QString &text, QString *bad)
{
    QByteArray out;
    out.reserve(text.size());
    const auto ucs = text.toUcs4();
    for (const char32_t c : ucs) {
        const int code = Cp1251Code(c);
        if (code < 0) {
            if (bad)
                *bad = QString::fromUcs4(&c, 1);
            return std::nullopt;
        }
        out.append(char(code));
    }
    return out;
}

std::optional<QByteArray> StoredKeyBytes(const QVariant &value, int maxBytes)
{
    if (value.isNull())
        return QByteArray();
    // Byte arrays are taken as they are. Any other value goes through its string form and
    // ToCp1251, so a text key with a character outside the code page fails here.
    std::optional<QByteArray> bytes =
        value.typeId() == QMetaType::QByteArray ? std::optional<QByteArray>(value.toByteArray()) : ToCp1251(value.toString());
    // A key of exactly maxBytes bytes is accepted; with the default of 32, a 33-byte key gives
    // nullopt.
    if (bytes && bytes->size() > maxBytes)
        return std::nullopt;
    return bytes;
}

QString FromCp1251(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const uchar b = uchar(ch);
        if (b < 0x80)
            out += QChar(b);
        else if (b >= 0xC0)
            out += QChar(char16_t(0x0410 + b - 0xC0));
        else
            out += QChar(kUpper[b - 0x80]);
    }
    return out;
}

} // namespace polvane
