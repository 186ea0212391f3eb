#include "benchrun.h"

#include "generator.h"

#include "platform/settings.h"

#include <QDir>

#include <cstdio>

namespace registrar::bench {

bool OpenBenchRun(BenchRun &run, int &argc, char **argv, const QString &name, int markedPercent)
{
    using polvane::Store;
    run.home = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/" + name + "-XXXXXX");
    qputenv("XDG_CONFIG_HOME", run.home->filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", run.home->filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    run.app = std::make_unique<QApplication>(argc, argv);
    run.folder = qEnvironmentVariable("POLVANE_BENCH_STORE");
    QString error;
    if (run.folder.isEmpty()) {
        run.folder = run.home->filePath("store");
        auto store = Store::createAt(run.folder, &error);
        storegen::Options o;
        o.points = 5000;
        o.days = 2;
        o.plans = 1;
        o.markedPercent = markedPercent;
        o.lastDay = QDate(2026, 12, 12);
        if (!store || !storegen::fill(*store, o, nullptr, &error)) {
            std::fprintf(stderr, "store: %s\n", qPrintable(error));
            return false;
        }
    }
    run.store = Store::openFolder(run.folder, &error);
    run.bare = polvane::bench::Baseline::sqlite(Store::filePath(run.folder), &error);
    if (!run.store || !run.bare) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return false;
    }
    polvane::openSettings()->setValue(QStringLiteral("DbPath"), run.folder);
    return true;
}

} // namespace registrar::bench
