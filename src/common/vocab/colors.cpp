/*
 * Scales each RGB channel of a colour by its own percentage and keeps alpha; the red-blue-green
 * variant only reorders its arguments before calling TintColor.
 */
#include "common/vocab/colors.h"

#include <algorithm>

namespace polvane {

// Example: c = 200 and pct = 30 give 200 + 60 = 260, which is clamped to 255.
static int tintChannel(int c, int pct)
{
    return std::clamp(c + c * pct / 100, 0, 255);
}

QColor TintColor(const QColor &colour, int redPct, int greenPct, int bluePct)
{
    const QColor rgb = colour.toRgb();
    return QColor(tintChannel(rgb.red(), redPct), tintChannel(rgb.green(), greenPct),
                  tintChannel(rgb.blue(), bluePct), rgb.alpha());
}

QColor TintColorRedBlueGreen(const QColor &colour, int redPct, int bluePct, int greenPct)
{
    return TintColor(colour, redPct, greenPct, bluePct);
}

} // namespace polvane
