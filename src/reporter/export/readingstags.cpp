/*
 * Builds the start tags of the readings document's `account` and `counter` elements as plain text.
 * Each attribute value first goes through polvane::XmlEscapeDocument, so the finished tags can be
 * kept and later copied into the document unchanged.
 */
#include "reporter/export/readingstags.h"

#include "common/vocab/textfilters.h"

namespace reporter {

QString XmlAttributeValue(const QString &value)
{
    return polvane::XmlEscapeDocument(value);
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
