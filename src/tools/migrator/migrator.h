#pragma once

#include "common/store/store.h"

#include <QString>
#include <QStringList>

namespace migrator {

struct Outcome
{
    bool ok = false;
    bool changed = false;
    QString message;
    QStringList changes;
};

// The installation step: creates the store with schema and catalogue when
// there is none; leaves an existing store alone.
Outcome install(const polvane::StoreLocation &location);

// Brings an existing store up to date, keeping every row.
Outcome upgrade(const polvane::StoreLocation &location);

} // namespace migrator
