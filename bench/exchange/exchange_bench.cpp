// The exchange documents on the large store: a Prell02 import of about
// 100,000 readings beside the bare multi-row insert of the same rows, the
// Prell02 export of every point's year beside the bare SQL reading the same
// rows in document order, the Prell01 export of every point and its import
// into an empty store, the import of a folder of the older system's dBase
// tables beside the bare insert of the rows it writes, and how soon a
// stopped import and export return.
// Each prints min and median of wall time, and of processor time of the
// thread for the job's side.
//
//   exchange_bench [benchmark options]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen (default:
//                        5,000 points with a year of readings)
//   POLVANE_BENCH_DAYS   days of readings of the generated store (365)
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "registrar/exchange/exportjobs.h"
#include "registrar/exchange/importdata.h"
#include "registrar/exchange/importprell.h"
#include "registrar/exchange/tamsk.h"
#include "dbf_writer.h"
#include "support/baseline.h"
#include "support/benchstore.h"
#include "support/benchsupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <vector>

namespace {

namespace ex = registrar::exchange;
using polvane::Store;

// Shared state for every benchmark, set once in main before any of them runs: the temporary home
// that all written files go under, the store, and the bare baseline that OpenBenchStore opened
// with it.
QTemporaryDir *g_home = nullptr;
std::unique_ptr<Store> g_store;
std::unique_ptr<polvane::bench::Baseline> g_bare;
// Taken from MAX(date_m) in main, so it is the store's own last day and not today's date.
QDate g_last;  // last day of readings
// main first reads it from POLVANE_BENCH_DAYS, then replaces it with the store's real span,
// inclusive of both ends: readings from March 1 to March 10 give 9 + 1 = 10.
int g_days = 0;

// Milliseconds this thread has waited for a processor while ready to run
// (the scheduler's own count; 0 where the system does not give it).
double queuedMs()
{
    // The file holds space-separated numbers, and the second one is the run-queue wait in
    // nanoseconds; that is why fields[1] is divided by 1e6.
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    // Where /proc is missing this returns 0. The queue time then falls into the blocked share that
    // Clock::print derives.
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // A file with fewer than two fields also gives 0.
    return fields.size() > 1 ? fields[1].toDouble() / 1e6 : 0;
}

// Wall and thread processor time of the job's side, in milliseconds, and
// the time it waited for a processor: what is left of the wall time beside
// these two is waiting for the disk or a lock.
struct Clock
{
    // The three series grow in step, one entry per run, so print can pair them by index.
    std::vector<double> wall, cpu, queued;
    template <typename F>
    void run(F f)
    {
        QElapsedTimer t;
        t.start();
        // The clocks are read wall first, then processor, then queue, and after the job in reverse
        // order, so the wall interval encloses the other two.
        const double c0 = polvane::bench::ThreadSeconds();
        const double q0 = queuedMs();
        f();
        queued.push_back(queuedMs() - q0);
        // ThreadSeconds is scaled by 1e3 so that all three series are in milliseconds.
        cpu.push_back((polvane::bench::ThreadSeconds() - c0) * 1e3);
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The blocked share is found per run and its min and median are taken on their own, so
    // blocked_min need not equal wall_min - cpu_min - queued_min. With wall 100 and 120, cpu 60
    // and 90, and queued 5 and 5, blocked is 35 and 25, so blocked_min is 25, while the difference
    // of the minimums is 35.
    void print(const char *name, const char *goal) const
    {
        const auto w = polvane::bench::TimingsOf(wall), c = polvane::bench::TimingsOf(cpu),
                   q = polvane::bench::TimingsOf(queued);
        std::vector<double> other;
        for (size_t i = 0; i < wall.size(); ++i)
            other.push_back(wall[i] - cpu[i] - queued[i]);
        const auto o = polvane::bench::TimingsOf(other);
        // One key=value line per measure, flushed at once so it stays in order with the library's
        // own output when stdout is piped.
        std::printf("time name=%s goal=%s wall_min_ms=%.1f wall_median_ms=%.1f cpu_min_ms=%.1f cpu_median_ms=%.1f "
                    "queued_min_ms=%.1f queued_median_ms=%.1f blocked_min_ms=%.1f blocked_median_ms=%.1f runs=%d\n",
                    name, goal, w.min, w.median, c.min, c.median, q.min, q.median, o.min, o.median, int(wall.size()));
        std::fflush(stdout);
    }
};

// Processor time of both sides: the ratio of their minimums and medians
// (inverse: bare over ours, a throughput share).
void printCpuRatio(const char *name, const Clock &ours, const Clock &bare, bool inverse)
{
    const auto o = polvane::bench::TimingsOf(ours.cpu), b = polvane::bench::TimingsOf(bare.cpu);
    // When not inverse the ratio is ours over bare, so below 1 means cheaper than bare. When
    // inverse it is bare over ours. With ours at 200 ms and bare at 100 ms the two give 2.00 and
    // 0.50. A zero denominator prints 0 instead of dividing.
    const auto ratio = [inverse](double x, double y) { return inverse ? (x > 0 ? y / x : 0) : (y > 0 ? x / y : 0); };
    std::printf("cpu_ratio=%.2f name=%s median_cpu_ratio=%.2f measured_cpu_min_ms=%.1f measured_cpu_median_ms=%.1f "
                "bare_cpu_min_ms=%.1f bare_cpu_median_ms=%.1f\n",
                ratio(o.min, b.min), name, ratio(o.median, b.median), o.min, o.median, b.min, b.median);
    std::fflush(stdout);
}

// Prints /proc/loadavg as it stands. That line already ends in a newline, which is why the format
// has none, and nothing is printed where the file cannot be opened.
void load(const char *when)
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (f.open(QIODevice::ReadOnly))
        std::printf("load %s: %s", when, f.readAll().constData());
    std::fflush(stdout);
}

// Any failed step ends the whole process with status 1, so no later benchmark times a half-built
// state.
void check(bool ok, const QString &what, const QString &error)
{
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(what), qPrintable(error));
        std::exit(1);
    }
}

ex::DataExport yearRequest(const QString &path)
{
    ex::DataExport r;
    r.path = path;
    r.kind = ex::DataKind::Tariff;
    // from is g_last minus (g_days - 1), so from..to spans g_days days inclusive. With 365 days
    // and a last day of Dec 31, that is Dec 31 minus 364, which is Jan 1 of a non-leap year.
    r.from = g_last.addDays(-(g_days - 1));
    r.to = g_last;
    r.moment = QDateTime(g_last, QTime(12, 0));
    return r;
}

// The Prell02 document of the last week (about 100,000 readings) and its period.
QByteArray weekDocument(QVariantMap *period)
{
    // The week is g_last - 6 through g_last, seven days inclusive. The date_0 and date_1 keys of
    // period match the named parameters of the DELETE and SELECT statements that the callers run
    // with it.
    ex::DataExport request = yearRequest(g_home->filePath("week.xml"));
    request.from = g_last.addDays(-6);
    request.to = g_last;
    *period = {{"date_0", request.from}, {"date_1", request.to}};
    ex::DirectJobControl direct;
    QString error;
    check(ex::ExportData(*g_store, request, direct, &error), "export", error);
    // The export has already passed check, so the file it wrote is read back whole as the
    // document.
    QFile f(request.path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// ---- Prell02 import of about 100,000 readings beside the bare insert ----

void DataImport(benchmark::State &state)
{
    // Order of the setup: export the week, read the same rows for the bare side, prepare its
    // statements, then delete the week, so that the first timed import writes into an empty
    // period.
    QVariantMap period;
    const QByteArray document = weekDocument(&period);
    ex::DirectJobControl direct;
    QString error;

    // The same rows for the bare side, read before they are taken out.
    std::vector<QVariantList> rows;
    {
        polvane::StoreCursor c(*g_store);
        c.exec(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff,w_ FROM metering\n"
                              "WHERE date_m >= :date_0 AND date_m <= :date_1\n"
                              // in key order, the quickest for the bare insert
                              "ORDER BY account_id,unit_id,date_m,time_m,tariff"),
               period);
        while (c.next())
            rows.push_back({c.toInt(0), c.toInt(1), c.toDate(2), c.toTime(3), c.toInt(4), c.toDouble(5)});
    }
    // 500 rows per statement at six parameters each means a full batch binds 3000 values.
    const int batch = 500;
    // n = 2 gives "... VALUES(:a0,:u0,:d0,:t0,:f0,:w0),(:a1,:u1,:d1,:t1,:f1,:w1)". The "," goes
    // before every group except the first.
    auto insertText = [](int n) {
        QString sql = QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES");
        for (int i = 0; i < n; ++i)
            sql += QStringLiteral("%1(:a%2,:u%2,:d%2,:t%2,:f%2,:w%2)").arg(i ? "," : "").arg(i);
        return sql;
    };
    // One statement covers full batches and a second covers the remainder. With 100,003 rows that
    // is 200 full runs and one run of 3 rows.
    const int full = g_bare->prepare(insertText(batch));
    const int rest = g_bare->prepare(insertText(int(rows.size() % batch)));
    const QString remove = QStringLiteral("DELETE FROM metering WHERE date_m >= :date_0 AND date_m <= :date_1");
    g_store->exec(remove, period);

    Clock clock, bareClock;
    int written = 0;
    polvane::bench::Comparison comparison;
    for (auto _ : state) {
        // Compare gets a count of 5, our side, the bare side, and a third step that empties the
        // period between runs.
        comparison = polvane::bench::Compare(
            5,
            [&] {
                clock.run([&] {
                    ex::DirectJobControl control;
                    ex::DataImportResult result;
                    QString why;
                    check(ex::ImportDataDocument(*g_store, document, control, &result, &why), "import", why);
                    // Kept so the summary can set written rows beside the rows read.
                    written = result.written;
                });
            },
            [&] { bareClock.run([&] {
                // The whole bare insert is one transaction, as multi-row statements inside
                // BEGIN/COMMIT.
                g_bare->run(QStringLiteral("BEGIN"));
                QVariantList values;
                for (size_t i = 0; i < rows.size(); ++i) {
                    // Each row adds six values, so the list reaches 6 * batch after exactly 500
                    // rows and is then bound to the full statement.
                    values += rows[i];
                    if (values.size() == 6 * batch) {
                        g_bare->runPrepared(full, values);
                        values.clear();
                    }
                }
                // Every pass walks the same rows, so what is left here is always rows.size() %
                // batch rows long, which matches the size the rest statement was prepared for.
                if (!values.isEmpty())
                    g_bare->runPrepared(rest, values);
                // run gives a negative value on failure; here that is reported and the run is not
                // stopped.
                if (g_bare->run(QStringLiteral("COMMIT")) < 0)
                    std::fprintf(stderr, "bare: %s\n", qPrintable(g_bare->error()));
            }); },
            [&] {
                // Each side starts from the same store with an empty log.
                g_store->exec(remove, period);
                // Truncating the write-ahead log keeps one side's log from weighing on the next
                // side's writes.
                g_bare->run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            });
    }
    // The last timed run left the week in place, so it is deleted and imported once more. That way
    // YearExport and StopLatency see the full year.
    g_store->exec(remove, period);
    // Put the readings back for the benchmarks after this one.
    ex::DirectJobControl control;
    ex::DataImportResult result;
    ex::ImportDataDocument(*g_store, document, control, &result, &error);
    std::printf("rows=%d written=%d document_bytes=%lld\n", int(rows.size()), written, qlonglong(document.size()));
    polvane::bench::PrintRatio(QStringLiteral("Exchange/prell02_import"), comparison,
                               QStringLiteral(">=0.5 of bare insert"), true);
    clock.print("Exchange/prell02_import", "cpu of the import");
    // Inverse, so this is bare processor time over ours, in the same sense as the ">=0.5" goal.
    printCpuRatio("Exchange/prell02_import", clock, bareClock, true);
    load("after import");
}

// ---- Prell02 export of a year beside the bare reading in document order ----

void YearExport(benchmark::State &state)
{
    const ex::DataExport request = yearRequest(g_home->filePath("year.xml"));
    // Points are taken in street, house, flat, id order, the document order this bare side reads
    // in.
    const QString points = QStringLiteral("SELECT account.account_id,account.street,account.house,account.flat,"
                                          "account.account_xml\nFROM account\nWHERE 1 = 1\n"
                                          "ORDER BY account.street,account.house,account.flat,account.account_id");
    const QString readings = QStringLiteral(
        "SELECT unit_id,date_m,time_m,tariff,w_ FROM metering\n"
        "WHERE account_id = :account_id AND date_m >= :date_0 AND date_m <= :date_1\n"
        "ORDER BY account_id,unit_id,date_m,time_m,tariff");
    // Point ids are gathered once, before timing. The bare side still reruns the points query
    // inside each timed run, so both sides pay for it.
    std::vector<int> ids;
    {
        polvane::StoreCursor c(*g_store);
        c.exec(points, {});
        while (c.next())
            ids.push_back(c.toInt(0));
    }
    Clock clock, bareClock;
    int rows = 0;
    polvane::bench::Comparison comparison;
    for (auto _ : state) {
        comparison = polvane::bench::Compare(
            3,
            [&] {
                clock.run([&] {
                    ex::DirectJobControl control;
                    QString error;
                    check(ex::ExportData(*g_store, request, control, &error), "export", error);
                });
            },
            [&] {
                bareClock.run([&] {
                    rows = 0;
                    g_bare->run(points);
                    for (const int id : ids)
                        rows += g_bare->run(readings,
                                            {{"account_id", id}, {"date_0", request.from}, {"date_1", request.to}});
                });
            });
    }
    std::printf("measures=%d days=%d file_mb=%.1f\n", rows, g_days, double(QFileInfo(request.path).size()) / 1e6);
    polvane::bench::PrintRatio(QStringLiteral("Exchange/prell02_year_export"), comparison,
                               QStringLiteral("<=1.5, a few seconds"));
    clock.print("Exchange/prell02_year_export", "cpu of the export");
    // Not inverse, so the ratio is ours over bare, matching the "<=1.5" goal.
    printCpuRatio("Exchange/prell02_year_export", clock, bareClock, false);
    QFile::remove(request.path);
    load("after year export");
}

// ---- Prell01 export of every point and its import into an empty store ----

void ConfigExportImport(benchmark::State &state)
{
    // Under the bench home, so it is removed with the rest of the run's files.
    QTemporaryDir out(g_home->filePath("config-XXXXXX"));
    const QString path = out.filePath("config.xml");
    Clock exportClock, importClock;
    int meters = 0;
    for (auto _ : state) {
        // Iterations(1) makes the body run once, so the three turns are the samples that Clock's
        // min and median are taken over.
        for (int turn = 0; turn < 3; ++turn) {
            exportClock.run([&] {
                ex::DirectJobControl control;
                QStringList warnings;
                QString error;
                check(ex::ExportConfiguration(*g_store, {path, {}, QDateTime(g_last, QTime(12, 0))}, control,
                                              &warnings, &error),
                      "export", error);
            });
            // Making the empty store is left out of the library's timing. Clock times only what
            // runs inside run anyway.
            state.PauseTiming();
            // A fresh store each turn means every import writes all rows into empty tables. The
            // folder is removed when the turn ends.
            QTemporaryDir emptyHome(g_home->filePath("empty-XXXXXX"));
            QString error;
            auto empty = Store::createAt(emptyHome.filePath("store"), &error);
            check(bool(empty), "empty store", error);
            state.ResumeTiming();
            importClock.run([&] {
                QFile f(path);
                f.open(QIODevice::ReadOnly);
                ex::ConfigDocument doc;
                QString why;
                check(ex::ReadConfiguration(f.readAll(), false, &doc, &why), "read", why);
                QVector<int> all(doc.rows.size());
                // Fills all with 0..n-1, for example {0,1,2} for three rows, so every row of the
                // document is imported.
                std::iota(all.begin(), all.end(), 0);
                ex::DirectJobControl control;
                QStringList warnings;
                check(ex::ImportConfiguration(*empty, doc, all, {out.path(), false}, control, &warnings, &why),
                      "import", why);
                // Recorded as the number of configuration rows in the document and printed once
                // after the turns.
                meters = int(doc.rows.size());
            });
        }
    }
    std::printf("meters=%d\n", meters);
    exportClock.print("Exchange/prell01_export", "<3000 ms");
    importClock.print("Exchange/prell01_import", "<3000 ms");
    load("after configuration");
}

// ---- How soon a stopped job returns ("Отмена") ----

void StopLatency(benchmark::State &state)
{
    QVariantMap period;
    const QByteArray document = weekDocument(&period);
    ex::DirectJobControl direct;
    QString error;
    // Same period as weekDocument, so deleting before each turn gives the import the whole week to
    // write.
    const QString remove = QStringLiteral("DELETE FROM metering WHERE date_m >= :date_0 AND date_m <= :date_1");
    const ex::DataExport year = yearRequest(g_home->filePath("stopped-year.xml"));

    // The stop is asked for at half of the gauge; the time runs from the
    // first check that sees it to the job's return (with the rollback).
    std::vector<double> importMs, exportMs;
    for (auto _ : state) {
        for (int turn = 0; turn < 5; ++turn) {
            g_store->exec(remove, period);
            QElapsedTimer t;
            // done * 2 < total keeps the job going until half is done. With total = 1000, done =
            // 499 gives 998 < 1000 and goes on; done = 500 gives 1000, which asks for the stop.
            // The timer starts only at the first call that sees the stop.
            ex::DirectJobControl control([&](int done, int total) {
                if (done * 2 < total)
                    return false;
                if (!t.isValid())
                    t.start();
                return true;
            });
            ex::DataImportResult result;
            QString why;
            const bool ok = ex::ImportDataDocument(*g_store, document, control, &result, &why);
            // -1 when the gauge never reached half and the timer never started, so a stop that
            // never happened shows up as a negative minimum.
            importMs.push_back(t.isValid() ? double(t.nsecsElapsed()) / 1e6 : -1);
            // A true result means the import finished despite the stop being asked for; that is
            // only reported.
            if (ok)
                std::fprintf(stderr, "stopped import finished\n");

            QElapsedTimer e;
            // Same halfway stop as for the import. The year export runs on the store as the
            // stopped import left it, and its result is not checked.
            ex::DirectJobControl exportControl([&](int done, int total) {
                if (done * 2 < total)
                    return false;
                if (!e.isValid())
                    e.start();
                return true;
            });
            ex::ExportData(*g_store, year, exportControl, &why);
            exportMs.push_back(e.isValid() ? double(e.nsecsElapsed()) / 1e6 : -1);
        }
    }
    // The week is put back once after all turns, for any benchmark that runs later.
    g_store->exec(remove, period);
    ex::DataImportResult result;
    ex::ImportDataDocument(*g_store, document, direct, &result, &error);
    // Max is found apart from TimingsOf, from the five samples each turn recorded.
    const auto i = polvane::bench::TimingsOf(importMs), e = polvane::bench::TimingsOf(exportMs);
    std::printf("time name=Exchange/stop_import goal=<200 ms wall_min_ms=%.1f wall_median_ms=%.1f wall_max_ms=%.1f\n",
                i.min, i.median, *std::max_element(importMs.begin(), importMs.end()));
    std::printf("time name=Exchange/stop_year_export goal=<200 ms wall_min_ms=%.1f wall_median_ms=%.1f "
                "wall_max_ms=%.1f\n",
                e.min, e.median, *std::max_element(exportMs.begin(), exportMs.end()));
    load("after stops");
}

// ---- The older system's dBase folder beside the bare insert of its rows ----

// A folder of the older system: TamskMeters meters, two to a house, three
// in four of them two-tariff (Ma2) and the rest single-tariff (Ma1), with
// TamskDays daily readings each.
constexpr int TamskMeters = 2000;
// 2000 meters × 10 days: the 500 single-tariff meters give 5000 Ma1 rows and the other 1500 give
// 15,000 Ma2 rows.
constexpr int TamskDays = 10;

void writeTamskFolder(const QString &folder)
{
    using polvane::test::DbfRecord;
    QVector<DbfRecord> route, ma1, ma2;
    const QDate first(2024, 3, 1);
    for (int m = 0; m < TamskMeters; ++m) {
        // NUMBER (700000 + m) and PERS (10000 + m) are unique per meter, and they tie each reading
        // row to its route row.
        const QByteArray number = QByteArray::number(700000 + m), pers = QByteArray::number(10000 + m);
        // m % 4 == 3 selects meters 3, 7, 11 and so on, one in four. These are written with CTYPE
        // "0" and readings in Ma1; the rest get "1" and Ma2.
        const bool single = m % 4 == 3;
        // The street changes every 200 meters, and m / 2 % 100 + 1 gives two meters per house. m =
        // 0 and 1 are house 1 of street 1; m = 200 is house 1 of street 2. Routes change every 500
        // meters.
        route.push_back({{pers, "Birch Lane " + QByteArray::number(m / 200 + 1), QByteArray::number(m / 2 % 100 + 1),
                          number, single ? "0" : "1", "Subscriber " + QByteArray::number(m), "R" + QByteArray::number(m / 500)}});
        for (int d = 0; d < TamskDays; ++d) {
            // yyyyMMdd is the text form of a dBase 'D' field.
            const QByteArray date = first.addDays(d).toString(QStringLiteral("yyyyMMdd")).toLatin1();
            // Day readings are 100 + m % 50 + 3.5 per day, and night readings are 40 + m % 20 +
            // 1.25 per day. Meter 3 on day 2 has a day reading of 110.00; meter 0 on day 2 has a
            // night reading of 42.50.
            const QByteArray day = QByteArray::number(100 + m % 50 + d * 3.5, 'f', 2),
                             night = QByteArray::number(40 + m % 20 + d * 1.25, 'f', 2);
            if (single)
                ma1.push_back({{number, pers, date, "12:00:00", day, "90.00"}});
            else
                ma2.push_back({{number, pers, date, "12:00:00", day, night, "0", "95.00", "35.00", "0"}});
        }
    }
    // Each field is a name, a dBase type letter (N numeric, C character, D date), a width, and for
    // numbers the decimals. The records give their values in this field order.
    bool ok = polvane::test::WriteDbfFile(folder + "/route.dbf",
                                          {{"PERS", 'N', 8}, {"STREET", 'C', 30}, {"HOUSE", 'C', 5}, {"NUMBER", 'N', 10},
                                           {"CTYPE", 'N', 2}, {"SUBSCRIBER", 'C', 30}, {"ROUTE", 'C', 10}},
                                          route);
    // ok && skips any further write once one has failed, and check then ends the run with the
    // folder path.
    ok = ok && polvane::test::WriteDbfFile(folder + "/Ma1.dbf",
                                           {{"NUMBER", 'N', 10}, {"PERS", 'N', 8}, {"DATE_MEAS", 'D', 8},
                                            {"TIME_MEAS", 'C', 8}, {"MEAS_1", 'N', 10, 2}, {"MEAS_1_1", 'N', 10, 2}},
                                           ma1);
    ok = ok && polvane::test::WriteDbfFile(folder + "/Ma2.dbf",
                                           {{"NUMBER", 'N', 10}, {"PERS", 'N', 8}, {"DATE_MEAS", 'D', 8},
                                            {"TIME_MEAS", 'C', 8}, {"MEAS_1", 'N', 10, 2}, {"MEAS_2", 'N', 10, 2},
                                            {"MEAS_3", 'N', 10, 2}, {"MEAS_1_1", 'N', 10, 2}, {"MEAS_2_1", 'N', 10, 2},
                                            {"MEAS_3_1", 'N', 10, 2}},
                                           ma2);
    check(ok, "tamsk folder", folder);
}

void TamskImport(benchmark::State &state)
{
    // An empty store of its own, so every turn writes the same new rows.
    const QString folder = g_home->filePath("tamsk");
    QDir().mkpath(folder);
    writeTamskFolder(folder);
    QString error;
    const QString storeFolder = g_home->filePath("tamsk-store");
    auto store = Store::createAt(storeFolder, &error);
    check(bool(store), "tamsk store", error);
    // The bare side opens the same database file as the store, so both sides write into the same
    // tables.
    auto bare = polvane::bench::Baseline::sqlite(Store::filePath(storeFolder), &error);
    check(bool(bare), "tamsk bare", error);
    QVector<ex::TamskRow> route;
    check(ex::ReadTamskRoute(folder, &route, &error), "route", error);
    const ex::TamskImport options{folder, true, 25, 6};
    const auto import = [&] {
        ex::DirectJobControl control;
        QString why;
        check(ex::ImportTamsk(*store, route, options, control, &why), "tamsk import", why);
    };

    // The rows the import writes, per table, for the bare side.
    const auto counts = [&] {
        QMap<QString, int> n;
        const auto tables = store->select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
        for (const auto &t : *tables)
            n.insert(t[0].toString(), store->scalar(QStringLiteral("SELECT COUNT(*) FROM ") + t[0].toString()).toInt());
        return n;
    };
    const QMap<QString, int> before = counts();
    import();
    const QMap<QString, int> after = counts();
    struct Table
    {
        QString name;
        int insert = -1;
        std::vector<QVariantList> rows;
    };
    std::vector<Table> tables;
    int rowCount = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (it.value() == before.value(it.key()))
            continue;
        // A written table must have been empty before, so that the rows read back are exactly the
        // ones the import wrote.
        check(before.value(it.key()) == 0, "tamsk store", it.key() + " was not empty");
        Table t{it.key(), -1, {}};
        // Values are read and bound in this field order. For a table with fields id and name the
        // insert is INSERT INTO t("id","name") VALUES(:id,:name).
        const QStringList fields = store->fields(t.name);
        QStringList quoted, names;
        for (const QString &f : fields) {
            quoted << '"' + f + '"'; // some fields are key words
            names << ':' + f;
        }
        const auto rows = store->select(QStringLiteral("SELECT %1 FROM %2").arg(quoted.join(','), t.name));
        check(bool(rows), "tamsk rows", store->lastError());
        for (const auto &r : *rows)
            t.rows.push_back(r.values());
        t.insert = bare->prepare(QStringLiteral("INSERT INTO %1(%2) VALUES(%3)").arg(t.name, quoted.join(','), names.join(',')));
        check(t.insert >= 0, "tamsk bare", bare->error());
        rowCount += int(t.rows.size());
        tables.push_back(std::move(t));
    }
    // Used both before timing and as Compare's step between runs: it clears only the tables the
    // import wrote, then truncates the log.
    const auto empty = [&] {
        for (const Table &t : tables)
            store->exec(QStringLiteral("DELETE FROM ") + t.name);
        bare->run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    };
    empty();

    polvane::bench::Comparison comparison;
    for (auto _ : state) {
        comparison = polvane::bench::Compare(5, import,
                                             [&] {
                                                 // The bare side inserts one row per statement, all
                                                 // inside one transaction; any failed insert or
                                                 // commit ends the run.
                                                 bare->run(QStringLiteral("BEGIN"));
                                                 for (const Table &t : tables)
                                                     for (const QVariantList &r : t.rows)
                                                         if (!bare->runPrepared(t.insert, r))
                                                             check(false, "bare insert", bare->error());
                                                 check(bare->run(QStringLiteral("COMMIT")) >= 0, "bare commit", bare->error());
                                             },
                                             empty);
    }
    QStringList written;
    for (const Table &t : tables)
        written << QStringLiteral("%1:%2").arg(t.name).arg(t.rows.size());
    // Prints route rows and the total, then name:count for each written table.
    std::printf("route_rows=%d rows=%d %s\n", int(route.size()), rowCount, qPrintable(written.join(' ')));
    polvane::bench::PrintRatio(QStringLiteral("Exchange/tamsk_import"), comparison,
                               QStringLiteral(">=0.5 of bare insert"), true);
    load("after tamsk import");
    // Both are released before main ends, while the bench home that holds their folders still
    // exists.
    bare.reset();
    store.reset();
}

// Each body runs once and repeats inside through Compare or its own turns. By default they run in
// this order, and DataImport and StopLatency restore the week they delete for the ones after them.
BENCHMARK(DataImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(YearExport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ConfigExportImport)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StopLatency)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TamskImport)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/polvane-exchange-bench-XXXXXX");
    polvane::bench::IsolateRun(home);
    QApplication app(argc, argv);
    g_home = &home;
    // qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number, and that,
    // like any value not above 0, falls back to 365.
    g_days = qEnvironmentVariableIntValue("POLVANE_BENCH_DAYS");
    if (g_days <= 0)
        g_days = 365;
    load("before store");
    polvane::bench::BenchStore bench;
    QString error;
    QElapsedTimer made;
    made.start();
    if (!polvane::bench::OpenBenchStore(home, g_days, &bench, &error, 60)) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return 1;
    }
    g_store = std::move(bench.store);
    g_bare = std::move(bench.bare);
    // Both ends come from the store itself, so a store passed in through POLVANE_BENCH_STORE with
    // another span overrides the requested day count. Jan 1 to Dec 31 of a non-leap year gives 364
    // + 1 = 365.
    g_last = g_store->scalar(QStringLiteral("SELECT MAX(date_m) FROM metering")).toDate();
    const QDate first = g_store->scalar(QStringLiteral("SELECT MIN(date_m) FROM metering")).toDate();
    g_days = int(first.daysTo(g_last)) + 1;
    std::printf("store ready in %.1f s: %s, days=%d\n", double(made.elapsed()) / 1e3, qPrintable(bench.folder), g_days);
    // The benchmark library starts only after the store is ready, so building the store is in none
    // of the timings.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The globals outlive main's local home, so the store and baseline are released here, before
    // home is destroyed and removes the folder.
    g_store.reset();
    g_bare.reset();
    return 0;
}
