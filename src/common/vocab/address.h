#pragma once

#include <QString>

// The address text of a metering point: trimmed street, then a blank and the
// trimmed house when not empty, then the trimmed flat when not empty.
namespace polvane {

// Registrar writes the flat after "-": Лесная 5-12.
QString AddressTextRegistrar(const QString &street, const QString &house, const QString &flat);
// Reader and Reporter write it after a blank: Лесная 5 12.
QString AddressTextReader(const QString &street, const QString &house, const QString &flat);

} // namespace polvane
