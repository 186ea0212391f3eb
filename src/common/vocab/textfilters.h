#pragma once

#include <QString>

// Filters for typed numbers and XML escaping of the exchange documents.
namespace polvane {

// Keeps digits, "-" and the workstation's decimal separator.
QString NumericText(const QString &text);
// Keeps digits only.
QString DigitsOnly(const QString &text);

// XML escaping of texts written into documents by hand: "&", the double
// quote, the apostrophe, ">" and "<" become their entities, so any text
// gives well-formed XML. XmlUnescape is its inverse in one pass ("&amp;lt;"
// gives "&lt;", not "<"); it also reads numeric character references and
// the entity names in any letter case, and leaves anything else as it is.
// Documents written with QXmlStreamWriter need neither.
QString XmlEscape(const QString &text);
QString XmlUnescape(const QString &text);

// An attribute value of a document written line by line: XmlEscape, with
// tab and line ends as character references (a reader would turn them into
// blanks) and characters XML cannot hold as blanks.
QString XmlEscapeDocument(const QString &value);

} // namespace polvane
