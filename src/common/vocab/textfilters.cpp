/*
 * Filters typed number text and escapes text for XML. XmlEscape and XmlUnescape map the same five
 * characters to and from entity names. XmlEscapeDocument runs XmlEscape over the stretches between
 * tabs and line ends and writes those characters as character references.
 */
#include "common/vocab/textfilters.h"

#include <QLocale>

namespace polvane {

QString NumericText(const QString &text)
{
    // Only single characters are filtered; their order and count are not checked, so "1-2" passes
    // whole.
    const QString separator = QLocale().decimalPoint();
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || separator.contains(c))
            out.append(c);
    return out;
}

QString DigitsOnly(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            out.append(c);
    return out;
}

QString XmlEscape(const QString &text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += QLatin1String("&amp;"); break;
        case u'"': out += QLatin1String("&quot;"); break;
        case u'\'': out += QLatin1String("&apos;"); break;
        case u'>': out += QLatin1String("&gt;"); break;
        case u'<': out += QLatin1String("&lt;"); break;
        default: out += c;
        }
    }
    return out;
}

QString XmlUnescape(const QString &text)
{
    // One pass, so "&amp;lt;" gives "&lt;" and not "<".
    QString out;
    out.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        const int semi = c == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i + 1) : -1;
        // Only a ";" within ten characters of the "&" closes a reference, so names are at most
        // nine characters long. In any longer case the "&" is copied as text.
        if (semi < 0 || semi - i > 10) {
            out.append(c);
            ++i;
            continue;
        }
        // Lower-casing lets "&AMP;" and "&#X41;" be read as "&" and "A".
        const QString name = text.mid(i + 1, semi - i - 1).toLower();
        QString replacement;
        if (name == QLatin1String("amp"))
            replacement = QStringLiteral("&");
        else if (name == QLatin1String("quot"))
            replacement = QStringLiteral("\"");
        else if (name == QLatin1String("apos"))
            replacement = QStringLiteral("'");
        else if (name == QLatin1String("gt"))
            replacement = QStringLiteral(">");
        else if (name == QLatin1String("lt"))
            replacement = QStringLiteral("<");
        else if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const uint code = name.startsWith(QLatin1String("#x")) ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // An unparsable number, zero, or a code above 0x10FFFF gives no replacement, and the
            // reference is copied unchanged.
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t cp = code;
                replacement = QString::fromUcs4(&cp, 1);
            }
        }
        // For an unknown name only the "&" is copied and scanning resumes right after it, so the
        // rest of the text is still read.
        if (replacement.isEmpty()) {
            out.append(c);
            ++i;
            continue;
        }
        out.append(replacement);
        i = semi + 1;
    }
    return out;
}

namespace {

bool xmlChar(char32_t c)
{
    // These are the character ranges XML 1.0 allows; XmlEscapeDocument writes any other character
    // as a blank.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString XmlEscapeDocument(const QString &value)
{
    QString out, run;
    const auto ucs4 = value.toUcs4();
    for (const char32_t c : ucs4) {
        if (c == 0x9 || c == 0xA || c == 0xD) {
            // The pending run is escaped and flushed before the reference is added. So "a\tb"
            // gives "a&#9;b", and the "&" of the reference is never escaped again.
            out += XmlEscape(run) + QStringLiteral("&#%1;").arg(uint(c));
            run.clear();
        } else if (!xmlChar(c)) {
            run += QLatin1Char(' ');
        } else {
            run += QString::fromUcs4(&c, 1);
        }
    }
    return out + XmlEscape(run);
}

} // namespace polvane
