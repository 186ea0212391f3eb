/*
 * Builds the one-line address in a single allocation. The length is summed first, then the parts
 * are copied in with separators only between non-empty parts.
 */
#include "common/vocab/address.h"

#include <algorithm>

namespace polvane {

QString AddressText(const QString &street, const QString &house, const QString &flat, QChar flatSeparator)
{
    return AddressText(QStringView(street), QStringView(house), QStringView(flat), flatSeparator);
}

QString AddressText(QStringView street, QStringView house, QStringView flat, QChar flatSeparator)
{
    street = street.trimmed();
    house = house.trimmed();
    flat = flat.trimmed();
    qsizetype size = street.size();
    // A blank precedes the house only when both exist; e.g. "Лесная", "5", "12" with '-' sum 6 + 1
    // + 1 + 1 + 2 = 11 characters.
    const bool houseBlank = !house.isEmpty() && size > 0;
    size += qsizetype(houseBlank) + house.size();
    const bool flatSeparated = !flat.isEmpty() && size > 0;
    size += qsizetype(flatSeparated) + flat.size();
    QString out(size, Qt::Uninitialized);
    QChar *p = std::copy(street.begin(), street.end(), out.data());
    if (houseBlank)
        *p++ = QLatin1Char(' ');
    p = std::copy(house.begin(), house.end(), p);
    if (flatSeparated)
        *p++ = flatSeparator;
    std::copy(flat.begin(), flat.end(), p);
    return out;
}

} // namespace polvane
