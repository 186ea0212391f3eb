#pragma once

#include <QDateTime>
#include <QString>

namespace polvane::gps {

// Setting the computer's clock. It needs a right most programs lack
// (CAP_SYS_TIME on Linux, the system-time privilege on Windows), so a caller
// first asks and tells the operator plainly when the right is missing.
class SystemClock
{
public:
    virtual ~SystemClock() = default;
    // False with the reason when this process may not set the clock.
    virtual bool CanSet(QString *reason) const;
    // The computer's time now (what setting the clock would replace).
    virtual QDateTime Now() const { return QDateTime::currentDateTimeUtc(); }
    // Sets the clock to the given moment; false with the reason on failure.
    virtual bool Set(const QDateTime &moment, QString *error);
};

} // namespace polvane::gps
