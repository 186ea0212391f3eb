#include "common/vocab/address.h"

namespace polvane {

namespace {

QString addressText(const QString &street, const QString &house, const QString &flat, QChar flatSeparator)
{
    QString out = street.trimmed();
    const QString h = house.trimmed();
    const QString f = flat.trimmed();
    if (!h.isEmpty())
        out += QLatin1Char(' ') + h;
    if (!f.isEmpty())
        out += flatSeparator + f;
    return out;
}

} // namespace

QString AddressTextRegistrar(const QString &street, const QString &house, const QString &flat)
{
    return addressText(street, house, flat, QLatin1Char('-'));
}

QString AddressTextReader(const QString &street, const QString &house, const QString &flat)
{
    return addressText(street, house, flat, QLatin1Char(' '));
}

} // namespace polvane
