// Kestrel's and Plover's reports and Loader's import on a large store, each
// beside the bare SQL that does the same work, in the same run.
//
//   tools_bench [--store=FOLDER] [benchmark options]
//
// Without --store (or env POLVANE_BENCH_STORE) the store is made once into
// <build>/bench-data/tools-large and reused by later runs: by the large-store
// generator beside this program (polvane-storegen, about 5.5 million
// readings), with DLMS states added for Kestrel; without the generator by
// this program's own, of the same size.
#include "tools/kestrel/kestrelreport.h"
#include "tools/loader/loaderimport.h"
#include "tools/plover/ploverreport.h"

#include "common/store/store.h"
#include "support/barequery.h"

#include <QCoreApplication>
#include <QProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using polvane::Store;

QString g_folder;
std::unique_ptr<Store> g_store;

const QDate PloverDate(2026, 12, 10);
const QDate MonthFrom(2026, 11, 1);
const QDate MonthTo(2026, 11, 30);
constexpr int ImportCount = 20000;

QString iso(const QDate &d)
{
    return d.toString(Qt::ISODate);
}

// ------------------------------------------------------------ the store

// 22,000 points with 23,000 meters (every fourth a DLMS meter), two tariffs
// read every third day over a year: about 5.5 million readings and 0.7
// million DLMS states.
bool generate(const QString &folder)
{
    QString error;
    auto store = Store::createAt(folder, &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return false;
    }
    store.reset();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("generate"));
    db.setDatabaseName(Store::filePath(folder));
    if (!db.open())
        return false;
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        db.transaction();
        const int accounts = 22000, units = 23000;
        q.prepare(QStringLiteral("INSERT INTO account(account_id,street,house,flat,trans_station,prim_1,prim_2) "
                                 "VALUES(?,?,?,?,?,?,?)"));
        for (int a = 1; a <= accounts; ++a) {
            q.addBindValue(a);
            q.addBindValue(QStringLiteral("Улица %1").arg(a % 200));
            q.addBindValue(QString::number(1 + a / 200 % 110));
            q.addBindValue(a % 3 ? QString::number(a % 40 + 1) : QString());
            q.addBindValue(QStringLiteral("ТП-%1").arg(a % 50));
            q.addBindValue(QStringLiteral("К-%1").arg(a % 90));
            q.addBindValue(QString::number(100000 + a));
            q.exec();
        }
        q.prepare(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(?,?,?,?)"));
        QSqlQuery link(db);
        link.prepare(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(?,?)"));
        for (int u = 1; u <= units; ++u) {
            const bool dlms = u % 4 == 0;
            q.addBindValue(u);
            q.addBindValue(100000 + u * 7);
            q.addBindValue(dlms ? 501 : 1);
            q.addBindValue(dlms ? 5767424 : 1605);
            q.exec();
            link.addBindValue(u <= accounts ? u : u - accounts);
            link.addBindValue(u);
            link.exec();
        }
        QSqlQuery reading(db);
        reading.prepare(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                       "VALUES(?,?,?,?,?,?)"));
        QSqlQuery state(db);
        state.prepare(QStringLiteral("INSERT INTO state_dlms(account_id,unit_id,date_m,time_m,status,delta,"
                                     "period_profile,breaker,bias) VALUES(?,?,?,?,?,?,30,1,'+07')"));
        const QDate first = PloverDate.addDays(-360);
        for (int u = 1; u <= units; ++u) {
            const int a = u <= accounts ? u : u - accounts;
            const QString time = QTime(8, 0).addSecs(u % 600 * 60).toString(QStringLiteral("HH:mm:ss.zzz"));
            for (int day = 0; day < 360; day += 3) {
                const QString date = first.addDays(day + u % 3).toString(Qt::ISODate);
                for (int t = 0; t < 2; ++t) {
                    reading.addBindValue(a);
                    reading.addBindValue(u);
                    reading.addBindValue(date);
                    reading.addBindValue(time);
                    reading.addBindValue(t);
                    reading.addBindValue(1000.0 + day * 3.25 + t * 0.5 + u % 97);
                    reading.exec();
                }
                if (u % 4 == 0) {
                    state.addBindValue(a);
                    state.addBindValue(u);
                    state.addBindValue(date);
                    state.addBindValue(time);
                    state.addBindValue(day % 7);
                    state.addBindValue(day % 11 - 5);
                    state.exec();
                }
            }
        }
        if (!db.commit()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
            return false;
        }
        q.exec(QStringLiteral("ANALYZE"));
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("generate"));
    return true;
}

// The foundation's generator, when it is built beside this program.
bool generateWithStoregen(const QString &folder, bool *tried)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/polvane-storegen");
    *tried = QFileInfo(program).isExecutable();
    if (!*tried)
        return false;
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedChannels);
    gen.start(program, {QStringLiteral("--store"), folder, QStringLiteral("--last-day"), iso(PloverDate)});
    return gen.waitForFinished(-1) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}

// One state a day over the last 120 days for every DLMS meter, when the
// store has none (the generator writes readings only).
bool addStates(const QString &folder)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("states"));
    db.setDatabaseName(Store::filePath(folder));
    bool ok = db.open();
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SELECT COUNT(*) FROM state_dlms"));
        if (ok && q.next() && q.value(0).toInt() == 0) {
            std::vector<std::pair<int, int>> meters;
            q.exec(QStringLiteral("SELECT account_electro.account_id,unit.unit_id FROM unit,account_electro "
                                  "WHERE unit.unit_id = account_electro.unit_id AND unit.possibility & 4194304 <> 0"));
            while (q.next())
                meters.emplace_back(q.value(0).toInt(), q.value(1).toInt());
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO state_dlms(account_id,unit_id,date_m,time_m,status,delta,"
                                     "period_profile,breaker,bias) VALUES(?,?,?,?,?,?,30,1,'+07')"));
            for (const auto &[account, unit] : meters) {
                const QString time = QTime(8, 0).addSecs(unit % 600 * 60).toString(QStringLiteral("HH:mm:ss.zzz"));
                for (int day = 0; day < 120; ++day) {
                    q.addBindValue(account);
                    q.addBindValue(unit);
                    q.addBindValue(iso(PloverDate.addDays(-day)));
                    q.addBindValue(time);
                    q.addBindValue(day % 7);
                    q.addBindValue(day % 11 - 5);
                    q.exec();
                }
            }
            ok = db.commit();
            q.exec(QStringLiteral("ANALYZE"));
            std::fprintf(stderr, "added %zu DLMS meters' states\n", meters.size() * 120);
        }
    }
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("states"));
    return ok;
}

// A connection of its own for the bare statements.
QSqlDatabase bare()
{
    return polvane::bench::BareConnection(Store::filePath(g_folder));
}

int runBare(const QString &sql, const QVariantList &values)
{
    return polvane::bench::RunBare(bare(), sql, values);
}

// ------------------------------------------------------------ Plover

void PloverReport(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto rows = plover::queryReport(*g_store, PloverDate, &error);
        if (!rows)
            state.SkipWithError(qPrintable(error));
        else
            state.counters["rows"] = rows->size();
    }
}

// Newest reading per point, meter and tariff with everything the report shows.
void PloverBareWindow(benchmark::State &state)
{
    const QString sql = QStringLiteral(
        "SELECT account.street,account.house,account.flat,account.prim_1,account.prim_2,unit.number_,"
        "type_unit.name,unit.report_name,m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
        "FROM (SELECT account_id,unit_id,date_m,time_m,tariff,w_,ROW_NUMBER() OVER (PARTITION BY "
        "account_id,unit_id,tariff ORDER BY date_m DESC,time_m DESC) AS rn FROM metering WHERE date_m <= ?) m,"
        "account,unit,type_unit WHERE m.rn = 1 AND account.account_id = m.account_id "
        "AND m.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id");
    for (auto _ : state)
        state.counters["rows"] = runBare(sql, {iso(PloverDate)});
}

// The same through grouping: newest moment per group, then the row at it.
void PloverBareGroup(benchmark::State &state)
{
    const QString sql = QStringLiteral(
        "SELECT account.street,account.house,account.flat,account.prim_1,account.prim_2,unit.number_,"
        "type_unit.name,unit.report_name,m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
        "FROM metering m,(SELECT account_id,unit_id,tariff,MAX(date_m || ' ' || time_m) AS moment "
        "FROM metering WHERE date_m <= ? GROUP BY account_id,unit_id,tariff) g,account,unit,type_unit "
        "WHERE m.account_id = g.account_id AND m.unit_id = g.unit_id AND m.tariff = g.tariff "
        "AND m.date_m || ' ' || m.time_m = g.moment AND account.account_id = m.account_id "
        "AND m.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id");
    for (auto _ : state)
        state.counters["rows"] = runBare(sql, {iso(PloverDate)});
}

// The fastest form found: one index seek per meter and tariff for its
// newest day, then the rows of that day with everything the report shows.
void PloverBareSeek(benchmark::State &state)
{
    const QString sql = QStringLiteral(
        "SELECT account.street,account.house,account.flat,account.prim_1,account.prim_2,unit.number_,"
        "type_unit.name,unit.report_name,m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
        "FROM (SELECT k.unit_id,k.tariff,(SELECT MAX(x.date_m) FROM metering x WHERE x.unit_id = k.unit_id "
        "AND x.tariff = k.tariff AND x.date_m <= ?) AS newest FROM (SELECT DISTINCT unit_id,tariff FROM metering) k) g,"
        "metering m,account,unit,type_unit WHERE m.unit_id = g.unit_id AND m.tariff = g.tariff "
        "AND m.date_m = g.newest AND account.account_id = m.account_id AND m.unit_id = unit.unit_id "
        "AND unit.type_id = type_unit.type_id");
    const bool exact = state.range(0) != 0;
    for (auto _ : state) {
        // Exactly equivalent only with the meters read under several points,
        // whose older points the seek alone does not see.
        if (exact)
            runBare(QStringLiteral("SELECT DISTINCT account_id,unit_id FROM metering"), {});
        state.counters["rows"] = runBare(sql, {iso(PloverDate)});
    }
}

// ------------------------------------------------------------ Kestrel

void KestrelReport(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto rows = kestrel::queryReport(*g_store, MonthFrom, MonthTo, &error);
        if (!rows)
            state.SkipWithError(qPrintable(error));
        else
            state.counters["rows"] = rows->size();
    }
}

// Kestrel's reading of the store alone (the rows taken into records, no
// cells built), to show where the report's time goes.
void KestrelStoreOnly(benchmark::State &state)
{
    for (auto _ : state) {
        QString error;
        const auto states = kestrel::readStates(*g_store, MonthFrom, MonthTo, &error);
        const auto readings = kestrel::readReadings(*g_store, MonthFrom, MonthTo, &error);
        state.counters["rows"] = (states ? states->size() : 0) + (readings ? readings->size() : 0);
    }
}

// The list rows alone, from records read once.
void KestrelRowsOnly(benchmark::State &state)
{
    QString error;
    const auto states = kestrel::readStates(*g_store, MonthFrom, MonthTo, &error);
    const auto readings = kestrel::readReadings(*g_store, MonthFrom, MonthTo, &error);
    for (auto _ : state)
        benchmark::DoNotOptimize(kestrel::reportRows(*states, *readings));
}

// The statements alone through the store, every value read, nothing built.
void KestrelStoreSql(benchmark::State &state)
{
    const QString sql = QStringLiteral(
        "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,unit.report_name,"
        "m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
        "FROM (SELECT k.unit_id,k.tariff,(SELECT MAX(x.date_m) FROM metering x WHERE x.unit_id = k.unit_id "
        "AND x.tariff = k.tariff AND x.date_m >= :d0 AND x.date_m <= :d1) AS newest "
        "FROM (SELECT DISTINCT unit_id,tariff FROM metering) k) g,metering m,account,unit,type_unit "
        "WHERE m.unit_id = g.unit_id AND m.tariff = g.tariff AND m.date_m = g.newest "
        "AND account.account_id = m.account_id AND m.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id");
    const bool asText = state.range(0) != 0;
    for (auto _ : state) {
        int rows = 0;
        g_store->forEach(sql, {{QStringLiteral("d0"), asText ? QVariant(iso(MonthFrom)) : QVariant(MonthFrom)},
                               {QStringLiteral("d1"), asText ? QVariant(iso(MonthTo)) : QVariant(MonthTo)}},
                         [&rows](const polvane::StoreRow &) { return ++rows, true; });
        state.counters["rows"] = rows;
    }
}

// The fastest form found: the newest day per meter (and tariff) by an index
// seek, then the rows of that day.
const QString KestrelSeekStates = QStringLiteral(
    "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,unit.report_name,"
    "s.account_id,s.unit_id,s.date_m,s.time_m,s.status,s.delta,s.date_calendar,s.time_calendar,"
    "s.period_profile,s.breaker,s.bias,s.date_activation,s.time_activation "
    "FROM (SELECT k.unit_id,(SELECT MAX(x.date_m) FROM state_dlms x WHERE x.unit_id = k.unit_id "
    "AND x.date_m >= ? AND x.date_m <= ?) AS newest FROM (SELECT DISTINCT unit_id FROM state_dlms) k) g,"
    "state_dlms s,account,unit,type_unit WHERE s.unit_id = g.unit_id AND s.date_m = g.newest "
    "AND account.account_id = s.account_id AND s.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id");
const QString KestrelSeekReadings = QStringLiteral(
    "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,unit.report_name,"
    "m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ "
    "FROM (SELECT k.unit_id,k.tariff,(SELECT MAX(x.date_m) FROM metering x WHERE x.unit_id = k.unit_id "
    "AND x.tariff = k.tariff AND x.date_m >= ? AND x.date_m <= ?) AS newest "
    "FROM (SELECT DISTINCT unit_id,tariff FROM metering) k) g,metering m,account,unit,type_unit "
    "WHERE m.unit_id = g.unit_id AND m.tariff = g.tariff AND m.date_m = g.newest "
    "AND account.account_id = m.account_id AND m.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id");

int runKestrelBare()
{
    return runBare(KestrelSeekStates, {iso(MonthFrom), iso(MonthTo)})
        + runBare(KestrelSeekReadings, {iso(MonthFrom), iso(MonthTo)});
}

void KestrelBareSeek(benchmark::State &state)
{
    for (auto _ : state)
        state.counters["rows"] = runKestrelBare();
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The report and the bare statements taken in turns, each timed by this
// thread's processor time: other work on the machine then weighs on both
// alike, and the ratio is what the goal is about.
void KestrelReportToBare(benchmark::State &state)
{
    // Argument 1: the store's reading alone, without the list rows.
    const bool readOnly = state.range(0) != 0;
    double report = 0, bareSql = 0;
    int turn = 0;
    for (auto _ : state) {
        // Every other turn the bare statements go first.
        const bool reportLeads = turn++ % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool reportFirst = (k == 0) == reportLeads;
            const double t0 = threadSeconds();
            if (reportFirst && readOnly) {
                QString error;
                benchmark::DoNotOptimize(kestrel::readStates(*g_store, MonthFrom, MonthTo, &error));
                benchmark::DoNotOptimize(kestrel::readReadings(*g_store, MonthFrom, MonthTo, &error));
            } else if (reportFirst) {
                QString error;
                benchmark::DoNotOptimize(kestrel::queryReport(*g_store, MonthFrom, MonthTo, &error));
            } else {
                benchmark::DoNotOptimize(runKestrelBare());
            }
            (reportFirst ? report : bareSql) += threadSeconds() - t0;
        }
    }
    state.counters["report_ms"] = report * 1000 / double(state.iterations());
    state.counters["bare_ms"] = bareSql * 1000 / double(state.iterations());
    state.counters["ratio"] = bareSql > 0 ? report / bareSql : 0;
}

// The same with window functions over the month's rows.
void KestrelBareWindow(benchmark::State &state)
{
    const QString states = QStringLiteral(
        "SELECT * FROM (SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,"
        "unit.report_name,s.account_id,s.unit_id,s.date_m,s.time_m,s.status,s.delta,s.date_calendar,"
        "s.time_calendar,s.period_profile,s.breaker,s.bias,s.date_activation,s.time_activation,"
        "ROW_NUMBER() OVER (PARTITION BY s.unit_id ORDER BY s.date_m DESC,s.time_m DESC) AS rn "
        "FROM account,unit,type_unit,state_dlms s WHERE account.account_id = s.account_id "
        "AND s.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id "
        "AND s.date_m >= ? AND s.date_m <= ?) WHERE rn = 1");
    const QString readings = QStringLiteral(
        "SELECT account.street,account.house,account.flat,unit.number_,type_unit.name,unit.report_name,"
        "m.account_id,m.unit_id,m.date_m,m.time_m,m.tariff,m.w_ FROM (SELECT account_id,unit_id,date_m,"
        "time_m,tariff,w_,ROW_NUMBER() OVER (PARTITION BY unit_id,tariff ORDER BY date_m DESC,time_m DESC) "
        "AS rn FROM metering WHERE date_m >= ? AND date_m <= ?) m,account,unit,type_unit "
        "WHERE m.rn = 1 AND account.account_id = m.account_id AND m.unit_id = unit.unit_id "
        "AND unit.type_id = type_unit.type_id");
    for (auto _ : state) {
        const int a = runBare(states, {iso(MonthFrom), iso(MonthTo)});
        const int b = runBare(readings, {iso(MonthFrom), iso(MonthTo)});
        state.counters["rows"] = a + b;
    }
}

// ------------------------------------------------------------ Loader

QStringList importLines()
{
    QStringList lines;
    for (int i = 0; i < ImportCount; ++i)
        lines << QString::number(700000 + i);
    return lines;
}

// Removes what one import added, outside the timing.
void undoImport(int firstAccount, int firstUnit)
{
    QSqlDatabase db = bare();
    QSqlQuery q(db);
    db.transaction();
    q.exec(QStringLiteral("DELETE FROM plm_net WHERE unit_id >= %1").arg(firstUnit));
    q.exec(QStringLiteral("DELETE FROM account_electro WHERE unit_id >= %1").arg(firstUnit));
    q.exec(QStringLiteral("DELETE FROM unit WHERE unit_id >= %1").arg(firstUnit));
    q.exec(QStringLiteral("DELETE FROM account WHERE account_id >= %1").arg(firstAccount));
    db.commit();
}

void LoaderImport(benchmark::State &state)
{
    loader::ImportRequest request;
    request.typeName = QStringLiteral("Кордон-1.01 RF"); // with an RFPLC address: four rows per number
    request.tp = QStringLiteral("ТП-1");
    request.lines = importLines();
    request.passwords = {QStringLiteral("x"), QStringLiteral("y")};
    for (auto _ : state) {
        const loader::ImportResult result = loader::importNumbers(*g_store, request);
        state.PauseTiming();
        if (!result.ok)
            state.SkipWithError(qPrintable(result.error));
        undoImport(result.firstAccountId, result.firstUnitId);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ImportCount);
}

// The same rows in one transaction with four prepared statements.
void LoaderBareInsert(benchmark::State &state)
{
    QSqlDatabase db = bare();
    for (auto _ : state) {
        QSqlQuery max(db);
        max.exec(QStringLiteral("SELECT (SELECT MAX(account_id) FROM account),(SELECT MAX(unit_id) FROM unit)"));
        max.next();
        const int a0 = max.value(0).toInt() + 1, u0 = max.value(1).toInt() + 1;
        db.transaction();
        QSqlQuery account(db), unit(db), link(db), net(db);
        account.prepare(QStringLiteral("INSERT INTO account(account_id,house,trans_station) VALUES(?,?,?)"));
        unit.prepare(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,possibility,passw,passw_h) "
                                    "VALUES(?,?,?,?,?,?)"));
        link.prepare(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(?,?)"));
        net.prepare(QStringLiteral("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(?,?,?,?)"));
        for (int i = 0; i < ImportCount; ++i) {
            const int n = 700000 + i;
            account.addBindValue(a0 + i);
            account.addBindValue(QString::number(n));
            account.addBindValue(QStringLiteral("ТП-1"));
            account.exec();
            unit.addBindValue(u0 + i);
            unit.addBindValue(n);
            unit.addBindValue(1);
            unit.addBindValue(1605);
            unit.addBindValue(QString());
            unit.addBindValue(QString());
            unit.exec();
            link.addBindValue(a0 + i);
            link.addBindValue(u0 + i);
            link.exec();
            net.addBindValue(u0 + i);
            net.addBindValue(n);
            net.addBindValue(n / 100 % 100 ? n / 100 % 100 : 100);
            net.addBindValue(n % 100 ? n % 100 : 100);
            net.exec();
        }
        db.commit();
        state.PauseTiming();
        undoImport(a0, u0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * ImportCount);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a.startsWith(QLatin1String("--store=")))
            g_folder = a.mid(8);
        else
            args.push_back(argv[i]);
    }
    if (g_folder.isEmpty())
        g_folder = qEnvironmentVariable("POLVANE_BENCH_STORE");
    if (g_folder.isEmpty())
        g_folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-data/tools-large");
    g_folder = QDir::cleanPath(g_folder);
    if (!QFileInfo::exists(Store::filePath(g_folder))) {
        std::fprintf(stderr, "generating the large store in %s ...\n", qPrintable(g_folder));
        QElapsedTimer t;
        t.start();
        bool tried = false;
        if (!generateWithStoregen(g_folder, &tried)) {
            if (tried)
                return 1;
            if (!generate(g_folder))
                return 1;
        }
        if (!addStates(g_folder))
            return 1;
        std::fprintf(stderr, "generated in %.1f s\n", t.elapsed() / 1000.0);
    }
    QString error;
    g_store = Store::openFolder(g_folder, &error);
    if (!g_store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("Plover/report", PloverReport)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Plover/bare_sql_window", PloverBareWindow)->Unit(ms)->Iterations(1);
    benchmark::RegisterBenchmark("Plover/bare_sql_group", PloverBareGroup)->Unit(ms)->Iterations(1);
    benchmark::RegisterBenchmark("Plover/bare_sql_seek", PloverBareSeek)->Arg(0)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Plover/bare_sql_seek_exact", PloverBareSeek)->Arg(1)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Kestrel/report_month", KestrelReport)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Kestrel/store_read_month", KestrelStoreOnly)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Kestrel/rows_only_month", KestrelRowsOnly)->Unit(ms)->Iterations(10);
    benchmark::RegisterBenchmark("Kestrel/store_sql_readings", KestrelStoreSql)->Arg(0)->Arg(1)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Kestrel/bare_sql_seek_month", KestrelBareSeek)->Unit(ms)->Iterations(5);
    benchmark::RegisterBenchmark("Kestrel/report_to_bare_month", KestrelReportToBare)->Arg(0)->Arg(1)->Unit(ms)->Iterations(8);
    benchmark::RegisterBenchmark("Kestrel/bare_sql_window_month", KestrelBareWindow)->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Loader/import_20000", LoaderImport)->Unit(ms)->Iterations(3);
    benchmark::RegisterBenchmark("Loader/bare_bulk_insert_20000", LoaderBareInsert)->Unit(ms)->Iterations(3);

    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_store.reset();
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return 0;
}
