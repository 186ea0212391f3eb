// Reporter's pages on a large store, each in turns with the bare SQL that
// reads the same rows; the filling of a window list off the window's thread;
// "Стоп"; the readings document.
//
//   reporter_bench [--store=FOLDER] [benchmark options]
//
// Without --store (or env POLVANE_BENCH_STORE) the store is made once by the
// generator beside this program into <build>/bench-data/reporter-large
// (5,000 points, a year of three tariffs: about 5.5 million readings, and the
// report tables).
#include "common/lists/reportlist.h"
#include "common/reports/reportjob.h"
#include "common/store/store.h"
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
#include <QTreeWidgetItem>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

using polvane::Store;
using namespace reporter;

QString g_folder;
std::unique_ptr<Store> g_store;
const QDate LastDay(2026, 12, 10);
const ReportPeriod Month{QDateTime(QDate(2026, 11, 1), QTime(0, 0)), QDateTime(QDate(2026, 11, 30), QTime(23, 59, 59))};

QString iso(const QDate &d)
{
    return d.toString(Qt::ISODate);
}

QSqlDatabase bare()
{
    return polvane::bench::BareConnection(g_folder);
}

int runBare(const QString &sql, const QVariantList &values)
{
    return polvane::bench::RunBare(g_folder, sql, values);
}

// The report and the bare SQL in turns, timed by this thread's processor
// time, so other load on the machine weighs on both alike.
void turns(benchmark::State &state, const char *name, const std::function<int()> &report,
           const std::function<int()> &bareSql)
{
    double r = 0, b = 0;
    int turn = 0, rows = 0;
    for (auto _ : state) {
        const bool reportLeads = turn++ % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const bool reportNow = (k == 0) == reportLeads;
            const double t0 = polvane::bench::ThreadSeconds();
            if (reportNow)
                rows = report();
            else
                benchmark::DoNotOptimize(bareSql());
            (reportNow ? r : b) += polvane::bench::ThreadSeconds() - t0;
        }
    }
    state.counters["rows"] = rows;
    state.counters["report_ms"] = r * 1000 / double(state.iterations());
    state.counters["bare_ms"] = b * 1000 / double(state.iterations());
    state.counters["ratio"] = b > 0 ? r / b : 0;
    std::fprintf(stderr, "%s: ratio %.2f (goal <= 1.5)\n", name, b > 0 ? r / b : 0);
}

const QString kOrdinary = QStringLiteral(
    "SELECT account.*,unit.number_,type_unit.name,metering.date_m,metering.time_m,metering.tariff,metering.w_,"
    "unit.unit_id,type_unit.type_id,unit.report_name FROM account,unit,type_unit,metering "
    "WHERE account.account_id = metering.account_id AND metering.unit_id = unit.unit_id "
    "AND unit.type_id = type_unit.type_id AND metering.date_m >= ? AND metering.date_m <= ? AND NOT EXISTS "
    "(SELECT 1 FROM account_electro ge, unit gu WHERE ge.account_id = account.account_id "
    "AND gu.unit_id = ge.unit_id AND gu.type_id IN (241,242)) "
    "ORDER BY account.street,account.house,unit.unit_id,metering.tariff,metering.date_m,metering.time_m");

int meteringReport(int last)
{
    polvane::DirectReportControl control(*g_store);
    ReportRows rows;
    QString e;
    MeteringOptions o;
    o.lastMetering = last;
    MeteringReport(control, {}, Month, o, &rows, &e);
    return rows.size();
}

void Metering(benchmark::State &state)
{
    const int last = int(state.range(0));
    const QString lastSql = QStringLiteral(
        "SELECT * FROM (SELECT account.*,unit.number_,type_unit.name,m.date_m,m.time_m,m.tariff,m.w_,"
        "unit.unit_id,type_unit.type_id,unit.report_name,ROW_NUMBER() OVER (PARTITION BY m.account_id,m.unit_id,"
        "m.tariff ORDER BY m.date_m DESC,m.time_m DESC) AS rn FROM account,unit,type_unit,metering m "
        "WHERE account.account_id = m.account_id AND m.unit_id = unit.unit_id AND unit.type_id = type_unit.type_id "
        "AND m.date_m >= ? AND m.date_m <= ?) WHERE rn = 1");
    turns(state, last ? "readings last" : "readings all", [last] { return meteringReport(last); },
          [&] { return runBare(last ? lastSql : kOrdinary, {iso(Month.from.date()), iso(Month.to.date())}); });
}

void Year(benchmark::State &state)
{
    YearInput in;
    in.year = 2026;
    in.billingDay = 1;
    QSqlQuery q(bare());
    q.exec(QStringLiteral("SELECT account_id FROM account ORDER BY account_id"));
    while (q.next()) {
        in.accounts << q.value(0).toInt();
        in.captions << QString::number(q.value(0).toInt());
    }
    turns(state, "year",
          [&] {
              polvane::DirectReportControl control(*g_store);
              ReportRows rows;
              QString e;
              YearReport(control, {}, in, &rows, &e);
              return rows.size();
          },
          [] {
              return runBare(QStringLiteral("SELECT metering.account_id,metering.unit_id,unit.number_,metering.tariff,"
                                            "metering.w_,metering.date_m FROM metering,unit WHERE metering.unit_id = "
                                            "unit.unit_id AND metering.date_m >= ? AND metering.date_m < ?"),
                             {QStringLiteral("2026-01-01"), QStringLiteral("2027-01-01")});
          });
}

void Receive(benchmark::State &state)
{
    const bool byPlan = state.range(0) != 0;
    const int days = int(state.range(1));
    const ReportPeriod p{QDateTime(QDate(2026, 11, days == 1 ? 15 : 1), QTime()),
                         QDateTime(QDate(2026, 11, days == 1 ? 15 : 30), QTime())};
    const QString name = byPlan ? QStringLiteral("map.name") : QStringLiteral("account.trans_station");
    const QString from = byPlan ? QStringLiteral(" FROM account JOIN clasure ON account.point_id = clasure.point_id "
                                                 "JOIN map ON clasure.plan_id = map.plan_id WHERE ")
                                : QStringLiteral(" FROM account WHERE ");
    const QString read = QStringLiteral("EXISTS (SELECT 1 FROM metering WHERE metering.account_id = account.account_id "
                                        "AND metering.date_m >= ? AND metering.date_m < ?)");
    const QByteArray label = QByteArray("receive ") + (byPlan ? "by plan " : "by substation ") + QByteArray::number(days) + " day(s)";
    turns(state, label.constData(),
          [&] {
              polvane::DirectReportControl control(*g_store);
              ReportRows rows;
              QString e;
              ReceiveReport(control, byPlan, p, &rows, &e);
              return rows.size();
          },
          [&] {
              const QVariantList v{iso(p.from.date()), iso(p.to.date().addDays(1))};
              return runBare("SELECT " + name + ",COUNT(*)" + from + read + " GROUP BY " + name, v)
                     + runBare("SELECT " + name + ",COUNT(*)" + from + "NOT " + read + " GROUP BY " + name, v);
          });
}

QVector<QVariantList> someKeys(int n)
{
    QVector<QVariantList> keys;
    QSqlQuery q(bare());
    q.exec(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff,w_ FROM metering WHERE date_m = '2026-11-15' "
                          "LIMIT %1").arg(n));
    while (q.next())
        keys << QVariantList{q.value(0), q.value(1), q.value(2), q.value(3), q.value(4), q.value(5)};
    return keys;
}

void restore(const QVector<QVariantList> &rows)
{
    QSqlDatabase db = bare();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(?,?,?,?,?,?)"));
    for (const QVariantList &r : rows) {
        for (const QVariant &v : r)
            q.addBindValue(v);
        q.exec();
    }
    db.commit();
}

void Delete1000(benchmark::State &state)
{
    const QVector<QVariantList> rows = someKeys(1000);
    QVector<QVariantList> keys;
    for (const QVariantList &r : rows)
        keys << r.mid(0, 5);
    double r = 0, b = 0;
    for (auto _ : state) {
        double t0 = polvane::bench::ThreadSeconds();
        int deleted = 0;
        QString e;
        DeleteReadings(*g_store, keys, &deleted, &e);
        r += polvane::bench::ThreadSeconds() - t0;
        restore(rows);
        t0 = polvane::bench::ThreadSeconds();
        QSqlDatabase db = bare();
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM metering WHERE account_id = ? AND unit_id = ? AND date_m = ? "
                                 "AND time_m = ? AND tariff = ?"));
        for (const QVariantList &k : keys) {
            for (const QVariant &v : k)
                q.addBindValue(v);
            q.exec();
        }
        db.commit();
        b += polvane::bench::ThreadSeconds() - t0;
        restore(rows);
    }
    state.counters["ratio"] = b > 0 ? r / b : 0;
    std::fprintf(stderr, "delete 1000: ratio %.2f (goal <= 1.5)\n", b > 0 ? r / b : 0);
}

void Repair(benchmark::State &state)
{
    turns(state, "repair",
          [] {
              polvane::DirectReportControl control(*g_store);
              int deleted = 0;
              QString e;
              TerminateBag(control, &deleted, &e);
              return deleted;
          },
          [] {
              return runBare(QStringLiteral("SELECT account_id,unit_id,date_m,time_m,tariff,w_ FROM metering "
                                            "ORDER BY account_id,unit_id,tariff,date_m,time_m"),
                             {});
          });
}

// "Данные" of the month through the report job into a window list: total
// time and the longest pause of a 10 ms timer on the window's thread.
void FillAndSort(benchmark::State &state)
{
    for (auto _ : state) {
        polvane::ReportList list;
        list.SetColumns({{"Адрес", polvane::SortAddress}, {"Счетчик", polvane::SortText},
                         {"Дата", polvane::SortDateTime}, {"Тариф", polvane::SortInteger},
                         {"Показания", polvane::SortFloat}});
        polvane::ReportJob job;
        QObject::connect(&job, &polvane::ReportJob::rows, &list,
                         [&list](const QList<QTreeWidgetItem *> &items) { list.addTopLevelItems(items); });
        QElapsedTimer gap, total;
        qint64 longest = 0;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.restart());
        });
        total.start();
        gap.start();
        timer.start();
        const ReportSort sort{0, polvane::SortAddress, false};
        job.start(g_store->location(), [sort](polvane::ReportControl &c, QString *e) {
            ReportRows rows;
            if (!DataReport(c, {}, Month, &rows, e))
                return false;
            DeliverSorted(c, std::move(rows), sort);
            return true;
        });
        QEventLoop loop;
        QObject::connect(&job, &polvane::ReportJob::finished, &loop, &QEventLoop::quit);
        loop.exec();
        state.counters["rows"] = list.topLevelItemCount();
        state.counters["total_s"] = total.elapsed() / 1000.0;
        state.counters["longest_gap_ms"] = double(longest);
        std::fprintf(stderr, "fill and sort: %d rows in %.2f s (goal <= 3), longest gap %lld ms (goal <= 100)\n",
                     list.topLevelItemCount(), total.elapsed() / 1000.0, longest);
    }
}

void StopLatency(benchmark::State &state)
{
    for (auto _ : state) {
        polvane::ReportJob job;
        job.start(g_store->location(), [](polvane::ReportControl &c, QString *e) {
            ReportRows rows;
            return MeteringReport(c, {}, Month, {}, &rows, e);
        });
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QElapsedTimer t;
        t.start();
        job.stop();
        if (job.isRunning()) {
            QEventLoop loop;
            QObject::connect(&job, &polvane::ReportJob::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        state.counters["stop_ms"] = double(t.elapsed());
        std::fprintf(stderr, "stop: %lld ms (goal <= 500)\n", t.elapsed());
    }
}

void XmlExport(benchmark::State &state)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    polvane::DirectReportControl control(*g_store);
    ReportRows report;
    QString e;
    MeteringReport(control, {}, Month, {}, &report, &e);
    QVector<ReadingsDocRow> rows;
    for (const ReportRow &r : report) {
        const int c = 5;
        rows.push_back({r.cells[0], r.cells[1], r.cells[2], r.cells[3], r.cells[4], r.cells.value(c + 1),
                        r.cells.value(c + 2)});
    }
    QTemporaryDir dir;
    double w = 0, plain = 0;
    QElapsedTimer total;
    for (auto _ : state) {
        total.start();
        QByteArray doc;
        BuildReadingsDoc(rows, QDateTime::currentDateTime(), &doc, &e);
        double t0 = polvane::bench::ThreadSeconds();
        SaveReadingsDoc(dir.filePath("r.xml"), doc, &e);
        w += polvane::bench::ThreadSeconds() - t0;
        const qint64 ms = total.elapsed();
        t0 = polvane::bench::ThreadSeconds();
        QFile f(dir.filePath("plain.xml"));
        f.open(QIODevice::WriteOnly);
        for (qsizetype at = 0; at < doc.size(); at += 65536)
            f.write(doc.constData() + at, std::min<qsizetype>(65536, doc.size() - at));
        f.close();
        plain += polvane::bench::ThreadSeconds() - t0;
        state.counters["export_ms"] = double(ms);
        std::fprintf(stderr, "xml export: %lld ms (goal <= 3000)\n", ms);
    }
    state.counters["rows"] = rows.size();
    state.counters["ratio_to_plain_write"] = plain > 0 ? w / plain : 0;
    std::fprintf(stderr, "xml export: %d rows, writing to a plain buffered write %.2f (goal <= 1.5)\n", int(rows.size()),
                 plain > 0 ? w / plain : 0);
    QLocale::setDefault(QLocale::c());
}

bool generate(const QString &folder)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/polvane-storegen");
    QProcess gen;
    gen.setProcessChannelMode(QProcess::ForwardedChannels);
    gen.start(program, {QStringLiteral("--store"), folder, QStringLiteral("--last-day"), iso(LastDay),
                        QStringLiteral("--reports")});
    return gen.waitForFinished(-1) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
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
    if (!QFileInfo::exists(Store::filePath(g_folder)) && !generate(g_folder))
        return 1;
    QString error;
    g_store = Store::openFolder(g_folder, &error);
    if (!g_store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const auto ms = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("Reporter/readings_month_all", Metering)->Arg(0)->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Reporter/readings_month_last", Metering)->Arg(1)->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Reporter/year", Year)->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Reporter/receive", Receive)->Args({0, 1})->Args({0, 30})->Args({1, 1})
        ->Args({1, 30})->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Reporter/delete_1000", Delete1000)->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Reporter/repair", Repair)->Unit(ms)->Iterations(2);
    benchmark::RegisterBenchmark("Reporter/fill_and_sort_month", FillAndSort)->Unit(ms)->Iterations(1);
    benchmark::RegisterBenchmark("Reporter/stop", StopLatency)->Unit(ms)->Iterations(3);
    benchmark::RegisterBenchmark("Reporter/xml_export_month", XmlExport)->Unit(ms)->Iterations(2);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_store.reset();
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return 0;
}
