#pragma once

#include "common/store/store.h"

#include <QString>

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

// The help file: the program's own folder + "/Polvane.chm" (the working
// folder may be anywhere the program was started from).
QString helpFile();

} // namespace polvane
