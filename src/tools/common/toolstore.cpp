/*
 * Gives a companion program one shared store: it reuses the current store, or else opens the
 * chosen one, warns once if others can read it, and makes it current.
 */
#include "tools/common/toolstore.h"

#include "common/startup/startup.h"
#include "common/startup/storepaths.h"
#include "common/store/store.h"

namespace polvane::tools {

Store *toolStore(QString *error)
{
    if (Store *current = Store::current())
        return current;
    StoreChoice choice = findStore();
    // A SQLite choice is replaced by the default store folder; a choice of any other engine is
    // kept as found.
    if (choice.location.engine == StoreLocation::Engine::SQLite)
        choice = defaultStore();
    auto opened = openChosenStore(choice, error);
    if (!opened)
        return nullptr;
    // The first opening is the program's start on its store.
    WarnIfStoreReadableByOthers(nullptr, choice.location, ShowWarning);
    Store::setCurrent(std::move(opened));
    return Store::current();
}

} // namespace polvane::tools
