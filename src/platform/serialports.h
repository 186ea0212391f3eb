#pragma once

#include <QStringList>

namespace polvane {

// Every serial port a device search may try: the ports the system lists,
// then the extra ports of extraSerialPorts() (simulators on pseudo-terminals).
// No guessed names: a port that is not listed is never probed.
QStringList candidateSerialPorts();

} // namespace polvane
