// Registrar's store upkeep beside the bare work it stands on (ratios printed):
// - merging a generated source (points, meters, a year of readings) into a
//   copy of the large store, beside bare multi-row inserts of the same
//   readings on the engine's own interface (a throughput share, goal >= 0.5);
// - thinning the oldest 30 days beside one bare DELETE (goal <= 1.5);
// - the archive copy beside a plain file copy ending with a sync (goal <= 2).
//
//   registrar_upkeep_bench
// Environment:
//   POLVANE_BENCH_STORE         folder of the large store (default: made here)
//   POLVANE_BENCH_MERGE_POINTS  points of the merged source (default 1000)
//   POLVANE_BENCH_MERGE_DAYS    days of readings of the source (default 365)
#include "generator.h"

#include "common/store/store.h"
#include "common/store/storecopy.h"
#include "registrar/join/storemerge.h"
#include "registrar/maintenance/upkeep.h"
#include "support/baseline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

using polvane::Store;

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

bool makeStore(const QString &folder, int points, int days, QString *error)
{
    auto store = Store::createAt(folder, error);
    storegen::Options o;
    o.points = points;
    o.days = days;
    o.plans = 2;
    o.lastDay = QDate(2026, 12, 12);
    o.latest = QDateTime(QDate(2026, 12, 13), QTime(0, 0));
    return store && storegen::fill(*store, o, nullptr, error);
}

// A fresh copy of a store file under folder (the work of one turn).
bool freshCopy(const QString &from, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return QFile::copy(Store::filePath(from), Store::filePath(folder));
}

void fail(const QString &what)
{
    std::fprintf(stderr, "%s\n", qPrintable(what));
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/polvane-upkeep-bench-XXXXXX");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    QCoreApplication app(argc, argv);
    QString error;
    QString large = qEnvironmentVariable("POLVANE_BENCH_STORE");
    if (large.isEmpty()) {
        large = home.filePath("large");
        if (!makeStore(large, 5000, 30, &error))
            fail("large store: " + error);
    } else {
        // Work on a copy: the benchmark writes.
        const QString copy = home.filePath("large");
        if (!freshCopy(large, copy))
            fail("copy of " + large);
        large = copy;
    }
    const QString source = home.filePath("source");
    if (!makeStore(source, envInt("POLVANE_BENCH_MERGE_POINTS", 1000), envInt("POLVANE_BENCH_MERGE_DAYS", 365), &error))
        fail("source: " + error);
    const QString work = home.filePath("work");

    // ---- merge
    {
        QVector<QVariantList> readings;
        {
            auto src = Store::openFolder(source, &error);
            src->forEach(QStringLiteral("SELECT account_id, unit_id, date_m, time_m, tariff, w_ FROM metering"), {},
                         [&](const polvane::StoreRow &r) {
                             readings.push_back(r.values());
                             return true;
                         });
        }
        const int batch = 200;
        qint64 merged = 0;
        if (!freshCopy(large, work))
            fail("work copy");
        const auto c = polvane::bench::Compare(
            3,
            [&] {
                auto target = Store::openFolder(work, &error);
                registrar::storemerge::MergeOptions o;
                o.readings = true;
                const auto r = registrar::storemerge::MergeStore(*target, Store::filePath(source), o, nullptr);
                if (!r.ok)
                    fail("merge: " + r.error);
                merged = 0;
                for (const auto &p : r.counts)
                    merged += p.rows;
            },
            [&] {
                auto bare = polvane::bench::Baseline::sqlite(Store::filePath(work), &error);
                const int full = bare->prepare(storegen::readingsInsert(batch));
                const int tail = readings.size() % batch ? bare->prepare(storegen::readingsInsert(readings.size() % batch)) : -1;
                bare->run(QStringLiteral("BEGIN IMMEDIATE"));
                QVariantList values;
                for (int i = 0; i < readings.size(); ++i) {
                    // Shifted past the target's keys, as the merge does.
                    QVariantList row = readings.at(i);
                    row[0] = row[0].toLongLong() + 10000000;
                    row[1] = row[1].toLongLong() + 10000000;
                    values += row;
                    if ((i + 1) % batch == 0) {
                        bare->runPrepared(full, values);
                        values.clear();
                    }
                }
                if (!values.isEmpty())
                    bare->runPrepared(tail, values);
                bare->run(QStringLiteral("COMMIT"));
            },
            [&] {
                if (!freshCopy(large, work))
                    fail("work copy");
            });
        std::printf("merge: %lld rows, %lld readings\n", merged, qint64(readings.size()));
        polvane::bench::PrintRatio(QStringLiteral("Registrar/merge_vs_bare_inserts"), c, QStringLiteral(">=0.5"), true);
    }

    // ---- thinning the oldest 30 days
    {
        QDate first;
        {
            auto s = Store::openFolder(large, &error);
            first = s->scalar(QStringLiteral("SELECT MIN(date_m) FROM metering")).toDate();
        }
        const QDate last = first.addDays(29);
        qint64 deleted = 0;
        if (!freshCopy(large, work))
            fail("work copy");
        const auto c = polvane::bench::Compare(
            3,
            [&] {
                auto s = Store::openFolder(work, &error);
                registrar::upkeep::JobControl control;
                const auto n = registrar::upkeep::DeleteOld(*s, first, last, &control, &error);
                if (!n)
                    fail("thin: " + error);
                deleted = *n;
            },
            [&] {
                auto bare = polvane::bench::Baseline::sqlite(Store::filePath(work), &error);
                bare->run(QStringLiteral("DELETE FROM metering WHERE date_m >= :a AND date_m <= :b"),
                          {{QStringLiteral("a"), first.toString(Qt::ISODate)}, {QStringLiteral("b"), last.toString(Qt::ISODate)}});
                bare->run(QStringLiteral("DELETE FROM additional_info WHERE date_m >= :a AND date_m <= :b"),
                          {{QStringLiteral("a"), first.toString(Qt::ISODate)}, {QStringLiteral("b"), last.toString(Qt::ISODate)}});
            },
            [&] {
                if (!freshCopy(large, work))
                    fail("work copy");
            });
        std::printf("thinning: %lld rows\n", deleted);
        polvane::bench::PrintRatio(QStringLiteral("Registrar/thin_30_days_vs_bare_delete"), c, QStringLiteral("<=1.5"));
    }

    // ---- archive and copy
    {
        const QString dest = home.filePath("archive");
        const auto c = polvane::bench::Compare(
            3,
            [&] {
                registrar::upkeep::JobControl control;
                if (!registrar::upkeep::CopyStore(large, dest, &control, &error, true))
                    fail("copy: " + error);
            },
            [&] {
                QFile in(Store::filePath(large));
                QSaveFile out(home.filePath("plain.db"));
                if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                    fail("plain copy");
                while (!in.atEnd())
                    out.write(in.read(1 << 20));
                out.commit(); // written through to the disk
            },
            [&] {
                QDir(dest).removeRecursively();
                QFile::remove(home.filePath("plain.db"));
            });
        std::printf("store file: %lld bytes\n", QFileInfo(Store::filePath(large)).size());
        polvane::bench::PrintRatio(QStringLiteral("Registrar/archive_vs_plain_copy"), c, QStringLiteral("<=2"));
    }
    return 0;
}
