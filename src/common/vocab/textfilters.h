#pragma once

#include <QString>

// Filters for typed numbers and XML escaping of the exchange documents.
namespace polvane {

// Keeps digits, "-" and the workstation's decimal separator.
QString NumericText(const QString &text);
// Keeps digits only.
QString DigitsOnly(const QString &text);

// Replaces, in this order, the double quote, the apostrophe, ">" and "<" by
// their entities. Nothing else: an ampersand passes unchanged, as the fields
// of the exchange documents that use it expect.
QString XmlEscape(const QString &text);
// Turns "&quot;", "&apos;", "&gt;" and "&lt;" (in any letter case) back into
// their characters; nothing else.
QString XmlUnescape(const QString &text);

// Full escaping for text written into an XML document by hand: "&" first,
// then the four above, so any text (an ampersand included) gives well-formed
// XML. XmlUnescapeDocument is its inverse (and reads numeric character
// references too). Documents written with QXmlStreamWriter need neither.
QString XmlEscapeDocument(const QString &text);
QString XmlUnescapeDocument(const QString &text);

} // namespace polvane
