// Reporter's pages on a large store, each in turns with the same statements
// run bare through the engine's own client interface (sqlite3's C functions,
// libpq; every value of every row copied out), a "ratio=" line each with min
// and median; the filling of a window list off the window's thread; "Стоп";
// the readings document and its writing beside a plain buffered write.
//
//   reporter_bench [--store=FOLDER] [benchmark options]
//
// Without --store (or env POLVANE_BENCH_STORE) the store is made once by the
// generator beside this program into <build>/bench-data/reporter-large
// (5,000 points, a year of three tariffs: about 5.5 million readings, and the
// report tables). With POLVANE_BENCH_PG naming a database made by
// polvane-storegen --reports ("host=..;port=..;dbname=..;user=.."), the pages
// also run on PostgreSQL beside libpq.
#include "common/lists/rowlist.h"
#include "common/reports/reportjob.h"
#include "common/store/store.h"
#include "support/baseline.h"
#include "support/benchsupport.h"
#include "reporter/export/readingsdoc.h"
#include "reporter/reports/metering.h"
#include "reporter/reports/reports.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using polvane::Store;
using polvane::bench::Baseline;
using polvane::bench::Compare;
using polvane::bench::Comparison;
using polvane::bench::PrintRatio;
using namespace reporter;

// The store folder: from --store=, else from POLVANE_BENCH_STORE, else bench-data beside the
// program; main cleans the path before it is used.
QString g_folder;
// Opened once by main; it is the first engine's store and the only store FillAndSort, StopLatency
// and XmlExport use. main resets it last, after the bare connections.
std::unique_ptr<Store> g_store;
// Given to the generator as --last-day in ISO form, 2026-12-10.
const QDate LastDay(2026, 12, 10);
// November 2026, from 00:00 on the 1st to 23:59:59 on the 30th; most reports here run on this
// period.
const ReportPeriod Month{QDateTime(QDate(2026, 11, 1), QTime(0, 0)), QDateTime(QDate(2026, 11, 30), QTime(23, 59, 59))};

QString iso(const QDate &d)
{
    // ISO date form, e.g. QDate(2026, 12, 10) gives "2026-12-10".
    return d.toString(Qt::ISODate);
}

// One engine: the store the reports run on and the bare connection beside it.
struct Engine
{
    // Prefixes each benchmark name and each printed ratio line, e.g. "PostgreSQL/Reporter/year".
    QString name;
    // Neither pointer owns its object; both point into the globals below or into g_store and
    // g_bare.
    Store *store = nullptr;
    Baseline *bare = nullptr;
};
// g_bare is always made for the store file; g_pgBare and g_pgStore only when POLVANE_BENCH_PG
// contains "dbname=".
std::unique_ptr<Baseline> g_bare, g_pgBare;
std::unique_ptr<Store> g_pgStore;

// Runs statements bare, every value of every row copied out.
int runBare(Baseline &bare, const QVector<polvane::StoreStatement> &statements)
{
    // Rows are summed over all statements: two statements giving 10 and 3 rows return 13.
    int rows = 0;
    for (const polvane::StoreStatement &st : statements) {
        const int n = bare.run(st.sql(), st.params());
        // A negative count from Baseline::run means failure: the first one stops the loop and -1
        // is returned, so bare_rows shows -1 rather than a partial count.
        if (n < 0) {
            std::fprintf(stderr, "bare SQL failed: %s\n", qPrintable(bare.error()));
            return -1;
        }
        rows += n;
    }
    return rows;
}

// The report and its bare statements in turns (wall time, each side leading
// every other turn); min and median of both and their ratios printed.
void compare(benchmark::State &state, const Engine &engine, const QString &name, int turns,
             const std::function<int()> &report, const std::function<int()> &bareSql,
             const std::function<void()> &between = {})
{
    // Only the last iteration's comparison survives; main registers one iteration per engine
    // benchmark.
    Comparison c;
    int rows = 0, bareRows = 0;
    // Compare runs each side turns times; between, if given, runs between turns (Delete1000 passes
    // its restore).
    for (auto _ : state)
        c = Compare(turns, [&] { rows = report(); }, [&] { bareRows = bareSql(); }, between);
    // Row counts come from the last turn of each side, so a report that failed shows a different
    // rows figure than bare_rows.
    state.counters["rows"] = rows;
    state.counters["bare_rows"] = bareRows;
    // The counters hold the minimums; the medians appear only in the line PrintRatio prints.
    state.counters["report_ms"] = c.measured.min;
    state.counters["bare_ms"] = c.bare.min;
    state.counters["ratio"] = c.ratio();
    // The goal "<=1.5" is printed beside the ratio under a name such as "Reporter/data_month".
    PrintRatio(engine.name + QLatin1Char('/') + name, c, QStringLiteral("<=1.5"));
}

int meteringReport(Store &store, int last)
{
    // Runs through DirectReportControl on the store itself, not through a ReportJob.
    polvane::DirectReportControl control(store);
    ReportRows rows;
    QString e;
    MeteringOptions o;
    o.lastMetering = last;
    // On failure the error is printed and the rows read so far are still counted.
    if (!MeteringReport(control, {}, Month, o, &rows, &e))
        std::fprintf(stderr, "report failed: %s\n", qPrintable(e));
    return rows.size();
}

void Metering(benchmark::State &state, const Engine &engine)
{
    // 0 or 1, from main's Arg(0) and Arg(1); nonzero sets lastMetering.
    const int last = int(state.range(0));
    MeteringOptions o;
    o.lastMetering = last;
    // Built once, outside the timed turns, with the same options the report gets, so the bare side
    // runs the report's own statements.
    const auto statements = MeteringStatements({}, Month, o);
    // Six turns when last is set, four otherwise; the name says which of the two it was.
    compare(state, engine, last ? QStringLiteral("readings_month_last") : QStringLiteral("readings_month_all"),
            last ? 6 : 4, [&] { return meteringReport(*engine.store, last); },
            [&] { return runBare(*engine.bare, statements); });
}

void Data(benchmark::State &state, const Engine &engine)
{
    // DataStatement gives one statement; it is wrapped in a vector for runBare.
    const QVector<polvane::StoreStatement> statements{DataStatement({}, Month)};
    compare(state, engine, QStringLiteral("data_month"), 4,
            [&] {
                polvane::DirectReportControl control(*engine.store);
                ReportRows rows;
                QString e;
                // Failure is not checked here; only the number of rows is returned.
                DataReport(control, {}, Month, &rows, &e);
                return int(rows.size());
            },
            [&] { return runBare(*engine.bare, statements); });
}

void Year(benchmark::State &state, const Engine &engine)
{
    YearInput in;
    in.year = 2026;
    in.billingDay = 1;
    // Every account, in id order, is read once before timing; each caption is the account id as
    // text.
    engine.store->forEach(QStringLiteral("SELECT account_id FROM account ORDER BY account_id"), {},
                          [&](const polvane::StoreRow &row) {
                              in.accounts << row.value(0).toInt();
                              in.captions << row.value(0).toString();
                              return true;
                          });
    // The seeks the report makes: one per meter and tariff read in the year.
    QVector<QVariantList> seeks;
    // 1 January 2027: the upper bound of the query below and the third parameter of every seek.
    const QVariant after = QDate(in.year + 1, 1, 1);
    engine.store->forEach(QStringLiteral("SELECT DISTINCT unit_id,tariff,account_id FROM metering "
                                         "WHERE date_m >= :date_0 AND date_m < :date_1"),
                          {{QStringLiteral("date_0"), QDate(in.year, 1, 1)}, {QStringLiteral("date_1"), after}},
                          [&](const polvane::StoreRow &row) {
                              // Each seek's values are bound in this order: unit, tariff, the
                              // bound, account.
                              seeks.push_back({row.value(0), row.value(1), after, row.value(2)});
                              return true;
                          });
    // The bare side runs these two statements and then one seek per distinct unit, tariff and
    // account read in 2026.
    const QVector<polvane::StoreStatement> statements{GroupMeterStatement({}), YearStatement({}, in)};
    // Prepared once, outside the turns, so no turn pays for preparing it.
    const int seek = engine.bare->prepare(YearNextSql());
    compare(state, engine, QStringLiteral("year"), 4,
            [&] {
                polvane::DirectReportControl control(*engine.store);
                ReportRows rows;
                QString e;
                if (!YearReport(control, {}, in, &rows, &e))
                    std::fprintf(stderr, "year failed: %s\n", qPrintable(e));
                return int(rows.size());
            },
            [&] {
                // The bare row count covers only the two statements; the seeks' results are not
                // counted.
                const int rows = runBare(*engine.bare, statements);
                for (const QVariantList &v : std::as_const(seeks))
                    engine.bare->runPrepared(seek, v);
                return rows;
            });
}

void Receive(benchmark::State &state, const Engine &engine)
{
    // main registers the pairs {0,1}, {0,30}, {1,1} and {1,30}: substation or plan, one day or the
    // month.
    const bool byPlan = state.range(0) != 0;
    const int days = int(state.range(1));
    // With days 1 both ends fall on 15 November; otherwise the period runs from 1 to 30 November.
    const ReportPeriod p{QDateTime(QDate(2026, 11, days == 1 ? 15 : 1), QTime()),
                         QDateTime(QDate(2026, 11, days == 1 ? 15 : 30), QTime())};
    const auto statements = ReceiveStatements(byPlan, p);
    // Names come out as e.g. "receive_plan_30d" or "receive_substation_1d"; twelve turns each.
    compare(state, engine,
            QStringLiteral("receive_%1_%2d").arg(byPlan ? QStringLiteral("plan") : QStringLiteral("substation")).arg(days),
            12,
            [&] {
                polvane::DirectReportControl control(*engine.store);
                ReportRows rows;
                QString e;
                ReceiveReport(control, byPlan, p, &rows, &e);
                return int(rows.size());
            },
            [&] { return runBare(*engine.bare, statements); });
}

// Shared by restore (named parameters) and by the bare side, which binds each key list by position
// in the order account, unit, date, time, tariff.
const QString kDeleteSql = QStringLiteral("DELETE FROM metering WHERE account_id = :account_id AND unit_id = :unit_id "
                                          "AND date_m = :date_m AND time_m = :time_m AND tariff = :tariff");

void Delete1000(benchmark::State &state, const Engine &engine)
{
    Store &store = *engine.store;
    QVector<polvane::StoreRow> rows;
    // Up to 1,000 readings of 15 November 2026, with their values, so restore can put each back
    // exactly.
    store.forEach(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff,w_ FROM metering "
                                 "WHERE date_m = :d ORDER BY account_id,unit_id,tariff,time_m LIMIT 1000"),
                  {{QStringLiteral("d"), QDate(2026, 11, 15)}}, [&](const polvane::StoreRow &row) {
                      rows << row;
                      return true;
                  });
    QVector<QVariantList> keys;
    // The keys drop w_ and keep the order of kDeleteSql's placeholders.
    for (const polvane::StoreRow &r : std::as_const(rows))
        keys << QVariantList{r.value(0), r.value(1), r.value(2), r.value(3), r.value(4)};
    // Puts the rows back as they were (untimed), whatever a side left.
    const auto restore = [&] {
        polvane::StoreTransaction t(store);
        for (const polvane::StoreRow &r : std::as_const(rows)) {
            const polvane::StoreParams k{{QStringLiteral("account_id"), r.value(0)}, {QStringLiteral("unit_id"), r.value(1)},
                                         {QStringLiteral("date_m"), r.value(2)},     {QStringLiteral("time_m"), r.value(3)},
                                         {QStringLiteral("tariff"), r.value(4)}};
            store.exec(kDeleteSql, k);
            polvane::StoreParams v = k;
            v.insert(QStringLiteral("w_"), r.value(5));
            store.exec(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                      "VALUES(:account_id,:unit_id,:date_m,:time_m,:tariff,:w_)"),
                       v);
        }
        // One commit for all rows.
        t.commit();
    };
    // Prepared once, outside the turns.
    const int del = engine.bare->prepare(kDeleteSql);
    int deleted = 0;
    compare(state, engine, QStringLiteral("delete_1000"), 12,
            [&] {
                QString e;
                // deleted is overwritten each report turn and checked after compare returns.
                DeleteReadings(store, keys, &deleted, &e);
                return deleted;
            },
            [&] {
                // BEGIN and COMMIT make the bare side's deletes one transaction; its result is the
                // number of keys, not the rows actually deleted.
                engine.bare->run(QStringLiteral("BEGIN"));
                for (const QVariantList &k : std::as_const(keys))
                    engine.bare->runPrepared(del, k);
                engine.bare->run(QStringLiteral("COMMIT"));
                return int(keys.size());
            },
            restore);
    // A short count is printed but does not fail the benchmark.
    if (deleted != keys.size())
        std::fprintf(stderr, "delete: %d of %d rows deleted\n", deleted, int(keys.size()));
}

// A store file walks every reading in the pairing order; a server finds
// the pairs itself, bare in one statement over all accounts.
void Repair(benchmark::State &state, const Engine &engine)
{
    // On PostgreSQL one statement finds the pairs; on the store file the bare side counts metering
    // and reads all of it in account, unit, tariff, date, time order.
    const QVector<polvane::StoreStatement> statements =
        engine.store->engine() == polvane::StoreLocation::Engine::PostgreSQL
            ? QVector<polvane::StoreStatement>{RepairPairsStatement()}
            : QVector<polvane::StoreStatement>{
                  polvane::StoreStatement(QStringLiteral("SELECT COUNT(*) FROM metering")),
                  polvane::StoreStatement(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff,w_ FROM "
                                                         "metering ORDER BY account_id,unit_id,tariff,date_m,time_m"))};
    // Two turns only.
    compare(state, engine, QStringLiteral("repair"), 2,
            [&] {
                polvane::DirectReportControl control(*engine.store);
                int deleted = 0;
                QString e;
                // The report side's result is how many rows TerminateBag deleted.
                TerminateBag(control, &deleted, &e);
                return deleted;
            },
            [&] { return runBare(*engine.bare, statements); });
}

// Lets a running job work for waitMs, presses "Стоп" and returns the
// milliseconds until it has ended.
qint64 StopAfter(polvane::ReportJob &job, int waitMs)
{
    // Events are processed in slices of at most 5 ms while waiting, so the job's queued signals
    // reach their receivers as in a running window.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < waitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Timing starts just before stop(), so the result is only the wait for the job to end.
    QElapsedTimer t;
    t.start();
    job.stop();
    // When the job has already ended by the time stop() returns, no loop is entered and the result
    // is near zero.
    if (job.isRunning()) {
        QEventLoop loop;
        QObject::connect(&job, &polvane::ReportJob::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return t.elapsed();
}

// "Стоп" during the repair, 2 s after its start: the time until it ended,
// the progress reports before it, and nothing deleted.
void RepairStop(benchmark::State &state, const Engine &engine)
{
    // A fresh job each iteration, so counts from one run never reach the next.
    for (auto _ : state) {
        polvane::ReportJob job;
        int reports = 0, lastDone = 0, lastTotal = 0;
        QObject::connect(&job, &polvane::ReportJob::progressed, [&](int done, int total) {
            ++reports;
            lastDone = done;
            lastTotal = total;
        });
        bool stopped = false;
        // The second argument of finished is taken as whether the job was stopped.
        QObject::connect(&job, &polvane::ReportJob::finished, [&](bool, bool s, const QString &) { stopped = s; });
        // Held in a shared_ptr captured by value, so the count lives as long as the job's function
        // that writes it.
        auto deleted = std::make_shared<int>(0);
        job.start(engine.store->location(),
                  [deleted](polvane::ReportControl &c, QString *e) { return TerminateBag(c, deleted.get(), e); });
        // Stopped two seconds after the start.
        const qint64 stopMs = StopAfter(job, 2000);
        // Delivers signals still queued when the job ended, so progress and stopped are current
        // when printed.
        QCoreApplication::processEvents();
        state.counters["stop_ms"] = double(stopMs);
        std::printf("repair_stop_ms=%lld name=%s/repair_stop goal=<=500 stopped=%d progress_reports=%d "
                    "last_progress=%d/%d deleted=%d\n",
                    stopMs, qPrintable(engine.name), int(stopped), reports, lastDone, lastTotal, *deleted);
        std::fflush(stdout);
    }
}

// The longest event the window's thread handled (outermost only), to show
// where a pause of the timer comes from.
struct LongestEvent
{
    // Wall nanoseconds of the event, this thread's processor milliseconds during it, the event's
    // type number and the receiver's class name.
    qint64 ns = 0;
    double cpuMs = 0;
    int type = 0;
    QByteArray receiver;
};
// Reset by FillAndSort before each wait and updated by TimedApplication::notify.
LongestEvent g_longestEvent;

class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        // Nested notifications pass through untimed; their time counts toward the outermost event
        // that holds them.
        if (m_depth++ > 0) {
            const bool r = QApplication::notify(receiver, event);
            --m_depth;
            return r;
        }
        QElapsedTimer t;
        t.start();
        const double c0 = polvane::bench::ThreadSeconds();
        const int type = event->type();
        // The class name is taken before the event is handled, since the receiver may be deleted
        // while handling it.
        const char *name = receiver->metaObject()->className(); // the receiver may go with the event
        const bool r = QApplication::notify(receiver, event);
        --m_depth;
        // The record is replaced only by a longer event; its processor time is read after the
        // event is handled.
        if (t.nsecsElapsed() > g_longestEvent.ns)
            g_longestEvent = {t.nsecsElapsed(), (polvane::bench::ThreadSeconds() - c0) * 1000, type, name};
        return r;
    }

private:
    // Nesting depth of notify: 0 outside any event.
    int m_depth = 0;
};

// "Данные" of the month through the report job into a window list: the
// reading of the rows (the query, compared with bare SQL above), then the
// filling and sorting: from rows read to the list complete and in order,
// with the longest pause of a 10 ms timer on the window's thread.
void FillAndSort(benchmark::State &state)
{
    // One entry per iteration in each; all are sorted at the end, so front is the least, back the
    // most.
    std::vector<double> totals, fills, gaps, gapCpu, cpu, windowCpu, queries, slices, clears;
    for (auto _ : state) {
        // c0 is processor time of the whole process, w0 that of this thread alone.
        const std::clock_t c0 = std::clock();
        const double w0 = polvane::bench::ThreadSeconds();
        polvane::RowList list;
        list.SetColumns({{"Адрес", polvane::SortAddress}, {"Счетчик", polvane::SortText},
                         {"Дата", polvane::SortDateTime}, {"Тариф", polvane::SortInteger},
                         {"Показания", polvane::SortFloat}});
        // Shown at a fixed size so filling and painting happen as in a window; main sets the
        // offscreen platform unless one is given.
        list.resize(800, 500);
        list.show();
        polvane::ReportJob job;
        qint64 longestSlice = 0;
        // Each part of rows is handed to the list with the list as context; the longest hand-over
        // is kept.
        QObject::connect(&job, &polvane::ReportJob::rows, &list, [&](polvane::ListRows &part) {
            QElapsedTimer slice;
            slice.start();
            list.AddRows(std::move(part));
            longestSlice = std::max(longestSlice, slice.elapsed());
        });
        QElapsedTimer gap, total;
        qint64 longest = 0;
        // Written from the job's function and read here only after finished, hence atomic.
        std::atomic<qint64> readAt{0};
        QTimer timer;
        // Each tick measures the time since the previous one, so a 90 ms event holding the thread
        // turns a 10 ms tick into a gap of about 100 ms.
        timer.setInterval(10);
        qint64 longestAt = 0;
        // The window thread's own processor time in the longest gap: the rest
        // of the gap it waited for a processor.
        double tickCpu = polvane::bench::ThreadSeconds(), longestCpuMs = 0;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 g = gap.restart();
            const double now = polvane::bench::ThreadSeconds();
            if (g > longest) {
                longest = g;
                longestAt = total.elapsed();
                longestCpuMs = (now - tickCpu) * 1000;
            }
            tickCpu = now;
        });
        total.start();
        gap.start();
        timer.start();
        // Sorted on column 0 in address order.
        const ReportSort sort{0, polvane::SortAddress, false};
        // Reading ends when DataReport returns; readAt marks that moment, then DeliverSorted
        // passes the sorted rows on in parts.
        job.start(g_store->location(), [sort, &total, &readAt](polvane::ReportControl &c, QString *e) {
            ReportRows rows;
            if (!DataReport(c, {}, Month, &rows, e))
                return false;
            readAt = total.elapsed();
            DeliverSorted(c, std::move(rows), sort);
            return true;
        });
        // Reset after the job has started, so only events from here to its end are counted.
        g_longestEvent = {};
        QEventLoop loop;
        QObject::connect(&job, &polvane::ReportJob::finished, &loop, &QEventLoop::quit);
        loop.exec();
        std::fprintf(stderr, "longest event on the window's thread: %.1f ms (processor %.1f ms), type %d to %s\n",
                     g_longestEvent.ns / 1e6, g_longestEvent.cpuMs, g_longestEvent.type,
                     g_longestEvent.receiver.constData());
        // all is from the start to finished, query up to readAt; their difference is the filling
        // and sorting.
        const double all = total.elapsed() / 1000.0, query = readAt / 1000.0;
        state.counters["rows"] = list.rowCount();
        state.counters["fill_s"] = all - query;
        state.counters["longest_gap_ms"] = double(longest);
        std::fprintf(stderr,
                     "fill and sort: %d rows, query %.2f s, then filled and sorted in %.2f s (goal <= 3), "
                     "longest gap %lld ms (goal <= 100; processor %.1f ms of it) ending at %.2f s, longest hand-over %lld ms\n",
                     list.rowCount(), query, all - query, longest, longestCpuMs, longestAt / 1000.0, longestSlice);
        // The next "Запрос" empties the list first, on the window's thread.
        QElapsedTimer emptying;
        emptying.start();
        // The emptying is timed on its own and reported as its worst.
        list.clear();
        clears.push_back(double(emptying.nsecsElapsed()) / 1e6);
        totals.push_back(all);
        queries.push_back(query);
        fills.push_back(all - query);
        gaps.push_back(double(longest));
        gapCpu.push_back(longestCpuMs);
        slices.push_back(double(longestSlice));
        // This thread's processor time for the whole iteration, the emptying included.
        windowCpu.push_back(polvane::bench::ThreadSeconds() - w0);
        cpu.push_back(double(std::clock() - c0) / CLOCKS_PER_SEC);
    }
    // After sorting, front is the least, back the most, and size/2 the median: with three
    // iterations index 1.
    for (auto *v : {&totals, &fills, &gaps, &gapCpu, &cpu, &windowCpu, &queries, &slices, &clears})
        std::sort(v->begin(), v->end());
    const auto med = [](const std::vector<double> &v) { return v[v.size() / 2]; };
    // The headline figure is the least fill time over the iterations.
    std::printf("fill_and_sort_s=%.2f name=Reporter/fill_and_sort_month goal=<=3 median_s=%.2f "
                "longest_gap_ms=%.0f goal_gap=<=100 median_gap_ms=%.0f gap_cpu_max_ms=%.1f longest_hand_over_ms=%.0f "
                "emptying_max_ms=%.1f "
                "window_cpu_min_s=%.2f window_cpu_median_s=%.2f query_min_s=%.2f query_median_s=%.2f "
                "with_query_min_s=%.2f with_query_median_s=%.2f process_cpu_min_s=%.2f process_cpu_median_s=%.2f\n",
                fills.front(), med(fills), gaps.front(), med(gaps), gapCpu.back(), slices.back(), clears.back(), windowCpu.front(), med(windowCpu),
                queries.front(), med(queries), totals.front(), med(totals), cpu.front(), med(cpu));
    std::fflush(stdout);
}

void StopLatency(benchmark::State &state)
{
    for (auto _ : state) {
        polvane::ReportJob job;
        // A month metering report through a job, stopped 300 ms after its start; three iterations.
        job.start(g_store->location(), [](polvane::ReportControl &c, QString *e) {
            ReportRows rows;
            return MeteringReport(c, {}, Month, {}, &rows, e);
        });
        const qint64 stopMs = StopAfter(job, 300);
        state.counters["stop_ms"] = double(stopMs);
        std::fprintf(stderr, "stop: %lld ms (goal <= 500)\n", stopMs);
    }
}

void XmlExport(benchmark::State &state)
{
    // The Russian locale is the default while the document is built; the C locale is restored at
    // the end.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    polvane::DirectReportControl control(*g_store);
    ReportRows report;
    QString e;
    MeteringReport(control, {}, Month, {}, &report, &e);
    QVector<ReadingsDocRow> rows;
    for (const ReportRow &r : std::as_const(report)) {
        const int c = 5;
        // Cells 0 to 4 and then 6 and 7 of each report row; cell 5 is not taken.
        rows.push_back({r.cells[0], r.cells[1], r.cells[2], r.cells[3], r.cells[4], r.cells.value(c + 1),
                        r.cells.value(c + 2)});
    }
    // Holds r.xml and plain.xml; removed with the object at the end.
    QTemporaryDir dir;
    // The whole export: the document built and written.
    // Wall time, and the processor time it took (on a loaded machine the
    // wall time is mostly waiting for a processor).
    std::vector<double> totals, cpu;
    QByteArray doc;
    for (auto _ : state) {
        // Three whole exports per iteration, so with one iteration there are three samples.
        for (int turn = 0; turn < 3; ++turn) {
            QElapsedTimer t;
            t.start();
            const double c0 = polvane::bench::ThreadSeconds();
            // A failed write marks the benchmark but the turns go on.
            if (!WriteReadingsDoc(dir.filePath("r.xml"), rows, QDateTime::currentDateTime(), &e))
                state.SkipWithError(qPrintable(e));
            cpu.push_back((polvane::bench::ThreadSeconds() - c0) * 1000);
            totals.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(cpu.begin(), cpu.end());
    // Where the time goes: the order, the document, the file.
    {
        // One more run, split into the ordering, the building and the saving, each timed alone.
        QElapsedTimer t;
        t.start();
        const QVector<int> order = ReadingsDocOrder(rows);
        const double orderMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        BuildReadingsDoc(rows, order, QDateTime::currentDateTime(), &doc, &e);
        const double buildMs = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        SaveReadingsDoc(dir.filePath("r.xml"), doc, &e);
        std::printf("xml_export_parts order_ms=%.1f document_ms=%.1f write_ms=%.1f\n", orderMs, buildMs,
                    double(t.nsecsElapsed()) / 1e6);
    }
    // With three samples the median is totals[1].
    std::sort(totals.begin(), totals.end());
    // bytes is the size of r.xml as the last save left it.
    std::printf("export=%.1f name=Reporter/xml_export_month goal=<=3000 median_ms=%.1f cpu_min_ms=%.1f "
                "cpu_median_ms=%.1f rows=%d bytes=%lld\n",
                totals.front(), totals[totals.size() / 2], cpu.front(), cpu[cpu.size() / 2], int(rows.size()),
                QFileInfo(dir.filePath("r.xml")).size());
    std::fflush(stdout);
    state.counters["export_ms"] = totals.front();
    // Its writing beside a plain buffered stream writing the same bytes.
    BuildReadingsDoc(rows, QDateTime::currentDateTime(), &doc, &e);
    // Enough turns for the best of each side to show through a busy machine.
    const Comparison c = Compare(
        30, [&] { SaveReadingsDoc(dir.filePath("r.xml"), doc, &e); },
        [&] {
            QFile f(dir.filePath("plain.xml"));
            f.open(QIODevice::WriteOnly);
            // 64 KiB chunks: a 200,000-byte document goes out as three of 65,536 and one of 3,392.
            for (qsizetype at = 0; at < doc.size(); at += 65536)
                f.write(doc.constData() + at, std::min<qsizetype>(65536, doc.size() - at));
            f.close();
        });
    state.counters["rows"] = rows.size();
    state.counters["ratio_to_plain_write"] = c.ratio();
    PrintRatio(QStringLiteral("Reporter/xml_writing_to_plain_write"), c, QStringLiteral("<=1.5"));
    // Restores the locale set at the start.
    QLocale::setDefault(QLocale::c());
}

bool generate(const QString &folder)
{
    // The generator is expected beside this program.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/polvane-storegen");
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedChannels);
    gen.start(program, {QStringLiteral("--store"), folder, QStringLiteral("--last-day"), iso(LastDay),
                        QStringLiteral("--reports")});
    // Waits without a limit; success only on a normal exit with code 0.
    return gen.waitForFinished(-1) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Offscreen unless a platform is set, so the widgets need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before anything else, so every event on this thread passes through its notify.
    TimedApplication app(argc, argv);
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        // The --store= argument is kept from benchmark::Initialize; the folder starts after its 8
        // characters. argv[0] stays in args.
        if (QByteArray(argv[i]).startsWith("--store="))
            g_folder = QString::fromLocal8Bit(argv[i] + 8);
        else
            args.push_back(argv[i]);
    }
    if (g_folder.isEmpty())
        g_folder = qEnvironmentVariable("POLVANE_BENCH_STORE");
    if (g_folder.isEmpty())
        g_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-data/reporter-large");
    g_folder = QDir::cleanPath(g_folder);
    // The generator runs only when the store file is missing; its failure ends the program.
    if (!QFileInfo::exists(Store::filePath(g_folder)) && !generate(g_folder))
        return 1;
    QString error;
    g_store = Store::openFolder(g_folder, &error);
    if (!g_store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // A bare connection to the same store file.
    g_bare = Baseline::sqlite(Store::filePath(g_folder), &error);
    if (!g_bare) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The benchmarks registered below hold references to its elements, so nothing is added to it
    // after registration begins.
    static std::vector<Engine> engines{{QStringLiteral("Reporter"), g_store.get(), g_bare.get()}};
    const QString pg = qEnvironmentVariable("POLVANE_BENCH_PG");
    // PostgreSQL is tried only when the string names a database; the bare connection only once the
    // store opened. Either failure prints and leaves PostgreSQL out.
    if (pg.contains(QLatin1String("dbname="))) {
        g_pgStore = Store::openPostgres(pg, &error);
        g_pgBare = g_pgStore ? Baseline::postgres(pg, &error) : nullptr;
        if (g_pgBare)
            engines.push_back({QStringLiteral("PostgreSQL/Reporter"), g_pgStore.get(), g_pgBare.get()});
        else
            std::fprintf(stderr, "PostgreSQL left out: %s\n", qPrintable(error));
    }
    const auto ms = benchmark::kMillisecond;
    for (const Engine &e : engines) {
        const std::string prefix = e.name.toStdString() + "/";
        // Registers under the engine's prefix, in milliseconds, with one iteration each.
        const auto add = [&](const char *name, void (*fn)(benchmark::State &, const Engine &)) {
            return benchmark::RegisterBenchmark((prefix + name).c_str(), [fn, &e](benchmark::State &s) { fn(s, e); })
                ->Unit(ms)
                ->Iterations(1);
        };
        add("readings_month_all", Metering)->Arg(0);
        add("readings_month_last", Metering)->Arg(1);
        add("data_month", Data);
        add("year", Year);
        // Each pair is byPlan then days, read by Receive.
        add("receive", Receive)->Args({0, 1})->Args({0, 30})->Args({1, 1})->Args({1, 30});
        add("delete_1000", Delete1000);
        add("repair", Repair);
        add("repair_stop", RepairStop);
    }
    // These three run on g_store only, whatever engines were added.
    benchmark::RegisterBenchmark("Reporter/fill_and_sort_month", FillAndSort)->Unit(ms)->Iterations(3);
    benchmark::RegisterBenchmark("Reporter/stop", StopLatency)->Unit(ms)->Iterations(3);
    benchmark::RegisterBenchmark("Reporter/xml_export_month", XmlExport)->Unit(ms)->Iterations(1);
    // args now lacks --store=, so the benchmark library sees only its own options.
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The bare connections go first, then the PostgreSQL store, then the store file.
    g_bare.reset();
    g_pgBare.reset();
    g_pgStore.reset();
    g_store.reset();
    return 0;
}
