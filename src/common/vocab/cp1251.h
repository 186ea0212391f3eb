#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// The Windows-1251 code page, by its own table (the platform's converters
// may lack it).
namespace polvane {

// The code of a character in the code page, or -1 when it has none.
int Cp1251Code(char32_t c);
// Text in the code page; a character without a code becomes the numeric
// character reference "&#n;" (for XML documents).
QByteArray ToCp1251Xml(const QString &text);
// Text in the code page, one byte per character; nullopt when a character
// has no code (*bad then names the first such character).
std::optional<QByteArray> ToCp1251(const QString &text, QString *bad = nullptr);
// A meter key as a store holds it: bytes as they are; older stores keep text,
// one character per byte. nullopt when a character has no code or the key is
// longer than maxBytes. A null value is an empty key.
std::optional<QByteArray> StoredKeyBytes(const QVariant &value, int maxBytes = 32);
// Decodes bytes of the code page (0x98, which has no character, becomes U+FFFD).
QString FromCp1251(const QByteArray &bytes);

} // namespace polvane
