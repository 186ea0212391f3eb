// Registrar's store upkeep beside the bare work it stands on (ratios printed):
// - merging a generated source (points, meters, a year of readings) into a
//   copy of the large store, beside bare multi-row inserts of the same
//   readings on the engine's own interface (a throughput share, goal >= 0.5);
//   the same into a copy of the large store on a PostgreSQL server beside
//   libpq's multi-row inserts, when there is a server;
// - thinning the oldest 30 days beside one bare DELETE (goal <= 1.5);
// - the archive copy beside a plain file copy ending with a sync (goal <= 2).
//
//   registrar_upkeep_bench
// Environment:
//   POLVANE_BENCH_STORE         folder of the large store (default: made here)
//   POLVANE_BENCH_MERGE_POINTS  points of the merged source (default 1000)
//   POLVANE_BENCH_MERGE_DAYS    days of readings of the source (default 365)
//   POLVANE_BENCH_PG            PostgreSQL server ("host=..;port=..;user=..";
//                               POLVANE_TEST_PG when not set; none: no server part)
//   POLVANE_BENCH_PARTS         parts to run, separated by commas, of merge,
//                               merge_pg, thin, archive, copy (default: all)
#include "upkeepbench.h"

#include "common/store/store.h"
#include "common/store/storecopy.h"
#include "registrar/join/storemerge.h"
#include "registrar/maintenance/upkeep.h"
#include "common/store/storeschema.h"
#include "support/baseline.h"
#include "support/benchstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using polvane::Store;

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// A fresh copy of a store file under folder (the work of one turn).
bool freshCopy(const QString &from, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return QFile::copy(Store::filePath(from), Store::filePath(folder));
}

using upkeepbench::fail;

// Whether a part of the benchmark runs (POLVANE_BENCH_PARTS; all by default).
bool partRuns(const char *part)
{
    const QString parts = qEnvironmentVariable("POLVANE_BENCH_PARTS");
    return parts.isEmpty() || parts.split(QLatin1Char(','), Qt::SkipEmptyParts).contains(QLatin1String(part));
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/polvane-upkeep-bench-XXXXXX");
    upkeepbench::isolate(home);
    QCoreApplication app(argc, argv);
    QString error;
    QString large = qEnvironmentVariable("POLVANE_BENCH_STORE");
    if (large.isEmpty()) {
        large = home.filePath("large");
        if (!upkeepbench::makeStore(large, 5000, 30, false, &error))
            fail("large store: " + error);
    } else {
        // Work on a copy: the benchmark writes.
        const QString copy = home.filePath("large");
        if (!freshCopy(large, copy))
            fail("copy of " + large);
        large = copy;
    }
    const QString source = home.filePath("source");
    const bool merging = partRuns("merge") || partRuns("merge_pg");
    if (merging && !upkeepbench::makeStore(source, envInt("POLVANE_BENCH_MERGE_POINTS", 1000), envInt("POLVANE_BENCH_MERGE_DAYS", 365), false, &error))
        fail("source: " + error);
    const QString work = home.filePath("work");

    // ---- merge
    // The source's readings as the merge writes them: shifted past the
    // target's keys.
    QVector<QVariantList> readings;
    if (merging) {
        auto src = Store::openFolder(source, &error);
        src->forEach(QStringLiteral("SELECT account_id, unit_id, date_m, time_m, tariff, w_ FROM metering"), {},
                     [&](const polvane::StoreRow &r) {
                         QVariantList row = r.values();
                         row[0] = row[0].toLongLong() + 10000000;
                         row[1] = row[1].toLongLong() + 10000000;
                         readings.push_back(row);
                         return true;
                     });
    }
    // Bare multi-row inserts of those readings in one transaction.
    const auto bareInserts = [&](polvane::bench::Baseline &bare, const QString &begin) {
        const int batch = 200;
        const int full = bare.prepare(storegen::readingsInsert(batch));
        const int tail = readings.size() % batch ? bare.prepare(storegen::readingsInsert(readings.size() % batch)) : -1;
        bare.run(begin);
        QVariantList values;
        for (int i = 0; i < readings.size(); ++i) {
            values += readings.at(i);
            if ((i + 1) % batch == 0) {
                if (!bare.runPrepared(full, values))
                    fail("bare insert: " + bare.error());
                values.clear();
            }
        }
        if (!values.isEmpty() && !bare.runPrepared(tail, values))
            fail("bare insert: " + bare.error());
        bare.run(QStringLiteral("COMMIT"));
    };
    // The merge of the source with its readings; the rows it added.
    const auto mergeInto = [&](Store &target) {
        registrar::storemerge::MergeOptions o;
        o.readings = true;
        const auto r = registrar::storemerge::MergeStore(target, Store::filePath(source), o, nullptr);
        if (!r.ok)
            fail("merge: " + r.error);
        qint64 rows = 0;
        for (const auto &p : r.counts)
            rows += p.rows;
        return rows;
    };
    if (partRuns("merge")) {
        qint64 merged = 0;
        if (!freshCopy(large, work))
            fail("work copy");
        const auto c = polvane::bench::Compare(
            3,
            [&] {
                auto target = Store::openFolder(work, &error);
                if (!target)
                    fail("work store: " + error);
                merged = mergeInto(*target);
            },
            [&] {
                auto bare = polvane::bench::Baseline::sqlite(Store::filePath(work), &error);
                bareInserts(*bare, QStringLiteral("BEGIN IMMEDIATE"));
            },
            [&] {
                if (!freshCopy(large, work))
                    fail("work copy");
            });
        std::printf("merge: %lld rows, %lld readings\n", merged, qint64(readings.size()));
        polvane::bench::PrintRatio(QStringLiteral("Registrar/merge_vs_bare_inserts"), c, QStringLiteral(">=0.5"), true);
    }

    // ---- merge into PostgreSQL: each turn on a fresh copy of the large
    // store made from a template database
    const QString server = polvane::bench::PgServer();
    if (partRuns("merge_pg") && !server.isEmpty() && !server.contains(QLatin1String("dbname="))) {
        namespace schema = polvane::storeschema;
        const QString stem = QStringLiteral("polvane_upkeepbench_%1").arg(QCoreApplication::applicationPid());
        const QString largeDb = stem + QStringLiteral("_large"), workDb = stem + QStringLiteral("_work");
        const QString workConnection = schema::pgConnectionFor(server, workDb);
        if (!schema::createPgDatabase(server, largeDb, &error))
            fail("server store: " + error);
        {
            auto pgLarge = Store::createPostgres(schema::pgConnectionFor(server, largeDb), &error);
            storegen::Options o;
            o.points = 5000;
            o.days = 30;
            o.plans = 2;
            o.lastDay = QDate(2026, 12, 12);
            o.latest = QDateTime(QDate(2026, 12, 13), QTime(0, 0));
            if (!pgLarge || !storegen::fill(*pgLarge, o, nullptr, &error) || !pgLarge->exec(QStringLiteral("ANALYZE")))
                fail("server store: " + error);
        }
        auto admin = polvane::bench::Baseline::postgres(schema::pgConnectionFor(server, QStringLiteral("postgres")), &error);
        if (!admin)
            fail("server: " + error);
        const auto freshWork = [&] {
            schema::dropPgDatabase(server, workDb);
            if (admin->run(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2").arg(workDb, largeDb)) < 0)
                fail("server copy: " + admin->error());
        };
        qint64 merged = 0;
        freshWork();
        const auto c = polvane::bench::Compare(
            3,
            [&] {
                auto target = Store::openPostgres(workConnection, &error);
                if (!target)
                    fail("server store: " + error);
                merged = mergeInto(*target);
            },
            [&] {
                auto bare = polvane::bench::Baseline::postgres(workConnection, &error);
                if (!bare)
                    fail("server: " + error);
                bareInserts(*bare, QStringLiteral("BEGIN"));
            },
            freshWork, polvane::bench::CpuClock::Process);
        std::printf("merge into PostgreSQL: %lld rows, %lld readings\n", merged, qint64(readings.size()));
        polvane::bench::PrintRatio(QStringLiteral("Registrar/merge_pg_vs_bare_inserts"), c, QStringLiteral(">=0.5"), true);
        admin.reset();
        schema::dropPgDatabase(server, workDb);
        schema::dropPgDatabase(server, largeDb);
    }

    // ---- thinning the oldest 30 days
    if (partRuns("thin")) {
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

    // ---- archive and copy ("Копировать БД в папку"), each beside a plain
    // file copy ending with a sync
    const auto copyBeside = [&](bool toArchive, const QString &name) {
        const QString dest = home.filePath(toArchive ? "archive" : "copy");
        // Processor time of the whole process (the check runs on a thread of
        // its own) beside the wall time.
        const auto c = polvane::bench::Compare(
            5,
            [&] {
                registrar::upkeep::JobControl control;
                if (!registrar::upkeep::CopyStore(large, dest, &control, &error, toArchive))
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
            },
            polvane::bench::CpuClock::Process);
        polvane::bench::PrintRatio(name, c, QStringLiteral("<=2"));
    };
    if (partRuns("archive") || partRuns("copy"))
        std::printf("store file: %lld bytes\n", QFileInfo(Store::filePath(large)).size());
    if (partRuns("archive"))
        copyBeside(true, QStringLiteral("Registrar/archive_vs_plain_copy"));
    if (partRuns("copy"))
        copyBeside(false, QStringLiteral("Registrar/copy_vs_plain_copy"));
    return 0;
}
