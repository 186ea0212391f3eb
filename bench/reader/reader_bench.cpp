// The hand-held reader's part of a run on a generated SQLite store.
//
//   reader_bench [--benchmark_filter=...]
//
// Goals:
// - a packet decoded, looked up, shown and recorded: under 1 ms CPU and
//   within 1.5x the bare statements for the same rows;
// - StartReader within 1.5x the bare statement for the same rows (the old
//   NOT IN form timed beside it);
// - 1,000 packets in one write through the offscreen window: all handled,
//   the longest event-loop stall <= 50 ms.
#include "generator.h"
#include "packets.h"
#include "support/baseline.h"
#include "support/benchsupport.h"

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "platform/settings.h"
#include "common/plan/planview.h"
#include "reader/formmain.h"
#include "reader/pointrow.h"
#include "reader/radioreader/readerrun.h"
#include "reader/results/formmetering.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidgetItem>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace polvane;
using ::reader::TFormMain;
using polvane::reader::test::counterPacket;
using polvane::reader::test::Fields;

namespace {

QString g_home;

struct Unit : ::reader::ReaderUnit
{
    bool Ready() const override { return true; }
    void SetMode(int) override {}
    void SendCommand(bool) override {}
    void ResetModeCounter() override {}
};

struct Listed
{
    quint32 number;
    int type;
    int unit_id;
    int account_id;
};

// A generated store of 5,000 points, the window on it and the reader's part
// listing "План 1".
struct Rig
{
    QString folder;
    std::unique_ptr<TFormMain> w;
    Unit unit;

    Rig()
    {
        openSettings()->clear();
        openSettings(QStringLiteral("Reader"))->clear();
        folder = g_home + QStringLiteral("/store");
        QString error;
        if (!QDir(folder).exists()) {
            auto store = Store::createAt(folder, &error);
            storegen::Options o;
            o.points = 5000;
            o.days = 2;
            o.plans = 1;
            o.lastDay = QDate::currentDate().addDays(-1);
            if (!store || !storegen::fill(*store, o, nullptr, &error))
                qFatal("store: %s", qPrintable(error));
        }
        Store::setCurrent(nullptr);
        openSettings()->setValue(QStringLiteral("DbPath"), folder);
        TFormMain::Hooks hooks;
        hooks.devices = false;
        hooks.message = [](QWidget *, const QString &caption, const QString &text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        };
        hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
            return QMessageBox::Ok;
        };
        hooks.migrator = [](const StoreLocation &) { return true; };
        w = std::make_unique<TFormMain>(hooks);
        w->show();
        w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText(QStringLiteral("План 1")));
        w->LoadPlanFromDb();
        w->readerRun()->SetUnit(&unit);
        w->readerRun()->globalStop = [] {};
        w->FormMeteringReader->showError = [](const QString &, const QString &) {};
    }
    ~Rig()
    {
        w.reset();
        Store::setCurrent(nullptr);
    }

    // The bare side on a connection of its own; the benchmark is skipped
    // when it does not open.
    std::unique_ptr<bench::Baseline> bare(benchmark::State &state) const
    {
        QString error;
        auto b = bench::Baseline::sqlite(Store::filePath(folder), &error);
        if (!b)
            state.SkipWithError(qPrintable(error));
        return b;
    }

    void clearToday()
    {
        Store::current()->exec(QStringLiteral("DELETE FROM metering WHERE date_m = :d"), {{"d", QDate::currentDate()}});
        Store::current()->exec(QStringLiteral("DELETE FROM additional_info WHERE date_m = :d"),
                               {{"d", QDate::currentDate()}});
    }

    std::vector<Listed> listed() const
    {
        std::vector<Listed> out;
        const ReportList *list = w->ListPrimarily;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = list->topLevelItem(i);
            const ::reader::TPointRow row = ::reader::PointRowOf(*item);
            const auto type = Store::current()->scalar(QStringLiteral("SELECT type_id FROM unit WHERE unit_id = :u"),
                                                       {{"u", row.unit_id}});
            if (type.toInt() >= 33 && type.toInt() <= 35)
                out.push_back({row.number_.toUInt(), type.toInt(), row.unit_id, row.account_id});
        }
        return out;
    }
};

QByteArray packetOf(const Listed &m)
{
    Fields f;
    f.type = m.type;
    f.number = m.number;
    const QDateTime now = QDateTime::currentDateTime();
    f.month = now.date().month();
    f.day = now.date().day();
    f.hour = now.time().hour();
    f.minute = now.time().minute();
    f.billing = 5000 + m.number % 1000;
    f.consumption = 20;
    f.shift = 193;
    f.level = 0x90;
    return counterPacket(f);
}

void BM_PacketHandled(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig;
        auto bare = rig.bare(state);
        if (!bare)
            return;
        rig.clearToday();
        rig.w->readerRun()->StartReader();
        const std::vector<Listed> meters = rig.listed();
        const size_t n = std::min<size_t>(meters.size(), 100);
        if (n == 0) {
            state.SkipWithError("no listed reader meters");
            return;
        }
        double worstMs = 0;
        const auto c = bench::Compare(
            5,
            [&] {
                for (size_t i = 0; i < n; ++i) {
                    const double t0 = bench::ThreadSeconds();
                    rig.w->readerRun()->HandlePacket(packetOf(meters[i]));
                    worstMs = std::max(worstMs, (bench::ThreadSeconds() - t0) * 1e3);
                }
            },
            [&] {
                // The same rows by hand: the lookups, two readings and the
                // service row.
                const QDateTime now = QDateTime::currentDateTime();
                for (size_t i = 0; i < n; ++i) {
                    const Listed &m = meters[i];
                    bare->run(QStringLiteral("SELECT account_electro.account_id,account_electro.unit_id FROM "
                                             "account_electro,unit WHERE account_electro.unit_id = unit.unit_id "
                                             "AND unit.number_ = :number AND unit.type_id = :type_id"),
                              {{"number", qint64(m.number)}, {"type_id", m.type}});
                    bare->run(QStringLiteral("SELECT street, house, flat FROM account WHERE account_id = :account_id"),
                              {{"account_id", m.account_id}});
                    for (int tariff : {0, 8})
                        bare->run(QStringLiteral("INSERT INTO Metering(account_id,date_m,time_m,unit_id,tariff,w_) "
                                                 "VALUES(:a,:d,:t,:u,:tariff,:w)"),
                                  {{"a", m.account_id}, {"d", now.date()}, {"t", now.time()}, {"u", m.unit_id},
                                   {"tariff", tariff}, {"w", 5000.0}});
                    bare->run(QStringLiteral("INSERT INTO additional_info(unit_id,date_m,time_m,works,correction,"
                                             "status,summa,err) VALUES(:u,:d,:t,1,0,0,0,'')"),
                              {{"u", m.unit_id}, {"d", now.date()}, {"t", now.time()}});
                }
            },
            [&] {
                rig.clearToday();
                rig.w->readerRun()->StartReader();
            });
        bench::PrintRatio(QStringLiteral("Reader/packet_sqlite"), c,
                          QStringLiteral("<= 1.5; per packet %1 ms wall in the best batch, worst %2 ms CPU (goal < 1 ms)")
                              .arg(c.measured.min / double(n), 0, 'f', 3)
                              .arg(worstMs, 0, 'f', 3));
        state.counters["worst_packet_ms"] = worstMs;
        state.counters["ratio"] = c.ratio();
    }
}
BENCHMARK(BM_PacketHandled)->Unit(benchmark::kSecond)->Iterations(1);

void BM_StartReader(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig;
        auto bare = rig.bare(state);
        if (!bare)
            return;
        const QVariantMap params{{"date_m", QDate::currentDate()}, {"plan_id", rig.w->plan_id()}};
        const auto c = bench::Compare(
            5, [&] { rig.w->readerRun()->StartReader(); },
            [&] { bare->run(::reader::ReaderRun::SelectStatement(false), params); },
            [&] { rig.w->ListPrimarily->clear(); });
        // The same rows with the old NOT IN over the day's readings.
        QString notIn = ::reader::ReaderRun::SelectStatement(false);
        notIn = notIn.left(notIn.indexOf(QStringLiteral("AND NOT EXISTS")))
                + QStringLiteral("AND unit.unit_id NOT IN (SELECT unit_id FROM metering WHERE date_m = :date_m)");
        QElapsedTimer t;
        t.start();
        const int rows = bare->run(notIn, params);
        const double notInMs = t.nsecsElapsed() / 1e6;
        bench::PrintRatio(QStringLiteral("Reader/start_reader_sqlite"), c,
                          QStringLiteral("<= 1.5 (%1 rows; NOT IN form %2 ms)").arg(rows).arg(notInMs, 0, 'f', 1));
        state.counters["ratio"] = c.ratio();
    }
}
BENCHMARK(BM_StartReader)->Unit(benchmark::kSecond)->Iterations(1);

// 1,000 packets as one write hands them over: the window keeps answering.
void BM_Burst1000Packets(benchmark::State &state)
{
    for (auto _ : state) {
        Rig rig;
        rig.clearToday();
        rig.w->readerRun()->StartReader();
        const std::vector<Listed> meters = rig.listed();
        if (meters.empty()) {
            state.SkipWithError("no listed reader meters");
            return;
        }
        QElapsedTimer all;
        all.start();
        for (int i = 0; i < 1000; ++i)
            rig.w->readerRun()->RadioPacket(packetOf(meters[size_t(i) % meters.size()]));
        // The gaps between two turns of the event loop.
        QElapsedTimer gap;
        gap.start();
        double worst = 0;
        QTimer beat;
        beat.setInterval(0);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            worst = std::max(worst, gap.nsecsElapsed() / 1e6);
            gap.restart();
        });
        beat.start();
        while (rig.w->readerRun()->QueuedPackets() > 0)
            QApplication::processEvents();
        beat.stop();
        const double allMs = all.nsecsElapsed() / 1e6;
        state.counters["longest_stall_ms"] = worst;
        std::printf("Reader/burst_1000_packets: all handled in %.0f ms (%zu listed meters), longest event-loop "
                    "stall %.1f ms (goal <= 50 ms)\n",
                    allMs, meters.size(), worst);
    }
}
BENCHMARK(BM_Burst1000Packets)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWithWidgetsIn(argc, argv, QStringLiteral("polvane-reader-bench"), &g_home);
}
