#pragma once

#include <QDateTime>
#include <QString>

namespace polvane {

// The machine's clock, set from a trusted time source (the GPS receiver).
// Setting it needs the system's right to do so; without it both calls say
// why in the operator's words.
bool CanSetSystemClock(QString *reason = nullptr);
bool SetSystemClock(const QDateTime &moment, QString *error = nullptr);

} // namespace polvane
