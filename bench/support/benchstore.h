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
// planSize: the size of the generated plan's picture.
bool OpenBenchStore(const QTemporaryDir &home, int days, BenchStore *out, QString *error, int markedPercent = 60,
                    const QSize &planSize = QSize(800, 600));

} // namespace polvane::bench
