#pragma once

#include "common/store/store.h"
#include "support/baseline.h"

#include <QSize>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace polvane::bench {

// Settings and data of this run only, in folders of home; offscreen unless
// QT_QPA_PLATFORM names a platform. Call before the application is made.
void IsolateRun(const QTemporaryDir &home);

// The store a benchmark works on, with the bare connection beside it:
// POLVANE_BENCH_STORE, else 5,000 generated points with one plan and days
// of readings in a folder of home (markedPercent of them marked on the
// plan). The setting "DbPath" names it.
struct BenchStore
{
    QString folder;
    std::unique_ptr<Store> store;
    std::unique_ptr<Baseline> bare;
};
// The PostgreSQL server the benchmarks use: POLVANE_BENCH_PG, else
// POLVANE_TEST_PG; empty when there is none. With "dbname=" it names a
// database made by polvane-storegen.
QString PgServer();

// planSize: the size of the generated plan's picture.
bool OpenBenchStore(const QTemporaryDir &home, int days, BenchStore *out, QString *error, int markedPercent = 60,
                    const QSize &planSize = QSize(800, 600));

// The same generated store on the PostgreSQL server PgServer(), with the
// bare libpq connection beside it: the database POLVANE_BENCH_PG names with
// "dbname=", else a database of this run named after name, made here and
// dropped when the PgBenchStore goes. False with the reason (no server, or
// it refused).
struct PgBenchStore
{
    QString connection;
    QString made; // the database made for this run, dropped at the end
    std::unique_ptr<Store> store;
    std::unique_ptr<Baseline> bare;
    ~PgBenchStore();
};
bool OpenPgBenchStore(const QString &name, int days, PgBenchStore *out, QString *error, int markedPercent = 60);

} // namespace polvane::bench
