#include "support/benchstore.h"

#include "generator.h"
#include "platform/settings.h"

#include <QDate>
#include <QTemporaryDir>

namespace polvane::bench {

void IsolateRun(const QTemporaryDir &home)
{
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

bool OpenBenchStore(const QTemporaryDir &home, int days, BenchStore *out, QString *error, int markedPercent,
                    const QSize &planSize)
{
    out->folder = qEnvironmentVariable("POLVANE_BENCH_STORE");
    if (out->folder.isEmpty()) {
        out->folder = home.filePath("store");
        auto store = Store::createAt(out->folder, error);
        storegen::Options o;
        o.points = 5000;
        o.days = days;
        o.plans = 1;
        o.markedPercent = markedPercent;
        o.planSize = planSize;
        o.lastDay = QDate(2026, 12, 12);
        if (!store || !storegen::fill(*store, o, nullptr, error))
            return false;
    }
    out->store = Store::openFolder(out->folder, error);
    out->bare = Baseline::sqlite(Store::filePath(out->folder), error);
    if (!out->store || !out->bare)
        return false;
    polvane::openSettings()->setValue(QStringLiteral("DbPath"), out->folder);
    return true;
}

} // namespace polvane::bench
