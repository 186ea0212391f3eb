#pragma once

#include "common/store/store.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace polvane::storeschema {

// Version of the structure this program knows. A store records the version
// of its structure (SQLite: user_version; PostgreSQL: table store_version);
// Migrator raises it with each upgrade, inside the upgrade's transaction.
// 1: the first stores; 2: text length checks on SQLite, task index with date;
// 3: the open service rows index covers only open rows; 4: meter keys are
// bytes (crypto.e_key, a_key), converted from the old text; 5: the plan
// index of clasure holds the mark positions.
constexpr int SchemaVersion = 5;
// The store's recorded version (1 when it records none).
int storedVersion(Store &store);

// The schema of db/schema.sql with the engine's own type words.
QStringList statements(Store::Engine engine);

// Tables and their columns in schema order (lower case).
struct TableColumns
{
    QString table;
    QStringList columns;
    QStringList definitions; // "name TYPE" per column, for adding it later
};
QVector<TableColumns> tables(Store::Engine engine);

// The meter type catalogue of db/type_unit.csv.
struct MeterType
{
    int typeId = 0;
    QString name;
    int possibility = 0;
};
QVector<MeterType> catalogue();

// Creates every table and index in one transaction and fills type_unit when
// it is empty. Runs on an empty store or on one that has the schema already.
bool install(Store &store, QString *error = nullptr);

// Brings an older store up to date: missing tables, columns, indexes and
// checks are added and the version raised, in one transaction; every row is
// kept. *changes lists what was done.
bool upgrade(Store &store, QStringList *changes = nullptr, QString *error = nullptr);
// What upgrade() would do, found by reading only (nothing is altered, so it
// also works for a database user who does not own the tables). The start-up
// check asks only for the structure, not for meter types missing from the
// catalogue.
QStringList pendingChanges(Store &store, bool structureOnly = false);

// Whether a database holds this system's store at all (its register tables).
bool isStore(Store &store);

// The start-up probe: table state_dlms and field unit.passw_h.
bool hasStateDlms(Store &store);
bool hasPasswH(Store &store);

// A database of a PostgreSQL server (tests, the large-store generator):
// serverConnection names the server; name must be [a-z0-9_]+.
bool createPgDatabase(const QString &serverConnection, const QString &name, QString *error = nullptr);
bool dropPgDatabase(const QString &serverConnection, const QString &name, QString *error = nullptr);
// serverConnection with dbname replaced by name.
QString pgConnectionFor(const QString &serverConnection, const QString &name);

} // namespace polvane::storeschema
