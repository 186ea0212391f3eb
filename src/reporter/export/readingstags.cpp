#include "reporter/export/readingstags.h"

#include "common/vocab/textfilters.h"

#include <QList>

namespace reporter {

namespace {

bool xmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

} // namespace

QString XmlAttributeValue(const QString &value)
{
    // Runs of ordinary characters go through the XML escaping; tab and
    // line ends become references (a reader would turn them into blanks).
    QString out, run;
    const auto ucs4 = value.toUcs4();
    for (const char32_t c : ucs4) {
        if (c == 0x9 || c == 0xA || c == 0xD) {
            out += polvane::XmlEscape(run) + QStringLiteral("&#%1;").arg(uint(c));
            run.clear();
        } else if (!xmlChar(c)) {
            run += QLatin1Char(' ');
        } else {
            run += QString::fromUcs4(&c, 1);
        }
    }
    return out + polvane::XmlEscape(run);
}

QString AccountTag(const QString &street, const QString &house, const QString &flat)
{
    return QStringLiteral("<account street=\"%1\" house=\"%2\" flat=\"%3\">")
        .arg(XmlAttributeValue(street), XmlAttributeValue(house), XmlAttributeValue(flat));
}

QString CounterTag(const QString &number, const QString &typeName, const QString &typeId)
{
    return QStringLiteral("<counter number=\"%1\" typename=\"%2\" typeid=\"%3\">")
        .arg(XmlAttributeValue(number), XmlAttributeValue(typeName), XmlAttributeValue(typeId));
}

} // namespace reporter
