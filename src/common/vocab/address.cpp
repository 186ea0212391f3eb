#include "common/vocab/address.h"

namespace polvane {

QString AddressText(const QString &street, const QString &house, const QString &flat, QChar flatSeparator)
{
    QString out;
    out.reserve(street.size() + house.size() + flat.size() + 2);
    out += QStringView(street).trimmed();
    const auto append = [&out](QChar separator, const QString &part) {
        const QStringView p = QStringView(part).trimmed();
        if (p.isEmpty())
            return;
        if (!out.isEmpty())
            out += separator;
        out += p;
    };
    append(QLatin1Char(' '), house);
    append(flatSeparator, flat);
    return out;
}

} // namespace polvane
