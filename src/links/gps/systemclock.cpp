/*
 * The default methods hand straight over to the platform clock functions; they are virtual so a
 * test double can replace them.
 */
#include "links/gps/systemclock.h"

#include "platform/systemclock.h"

namespace polvane::gps {

bool SystemClock::CanSet(QString *reason) const
{
    return CanSetSystemClock(reason);
}

bool SystemClock::Set(const QDateTime &moment, QString *error)
{
    return SetSystemClock(moment, error);
}

} // namespace polvane::gps
