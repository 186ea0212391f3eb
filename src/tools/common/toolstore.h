#pragma once

#include <QString>

namespace polvane {
class Store;
}

namespace polvane::tools {

// The store a companion program works on: the one already current, else the
// default store folder, unless the workstation shares a server store. The
// store opened here becomes the current one. Null with *error set when it
// cannot be opened.
Store *toolStore(QString *error);

} // namespace polvane::tools
