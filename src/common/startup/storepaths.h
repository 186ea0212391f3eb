#pragma once

#include "common/store/store.h"

#include <QString>
#include <QStringList>

namespace polvane {

// Product folder: the common data folder + "/Polvane".
QString productFolder();
// Default store folder: the product folder + "/Db".
QString defaultStoreFolder();

// Where the store of this workstation is, by the shared settings:
// - "DbConnection" (text, optional): a PostgreSQL store shared by several
//   workstations ("host=...;port=...;dbname=...;user=..."; no password);
// - else "DbPath" when it names an existing folder;
// - else the default store folder.
// fromSettings is true when "DbPath" or "DbConnection" is in force (the
// programs then show the store in their status line).
struct StoreChoice
{
    StoreLocation location;
    bool fromSettings = false;
};
StoreChoice findStore();
// Kestrel, Plover and Loader always use the default store folder.
StoreChoice defaultStore();

// Seconds a statement may take: setting "DbTimeout", 30 by default.
int storeTimeoutSeconds();
// Opens the chosen store with the statement timeout of the settings.
std::unique_ptr<Store> openChosenStore(const StoreChoice &choice, QString *error);

// The suite's data folder "share/polvane", in order: beside the programs
// (<folder of the programs>/../share/polvane, in the build tree as in an
// installed prefix), then "polvane" in the system's data folders. Never the
// working folder.
QStringList dataFolderCandidates();
// <data folder>/relative of the first candidate that has it; the first
// candidate's when none has.
QString dataFile(const QString &relative);

// The program's icon (as its desktop entry shows it): from the icon theme,
// else the picture beside the programs (../share/icons). Sets it for every
// window of the application.
void InstallProgramIcon(const QString &programFile);

// The user guide: its entry page "Polvane.html" in <data folder>/help, one
// page per program beside it.
QString helpFile();

} // namespace polvane
