#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace polvane {

// Opens a file or folder with the desktop's viewer for its type (the help
// file, a finished spreadsheet). False when there is no such file or no viewer.
bool OpenWithDesktop(const QString &path);
// The same for an address (a page of the guide with its anchor).
bool OpenUrlWithDesktop(const QUrl &url);

// Absolute path of a program of the suite beside the running one
// ("polvane-migrator" -> <folder of this program>/polvane-migrator[.exe]).
QString SiblingProgram(const QString &baseName);

// A program of the database server's client tools ("pg_dump"): on the
// search path, else in the newest bin folder of the server's installation.
// Empty when there is none.
QString FindServerProgram(const QString &baseName);

// Starts a sibling program by its absolute path, without a shell, detached,
// in the current working folder. False with a reason when it is missing or
// cannot be started.
bool StartSibling(const QString &baseName, const QStringList &arguments = {}, QString *error = nullptr);

} // namespace polvane
