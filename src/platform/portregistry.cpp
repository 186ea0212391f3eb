#include "platform/portregistry.h"

#include "platform/serialports.h"
#include "platform/settings.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>

namespace polvane {

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QString, QString> holders; // port (canonical) -> device
    QStringList devices{QStringLiteral("ModemPort"), QStringLiteral("GpsPort")};
};

Registry &registry()
{
    static Registry r;
    return r;
}

// One name per port: a link to a device and the device itself are the same port.
QString canonical(const QString &port)
{
    const QString target = QFileInfo(port).canonicalFilePath();
    return target.isEmpty() ? port : target;
}

} // namespace

bool PortRegistry::Claim(const QString &port, const QString &device)
{
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    const QString key = canonical(port);
    const QString holder = r.holders.value(key);
    if (!holder.isEmpty() && holder != device)
        return false;
    r.holders.insert(key, device);
    return true;
}

void PortRegistry::Release(const QString &port, const QString &device)
{
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    const QString key = canonical(port);
    if (r.holders.value(key) == device)
        r.holders.remove(key);
}

QString PortRegistry::Holder(const QString &port)
{
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    return r.holders.value(canonical(port));
}

QString PortRegistry::KnownPort(const QString &device)
{
    return openSettings()->value(device).toString().trimmed();
}

void PortRegistry::RememberPort(const QString &device, const QString &port)
{
    if (KnownPort(device) != port)
        openSettings()->setValue(device, port);
}

QStringList PortRegistry::CandidatesFor(const QString &device)
{
    QStringList devices;
    {
        Registry &r = registry();
        const QMutexLocker lock(&r.mutex);
        devices = r.devices;
    }
    QStringList othersPorts;
    for (const QString &other : std::as_const(devices)) {
        if (other == device)
            continue;
        const QString known = KnownPort(other);
        if (!known.isEmpty())
            othersPorts << canonical(known);
    }
    const auto free = [&](const QString &port) {
        const QString holder = Holder(port);
        return (holder.isEmpty() || holder == device) && !othersPorts.contains(canonical(port));
    };

    // A device known to sit on a port that is there is looked for there
    // only: the other ports of the machine are left alone. A port that has
    // gone (an adapter plugged in elsewhere) starts a search, own port first.
    const QStringList system = candidateSerialPorts();
    const QString own = KnownPort(device);
    if (!own.isEmpty() && (system.contains(own) || QFileInfo::exists(own)))
        return free(own) ? QStringList{own} : QStringList();
    QStringList out;
    if (!own.isEmpty())
        out << own;
    for (const QString &port : system) {
        if (canonical(port) != canonical(own) && free(port))
            out << port;
    }
    return out;
}

void PortRegistry::RegisterDevice(const QString &device)
{
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    if (!r.devices.contains(device))
        r.devices << device;
}

void PortRegistry::ResetForTests()
{
    Registry &r = registry();
    const QMutexLocker lock(&r.mutex);
    r.holders.clear();
}

} // namespace polvane
