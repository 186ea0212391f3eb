/*
 * Shared pieces of the exchange documents: reading and writing the "dd.mm.yy hh:nn:ss" time and
 * comma-decimal number forms, picking a document's meter number and type name, writing
 * Windows-1251 lines through XmlLineWriter, and decoding and stepping through a read document.
 * XmlLineWriter copies every piece into one byte buffer (m_data, m_used, m_room) and hands it to
 * the device only when a line ends with the buffer at FlushSize or more, or on flush(). On the
 * reading side, DecodeDocument turns bytes into text first, and that text is then read element by
 * element with NextElement.
 */
#include "registrar/exchange/xmlformat.h"

#include "common/store/storecursor.h"
#include "common/vocab/cp1251.h"
#include "common/vocab/textfilters.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace registrar::exchange {

namespace {

// Two digits at text[at], at+1; -1 when they are not digits.
int twoDigits(const QString &text, int at)
{
    // Both positions must exist, so a text shorter than at + 2 gives -1.
    if (at + 1 >= text.size())
        return -1;
    const QChar a = text.at(at), b = text.at(at + 1);
    // isDigit also accepts digits of other scripts; the bound on '9' keeps only ASCII digits, so
    // the subtraction below stays within 0..9.
    if (!a.isDigit() || !b.isDigit() || a.unicode() > '9' || b.unicode() > '9')
        return -1;
    // For example, "07" gives 0 * 10 + 7 = 7.
    return (a.unicode() - '0') * 10 + (b.unicode() - '0');
}

// One MiB: lineDone hands the buffer to the device once a finished line brings it to this size.
constexpr int FlushSize = 1 << 20;

} // namespace

QDateTime GetXmlTime(const QString &text)
{
    // Fixed positions 0, 3, 6, 9, 12 and 15. The separators between them are never checked, so
    // "05/03/24 14-07-09" reads like "05.03.24 14:07:09".
    const int day = twoDigits(text, 0), month = twoDigits(text, 3), year = twoDigits(text, 6);
    const int hour = twoDigits(text, 9), minute = twoDigits(text, 12), second = twoDigits(text, 15);
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    // A two-digit year always lands in 2000..2099, so "05.03.24 14:07:09" gives 5 March 2024,
    // 14:07:09.
    const QDate date(2000 + year, month, day);
    const QTime time(hour, minute, second);
    // Out-of-range fields such as month 13, 31 February or hour 25 make the date or time invalid,
    // and the result is an empty QDateTime.
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

namespace {

// "dd.mm.yy hh:nn:ss" at text, by fixed positions.
void putTime(char *text, int year, int month, int day, int hour, int minute, int second)
{
    // Writes the last two decimal digits of a value, so 2024 gives "24". No terminating zero is
    // written, and all 17 bytes are always filled.
    const auto put = [text](int at, int value) {
        text[at] = char('0' + value / 10 % 10);
        text[at + 1] = char('0' + value % 10);
    };
    put(0, day);
    text[2] = '.';
    put(3, month);
    text[5] = '.';
    // Adding 100 before the second modulo keeps a negative year's remainder within 0..99.
    put(6, ((year % 100) + 100) % 100);
    text[8] = ' ';
    put(9, hour);
    text[11] = ':';
    put(12, minute);
    text[14] = ':';
    put(15, second);
}

} // namespace

QString XmlTimeText(const QDate &date, const QTime &time)
{
    // An invalid date is written as 30 December 1899 and an invalid time as midnight, so an empty
    // moment gives "30.12.99 00:00:00".
    const QDate d = date.isValid() ? date : QDate(1899, 12, 30);
    const QTime t = time.isValid() ? time : QTime(0, 0);
    int year, month, day;
    d.getDate(&year, &month, &day);
    char text[17];
    putTime(text, year, month, day, t.hour(), t.minute(), t.second());
    // The buffer has no terminator, so the length is passed explicitly.
    return QString::fromLatin1(text, 17);
}

XmlTime XmlTimeOfStore(QByteArrayView date, QByteArrayView time)
{
    int year, month, day, hour, minute, second, msec;
    // When the store's date text does not parse, the same 30.12.1899 fallback as XmlTimeText is
    // used. When its time text does not parse, midnight is used.
    if (!polvane::storetext::dateFields(date.data(), int(date.size()), &year, &month, &day)) {
        year = 1899;
        month = 12;
        day = 30;
    }
    if (!polvane::storetext::timeFields(time.data(), int(time.size()), &hour, &minute, &second, &msec))
        hour = minute = second = 0;
    XmlTime t;
    putTime(t.text, year, month, day, hour, minute, second);
    return t;
}

QString XmlTimeText(const QDateTime &moment)
{
    return XmlTimeText(moment.date(), moment.time());
}

int GetXmlInt(const QString &text)
{
    bool ok = false;
    // Surrounding blanks are dropped before parsing. An empty text, a fraction or an out-of-range
    // value fails, which gives NotInteger.
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : NotInteger;
}

double GetXmlFloat(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool good = false;
    // An empty text skips parsing and leaves good false, so it gives 0 with *ok false.
    double v = t.isEmpty() ? 0 : t.toDouble(&good);
    // Texts such as "inf" or "nan" parse but are not finite, so they are reported as not a number
    // too.
    if (!good || !std::isfinite(v)) {
        v = 0;
        good = false;
    }
    if (ok)
        *ok = good;
    return v;
}

int PutXmlFloat(char *out, double value)
{
    char *p = out;
    if (std::isnan(value)) {
        std::memcpy(p, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (value < 0)
            *p++ = '-';
        std::memcpy(p, "inf", 3);
        return int(p - out) + 3;
    }
    // Both zeros write a single "0"; the sign of -0 is dropped.
    if (value == 0) { // -0 too
        *p = '0';
        return 1;
    }
    // The shortest digits that read back as the value, laid out without an
    // exponent: "d.ddde±x" gives the digits and where the separator goes.
    char scientific[32];
    // Scientific form with no precision gives the shortest digits that read back as the same
    // double, at most 17 of them, so digits[24] is enough.
    const auto r = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char *s = scientific;
    if (*s == '-') {
        *p++ = '-';
        ++s;
    }
    char digits[24];
    int count = 0;
    for (; s < r.ptr && *s != 'e'; ++s)
        if (*s != '.')
            digits[count++] = *s;
    int exponent = 0;
    // s is at 'e'. from_chars does not take a leading '+', so a '+' is skipped and a '-' is left
    // for it to read. For example, "1.25e-03" gives exponent -3.
    std::from_chars(s + 1 + (s[1] == '+'), r.ptr, exponent);
    const int whole = exponent + 1; // digits before the separator
    // 0.00125 gives digits "125" with whole = -2, so this branch writes "0," followed by two zeros
    // and then "125", giving "0,00125". The smallest subnormal needs 2 + 323 + 1 characters plus a
    // sign, which fits XmlFloatRoom.
    if (whole <= 0) {
        *p++ = '0';
        *p++ = ',';
        std::memset(p, '0', size_t(-whole));
        p += -whole;
        std::memcpy(p, digits, size_t(count));
        p += count;
    } else if (whole >= count) {
        std::memcpy(p, digits, size_t(count));
        p += count;
        std::memset(p, '0', size_t(whole - count));
        p += whole - count;
    } else {
        std::memcpy(p, digits, size_t(whole));
        p += whole;
        *p++ = ',';
        std::memcpy(p, digits + whole, size_t(count - whole));
        p += count - whole;
    }
    return int(p - out);
}

QString XmlFloatText(double value)
{
    char text[XmlFloatRoom];
    return QString::fromLatin1(text, PutXmlFloat(text, value));
}

QString GetNumber(qint64 number, const QString &numberXml)
{
    bool ok = false;
    // The document's text is kept when it has the same integer value, so its form survives: number
    // 7 with "007" returns "007", while "008" returns "7".
    const qint64 v = numberXml.trimmed().toLongLong(&ok, 10);
    if (ok && v == number)
        return numberXml;
    return QString::number(number);
}

QString TypeNameOf(const QString &reportName, const QString &catalogueName)
{
    // A report name made only of blanks counts as unset.
    return reportName.trimmed().isEmpty() ? catalogueName : reportName;
}

namespace {

// A text in Windows-1251 with characters outside it as numeric references.
void appendText(QByteArray &out, QStringView text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        // ASCII is copied byte for byte without a lookup.
        if (c < 0x80) {
            out.append(char(c));
            continue;
        }
        const int code = polvane::Cp1251Code(c);
        // A negative code from Cp1251Code sends the character as a decimal reference of its UTF-16
        // unit, so U+20AC would become "&#8364;" if the table has no code for it.
        if (code >= 0) {
            out.append(char(code));
        } else {
            out.append("&#");
            out.append(QByteArray::number(uint(c)));
            out.append(';');
        }
    }
}

// An attribute value: escaped for the document and written as above. A
// value with nothing to escape (the most of them) is written directly.
void appendValue(QByteArray &out, const QString &value)
{
    // Plain means not a control character, not markup-significant, not a surrogate half and not
    // above U+FFFD. Tabs and line breaks are control characters, so they take the escaping path.
    const auto plain = [](QChar ch) {
        const char16_t c = ch.unicode();
        return c >= 0x20 && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'' && !ch.isSurrogate()
               && c <= 0xFFFD;
    };
    if (std::all_of(value.cbegin(), value.cend(), plain))
        appendText(out, value);
    else
        out.append(polvane::ToCp1251Xml(polvane::XmlEscapeDocument(value)));
}

} // namespace

// The declaration names windows-1251, which matches the bytes that appendText produces.
void XmlLineWriter::header()
{
    put(DocumentHeader, qsizetype(std::strlen(DocumentHeader)));
    put("\r\n", 2);
}

void XmlLineWriter::start(int level, const QString &name, const Attributes &attributes, bool blankBeforeEnd)
{
    indent(level);
    put("<", 1);
    // m_text is cleared with resize(0) and reused for every name and value, so its allocation is
    // kept between lines.
    m_text.resize(0);
    appendText(m_text, name);
    put(m_text);
    // With blankBeforeEnd, element "a" with x=1 and y=2 gives `<a x="1" y="2" >`; without it, the
    // same call gives `<a x="1" y="2">`.
    if (blankBeforeEnd)
        put(" ", 1);
    for (const auto &a : attributes) {
        if (!blankBeforeEnd)
            put(" ", 1);
        m_text.resize(0);
        appendText(m_text, a.first);
        m_text.append("=\"");
        appendValue(m_text, a.second);
        m_text.append('"');
        put(m_text);
        if (blankBeforeEnd)
            put(" ", 1);
    }
    put(">\r\n", 3);
    lineDone();
}

void XmlLineWriter::end(int level, const QString &name)
{
    indent(level);
    put("</", 2);
    m_text.resize(0);
    appendText(m_text, name);
    put(m_text);
    put(">\r\n", 3);
    lineDone();
}

void XmlLineWriter::indent(int level)
{
    // Appending a run of one character goes through an insert, many times
    // slower than copying these few bytes.
    static const char tabs[] = "\t\t\t\t\t\t\t\t";
    // Levels above eight are written in runs of eight, so level 10 puts 8 tabs and then 2.
    for (; level > 8; level -= 8)
        put(tabs, 8);
    put(tabs, level);
}

// A measure line must go begin, then any attribute calls, then finish. Names are copied unescaped,
// so they must be plain ASCII.
void XmlLineWriter::begin(int level, const char *name)
{
    indent(level);
    put("<", 1);
    put(name, qsizetype(std::strlen(name)));
}

void XmlLineWriter::attributeName(const char *name)
{
    put(" ", 1);
    put(name, qsizetype(std::strlen(name)));
    put("=\"", 2);
}

void XmlLineWriter::attribute(const char *name, qint64 value)
{
    attributeName(name);
    char text[24];
    // 24 bytes hold the 20 characters of the most negative qint64.
    const auto r = std::to_chars(text, text + sizeof text, value);
    put(text, r.ptr - text);
    put("\"", 1);
}

void XmlLineWriter::attribute(const char *name, const XmlTime &time)
{
    attributeName(name);
    // All 17 bytes of the fixed-width time are copied.
    put(time.text, sizeof time.text);
    put("\"", 1);
}

void XmlLineWriter::attribute(const char *name, const QString &value)
{
    attributeName(name);
    m_text.resize(0);
    appendValue(m_text, value);
    put(m_text);
    put("\"", 1);
}

void XmlLineWriter::floatAttribute(const char *name, double value)
{
    attributeName(name);
    char text[XmlFloatRoom];
    put(text, PutXmlFloat(text, value));
    put("\"", 1);
}

void XmlLineWriter::finish()
{
    // finish closes the tag opened by begin and counts as a finished line, so the buffer may be
    // flushed here.
    put(">\r\n", 3);
    lineDone();
}

void XmlLineWriter::end(int level, const char *name)
{
    indent(level);
    put("</", 2);
    put(name, qsizetype(std::strlen(name)));
    put(">\r\n", 3);
    lineDone();
}

void XmlLineWriter::lineDone()
{
    // The buffer is only flushed between lines, so it can exceed FlushSize by at most the line
    // just finished.
    if (m_used >= FlushSize)
        flush();
}

void XmlLineWriter::grow(qsizetype size)
{
    // The first growth reserves FlushSize plus 4096 bytes, and later growth at least doubles.
    // m_data is re-read afterwards because resizing may move the bytes.
    m_bytes.resize(std::max(m_used + size, std::max(m_room * 2, qsizetype(FlushSize + 4096))));
    m_data = m_bytes.data();
    m_room = m_bytes.size();
}

bool XmlLineWriter::flush()
{
    // Once a write has failed, later flushes skip the device but still empty the buffer, and
    // m_failed stays set. Buffered lines reach the device only through flush(); the writer has no
    // destructor that writes them.
    if (m_used > 0 && !m_failed && m_out->write(m_data, m_used) != m_used)
        m_failed = true;
    // The buffer keeps its room for the next lines.
    m_used = 0;
    return !m_failed;
}

bool DecodeDocument(const QByteArray &bytes, QString *text, QString *error)
{
    QString encoding = QStringLiteral("utf-8");
    if (bytes.startsWith("<?xml")) {
        // The encoding is searched for only in the declaration, or in the first 200 bytes when
        // "?>" is missing.
        const int end = bytes.indexOf("?>");
        static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([^\"']*)[\"']"));
        const auto m = re.match(QString::fromLatin1(bytes.left(end < 0 ? 200 : end)));
        if (m.hasMatch())
            encoding = m.captured(1).trimmed().toLower();
    }
    QString decoded;
    if (encoding == QLatin1String("windows-1251") || encoding == QLatin1String("cp1251"))
        decoded = polvane::FromCp1251(bytes);
    else if (encoding == QLatin1String("utf-8") || encoding == QLatin1String("utf8"))
        decoded = QString::fromUtf8(bytes);
    else {
        if (error)
            *error = QStringLiteral("Неизвестная кодировка документа \"%1\"").arg(encoding);
        return false;
    }
    // The declaration is dropped: the text is already decoded.
    if (decoded.startsWith(QLatin1String("<?xml"))) {
        const int end = decoded.indexOf(QLatin1String("?>"));
        if (end >= 0)
            decoded.replace(0, end + 2, QString(end + 2, QLatin1Char(' ')));
    }
    // A bare "&" becomes "&amp;"; references stay as written.
    static const QRegularExpression bare(QStringLiteral("&(?!(?:[A-Za-z_][A-Za-z0-9._-]*|#[0-9]+|#x[0-9A-Fa-f]+);)"));
    // "A & B" becomes "A &amp; B", while "&lt;", "&#1040;" and "&#x410;" stay. A named but unknown
    // reference such as "&foo;" also stays, and NextElement then reports it.
    decoded.replace(bare, QStringLiteral("&amp;"));
    *text = decoded;
    return true;
}

QString Attribute(const QXmlStreamReader &xml, const char *name)
{
    return xml.attributes().value(QLatin1String(name)).toString();
}

QString AddressKey(const QString &street, const QString &house, const QString &flat)
{
    // The 0x1F separator keeps ("ab", "c") and ("a", "bc") apart. Appending a null QString adds
    // nothing, so a null flat and an empty flat give the same key.
    return street + QChar(0x1F) + house + QChar(0x1F) + flat;
}

QString ReaderError(const QXmlStreamReader &xml)
{
    if (!xml.hasError())
        return {};
    return QStringLiteral("строка %1: %2").arg(xml.lineNumber()).arg(xml.errorString());
}

bool NextElement(QXmlStreamReader &xml, QString *error)
{
    // Text, comments and end elements are all skipped, so the next start element may be a child, a
    // sibling or an element further out.
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement)
            return true;
        if (token == QXmlStreamReader::DTD) {
            if (error)
                *error = QStringLiteral("строка %1: документ с описанием типа (DTD) не читается").arg(xml.lineNumber());
            return false;
        }
        if (token == QXmlStreamReader::EntityReference) {
            if (error)
                *error = QStringLiteral("строка %1: неизвестная ссылка &%2;").arg(xml.lineNumber()).arg(xml.name());
            return false;
        }
    }
    // At a normal end of the document, *error is left untouched and false still comes back.
    if (xml.hasError() && error)
        *error = ReaderError(xml);
    return false;
}

} // namespace registrar::exchange
