#pragma once

#include <QString>

namespace polvane {

// Coordinates live in three forms:
// - the coordinate string: sign, then the NMEA field as received
//   ("+5546.1234" latitude, "-03737.5678" longitude);
// - the coordinate number stored in the table store: D + M/60 + F/100 (whole
//   degrees, whole minutes, the decimal fraction of the minutes as written),
//   without the sign; stored positions rely on this form;
// - the display text: "+55°46'.1234".

// The coordinate string to the coordinate number; 0 when a digit is missing
// where one is needed.
double StringToCoord(const QString &s, bool isLongitude);

// The coordinate number to its display text: sign, degrees, "°", two-digit
// minutes, "'." and four digits of the minutes' fraction, as the number holds
// them. Empty for a value that is not a finite number.
QString CoordToString(double v);

} // namespace polvane
