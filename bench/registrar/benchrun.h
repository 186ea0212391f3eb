#pragma once

#include "common/store/store.h"
#include "support/baseline.h"

#include <QApplication>
#include <QTemporaryDir>

#include <memory>

// The setting of a Registrar benchmark run: settings and data folders of the
// run only, the store of POLVANE_BENCH_STORE or a 5,000-point store made in
// the run's folder, and the bare interface on the same file.
namespace registrar::bench {

struct BenchRun
{
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QApplication> app;
    QString folder;
    std::unique_ptr<polvane::Store> store;
    std::unique_ptr<polvane::bench::Baseline> bare;
};

// markedPercent: the share of points marked (all on one plan). False with a
// message on stderr when the store cannot be made or opened.
bool OpenBenchRun(BenchRun &run, int &argc, char **argv, const QString &name, int markedPercent,
                  const QSize &planSize = QSize(800, 600));

} // namespace registrar::bench
