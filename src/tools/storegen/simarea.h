#pragma once

#include "common/store/store.h"

#include <QString>

namespace storegen {

// Makes "План 1" a run area for the simulated 433 MHz network: `points`
// points of the store (from 1 up) get radio meters (some with a PLC meter
// behind them, some not heard directly, a few silent) or PLC meters only
// (of the types the hand-held reader hears),
// marks along the streets of the plan, coordinates bound within one
// arc-minute, and one substation. `dir` receives the matching network
// description "network.json" (who hears whom from plan distance) and a GPS
// track "track.txt" along the streets.
bool makeRunArea(polvane::Store &store, int points, const QString &dir, QString *error);

} // namespace storegen
