// Registrar's upkeep as the operator sees it, on a generated large store:
// - the progress of a long job (a merge with readings run as the window runs
//   it): the longest gap between two progress reports (goal <= 0.5 s) and
//   the longest time the window's thread was kept from its events
//   (goal <= 100 ms);
// - opening "Криптография" and "Счетчики баланса" over the store (goal < 0.2 s),
//   every meter a secured one with keys of both levels and the points spread
//   over balance groups.
// Each figure: min and median of several turns, wall and processor time.
//
//   QT_QPA_PLATFORM=offscreen registrar_upkeep_window_bench
// Environment:
//   POLVANE_BENCH_POINTS  points of the large store (default 5000)
//   POLVANE_BENCH_GROUPS  balance groups over its points (default 500)
#include "upkeepbench.h"

#include "common/store/store.h"
#include "registrar/balance/formbalance.h"
#include "registrar/join/storemerge.h"
#include "registrar/keys/formcrypto.h"
#include "registrar/maintenance/jobrunner.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMutex>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using polvane::Store;

using upkeepbench::fail;
using upkeepbench::makeStore;

struct Figures
{
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(double w, double c)
    {
        wall.push_back(w);
        cpu.push_back(c);
    }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    void print(const char *name, const char *unit, double goal, bool cpuToo = true) const
    {
        const double min = *std::min_element(wall.begin(), wall.end());
        std::printf("%s: min=%.1f%s median=%.1f%s", name, min, unit, median(wall), unit);
        if (cpuToo)
            std::printf(" cpu_min=%.1f%s cpu_median=%.1f%s", *std::min_element(cpu.begin(), cpu.end()), unit, median(cpu), unit);
        std::printf(" goal<=%.0f%s %s\n", goal, unit, min <= goal ? "met" : "NOT met");
    }
};

// Every meter of the store a secured one with keys of both levels; the
// points spread over groups balance groups, one in ten a master point.
void richInKeysAndGroups(Store &store, int groups)
{
    polvane::StoreTransaction tx(store);
    const QByteArray e(32, '\x11'), a(32, '\x22');
    const bool ok = tx.isActive()
        && store.exec(QStringLiteral("UPDATE unit SET type_id = 500 + unit_id % 2"))
        && store.exec(QStringLiteral("DELETE FROM crypto"))
        && store.exec(QStringLiteral("INSERT INTO crypto (unit_id, level_access, mode_crypto, e_key, a_key)\n"
                                     "SELECT unit_id, lv, 6, :e, :a FROM unit CROSS JOIN (SELECT 1 AS lv UNION ALL SELECT 2)"),
                      {{QStringLiteral("e"), e}, {QStringLiteral("a"), a}})
        && store.exec(QStringLiteral("DELETE FROM balance_account")) && store.exec(QStringLiteral("DELETE FROM balance"))
        && store.exec(QStringLiteral("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < :groups)\n"
                                     "INSERT INTO balance (balance_id, name) SELECT n, 'Фидер ' || n FROM g"),
                      {{QStringLiteral("groups"), groups}})
        && store.exec(QStringLiteral("INSERT INTO balance_account (balance_id, account_id, koeff, f_master)\n"
                                     "SELECT account_id % :groups + 1, account_id, 1, account_id % 10 = 0 FROM account"),
                      {{QStringLiteral("groups"), groups}})
        && tx.commit();
    if (!ok)
        fail("keys and groups: " + store.lastError());
}

double cpuMs()
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + "/polvane-upkeep-window-bench-XXXXXX");
    upkeepbench::isolate(home);
    QApplication app(argc, argv);
    QString error;
    bool ok = false;
    const int points = qEnvironmentVariableIntValue("POLVANE_BENCH_POINTS", &ok);
    const QString large = home.filePath("large");
    if (!makeStore(large, ok && points > 0 ? points : 5000, 1, true, &error))
        fail("large store: " + error);
    const QString source = home.filePath("source");
    if (!makeStore(source, 1000, 120, false, &error))
        fail("source: " + error);
    auto store = Store::openFolder(large, &error);
    if (!store)
        fail(error);
    const int groups = qEnvironmentVariableIntValue("POLVANE_BENCH_GROUPS", &ok);
    richInKeysAndGroups(*store, ok && groups > 0 ? groups : 500);

    // ---- a long job: progress gaps and the window thread's longest stall
    {
        Figures progressGap, stall;
        QMainWindow window;
        window.show();
        for (int turn = 0; turn < 3; ++turn) {
            const QString work = home.filePath("work");
            QDir(work).removeRecursively();
            QDir().mkpath(work);
            if (!QFile::copy(Store::filePath(large), Store::filePath(work)))
                fail("work copy");
            QMutex mutex;
            QElapsedTimer clock;
            qint64 last = 0, longest = 0;
            // The window's thread: the longest time between two ticks of a
            // 10 ms timer while the job runs.
            QElapsedTimer tickClock;
            qint64 lastTick = 0, longestStall = 0;
            QTimer tick;
            tick.setInterval(10);
            QObject::connect(&tick, &QTimer::timeout, [&] {
                const qint64 now = tickClock.elapsed();
                longestStall = std::max(longestStall, now - lastTick);
                lastTick = now;
            });
            clock.start();
            tickClock.start();
            tick.start();
            const double cpu0 = cpuMs();
            const bool merged = registrar::RunUpkeepJob(
                &window, "Объединение",
                [&](registrar::upkeep::JobControl &control, QString *jobError) {
                    control.progress = [&](qint64, qint64, const QString &) {
                        QMutexLocker lock(&mutex);
                        const qint64 now = clock.elapsed();
                        longest = std::max(longest, now - last);
                        last = now;
                    };
                    auto target = Store::openFolder(work, jobError);
                    if (!target)
                        return false;
                    registrar::storemerge::MergeOptions o;
                    o.readings = true;
                    const auto r = registrar::storemerge::MergeStore(*target, Store::filePath(source), o, &control);
                    *jobError = r.error;
                    return r.ok;
                },
                &error);
            const double cpu = cpuMs() - cpu0;
            tick.stop();
            if (!merged)
                fail("merge: " + error);
            longest = std::max(longest, clock.elapsed() - last);
            progressGap.add(double(longest), cpu);
            stall.add(double(longestStall), cpu);
            std::printf("turn %d: merge %lld ms wall, %.0f ms cpu (both threads)\n", turn + 1, clock.elapsed(), cpu);
        }
        progressGap.print("Registrar/merge_progress_gap", "ms", 500, false);
        stall.print("Registrar/window_thread_longest_stall", "ms", 100, false);
    }

    // ---- key and balance windows over the large store
    {
        Figures crypto, balance;
        for (int turn = 0; turn < 7; ++turn) {
            {
                QElapsedTimer t;
                t.start();
                const double c0 = cpuMs();
                registrar::TFormCrypto form(*store, {});
                form.show();
                QApplication::processEvents();
                crypto.add(double(t.nsecsElapsed()) / 1e6, cpuMs() - c0);
            }
            {
                QElapsedTimer t;
                t.start();
                const double c0 = cpuMs();
                registrar::TFormBalance form(*store, {});
                form.show();
                QApplication::processEvents();
                balance.add(double(t.nsecsElapsed()) / 1e6, cpuMs() - c0);
            }
        }
        std::printf("rows: crypto %lld, secured meters %lld, balance groups %lld, members %lld, points %lld\n",
                    store->scalar("SELECT COUNT(*) FROM crypto").toLongLong(),
                    store->scalar("SELECT COUNT(*) FROM unit WHERE type_id IN (500, 501)").toLongLong(),
                    store->scalar("SELECT COUNT(*) FROM balance").toLongLong(),
                    store->scalar("SELECT COUNT(*) FROM balance_account").toLongLong(),
                    store->scalar("SELECT COUNT(*) FROM account").toLongLong());
        crypto.print("Registrar/crypto_window_open", "ms", 200);
        balance.print("Registrar/balance_window_open", "ms", 200);
    }
    return 0;
}
