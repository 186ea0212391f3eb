/*
 * Sets up a Registrar benchmark run in three steps: the temporary home folder is isolated first,
 * then the QApplication is made, then the store and its bare interface are moved into the run.
 */
#include "benchrun.h"

#include "support/benchstore.h"

#include <QDir>

#include <cstdio>

namespace registrar::bench {

bool OpenBenchRun(BenchRun &run, int &argc, char **argv, const QString &name, int markedPercent,
                  const QSize &planSize)
{
    // The home folder is made and isolated before the QApplication exists, so the application
    // starts inside it.
    run.home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + name + "-XXXXXX");
    polvane::bench::IsolateRun(*run.home);
    run.app = std::make_unique<QApplication>(argc, argv);
    polvane::bench::BenchStore bench;
    QString error;
    if (!polvane::bench::OpenBenchStore(*run.home, 2, &bench, &error, markedPercent, planSize)) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        // On failure the run keeps its home and application but has no store or bare interface.
        return false;
    }
    run.folder = bench.folder;
    run.store = std::move(bench.store);
    run.bare = std::move(bench.bare);
    return true;
}

} // namespace registrar::bench
