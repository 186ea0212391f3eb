#pragma once

#include <QByteArray>
#include <QString>

// The DOS Cyrillic code page 866, by its own table (older tables use it).
namespace polvane {

// Decodes bytes of the code page; bytes below 0x80 are ASCII.
QString FromCp866(const QByteArray &bytes);
QString FromCp866(const char *data, int length);

} // namespace polvane
