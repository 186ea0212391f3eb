#pragma once

#include <QString>
#include <QVariantList>

class QSqlDatabase;

namespace polvane::bench {

// The bare SQL a report is measured against: runs a statement on the
// engine's own interface and reads every value of every row; returns the
// row count, -1 when it does not prepare.
int ReadAllRows(const QSqlDatabase &db, const QString &sql, const QVariantList &values);

// The connection "bare" of its own to the SQLite store in folder, opened on
// first use.
QSqlDatabase BareConnection(const QString &folder);
// Runs a statement on BareConnection(folder); ReadAllRows' result.
int RunBare(const QString &folder, const QString &sql, const QVariantList &values);

// Processor time of the calling thread in seconds: reports and bare SQL timed
// in turns by it weigh other load on the machine alike.
double ThreadSeconds();
// Processor time of the whole process in seconds (work spread over threads).
double ProcessSeconds();

// Runs the registered benchmarks inside a widget application, offscreen
// unless QT_QPA_PLATFORM names a platform. Returns main()'s exit code.
int RunWithWidgets(int argc, char **argv);
// The same with settings, application data and stores of this run only: a
// temporary folder named after `name`, given in *home while the benchmarks
// run and removed afterwards.
int RunWithWidgetsIn(int argc, char **argv, const QString &name, QString *home);

} // namespace polvane::bench
