// Recording of finished meters: meters' results (about 30 rows a meter)
// against the bare inserts of the same rows in the same transactions on the
// engine's own client interface (ratio printed),
// and against the radio time of the same tasks on the link's virtual clock;
// closing a year of runs' service rows.
//
//   recording_bench [--benchmark_filter=...]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen (default:
//                        a smaller store made in a temporary folder)
//   POLVANE_BENCH_PG     PostgreSQL server ("host=..;port=..;user=..") or, with
//                        dbname=, a database made by polvane-storegen
//   (POLVANE_TEST_PG is used when POLVANE_BENCH_PG is not set)
#include "generator.h"

#include "common/store/storeschema.h"
#include "reader/recording/recorder.h"
#include "support/baseline.h"
#ifdef POLVANE_BENCH_RADIO
#include "fakehost.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

using polvane::Store;
using polvane::TTask;

namespace {

// Meters are numbered 1 to kMeters. The service year and the recording turns both use this range,
// and a turn covers kMeters / kBlocks = 500 of them.
constexpr int kMeters = 5000;
// addServiceYear writes days 0 to kYear inclusive. That makes kYear closed days plus one open day
// for each meter.
constexpr int kYear = 365;

// An unset POLVANE_BENCH_PG counts the same as an empty one and falls back to POLVANE_TEST_PG.
QString pgServer()
{
    const QString s = qEnvironmentVariable("POLVANE_BENCH_PG");
    return s.isEmpty() ? qEnvironmentVariable("POLVANE_TEST_PG") : s;
}

// A function-local static, so the folder is made on first use and removed at program exit. It
// holds the generated SQLite store.
QTemporaryDir &scratch()
{
    static QTemporaryDir dir(QDir::tempPath() + "/polvane-recbench-XXXXXX");
    return dir;
}

// Databases this process created. main drops them after the benchmarks have run.
QStringList &pgDatabases()
{
    static QStringList names;
    return names;
}

// A year of runs: every meter has a closed service row a day and one open row.
bool addServiceYear(Store &store)
{
    // A store that already holds at least 5000 × 365 = 1,825,000 service rows is taken as having
    // its year, so a reused or given store is not filled twice.
    if (store.scalar("SELECT COUNT(*) FROM additional_info").toLongLong() >= qint64(kMeters) * kYear)
        return true;
    // The first day is 2029-12-31 minus 365 days, so day kYear falls on 2029-12-31, the open day
    // that BM_OpenRun resets.
    const QDate first = QDate(2029, 12, 31).addDays(-kYear);
    // Each statement carries 250 rows with index-suffixed parameters. Row 0 reads
    // "(:u0,:d0,:t0,:w0,0,:c0)" and each later row is prefixed with a comma.
    constexpr int rowsPerStatement = 250;
    QString sql = "INSERT INTO additional_info(unit_id,date_m,time_m,works,status,complete) VALUES ";
    for (int i = 0; i < rowsPerStatement; ++i)
        sql += QString("%1(:u%2,:d%2,:t%2,:w%2,0,:c%2)").arg(i ? "," : "").arg(i);
    // One transaction a day holds 5000 / 250 = 20 statements.
    for (int day = 0; day <= kYear; ++day) {
        polvane::StoreTransaction tx(store);
        // m runs 1, 251, …, 4751. Because 5000 is a multiple of 250, the last statement ends
        // exactly at meter 5000.
        for (int m = 1; m <= kMeters; m += rowsPerStatement) {
            polvane::StoreParams p;
            for (int i = 0; i < rowsPerStatement; ++i) {
                const QString n = QString::number(i);
                p.insert("u" + n, m + i);
                p.insert("d" + n, first.addDays(day));
                p.insert("t" + n, QTime(10, 0));
                p.insert("w" + n, day);
                p.insert("c" + n, day < kYear); // the last day is the open run
            }
            // A failed statement returns false before the day's commit, and the caller then drops
            // the store.
            if (!store.exec(sql, p))
                return false;
        }
        if (!tx.commit())
            return false;
    }
    return true;
}

// Keyed by the pg flag: false is SQLite, true is PostgreSQL. Each store is opened once and shared
// by both benchmarks until main clears the map.
std::map<bool, std::unique_ptr<Store>> &stores()
{
    static std::map<bool, std::unique_ptr<Store>> all;
    return all;
}

// The rows the benchmark wrote into a store it was given go again.
void removeBenchRows()
{
    // Recording turns write on days from 2031-01-02 on, while generated and service rows end at
    // 2029-12-31. Deleting from 2030-12-01 on therefore removes only the benchmark's rows.
    for (auto &[pg, store] : stores()) {
        Q_UNUSED(pg);
        if (!store)
            continue;
        for (const char *table : {"metering", "unit_power", "state_dlms", "additional_info"})
            store->exec(QString("DELETE FROM %1 WHERE date_m >= :d").arg(table), {{"d", QDate(2030, 12, 1)}});
    }
}

Store *benchStore(bool pg)
{
    // operator[] makes an empty slot on the first call. A slot left empty by an earlier failure is
    // tried again on the next call.
    auto &slot = stores()[pg];
    if (slot)
        return slot.get();
    QString error;
    // A folder named in the environment is opened as is for SQLite, and a PostgreSQL string with
    // dbname= is opened as is. Otherwise a new store is made and filled.
    if (!pg && !qEnvironmentVariableIsEmpty("POLVANE_BENCH_STORE")) {
        slot = Store::openFolder(qEnvironmentVariable("POLVANE_BENCH_STORE"), &error);
    } else if (pg && pgServer().contains("dbname=")) {
        slot = Store::openPostgres(pgServer(), &error);
    } else {
        if (pg) {
            // The process id in the name keeps runs that overlap on one server apart.
            const QString name = QString("polvane_recbench_%1").arg(QCoreApplication::applicationPid());
            if (polvane::storeschema::createPgDatabase(pgServer(), name, &error)) {
                // The name is kept before the store is made, so main drops the database even if
                // creating or filling it fails.
                pgDatabases() << name;
                slot = Store::createPostgres(polvane::storeschema::pgConnectionFor(pgServer(), name), &error);
            }
        } else {
            slot = Store::createAt(QDir(scratch().path()).filePath("store"), &error);
        }
        // The generated store has 1000 points over 60 days ending 2029-12-31, the same day the
        // service year ends.
        storegen::Options o;
        o.points = 1000;
        o.days = 60;
        o.lastDay = QDate(2029, 12, 31);
        if (slot && !storegen::fill(*slot, o, nullptr, &error))
            slot.reset();
    }
    // A store in use for a year has its statistics.
    if (slot && (!addServiceYear(*slot) || !slot->exec("ANALYZE")))
        slot.reset();
    if (!slot)
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
    return slot.get();
}

// One meter's finished tasks: readings, billing readings, state, power and
// non-tariff values: 30 rows and the service row.
std::vector<TTask> meterTasks(int unit, const QDateTime &clock)
{
    // These fields are shared by all five tasks. t is reset to base before each task so that no
    // field carries over to the next.
    TTask base;
    base.account_id = unit;
    base.unit_id = unit;
    base.possibility = 0x1;
    base.s_account = QString("Лесная %1").arg(unit);
    base.s_number = QString("%1 Велт KA.2").arg(100000 + unit);
    base.ready = true;
    std::vector<TTask> tasks;
    TTask t = base;
    t.type_task = 12;
    // The first task fills values 0 to 7 and the second fills 8 to 15. BareRecording::rowsOf reads
    // the same indices.
    for (int k = 0; k < 8; ++k)
        t.values[size_t(k)] = 1000 + unit + k;
    tasks.push_back(t);
    t = base;
    t.type_task = 13;
    t.d_t = clock;
    t.c_day = 1;
    t.c_hour = 0;
    for (int k = 8; k < 16; ++k)
        t.values[size_t(k)] = 900 + unit + k;
    tasks.push_back(t);
    t = base;
    t.type_task = 14;
    t.status = 5;
    t.breaker_state = 2;
    tasks.push_back(t);
    t = base;
    t.type_task = 20;
    t.power = 1500 + unit;
    tasks.push_back(t);
    t = base;
    t.type_task = 21;
    for (int k = 0; k < 12; ++k)
        t.values[size_t(k)] = 10 + k;
    tasks.push_back(t);
    return tasks;
}

// The same rows written straight on the engine's own client interface:
// plain inserts prepared once, one transaction a meter.
class BareRecording
{
public:
    // Each statement is prepared once and kept by its id. ready() treats any negative id as a
    // failed preparation.
    explicit BareRecording(polvane::bench::Baseline &bare) : m_bare(bare)
    {
        m_reading = bare.prepare("INSERT INTO Metering(account_id,date_m,time_m,unit_id,tariff,w_) "
                                 "VALUES(:account_id,:date_m,:time_m,:unit_id,:tariff,:w_)");
        m_power = bare.prepare("INSERT INTO Unit_power(account_id,date_m,time_m,unit_id,type,phase,power) "
                               "VALUES(:account_id,:date_m,:time_m,:unit_id,:type,:phase,:power)");
        m_state = bare.prepare("INSERT INTO State_dlms(account_id,date_m,time_m,unit_id,status,delta,"
                               "date_calendar,time_calendar,period_profile,breaker,bias,date_activation,"
                               "time_activation) VALUES(:account_id,:date_m,:time_m,:unit_id,:status,:delta,"
                               ":date_calendar,:time_calendar,:period_profile,:breaker,:bias,:date_activation,"
                               ":time_activation)");
        m_service = bare.prepare("INSERT INTO additional_info(unit_id,date_m,time_m,complete,err,c_day,c_hour,"
                                 "status,power) VALUES(:unit_id,:date_m,:time_m,:complete,:err,:c_day,:c_hour,"
                                 ":status,:power)");
    }
    bool ready() const { return m_reading >= 0 && m_power >= 0 && m_state >= 0 && m_service >= 0; }

    // One meter's rows with their values, made before the timing.
    struct Meter
    {
        // Each row pairs a prepared statement id with its values in that statement's column order.
        std::vector<std::pair<int, QVariantList>> rows;
    };
    // Builds 8 + 8 + 1 + 1 + 12 + 1 = 31 rows. The billing rows are dated billing and take tariffs
    // 0 to 7 from values 8 to 15.
    Meter rowsOf(const std::vector<TTask> &tasks, const QDateTime &now, const QDateTime &billing) const
    {
        const TTask &m = tasks.front();
        Meter out;
        for (int k = 0; k < 8; ++k)
            out.rows.push_back({m_reading, {m.account_id, now.date(), now.time(), m.unit_id, k,
                                            tasks[0].values[size_t(k)]}});
        for (int k = 8; k < 16; ++k)
            out.rows.push_back({m_reading, {m.account_id, billing.date(), billing.time(), m.unit_id, k - 8,
                                            tasks[1].values[size_t(k)]}});
        // The state row binds nulls for the columns the tasks do not fill.
        out.rows.push_back({m_state, {m.account_id, now.date(), now.time(), m.unit_id, QVariant(), 0, QVariant(),
                                      QVariant(), 0, 1, QVariant(), QVariant(), QVariant()}});
        // Power is divided by 1000 here. For unit 7, power 1507 is bound as 1.507.
        out.rows.push_back({m_power, {m.account_id, now.date(), now.time(), m.unit_id, 7, 0,
                                      tasks[3].power / 1000.0}});
        // The twelve values cycle through types 0, 2 and 5, with phase k / 3. For example, k = 4
        // gives type 2 and phase 1.
        static const int types[] = {0, 2, 5};
        for (int k = 0; k < 12; ++k)
            out.rows.push_back({m_power, {m.account_id, now.date(), now.time(), m.unit_id, types[k % 3], k / 3,
                                          tasks[4].values[size_t(k)]}});
        // The service row binds power undivided, unlike the power row.
        out.rows.push_back({m_service, {m.unit_id, now.date(), now.time(), true, 0, 1, 0, 5, tasks[3].power}});
        return out;
    }

    bool write(const Meter &meter)
    {
        // Once a step fails, && skips the remaining statements and the transaction is rolled back.
        // The result is true only if every step and the final COMMIT succeed.
        bool ok = m_bare.run("BEGIN") >= 0;
        for (const auto &[statement, values] : meter.rows)
            ok = ok && m_bare.runPrepared(statement, values);
        return m_bare.run(ok ? "COMMIT" : "ROLLBACK") >= 0 && ok;
    }

private:
    polvane::bench::Baseline &m_bare;
    // Each id stays -1 until prepare succeeds.
    int m_reading = -1, m_power = -1, m_state = -1, m_service = -1;
};

// Radio time of the same five tasks for one meter, on the link's virtual clock.
double radioMsPerMeter()
{
#ifdef POLVANE_BENCH_RADIO
    using namespace polvane::modem433;
    // The result is 0 when built without POLVANE_BENCH_RADIO, or when the engine is not ready or
    // the run does not end within the runUntil limits.
    test::FakeHost host;
    test::TestRun run(host.engine);
    host.sim = std::make_unique<polvane::sim::SimModem>(test::defaultNetwork());
    host.sim->now = [&host] { return host.now(); };
    const QString port = "/dev/pts/7";
    host.ports = {port};
    host.openable = {port};
    host.simPort = port;
    host.engine.setClient(&run);
    host.engine.Start();
    if (!host.runUntil([&] { return host.engine.Ready() && host.engine.Correct(); }, 20000))
        return 0;
    const auto &meter = *host.sim->network().byNumber(100001);
    std::vector<TTask> tasks;
    for (const int type : {12, 13, 14, 20, 21})
        tasks.push_back(test::taskFor(type, meter));
    run.meters.push_back(tasks);
    // The time is the difference on the host's clock from the start of the command to the end of
    // the run.
    const qint64 start = host.clockMs();
    host.engine.SetMode(5);
    host.engine.SendCommand(false);
    if (!host.runUntil([&] { return run.ended; }, 120000))
        return 0;
    return double(host.clockMs() - start);
#else
    return 0;
#endif
}

// The store of an engine, or null with the benchmark skipped.
Store *storeOrSkip(benchmark::State &state, bool pg)
{
    // PostgreSQL cases are skipped when no server is set, while SQLite cases always try to get a
    // store.
    if (pg && pgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return nullptr;
    }
    Store *store = benchStore(pg);
    if (!store)
        state.SkipWithError("store not available");
    return store;
}

std::unique_ptr<polvane::bench::Baseline> baselineFor(const Store &store, QString *error)
{
    // The baseline opens the same store directly, through the SQLite file in the store's folder or
    // through the PostgreSQL connection.
    const polvane::StoreLocation &at = store.location();
    return at.engine == Store::Engine::SQLite ? polvane::bench::Baseline::sqlite(Store::filePath(at.folder), error)
                                              : polvane::bench::Baseline::postgres(at.connection, error);
}

// The meters' results recorded beside the same rows bare, in turns of
// kMeters / kBlocks meters, each turn on a day of its own.
void BM_RecordMeters(benchmark::State &state, bool pg)
{
    Store *store = storeOrSkip(state, pg);
    if (!store)
        return;
    QString error;
    auto baseline = baselineFor(*store, &error);
    if (!baseline) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    BareRecording bare(*baseline);
    if (!bare.ready()) {
        state.SkipWithError(qPrintable(baseline->error()));
        return;
    }
    // With 10 blocks each turn records 500 meters, and kTurns is the number of turns Compare runs.
    constexpr int kBlocks = 10;
    constexpr int kTurns = 6;
    // The day counter is static, so every prepared turn in the process, across both engine cases,
    // takes dates not used before.
    static int day = 0;
    std::vector<std::vector<TTask>> tasks;
    std::vector<BareRecording::Meter> bareRows;
    QDateTime recordDay;
    int block = 0;
    // The next turn's work, made untimed.
    const auto prepare = [&] {
        // block cycles through 10 blocks. Block 0 gives meters 1 to 500 and block 3 gives 1501 to
        // 2000.
        const int first = (block++ % kBlocks) * (kMeters / kBlocks) + 1;
        // Each turn uses two days, so the two sides never write on the same date. For day 0 the
        // bare rows fall on 2031-01-02 with billing on 2031-01-01, and the recorder writes on
        // 2031-01-03.
        const QDateTime bareDay(QDate(2031, 1, 2).addDays(2 * day), QTime(12, 0));
        recordDay = bareDay.addDays(1);
        ++day;
        tasks.clear();
        bareRows.clear();
        for (int unit = first; unit < first + kMeters / kBlocks; ++unit) {
            tasks.push_back(meterTasks(unit, recordDay));
            bareRows.push_back(bare.rowsOf(meterTasks(unit, bareDay), bareDay, bareDay.addDays(-1)));
        }
    };
    polvane::bench::Comparison c;
    bool failed = false;
    for (auto _ : state) {
        prepare();
        // The clock lambda reads recordDay by reference, so the recorder sees each new day set by
        // prepare.
        reader::Recorder recorder(*store, [&] { return recordDay; });
        int sides = 0;
        c = polvane::bench::Compare(
            kTurns,
            [&] {
                for (std::vector<TTask> &meter : tasks) {
                    // Only the first result of each meter is checked. The reason from the first
                    // failure is kept for the skip message.
                    const auto out = reader::Record433(recorder, meter, nullptr);
                    if (!out.front().recorded && !failed) {
                        failed = true;
                        error = out.front().reason;
                    }
                }
            },
            [&] {
                for (const BareRecording::Meter &meter : bareRows) {
                    if (!bare.write(meter) && !failed) {
                        failed = true;
                        error = baseline->error();
                    }
                }
            },
            [&] {
                // This callback counts its calls and prepares a new turn on every second one.
                if (++sides % 2 == 0)
                    prepare();
            });
    }
    if (failed) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const double radio = radioMsPerMeter();
    // The median measured time of a turn is divided by its 500 meters.
    const double perMeter = c.measured.median / (kMeters / kBlocks);
    state.counters["ratio"] = c.ratio();
    state.counters["radio_ms_per_meter"] = radio;
    // The share is 0 when no radio time is available, which avoids dividing by zero.
    state.counters["radio_share_pct"] = radio > 0 ? 100.0 * perMeter / radio : 0;
    // Prints a name such as "Recording/500_meters_sqlite" against the goal "<=1.5".
    polvane::bench::PrintRatio(QStringLiteral("Recording/%1_meters_%2").arg(kMeters / kBlocks).arg(pg ? "postgres" : "sqlite"),
                               c, QStringLiteral("<=1.5"));
    std::printf("%s: %.3f ms a meter (median) = %.3f %% of its %.0f ms radio time (goal 1 %%)\n",
                pg ? "PostgreSQL" : "SQLite", perMeter, radio > 0 ? 100.0 * perMeter / radio : 0, radio);
}
// Set to a single iteration, so the repetition comes from the kTurns turns inside Compare.
BENCHMARK_CAPTURE(BM_RecordMeters, sqlite, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_RecordMeters, postgres, true)->Unit(benchmark::kMillisecond)->Iterations(1);

// A run's start after a year of runs: only the open rows are touched.
void BM_OpenRun(benchmark::State &state, bool pg)
{
    Store *store = storeOrSkip(state, pg);
    if (!store)
        return;
    reader::Recorder recorder(*store);
    const QDate openDay(2029, 12, 31);
    for (auto _ : state) {
        // Untimed, the rows of 2029-12-31 are set back to not complete, so each timed OpenRun
        // starts from the same open rows.
        state.PauseTiming();
        store->exec("UPDATE additional_info SET complete = false WHERE date_m = :d", {{"d", openDay}});
        state.ResumeTiming();
        if (!recorder.OpenRun()) {
            state.SkipWithError(qPrintable(recorder.lastError()));
            return;
        }
    }
    // The total row count is reported alongside the timing.
    state.counters["rows"] = double(store->scalar("SELECT COUNT(*) FROM additional_info").toLongLong());
}
BENCHMARK_CAPTURE(BM_OpenRun, sqlite, false)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_OpenRun, postgres, true)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The build-time source folder is used only when the environment does not already set one.
    if (qEnvironmentVariableIsEmpty("POLVANE_SOURCE_DIR"))
        qputenv("POLVANE_SOURCE_DIR", POLVANE_SOURCE_DIR_TEXT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Benchmark rows are deleted while the stores are open, then the stores are closed before
    // their databases are dropped.
    removeBenchRows();
    stores().clear();
    for (const QString &name : std::as_const(pgDatabases()))
        polvane::storeschema::dropPgDatabase(pgServer(), name);
    return 0;
}
