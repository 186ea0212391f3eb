#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

namespace polvane::bench {

// A plain SQLite connection of its own (named "bare") to a store file, for
// the bare statements the benchmarks compare against; opened once.
QSqlDatabase BareConnection(const QString &storeFile);

// Runs a statement with its values bound in order and reads every value of
// every row; returns the row count, -1 when the statement fails.
int RunBare(const QSqlDatabase &db, const QString &sql, const QVariantList &values);

} // namespace polvane::bench
