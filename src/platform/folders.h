#pragma once

#include <QString>

namespace polvane {

// Special folders the programs need. CommonAppData is the folder for data
// shared by the programs of the suite: the common application data folder
// on Windows, the user's data folder (XDG_DATA_HOME) elsewhere.
enum class SpecialFolderKind { CommonAppData, Documents, Temp };
QString SpecialFolder(SpecialFolderKind kind);

// Deletes the stale lock files "*.lck" of a store folder. Nothing else is
// touched (the engine's own journal and shared-memory files stay); failures
// are ignored. Returns the number of files removed.
int ClearLocks(const QString &folder);

// True for a folder on another machine: a UNC path ("\\server\share" or
// "//server/share") or a folder on a network file system.
bool IsNetworkPath(const QString &path);

} // namespace polvane
