/*
 * Lists the system's serial ports by location, then appends each configured extra port not already
 * listed, keeping both orders.
 */
#include "platform/serialports.h"

#include "platform/settings.h"

#include <QSerialPortInfo>

namespace polvane {

QStringList candidateSerialPorts()
{
    QStringList ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports << info.systemLocation();
    for (const QString &p : extraSerialPorts())
        if (!ports.contains(p))
            ports << p;
    return ports;
}

} // namespace polvane
