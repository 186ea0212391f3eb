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

// Where the help file "Polvane.chm" may be, in order: the programs' own
// folder, the data folder of an installed suite (<prefix>/share/polvane),
// then "polvane" in the system's data folders.
QStringList helpFileCandidates();
// The first of them that exists; the programs' folder's when none does.
QString helpFile();

} // namespace polvane
