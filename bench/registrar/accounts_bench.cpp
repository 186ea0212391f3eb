// Registrar's point and meter dialogs and plan saving on the large store:
// the store part of opening the point dialog, its "Ok", a meter's "Ok" with
// its checks and link, and unlinking, each beside the bare SQL of the same
// work (ratio printed); "Сохранить в БД" of the plan with the marks beyond
// one JPEG encoding; a mark click; pencil strokes and undo on an
// 8000 x 6000 picture.
//
//   registrar_accounts_bench [benchmark options]
// Environment:
//   POLVANE_BENCH_STORE  folder of a store made by polvane-storegen (default:
//                        a 5,000-point store with every mark on one plan)
#include "benchrun.h"

#include "common/plan/planstore.h"
#include "common/store/store.h"
#include "platform/settings.h"
#include "registrar/accounts/accountstore.h"
#include "registrar/plans/planeditor.h"
#include "registrar/plans/planops.h"
#include "support/baseline.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

using polvane::Store;
namespace ac = registrar::accounts;

// main fills these once before any benchmark runs and releases them afterwards, so every benchmark
// below depends on main having set them.
QString g_folder;
std::unique_ptr<Store> g_store;
std::unique_ptr<polvane::bench::Baseline> g_bare;
int g_account = 0; // a point with meters
int g_type = 0;    // an offered type with an RFPLC address

template <typename Ours, typename Bare, typename Between>
void compare(benchmark::State &state, const QString &name, Ours ours, Bare bare, Between between)
{
    // Only the comparison from the last iteration survives the loop, so it alone feeds the ratio
    // counter and the printed line. The between callable comes from the caller: clean and relink
    // put the store back after writes, and the others do nothing.
    polvane::bench::Comparison comparison;
    for (auto _ : state)
        comparison = polvane::bench::Compare(7, ours, bare, between);
    state.counters["ratio"] = comparison.ratio();
    polvane::bench::PrintRatio(name, comparison, QStringLiteral("<=1.5, <10 ms"));
}

void bare(const QString &sql, const QVariantMap &params = {})
{
    // A negative count means failure. The message goes to stderr and the timing carries on, so a
    // failing bare statement shows up only there.
    if (g_bare->run(sql, params) < 0)
        std::fprintf(stderr, "bare: %s\n", qPrintable(g_bare->error()));
}

// Both sides only read, so between has nothing to undo. The bare side issues the dialog's reads
// one after another: the account row, its additional text, the point's name and coordinates, the
// meters with type names, and their plm_net rows.
void OpenAccount(benchmark::State &state)
{
    const QVariantMap p{{"account_id", g_account}};
    compare(
        state, QStringLiteral("Registrar/account_open"),
        [] {
            ac::ReadAccount(*g_store, g_account);
            ac::ReadMeters(*g_store, g_account);
        },
        [&] {
            bare("SELECT * FROM account WHERE account_id = :account_id", p);
            bare("SELECT additional FROM additional_account WHERE account_id = :account_id", p);
            bare("SELECT name,x_coord,y_coord FROM point,account WHERE point.point_id = account.point_id "
                 "AND account.account_id = :account_id",
                 p);
            bare("SELECT unit.number_,type_unit.name,unit.unit_id,unit.passw FROM unit,type_unit,account_electro "
                 "WHERE unit.type_id = type_unit.type_id AND unit.unit_id = account_electro.unit_id "
                 "AND account_electro.account_id = :account_id",
                 p);
            bare("SELECT plm_net.* FROM plm_net,account_electro WHERE plm_net.unit_id = account_electro.unit_id "
                 "AND account_electro.account_id = :account_id",
                 p);
        },
        [] {});
}

void AccountOk(benchmark::State &state)
{
    // The account is read once before timing. Both sides write the same values in every round, so
    // each round finds the store as the previous round left it.
    auto a = *ac::ReadAccount(*g_store, g_account);
    a.additional = QStringLiteral("у калитки");
    QVariantMap p{{"account_id", g_account},   {"street", a.street}, {"house", a.house},     {"flat", a.flat},
                  {"trans_station", a.trans_station}, {"route", a.route}, {"account", a.account},
                  {"tenant", a.tenant},         {"prim_1", a.prim_1}, {"prim_2", a.prim_2}, {"additional", a.additional}};
    compare(
        state, QStringLiteral("Registrar/account_ok"), [&] { ac::SaveAccount(*g_store, a); },
        [&] {
            // BEGIN IMMEDIATE takes the write lock at once, so the update, delete and insert
            // commit as one transaction, the way a single save would.
            bare("BEGIN IMMEDIATE");
            bare("UPDATE account SET street = :street,house = :house,flat = :flat,trans_station = :trans_station,"
                 "route = :route,account = :account,tenant = :tenant,prim_1 = :prim_1,prim_2 = :prim_2 "
                 "WHERE account_id = :account_id",
                 p);
            // The additional text is replaced by a delete and an insert rather than updated, so
            // after each round exactly this row exists whether one existed before or not.
            bare("DELETE FROM additional_account WHERE account_id = :account_id", p);
            bare("INSERT INTO additional_account(account_id,additional) VALUES(:account_id,:additional)", p);
            bare("COMMIT");
        },
        [] {});
}

// Meter number 987654 marks the benchmark's own meter. clean removes it between rounds, so each
// side starts with no meter of that number.
void MeterOk(benchmark::State &state)
{
    ac::Unit u;
    u.number = 987654;
    u.type_id = g_type;
    u.group = 3;
    u.address = 7;
    const QVariantMap p{{"number_", u.number}, {"type_id", g_type}, {"account_id", g_account}, {"l_group", 3},
                        {"l_address", 7}};
    const auto clean = [] {
        // The link goes first because its subquery finds the unit by number; once the unit row is
        // deleted, the link could no longer be found.
        g_store->exec(QStringLiteral("DELETE FROM account_electro WHERE unit_id IN "
                                     "(SELECT unit_id FROM unit WHERE number_ = 987654)"));
        g_store->exec(QStringLiteral("DELETE FROM plm_net WHERE number_ = 987654"));
        g_store->exec(QStringLiteral("DELETE FROM unit WHERE number_ = 987654"));
    };
    // This also removes a meter left behind by an earlier run, which would otherwise change the
    // first round.
    clean();
    compare(
        state, QStringLiteral("Registrar/meter_ok_link"),
        [&] { ac::SaveMeter(*g_store, u, 0x4005, g_account); },
        [&] {
            bare("BEGIN IMMEDIATE");
            // These two reads stand for the checks: a free unit of this number and type, and the
            // street of a point that already holds one.
            bare("SELECT MIN(unit_id) FROM unit WHERE number_ = :number_ AND type_id = :type_id AND NOT EXISTS "
                 "(SELECT 1 FROM account_electro WHERE account_electro.unit_id = unit.unit_id)",
                 p);
            bare("SELECT account.street FROM unit JOIN account_electro ON account_electro.unit_id = unit.unit_id "
                 "JOIN account ON account.account_id = account_electro.account_id "
                 "WHERE unit.number_ = :number_ AND unit.type_id = :type_id",
                 p);
            // The new unit_id is one past the largest id, for example 0 + 1 = 1 on an empty table.
            // The next two inserts find it again with MAX(unit_id), which holds because this
            // transaction has just written the largest id.
            bare("INSERT INTO unit(unit_id,number_,type_id) SELECT COALESCE(MAX(unit_id),0) + 1,:number_,:type_id "
                 "FROM unit",
                 p);
            bare("INSERT INTO plm_net(unit_id,number_,l_group,l_address) SELECT MAX(unit_id),:number_,:l_group,"
                 ":l_address FROM unit",
                 p);
            bare("INSERT INTO account_electro(account_id,unit_id) SELECT :account_id,MAX(unit_id) FROM unit", p);
            bare("COMMIT");
        },
        clean);
}

void Unlink(benchmark::State &state)
{
    // The benchmark works on the point's lowest-numbered linked meter. relink restores only its
    // account_electro row, so rows deleted from task, plm_net and additional_info in the first
    // round stay gone in later rounds.
    const int unit = g_store->scalar(QStringLiteral("SELECT MIN(unit_id) FROM account_electro WHERE account_id = :a"),
                                     {{"a", g_account}})
                         .toInt();
    const QVariantMap p{{"unit_id", unit}};
    const auto relink = [&] {
        // The delete comes before the insert so the point never ends up with two links to the
        // unit, whichever side ran last.
        g_store->exec(QStringLiteral("DELETE FROM account_electro WHERE unit_id = :u"), {{"u", unit}});
        g_store->exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(:a,:u)"),
                      {{"a", g_account}, {"u", unit}});
    };
    compare(
        state, QStringLiteral("Registrar/unlink"), [&] { ac::UnlinkMeters(*g_store, {unit}); },
        [&] {
            bare("BEGIN IMMEDIATE");
            for (const char *t : {"task", "account_electro", "plm_net", "additional_info"})
                bare(QStringLiteral("DELETE FROM %1 WHERE unit_id = :unit_id").arg(QLatin1String(t)), p);
            bare("COMMIT");
        },
        relink);
}

// "Сохранить в БД" of the plan holding the marks: encoding, then the save
// and the marks read again; the goal is the part beyond the encoding.
void PlanSave(benchmark::State &state)
{
    // This uses the lowest plan_id in map. Its name is looked up once, so SavePlan and ReadPlan
    // work on the same plan.
    const int planId = g_store->scalar(QStringLiteral("SELECT MIN(plan_id) FROM map")).toInt();
    const QString name = registrar::plans::PlanName(*g_store, planId);
    polvane::plan::TStorePlanSource source(g_store.get());
    QByteArray stored;
    int planIdRead = 0;
    // The stored picture is read and decoded once, so every round encodes the same image.
    source.ReadPlan(name, &planIdRead, &stored, nullptr);
    QImage picture;
    picture.loadFromData(stored);
    double encodeMs = 0, beyondMs = 0;
    int marks = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QByteArray jpeg = registrar::plans::EncodePlanPicture(picture);
        // Both times are overwritten in each round, so the printed figures belong to the last
        // round.
        encodeMs = t.nsecsElapsed() / 1e6;
        t.restart();
        registrar::plans::SavePlan(*g_store, planId, name, jpeg, nullptr, nullptr);
        // Reading the marks back stays inside the second timer, so beyond_encode_ms covers the
        // save and the reread.
        marks = int(source.ReadMarks(planId, nullptr).size());
        beyondMs = t.nsecsElapsed() / 1e6;
    }
    std::printf("name=Registrar/plan_save marks=%d picture=%dx%d encode_ms=%.1f beyond_encode_ms=%.1f goal=<=200\n",
                marks, picture.width(), picture.height(), encodeMs, beyondMs);
    // A mark click: the mark stored and the marks read again.
    QElapsedTimer t;
    t.start();
    // A single timed call outside the benchmark loop, so it is one sample rather than an average.
    registrar::plans::MarkPoint(*g_store, planId, g_account, 10, 10, nullptr);
    source.ReadMarks(planId, nullptr);
    std::printf("name=Registrar/mark_click ms=%.1f goal=<100\n", t.nsecsElapsed() / 1e6);
    std::fflush(stdout);
}

// Pencil strokes on an 8000 x 6000 picture: each move draws and keeps the
// tiles it touches; undo restores only those.
void LargePencil(benchmark::State &state)
{
    // At 4 bytes per pixel the picture takes 8000 x 6000 x 4 = 192,000,000 bytes. A whole copy
    // (timed below) therefore costs far more than restoring a few tiles.
    QImage picture(8000, 6000, QImage::Format_RGB32);
    picture.fill(Qt::white);
    registrar::plans::PlanEditor editor;
    editor.SetTarget(&picture);
    editor.tool = registrar::plans::PlanEditor::Tool::Pencil;
    double worst = 0, undoMs = 0;
    for (auto _ : state) {
        editor.Press({100, 100});
        // The 200 moves step 30 px in x, from 130 to 6100 where Release ends, while y cycles
        // through 7 rows 20 px apart, from 100 to 220.
        for (int i = 1; i <= 200; ++i) {
            QElapsedTimer t;
            t.start();
            editor.Move({100 + i * 30, 100 + (i % 7) * 20});
            // worst is never reset, so it is the slowest move across all iterations.
            worst = std::max(worst, t.nsecsElapsed() / 1e6);
        }
        editor.Release({6100, 100});
        QElapsedTimer t;
        t.start();
        editor.Undo();
        undoMs = t.nsecsElapsed() / 1e6;
    }
    QElapsedTimer copy;
    copy.start();
    const QImage whole = picture.copy();
    std::printf("name=Registrar/pencil_8000x6000 worst_move_ms=%.2f goal=<16 undo_ms=%.1f whole_copy_ms=%.1f\n", worst,
                undoMs, copy.nsecsElapsed() / 1e6);
    std::fflush(stdout);
}

BENCHMARK(OpenAccount)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AccountOk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MeterOk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Unlink)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PlanSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(LargePencil)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    registrar::bench::BenchRun run;
    if (!registrar::bench::OpenBenchRun(run, argc, argv, QStringLiteral("polvane-accounts-bench"), 100))
        return 1;
    g_folder = run.folder;
    g_store = std::move(run.store);
    g_bare = std::move(run.bare);
    // This picks the lowest account that has a linked meter, and g_type the lowest type with both
    // possibility tests set. Every benchmark above reads these two.
    g_account = g_store->scalar(QStringLiteral("SELECT MIN(account_id) FROM account_electro")).toInt();
    g_type = g_store->scalar(QStringLiteral("SELECT MIN(type_id) FROM type_unit WHERE (possibility & 16388) <> 0 "
                                            "AND (possibility & 1) <> 0"))
                 .toInt();
    // The QApplication made in OpenBenchRun has already removed its own options from argc and
    // argv, so Initialize sees only the benchmark's options.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The store and the baseline are released here, before run goes out of scope and destroys the
    // application and the home folder.
    g_store.reset();
    g_bare.reset();
    return 0;
}
