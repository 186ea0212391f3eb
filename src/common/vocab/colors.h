#pragma once

#include <QColor>

namespace polvane {

// Each RGB channel c becomes c + c * pct / 100 (integer division), clamped to
// 0..255; negative percentages darken. Windows tint panel and list
// backgrounds with it. Alpha is kept.
QColor TintColor(const QColor &colour, int redPct, int greenPct, int bluePct);

// Reporter's main window takes the percentages in the order red, blue, green.
QColor TintColorRedBlueGreen(const QColor &colour, int redPct, int bluePct, int greenPct);

} // namespace polvane
