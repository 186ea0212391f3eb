// The hand-held reader's part of a run on a generated store, SQLite and
// PostgreSQL, against the bare statements on the engines' own interfaces.
//
//   reader_bench [--benchmark_filter=...]
// Environment:
//   POLVANE_BENCH_PG     PostgreSQL server ("host=..;port=..;user=..") or, with
//                        dbname=, a database made by polvane-storegen
//   (POLVANE_TEST_PG is used when POLVANE_BENCH_PG is not set)
//
// Goals:
// - a packet decoded, looked up, shown and recorded: under 1 ms CPU and
//   within 1.5x the bare statements for the same rows;
// - the link's own processor time a packet under 1 % of the packet's time
//   on the air (32 bytes of 11 bits at 9600 baud; built with the tests);
// - StartReader within 1.5x the bare statement for the same rows (the old
//   NOT IN form timed beside it);
// - 1,000 packets in one write through the offscreen window: all handled,
//   the longest event-loop stall <= 50 ms.
#include "generator.h"
#include "packets.h"
#include "support/baseline.h"
#include "support/benchstore.h"
#include "support/benchsupport.h"

#include "common/lists/reportlist.h"
#include "common/store/store.h"
#include "common/store/storeschema.h"
#include "platform/settings.h"
#include "common/plan/planview.h"
#include "reader/formmain.h"
#include "reader/radioreader/packet.h"
#include "reader/pointrow.h"
#include "reader/radioreader/readerrun.h"
#include "reader/recording/recorder.h"
#include "reader/results/formmetering.h"

#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QSpinBox>
#include <QTreeWidgetItem>

#include <benchmark/benchmark.h>

#ifdef POLVANE_BENCH_RADIO
#include "fakehost.h"
#include "reader/radioreader/readerlink.h"
#endif

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace polvane;
using ::reader::TFormMain;
using polvane::reader::test::counterPacket;
using polvane::reader::test::Fields;
using polvane::reader::BroadcastPacket;
using polvane::reader::DecodePacket;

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

constexpr int kPoints = 5000;

storegen::Options storeOptions()
{
    storegen::Options o;
    o.points = kPoints;
    o.days = 2;
    o.plans = 1;
    o.lastDay = QDate::currentDate().addDays(-1);
    return o;
}

// The SQLite store, made on first use in the run's folder.
QString sqliteFolder()
{
    const QString folder = g_home + QStringLiteral("/store");
    if (!QDir(folder).exists()) {
        QString error;
        auto store = Store::createAt(folder, &error);
        if (!store || !storegen::fill(*store, storeOptions(), nullptr, &error))
            qFatal("store: %s", qPrintable(error));
    }
    return folder;
}

// The PostgreSQL store: the database POLVANE_BENCH_PG names, or one made on
// first use and dropped at the end. Empty without a server.
QString g_pgMade;
QString pgConnection()
{
    const QString server = bench::PgServer();
    if (server.isEmpty())
        return {};
    if (server.contains(QLatin1String("dbname=")))
        return server;
    const QString name = QStringLiteral("polvane_readerbench_%1").arg(QCoreApplication::applicationPid());
    const QString connection = storeschema::pgConnectionFor(server, name);
    if (g_pgMade.isEmpty()) {
        QString error;
        if (!storeschema::createPgDatabase(server, name, &error))
            qFatal("store: %s", qPrintable(error));
        g_pgMade = name;
        auto store = Store::createPostgres(connection, &error);
        if (!store || !storegen::fill(*store, storeOptions(), nullptr, &error) || !store->exec(QStringLiteral("ANALYZE")))
            qFatal("store: %s", qPrintable(error.isEmpty() && store ? store->lastError() : error));
    }
    return connection;
}

// The window on a generated store of 5,000 points and the reader's part
// listing "План 1".
struct Rig
{
    bool pg = false;
    QString location;
    std::unique_ptr<TFormMain> w;
    Unit unit;

    explicit Rig(bool postgres) : pg(postgres)
    {
        openSettings()->clear();
        openSettings(QStringLiteral("Reader"))->clear();
        location = pg ? pgConnection() : sqliteFolder();
        Store::setCurrent(nullptr);
        openSettings()->setValue(pg ? QStringLiteral("DbConnection") : QStringLiteral("DbPath"), location);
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
        auto b = pg ? bench::Baseline::postgres(location, &error) : bench::Baseline::sqlite(Store::filePath(location), &error);
        if (!b)
            state.SkipWithError(qPrintable(error));
        return b;
    }

    QString engine() const { return pg ? QStringLiteral("pg") : QStringLiteral("sqlite"); }

    // The day of the billing readings the packets carry.
    QDate billingDay() const
    {
        const QDateTime now = QDateTime::currentDateTime();
        const auto at = ::reader::Recorder::BillingMoment(QDateTime(now.date(), QTime(now.time().hour(), 0)),
                                                          w->SpinCDay->value(), w->SpinCHour->value());
        return at ? at->date() : QDate();
    }

    // A run's start: the lists emptied, then the reader's part.
    void start()
    {
        w->ListComplete->clear();
        w->ListPrimarily->clear();
        w->readerRun()->StartReader();
    }

    // What a turn wrote goes, so every turn writes the same rows.
    void clearToday()
    {
        for (const QDate &d : {QDate::currentDate(), billingDay()}) {
            Store::current()->exec(QStringLiteral("DELETE FROM metering WHERE date_m = :d"), {{"d", d}});
            Store::current()->exec(QStringLiteral("DELETE FROM additional_info WHERE date_m = :d"), {{"d", d}});
        }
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

QString msText(double ms)
{
    return QString::number(ms, 'f', 3);
}

double medianOf(std::vector<double> v)
{
    return bench::TimingsOf(std::move(v)).median;
}

int turns()
{
    const int n = qEnvironmentVariableIntValue("POLVANE_BENCH_TURNS");
    return n > 0 ? n : 7;
}

// A packet decoded, looked up, shown and recorded, against the bare
// statements of the same rows: the meter's lookup and address, its two
// readings (now and the billing moment), the missed readings of those days
// cleared (last_KR) and its service row, one transaction a packet as the
// store writes them, statements prepared once.
void BM_PacketHandled(benchmark::State &state)
{
    const bool pg = state.range(0) != 0;
    if (pg && bench::PgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    for (auto _ : state) {
        Rig rig(pg);
        auto bare = rig.bare(state);
        if (!bare)
            return;
        rig.clearToday();
        rig.start();
        const std::vector<Listed> meters = rig.listed();
        const size_t n = std::min<size_t>(meters.size(), 100);
        if (n == 0) {
            state.SkipWithError("no listed reader meters");
            return;
        }
        const int lookup = bare->prepare(QStringLiteral(
            "SELECT account_electro.account_id,account_electro.unit_id FROM account_electro,unit "
            "WHERE account_electro.unit_id = unit.unit_id AND unit.number_ = :number AND unit.type_id = :type_id"));
        const int address = bare->prepare(QStringLiteral("SELECT street, house, flat FROM account WHERE account_id = :a"));
        const int reading = bare->prepare(QStringLiteral(
            "INSERT INTO Metering(account_id,date_m,time_m,unit_id,tariff,w_) VALUES(:a,:d,:t,:u,:tariff,:w)"));
        const int service = bare->prepare(QStringLiteral(
            "INSERT INTO additional_info(unit_id,date_m,time_m,works,correction,status,summa,err) "
            "VALUES(:u,:d,:t,:works,0,0,0,NULL)"));
        const int cleared = bare->prepare(QStringLiteral(
            "DELETE FROM last_KR WHERE account_id = :a AND unit_id = :u AND date_m IN (:d1, :d2)"));
        const int begin = bare->prepare(QStringLiteral("BEGIN"));
        const int commit = bare->prepare(QStringLiteral("COMMIT"));
        if (std::min({lookup, address, reading, cleared, service, begin, commit}) < 0) {
            state.SkipWithError(qPrintable(bare->error()));
            return;
        }
        const QDate billingDay = rig.billingDay();
        std::vector<double> cpuMs;     // every packet's processor time (the whole process)
        double firstMs = 0;            // the run's first packet (type names read)
        std::vector<double> bareCpuMs; // the bare side's processor time a packet, per batch
        bool first = true;
        ::reader::ReaderRun &run = *rig.w->readerRun();
        const auto c = bench::Compare(
            turns(),
            [&] {
                // Each packet through to its recording before the next: the
                // window records it over its own connection, as the caller
                // waits for it anyway.
                for (size_t i = 0; i < n; ++i) {
                    const double t0 = bench::ProcessSeconds();
                    run.HandlePacket(packetOf(meters[i]));
                    const double ms = (bench::ProcessSeconds() - t0) * 1e3;
                    (first ? firstMs : cpuMs.emplace_back()) = ms;
                    first = false;
                }
            },
            [&] {
                const double t0 = bench::ProcessSeconds();
                for (size_t i = 0; i < n; ++i) {
                    const Listed &m = meters[i];
                    // The packet as the run takes it, then its rows.
                    BroadcastPacket p;
                    DecodePacket(packetOf(m), &p);
                    const QDateTime now = QDateTime::currentDateTime();
                    const QTime t(now.time().hour(), now.time().minute(), now.time().second());
                    bare->selectPrepared(lookup, {qint64(p.number), p.type});
                    bare->selectPrepared(address, {m.account_id});
                    bare->runPrepared(begin, {});
                    bare->runPrepared(reading, {m.account_id, now.date(), t, m.unit_id, 0, double(p.current(0))});
                    if (billingDay.isValid())
                        bare->runPrepared(reading, {m.account_id, billingDay, QTime(rig.w->SpinCHour->value(), 0),
                                                    m.unit_id, 0, double(p.billing[0])});
                    bare->runPrepared(cleared, {m.account_id, m.unit_id, now.date(),
                                                billingDay.isValid() ? billingDay : now.date()});
                    bare->runPrepared(service, {m.unit_id, now.date(), t, p.workSeconds()});
                    bare->runPrepared(commit, {});
                }
                bareCpuMs.push_back((bench::ProcessSeconds() - t0) * 1e3 / double(n));
            },
            [&] {
                rig.clearToday();
                rig.start();
            },
            bench::CpuClock::Process);
        // As the link hands them over: queued, handled in slices on the
        // window's thread between its paints, the rows recorded on the run's
        // own thread; done when the last meter is recorded.
        std::vector<double> batchCpuMs; // processor time a packet, per batch
        for (int turn = 0; turn < 3; ++turn) {
            rig.clearToday();
            rig.start();
            const double t0 = bench::ProcessSeconds();
            for (size_t i = 0; i < n; ++i)
                run.RadioPacket(packetOf(meters[i]));
            while (run.QueuedPackets() > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            batchCpuMs.push_back((bench::ProcessSeconds() - t0) * 1e3 / double(n));
        }
        const double medianMs = medianOf(cpuMs);
        const double worstMs = cpuMs.empty() ? 0 : *std::max_element(cpuMs.begin(), cpuMs.end());
        std::vector<double> sorted = cpuMs;
        std::sort(sorted.begin(), sorted.end());
        const double p95Ms = sorted.empty() ? 0 : sorted[size_t(double(sorted.size() - 1) * 0.95)];
        const double bareMedianMs = medianOf(bareCpuMs);
        bench::PrintRatio(QStringLiteral("Reader/packet_%1").arg(rig.engine()), c,
                          QStringLiteral("<= 1.5; per packet %1 ms wall in the best batch; CPU per packet median %2 ms, "
                                         "95 %: %3 ms, worst %4 ms, first of a run %5 ms (goal < 1 ms); bare CPU per "
                                         "packet median %6 ms (CPU of the whole process; %7); %8 packets a batch; "
                                         "through the queue with the window painting %9 ms CPU a packet (median)")
                              .arg(msText(c.measured.min / double(n)), msText(medianMs), msText(p95Ms), msText(worstMs),
                                   msText(firstMs), msText(bareMedianMs),
                                   rig.pg ? QStringLiteral("the server's work not counted")
                                          : QStringLiteral("CPU ratio %1").arg(medianMs / bareMedianMs, 0, 'f', 2),
                                   QString::number(n), msText(medianOf(batchCpuMs))));
        state.counters["cpu_median_ms"] = medianMs;
        state.counters["cpu_worst_ms"] = worstMs;
        state.counters["ratio"] = c.ratio();
    }
}
BENCHMARK(BM_PacketHandled)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_StartReader(benchmark::State &state)
{
    const bool pg = state.range(0) != 0;
    if (pg && bench::PgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    for (auto _ : state) {
        Rig rig(pg);
        auto bare = rig.bare(state);
        if (!bare)
            return;
        const QVariantMap params{{"date_m", QDate::currentDate()}, {"plan_id", rig.w->plan_id()}};
        const int statement = bare->prepare(::reader::ReaderRun::SelectStatement(false));
        const auto c = bench::Compare(
            turns(), [&] { rig.w->readerRun()->StartReader(); },
            // Values in the order the names first occur.
            [&] { bare->selectPrepared(statement, {rig.w->plan_id(), QDate::currentDate()}); },
            [&] { rig.w->ListPrimarily->clear(); });
        const double cpu = c.measuredCpu.median, bareCpu = c.bareCpu.median;
        // The same rows with the old NOT IN over the day's readings.
        QString notIn = ::reader::ReaderRun::SelectStatement(false);
        notIn = notIn.left(notIn.indexOf(QStringLiteral("AND NOT EXISTS")))
                + QStringLiteral("AND unit.unit_id NOT IN (SELECT unit_id FROM metering WHERE date_m = :date_m)");
        QElapsedTimer t;
        t.start();
        const int rows = bare->run(notIn, params);
        const double notInMs = t.nsecsElapsed() / 1e6;
        bench::PrintRatio(QStringLiteral("Reader/start_reader_%1").arg(rig.engine()), c,
                          QStringLiteral("<= 1.5 (%1 rows; CPU median %2 ms, bare %3 ms%4; NOT IN form %5 ms)")
                              .arg(rows)
                              .arg(cpu, 0, 'f', 1)
                              .arg(bareCpu, 0, 'f', 1)
                              .arg(rig.pg ? QStringLiteral(" without the server's")
                                          : QStringLiteral(", CPU ratio %1").arg(cpu / bareCpu, 0, 'f', 2))
                              .arg(notInMs, 0, 'f', 1));
        state.counters["ratio"] = c.ratio();
    }
}
BENCHMARK(BM_StartReader)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

#ifdef POLVANE_BENCH_RADIO
// The link listening (step 12) on the tests' virtual clock and port: 1,000
// packets come in, one a read, then split across two reads, then ten to a
// read; each is framed, checked and handed over. Its processor time a
// packet against the packet's time on the air.
void BM_LinkPacket(benchmark::State &state)
{
    using namespace polvane::modem433;
    struct Heard : polvane::reader::ReaderLinkClient
    {
        int packets = 0;
        void RadioPacket(const QByteArray &) override { ++packets; }
    };
    for (auto _ : state) {
        test::FakeHost host;
        polvane::reader::ReaderLink link{host};
        Heard heard;
        const QString port = QStringLiteral("/dev/pts/9");
        host.events = &link;
        host.sim = std::make_unique<sim::SimModem>(test::defaultNetwork());
        host.sim->now = [&host] { return host.now(); };
        host.ports = {port};
        host.openable = {port};
        host.simPort = port;
        link.setClient(&heard);
        link.Start();
        if (!host.runUntil([&] { return link.Ready() && !link.NumberText().isEmpty(); }, 20000)) {
            state.SkipWithError("the simulated unit was not found");
            return;
        }
        link.SetMode(11);
        link.SendCommand(false);
        if (!host.runUntil([&] { return link.Step() == 12 && link.Mode() == 2; }, 10000)) {
            state.SkipWithError("the simulated unit was not armed");
            return;
        }
        host.advance(1500); // the mode query of step 12 and its answer

        constexpr int n = 1000;
        std::vector<QByteArray> packets;
        for (int i = 0; i < n; ++i) {
            Fields f;
            f.type = 33 + i % 3;
            f.number = quint32(100000 + i);
            f.billing = 5000 + quint32(i);
            packets.push_back(counterPacket(f));
        }
        std::vector<double> perPacketMs;
        for (int way = 0; way < 3; ++way) {
            const int before = heard.packets;
            const double t0 = bench::ThreadSeconds();
            if (way == 0) {
                for (const QByteArray &p : packets)
                    link.OnBytes(p);
            } else if (way == 1) {
                for (const QByteArray &p : packets) {
                    link.OnBytes(p.left(p.size() / 2));
                    link.OnBytes(p.mid(p.size() / 2));
                }
            } else {
                for (int i = 0; i < n; i += 10) {
                    QByteArray ten;
                    for (int k = i; k < i + 10; ++k)
                        ten += packets[size_t(k)];
                    link.OnBytes(ten);
                }
            }
            perPacketMs.push_back((bench::ThreadSeconds() - t0) * 1e3 / n);
            if (heard.packets - before != n) {
                state.SkipWithError("packets lost");
                return;
            }
        }
        const double airMs = 32 * 11 * 1000.0 / 9600;
        const double worst = *std::max_element(perPacketMs.begin(), perPacketMs.end());
        std::printf("Reader/link_packet: %.4f ms CPU a packet (one a read %.4f, split %.4f, ten a read %.4f) = "
                    "%.3f %% of its %.1f ms on the air (goal < 1 %%)\n",
                    worst, perPacketMs[0], perPacketMs[1], perPacketMs[2], 100 * worst / airMs, airMs);
        std::fflush(stdout);
        state.counters["air_percent"] = 100 * worst / airMs;
    }
}
BENCHMARK(BM_LinkPacket)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

// 1,000 packets as one write hands them over: the window keeps answering.
void BM_Burst1000Packets(benchmark::State &state)
{
    const bool pg = state.range(0) != 0;
    if (pg && bench::PgServer().isEmpty()) {
        state.SkipWithError("no PostgreSQL server (POLVANE_BENCH_PG / POLVANE_TEST_PG)");
        return;
    }
    for (auto _ : state) {
        Rig rig(pg);
        std::vector<double> stalls, cpuStalls;
        double allMs = 0;
        size_t listed = 0;
        for (int turn = 0; turn < turns(); ++turn) {
            rig.clearToday();
            rig.start();
            const std::vector<Listed> meters = rig.listed();
            if (meters.empty()) {
                state.SkipWithError("no listed reader meters");
                return;
            }
            listed = meters.size();
            QElapsedTimer all;
            all.start();
            for (int i = 0; i < 1000; ++i)
                rig.w->readerRun()->RadioPacket(packetOf(meters[size_t(i) % meters.size()]));
            // The gaps between two turns of the event loop.
            QElapsedTimer gap;
            gap.start();
            double worst = 0, worstCpu = 0, cpuAt = bench::ThreadSeconds();
            QTimer beat;
            beat.setInterval(0);
            QObject::connect(&beat, &QTimer::timeout, [&] {
                const double cpuNow = bench::ThreadSeconds();
                worst = std::max(worst, gap.nsecsElapsed() / 1e6);
                worstCpu = std::max(worstCpu, (cpuNow - cpuAt) * 1e3);
                cpuAt = cpuNow;
                gap.restart();
            });
            beat.start();
            while (rig.w->readerRun()->QueuedPackets() > 0)
                QApplication::processEvents();
            beat.stop();
            allMs = std::max(allMs, all.nsecsElapsed() / 1e6);
            stalls.push_back(worst);
            cpuStalls.push_back(worstCpu);
        }
        const double minStall = *std::min_element(stalls.begin(), stalls.end());
        const double maxStall = *std::max_element(stalls.begin(), stalls.end());
        state.counters["longest_stall_ms"] = medianOf(stalls);
        std::printf("Reader/burst_1000_packets_%s: all handled in at most %.0f ms (%zu listed meters), longest "
                    "event-loop stall min %.1f median %.1f max %.1f ms wall over %zu turns (goal <= 50 ms); the "
                    "longest gap in CPU time of this thread min %.1f median %.1f ms\n",
                    qPrintable(rig.engine()), allMs, listed, minStall, medianOf(stalls), maxStall, stalls.size(),
                    *std::min_element(cpuStalls.begin(), cpuStalls.end()), medianOf(cpuStalls));
        std::fflush(stdout);
    }
}
BENCHMARK(BM_Burst1000Packets)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
#ifdef POLVANE_BENCH_RADIO
    // The simulated network the tests' link runs against.
    if (qEnvironmentVariableIsEmpty("POLVANE_SOURCE_DIR"))
        qputenv("POLVANE_SOURCE_DIR", POLVANE_SOURCE_DIR_TEXT);
#endif
    const int rc = bench::RunWithWidgetsIn(argc, argv, QStringLiteral("polvane-reader-bench"), &g_home);
    if (!g_pgMade.isEmpty())
        storeschema::dropPgDatabase(bench::PgServer(), g_pgMade);
    return rc;
}
