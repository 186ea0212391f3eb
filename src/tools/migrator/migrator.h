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

// Gives an existing supervisor's lock a new password (a fresh salted
// digest) in one statement; the lock is never lifted. Fails when the store
// is not locked.
Outcome relock(const polvane::StoreLocation &location, const QString &password);

} // namespace migrator
