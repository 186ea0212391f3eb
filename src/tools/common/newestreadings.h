#pragma once

#include <QString>

namespace polvane::tools {

// The statement that finds the newest readings of every point, meter and
// tariff: the readings of each on its newest day up to :date_1 (and, with
// fromDate, from :date_0), one index seek each instead of a pass over every
// reading. Several readings of that day may come; the caller keeps the
// newest time. A meter read under two points gives the newest readings of
// each point. Columns: account_id, unit_id, date_m, time_m, tariff, w_.
QString NewestReadingsSql(bool fromDate);

} // namespace polvane::tools
