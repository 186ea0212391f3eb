/*
 * Converts between the coordinate string, the stored coordinate number D + M/60 + F/100 and the
 * display text. numberAt reads a fixed count of ASCII digits and fails on any other character or
 * at the end of the string.
 */
#include "links/gps/coord.h"

#include <cmath>

namespace polvane {

namespace {

bool digitAt(const QString &s, int pos, int *value)
{
    if (pos >= s.size() || s.at(pos) < QLatin1Char('0') || s.at(pos) > QLatin1Char('9'))
        return false;
    *value = s.at(pos).unicode() - '0';
    return true;
}

bool numberAt(const QString &s, int pos, int count, int *value)
{
    int result = 0;
    for (int i = 0; i < count; ++i) {
        int d = 0;
        if (!digitAt(s, pos + i, &d))
            return false;
        result = result * 10 + d;
    }
    *value = result;
    return true;
}

} // namespace

double StringToCoord(const QString &s, bool isLongitude)
{
    // Position 0 is the sign.
    const int degreeDigits = isLongitude ? 3 : 2;
    // The sign is never applied, so the result is never negative.
    int degrees = 0;
    int minutes = 0;
    if (!numberAt(s, 1, degreeDigits, &degrees) || !numberAt(s, 1 + degreeDigits, 2, &minutes))
        return 0;
    double value = degrees + minutes * 100.0 / 6000.0;
    const int point = s.indexOf(QLatin1Char('.'));
    if (point >= 0) {
        // Each digit after the point weighs a tenth of the one before, starting at 1/1000.
        // Example: "+5546.1234" gives 55 + 46/60 + 0.001234 = 55.767901. Any non-digit after the
        // point yields 0.
        double scale = 1000.0;
        for (int i = point + 1; i < s.size(); ++i, scale *= 10.0) {
            int d = 0;
            if (!digitAt(s, i, &d))
                return 0;
            value += d / scale;
        }
    }
    return value;
}

QString CoordToString(double v)
{
    // Beyond any coordinate; also keeps the whole degrees within an integer.
    if (!std::isfinite(v) || std::fabs(v) >= 1e9)
        return QString();
    QString text = v >= 0 ? QStringLiteral("+") : QStringLiteral("-");
    v = std::fabs(v);
    // A small allowance so that the decimal fraction written into the number
    // comes back as written despite binary rounding (0.1234 is 0.12339999...).
    constexpr double eps = 1e-9;
    double degrees = std::floor(v + eps);
    double f = v - degrees;
    // A v just below a whole number can floor up through eps, which leaves f slightly negative.
    if (f < 0)
        f = 0;
    // Reversing the example: 55.767901 gives degrees 55, f 0.767901 and minutes 46. The fraction
    // is then (0.767901 - 46/60) * 100 = 0.1234, which prints as "+55°46'.1234".
    int minutes = static_cast<int>(std::floor(f * 60.0 + eps));
    if (minutes > 59)
        minutes = 59;
    double fraction = (f - minutes / 60.0) * 100.0;
    int tenThousandths = static_cast<int>(std::floor(fraction * 10000.0 + 1e-4));
    tenThousandths = qBound(0, tenThousandths, 9999);
    text += QString::number(static_cast<qint64>(degrees)) + QStringLiteral("°")
        + QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + QStringLiteral("'.")
        + QStringLiteral("%1").arg(tenThousandths, 4, 10, QLatin1Char('0'));
    return text;
}

} // namespace polvane
