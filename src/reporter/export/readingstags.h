#pragma once

#include <QString>

// The start tags of the readings document's `account` and `counter` elements
// that the readings report keeps in hidden cells of each row. Every value is
// escaped, characters XML cannot hold become blanks.
namespace reporter {

QString XmlAttributeValue(const QString &value);
QString AccountTag(const QString &street, const QString &house, const QString &flat);
QString CounterTag(const QString &number, const QString &typeName, const QString &typeId);

} // namespace reporter
