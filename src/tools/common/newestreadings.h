#pragma once

#include "common/store/store.h"

#include <QString>

namespace polvane::tools {

// The statement that finds the newest readings of every point, meter and
// tariff: the readings of each on its newest day up to :date_1 (and, with
// fromDate, from :date_0), one index seek each instead of a pass over every
// reading. Several readings of that day may come; the caller keeps the
// newest time. A meter read under two points gives the newest readings of
// each point. Columns: account_id, unit_id, date_m, time_m, tariff, w_.
// The form suits the engine: SQLite skips ahead through DISTINCT on its
// own; PostgreSQL is walked from key to key explicitly.
QString NewestReadingsSql(Store::Engine engine, bool fromDate);

} // namespace polvane::tools
