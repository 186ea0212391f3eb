#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace polvane {

// The suite's settings store: the registry key HKCU\SOFTWARE\Tarnwick\Polvane
// on Windows, an INI file per user elsewhere (~/.config/Tarnwick/Polvane.conf).
// Values shared by the programs live at the top; each program has its own
// group below ("Reader", "Registrar", "Reporter", ...).
//
// openSettings() gives the shared level; openSettings("Reader") gives the
// program's group. A damaged file never stops a program: unreadable values
// simply read as absent and the caller's defaults apply.
//
// The settings hold meter passwords and keys: the file is made readable by
// its owner only (0600) before anything is written to it.
std::unique_ptr<QSettings> openSettings(const QString &programKey = QString());

// A value of the settings, when it exists and reads as its type: integers
// as written; booleans as 0/1 (any other integer counts as true) or the
// words "true"/"false". Absent or unreadable values give nothing, so the
// caller's default stays.
std::optional<int> ReadIntSetting(const QSettings &settings, const QString &key);
std::optional<bool> ReadBoolSetting(const QSettings &settings, const QString &key);

// Serial ports named in the shared setting "ExtraPorts" (a list of device
// paths, e.g. the pseudo-terminal of a simulated modem) and in the
// environment variable POLVANE_EXTRA_PORTS (paths separated by ';').
QStringList extraSerialPorts();

} // namespace polvane
