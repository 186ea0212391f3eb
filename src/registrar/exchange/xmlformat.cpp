#include "registrar/exchange/xmlformat.h"

#include "common/vocab/cp1251.h"
#include "common/vocab/textfilters.h"

#include <QIODevice>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

namespace registrar::exchange {

namespace {

// Two digits at text[at], at+1; -1 when they are not digits.
int twoDigits(const QString &text, int at)
{
    if (at + 1 >= text.size())
        return -1;
    const QChar a = text.at(at), b = text.at(at + 1);
    if (!a.isDigit() || !b.isDigit() || a.unicode() > '9' || b.unicode() > '9')
        return -1;
    return (a.unicode() - '0') * 10 + (b.unicode() - '0');
}

constexpr int FlushSize = 1 << 20;

} // namespace

QDateTime GetXmlTime(const QString &text)
{
    const int day = twoDigits(text, 0), month = twoDigits(text, 3), year = twoDigits(text, 6);
    const int hour = twoDigits(text, 9), minute = twoDigits(text, 12), second = twoDigits(text, 15);
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0)
        return {};
    const QDate date(2000 + year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

QString XmlTimeText(const QDate &date, const QTime &time)
{
    const QDate d = date.isValid() ? date : QDate(1899, 12, 30);
    const QTime t = time.isValid() ? time : QTime(0, 0);
    // By fixed positions, as it is read: written for every reading.
    QString text(QStringLiteral("00.00.00 00:00:00"));
    QChar *p = text.data();
    const auto put = [&p](int at, int value) {
        p[at] = QLatin1Char(char('0' + value / 10 % 10));
        p[at + 1] = QLatin1Char(char('0' + value % 10));
    };
    put(0, d.day());
    put(3, d.month());
    put(6, ((d.year() % 100) + 100) % 100);
    put(9, t.hour());
    put(12, t.minute());
    put(15, t.second());
    return text;
}

QString XmlTimeText(const QDateTime &moment)
{
    return XmlTimeText(moment.date(), moment.time());
}

int GetXmlInt(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : NotInteger;
}

double GetXmlFloat(const QString &text, bool *ok)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool good = false;
    double v = t.isEmpty() ? 0 : t.toDouble(&good);
    if (!good || !std::isfinite(v)) {
        v = 0;
        good = false;
    }
    if (ok)
        *ok = good;
    return v;
}

QString XmlFloatText(double value)
{
    // The shortest text that reads back as the same number.
    QString t = QString::number(value, 'f', QLocale::FloatingPointShortest);
    t.replace(QLatin1Char('.'), QLatin1Char(','));
    return t;
}

QString GetNumber(qint64 number, const QString &numberXml)
{
    bool ok = false;
    const qint64 v = numberXml.trimmed().toLongLong(&ok, 10);
    if (ok && v == number)
        return numberXml;
    return QString::number(number);
}

QString TypeNameOf(const QString &reportName, const QString &catalogueName)
{
    return reportName.trimmed().isEmpty() ? catalogueName : reportName;
}

namespace {

// A text in Windows-1251 with characters outside it as numeric references.
void appendText(QByteArray &out, QStringView text)
{
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x80) {
            out.append(char(c));
            continue;
        }
        const int code = polvane::Cp1251Code(c);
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

void XmlLineWriter::header()
{
    m_bytes.append(DocumentHeader);
    m_bytes.append("\r\n");
}

void XmlLineWriter::start(int level, const QString &name, const Attributes &attributes, bool blankBeforeEnd)
{
    m_bytes.append(qsizetype(level), '\t');
    m_bytes.append('<');
    appendText(m_bytes, name);
    if (blankBeforeEnd)
        m_bytes.append(' ');
    for (const auto &a : attributes) {
        if (!blankBeforeEnd)
            m_bytes.append(' ');
        appendText(m_bytes, a.first);
        m_bytes.append("=\"");
        appendValue(m_bytes, a.second);
        m_bytes.append('"');
        if (blankBeforeEnd)
            m_bytes.append(' ');
    }
    m_bytes.append(">\r\n");
    lineDone();
}

void XmlLineWriter::end(int level, const QString &name)
{
    m_bytes.append(qsizetype(level), '\t');
    m_bytes.append("</");
    appendText(m_bytes, name);
    m_bytes.append(">\r\n");
    lineDone();
}

void XmlLineWriter::lineDone()
{
    if (m_bytes.size() >= FlushSize)
        flush();
}

bool XmlLineWriter::flush()
{
    if (!m_bytes.isEmpty() && !m_failed && m_out->write(m_bytes) != m_bytes.size())
        m_failed = true;
    // The buffer keeps its room for the next lines.
    m_bytes.resize(0);
    return !m_failed;
}

bool DecodeDocument(const QByteArray &bytes, QString *text, QString *error)
{
    QString encoding = QStringLiteral("utf-8");
    if (bytes.startsWith("<?xml")) {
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
    if (xml.hasError() && error)
        *error = ReaderError(xml);
    return false;
}

} // namespace registrar::exchange
