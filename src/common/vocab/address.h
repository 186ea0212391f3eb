#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

namespace polvane {

// The address text of a metering point, the one form of every program: the
// trimmed street, then the trimmed house after a blank, then the trimmed
// flat after flatSeparator. An empty part is left out together with its
// separator, so a point without a street reads "777", not " 777".
// Reader, Reporter and the companion programs write the flat after a blank
// (Лесная 5 12); Registrar after "-" (Лесная 5-12).
QString AddressText(const QString &street, const QString &house, const QString &flat,
                    QChar flatSeparator = QLatin1Char(' '));
// The same from views, made in one allocation (lists of thousands of rows).
QString AddressText(QStringView street, QStringView house, QStringView flat, QChar flatSeparator = QLatin1Char(' '));

} // namespace polvane
