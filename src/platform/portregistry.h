#pragma once

#include <QString>
#include <QStringList>

namespace polvane {

// Which device window holds which serial port, process-wide. A port claimed
// by one device window is never probed by another, and the port a device was
// last found on is kept in its setting (device keys are the setting names:
// "ModemPort", "GpsPort", ...): the device is looked for there first, and no
// other device's search touches it. An empty setting means "search".
class PortRegistry
{
public:
    // Claims the port for the device; false when another device holds it.
    static bool Claim(const QString &port, const QString &device);
    // Gives the port up (only its holder can).
    static void Release(const QString &port, const QString &device);
    // The device holding the port; empty when none.
    static QString Holder(const QString &port);

    // The port kept in the device's setting; empty when none.
    static QString KnownPort(const QString &device);
    // Keeps the port the device was found on in its setting.
    static void RememberPort(const QString &device, const QString &port);

    // The ports a device's search may try: only its known port while that
    // port is there; else its known port and every candidate port
    // (candidateSerialPorts()) that no other device holds or keeps in its
    // setting.
    static QStringList CandidatesFor(const QString &device);

    // Device keys whose settings the search respects besides "ModemPort" and
    // "GpsPort" (devices of later windows register theirs).
    static void RegisterDevice(const QString &device);

    // Forgets every claim (tests).
    static void ResetForTests();
};

} // namespace polvane
