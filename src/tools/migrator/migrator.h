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
    QString backup; // the copy made before the store was altered
};

// The installation step: creates the store with schema and catalogue when
// there is none; leaves an existing file alone (refused when it is no store).
Outcome install(const polvane::StoreLocation &location);

// Brings an existing store up to date, keeping every row: refuses a
// damaged, newer, read-only or foreign store unchanged, writes nothing when
// nothing is missing, and copies a SQLite store beside itself first.
Outcome upgrade(const polvane::StoreLocation &location);

// Gives an existing supervisor's lock a new password (a fresh salted
// digest) in one statement; the lock is never lifted. Fails when the store
// is not locked.
Outcome relock(const polvane::StoreLocation &location, const QString &password);

} // namespace migrator
