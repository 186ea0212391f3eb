// Registrar's point list on the large store: the store part of the address
// filter and the meter search beside the bare SQL for the same rows (ratio
// printed), a reload of the whole list into the window, the window's start
// to a usable list, and deleting 100 points beside the bare deletes.
//
//   registrar_bench [benchmark options]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen (default:
//                        a 5,000-point store made in a temporary folder)
#include "generator.h"

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "platform/settings.h"
#include "registrar/formmain.h"
#include "registrar/pointlist/pointlist.h"
#include "registrar/pointlist/pointstore.h"
#include "support/barequery.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using polvane::Store;
namespace pl = registrar::pointlist;

QString g_folder;
std::unique_ptr<Store> g_store;

double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

QSqlDatabase bare()
{
    return polvane::bench::BareConnection(Store::filePath(g_folder));
}

// The statement as it stands, run on a plain connection, every value read.
int runBare(const polvane::StoreStatement &st)
{
    QStringList names;
    const QString sql = Store::positionalSql(st.sql(), &names);
    QVariantList values;
    for (const QString &n : names)
        values << st.params().value(n);
    return polvane::bench::RunBare(bare(), sql, values);
}

QString firstValue(const QString &sql)
{
    return g_store->scalar(sql).toString();
}

// Ours and the bare statements in turns, by processor time; the ratio is the goal.
template <typename Ours, typename Bare>
void compare(benchmark::State &state, Ours ours, Bare bareRun)
{
    double mine = 0, plain = 0;
    int rows = 0;
    for (auto _ : state) {
        double t = cpuSeconds();
        rows = ours();
        mine += cpuSeconds() - t;
        t = cpuSeconds();
        bareRun();
        plain += cpuSeconds() - t;
    }
    state.counters["rows"] = rows;
    state.counters["store_ms"] = mine * 1000 / double(state.iterations());
    state.counters["bare_ms"] = plain * 1000 / double(state.iterations());
    state.counters["ratio"] = plain > 0 ? mine / plain : 0;
}

void filterBench(benchmark::State &state, const pl::AddressFilter &filter)
{
    compare(
        state, [&] { return int(pl::LoadFilter(*g_store, filter, true).rows.size()); },
        [&] {
            runBare(pl::MeterRowsStatement(filter, true));
            runBare(pl::LonePointsStatement(filter));
        });
}

void FilterAll(benchmark::State &state)
{
    filterBench(state, {});
}

void FilterStreet(benchmark::State &state)
{
    pl::AddressFilter f;
    f.street = firstValue(QStringLiteral("SELECT street FROM account ORDER BY account_id"));
    filterBench(state, f);
}

void FilterSubstation(benchmark::State &state)
{
    pl::AddressFilter f;
    f.trans_station = firstValue(QStringLiteral("SELECT trans_station FROM account ORDER BY account_id"));
    filterBench(state, f);
}

void findBench(benchmark::State &state, const pl::MeterSearch &search)
{
    compare(
        state, [&] { return int(pl::LoadFind(*g_store, search)->rows.size()); },
        [&] { runBare(*pl::FindStatement(search)); });
}

void FindNumber(benchmark::State &state)
{
    findBench(state, {firstValue(QStringLiteral("SELECT unit.number_ FROM unit,account_electro "
                                                "WHERE account_electro.unit_id = unit.unit_id ORDER BY unit.unit_id")),
                      std::nullopt});
}

void FindType(benchmark::State &state)
{
    findBench(state, {QString(), firstValue(QStringLiteral(
                                     "SELECT type_unit.name FROM unit,type_unit,account_electro "
                                     "WHERE unit.type_id = type_unit.type_id AND account_electro.unit_id = unit.unit_id "
                                     "GROUP BY type_unit.name ORDER BY COUNT(*) DESC"))});
}

std::unique_ptr<registrar::TFormMain> openWindow()
{
    registrar::TFormMain::Hooks hooks;
    hooks.devices = false;
    hooks.exec = [](QDialog *) { return 0; };
    hooks.message = [](QWidget *, const QString &, const QString &text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    };
    return std::make_unique<registrar::TFormMain>(hooks);
}

// From nothing to the window shown with its full list.
void StartUp(benchmark::State &state)
{
    int rows = 0;
    for (auto _ : state) {
        auto w = openWindow();
        w->show();
        QApplication::processEvents();
        rows = w->ListAccount->topLevelItemCount();
        state.PauseTiming();
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
}

// "Обновить" of the whole list: read, filled and sorted.
void Reload(benchmark::State &state)
{
    auto w = openWindow();
    w->show();
    QApplication::processEvents();
    w->ComboTp->setCurrentIndex(0);
    for (auto _ : state) {
        w->LoadAccount(false);
        benchmark::DoNotOptimize(w->ListAccount->topLevelItemCount());
    }
    state.counters["rows"] = w->ListAccount->topLevelItemCount();
}

// 100 points with their meters and a reading each, made outside the timing.
QVector<int> makePoints(int first)
{
    QVector<int> ids;
    g_store->transaction();
    for (int i = 0; i < 100; ++i) {
        const int a = first + i;
        ids << a;
        g_store->exec(QStringLiteral("INSERT INTO account(account_id,street,house) VALUES(:a,'Стендовая',:h)"),
                      {{"a", a}, {"h", QString::number(i)}});
        g_store->exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id) VALUES(:a,:a,1)"), {{"a", a}});
        g_store->exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(:a,:a)"), {{"a", a}});
        g_store->exec(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                     "VALUES(:a,:a,'2026-12-01','00:00:00.000',1,1)"),
                      {{"a", a}});
    }
    g_store->commit();
    return ids;
}

void bareDelete(const QVector<int> &ids)
{
    QSqlDatabase db = bare();
    db.transaction();
    QSqlQuery q(db);
    for (const int id : ids) {
        for (const QString &t : pl::MeterKeyedTables()) {
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE unit_id IN (SELECT unit_id FROM account_electro "
                                     "WHERE account_id = ?)").arg(t));
            q.addBindValue(id);
            q.exec();
        }
        for (const QString &t : pl::AccountKeyedTables()) {
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE account_id = ?").arg(t));
            q.addBindValue(id);
            q.exec();
        }
    }
    db.commit();
}

void Delete100(benchmark::State &state)
{
    int next = 10000000;
    double mine = 0, plain = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QVector<int> a = makePoints(next);
        const QVector<int> b = makePoints(next + 100);
        next += 200;
        state.ResumeTiming();
        double t = cpuSeconds();
        pl::DeletePoints(*g_store, a);
        mine += cpuSeconds() - t;
        t = cpuSeconds();
        bareDelete(b);
        plain += cpuSeconds() - t;
    }
    state.counters["store_ms"] = mine * 1000 / double(state.iterations());
    state.counters["bare_ms"] = plain * 1000 / double(state.iterations());
    state.counters["ratio"] = plain > 0 ? mine / plain : 0;
}

BENCHMARK(FilterAll)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(FilterStreet)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(FilterSubstation)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(FindNumber)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(FindType)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(Reload)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(StartUp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Delete100)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    // Settings and store of this run only.
    QTemporaryDir home(QDir::tempPath() + "/polvane-registrar-bench-XXXXXX");
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_folder = qEnvironmentVariable("POLVANE_BENCH_STORE");
    QString error;
    if (g_folder.isEmpty()) {
        g_folder = home.filePath("store");
        auto store = Store::createAt(g_folder, &error);
        storegen::Options o;
        o.points = 5000;
        o.days = 2;
        o.plans = 1;
        o.lastDay = QDate(2026, 12, 12);
        if (!store || !storegen::fill(*store, o, nullptr, &error)) {
            std::fprintf(stderr, "store: %s\n", qPrintable(error));
            return 1;
        }
    }
    g_store = Store::openFolder(g_folder, &error);
    if (!g_store) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return 1;
    }
    polvane::openSettings()->setValue(QStringLiteral("DbPath"), g_folder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Store::setCurrent(nullptr);
    g_store.reset();
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return 0;
}
