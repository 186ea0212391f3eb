/*
 * On Linux, reports whether the process may set the machine's clock and sets the realtime clock
 * from a QDateTime; on other systems both calls fail with an operator message. CanSetSystemClock
 * reads the process's effective capabilities. SetSystemClock does not call it first, so a refused
 * clock_settime is turned into the same NoRight text.
 */
#include "platform/systemclock.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace polvane {

namespace {
const char *const NoRight = "У программы нет права устанавливать системное время. "
                            "Запустите её с этим правом (в Linux: CAP_SYS_TIME) "
                            "или установите время средствами системы.";
}

#if defined(Q_OS_LINUX)

bool CanSetSystemClock(QString *reason)
{
    __user_cap_header_struct header{};
    // Version 3 expects _LINUX_CAPABILITY_U32S_3 data words, which the array below provides, and
    // pid 0 asks about the calling process.
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        if (reason)
            *reason = QString::fromUtf8(NoRight);
        return false;
    }
    // CAP_TO_INDEX picks which 32-bit word holds the capability and CAP_TO_MASK picks its bit
    // within that word.
    const bool has = data[CAP_TO_INDEX(CAP_SYS_TIME)].effective & CAP_TO_MASK(CAP_SYS_TIME);
    if (!has && reason)
        *reason = QString::fromUtf8(NoRight);
    return has;
}

bool SetSystemClock(const QDateTime &moment, QString *error)
{
    if (!moment.isValid()) {
        if (error)
            *error = QStringLiteral("Время приёмника неизвестно.");
        return false;
    }
    const qint64 ms = moment.toMSecsSinceEpoch();
    timespec ts{};
    // The milliseconds are split into seconds and nanoseconds, for example 1700000000123 ms gives
    // tv_sec 1700000000 and tv_nsec 123000000.
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
        // errno is saved at once, because building the message strings below may change it.
        const int e = errno;
        if (error)
            *error = e == EPERM ? QString::fromUtf8(NoRight)
                                : QStringLiteral("Не удалось установить время: %1").arg(QString::fromLocal8Bit(std::strerror(e)));
        return false;
    }
    return true;
}

#else

bool CanSetSystemClock(QString *reason)
{
    if (reason)
        *reason = QStringLiteral("Установка системного времени на этой системе не поддерживается.");
    return false;
}

bool SetSystemClock(const QDateTime &, QString *error)
{
    // This reuses the unsupported-system text as the error.
    CanSetSystemClock(error);
    return false;
}

#endif

} // namespace polvane
