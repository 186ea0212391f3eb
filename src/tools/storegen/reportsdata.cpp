// The tables that Reporter's pages read beyond the register and readings:
// group meters, service and state records, parameters, influences, tasks,
// balance groups and a few hundred duplicated readings.
#include "generator.h"

#include <QTime>

namespace storegen {

using polvane::Store;
using polvane::StoreParams;

namespace {

// Copies the store's last error into *error when it is given and returns false, so every failed
// statement can end fillReports in one return.
bool fail(Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return false;
}

// The reading the generator wrote for a meter, day and tariff.
double readingValue(int meter, int day, int tariff)
{
    // For example, meter 12, day 0 and tariff 0 give 1 * (3.5 + 5) / 1 + 12 = 20.5. Higher tariffs
    // divide the growing part by tariff + 1.
    return (day + 1) * (3.5 + meter % 7) / (tariff + 1) + meter % 100;
}

QTime readingTime(int meter)
{
    // The time is 08:00 plus (meter*17) mod 36000 seconds plus meter mod 1000 milliseconds, so it
    // always falls between 08:00 and 17:59:59.999. For example, meter 100 gives 1700 s, which is
    // 08:28:20.100.
    return QTime(8, 0).addSecs((meter * 17) % 36000).addMSecs(meter % 1000);
}

} // namespace

// All rows go into one transaction, which is committed only at the end. Any failed statement
// returns before the commit.
bool fillReports(Store &store, const Options &o, QString *error)
{
    polvane::StoreTransaction tx(store);
    if (!tx.isActive())
        return fail(store, error);
    // The first day of readings is derived as in Options: with days 1 it equals lastDay.
    const QDate first = o.lastDay.addDays(-(o.days - 1));
    const auto exec = [&](const QString &sql, const StoreParams &p) { return store.exec(sql, p); };

    for (int i = 1; i <= o.points; ++i) {
        const StoreParams point{{"a", i}, {"u", i}};
        // Every 50th point: a group meter (242 and 241 in turn) with a member that can join it.
        if (i % 50 == 0) {
            // Ids and numbers are placed above the points range. With 5000 points, i = 50 gives
            // group unit 5050 with number 900050 and member unit 10050 with number 800050. Type
            // 242 goes to odd multiples of 50 (50, 150, …) and 241 to even ones.
            const int group = o.points + i, member = 2 * o.points + i;
            const int type = (i / 50) % 2 ? 242 : 241;
            if (!exec("INSERT INTO unit (unit_id, number_, type_id, possibility) VALUES (:u, :n, :t, 64)",
                      {{"u", group}, {"n", 900000 + i}, {"t", type}})
                || !exec("INSERT INTO unit (unit_id, number_, type_id, possibility) VALUES (:u, :n, 200, 49221)",
                         {{"u", member}, {"n", 800000 + i}})
                || !exec("INSERT INTO account_electro (account_id, unit_id) VALUES (:a, :u)", {{"a", i}, {"u", group}})
                || !exec("INSERT INTO account_electro (account_id, unit_id) VALUES (:a, :u)", {{"a", i}, {"u", member}})
                || !exec("UPDATE unit SET possibility = 49221 WHERE unit_id = :u", point))
                return fail(store, error);
            // Only for type 242: one last_kr row every 30 days for the point's own unit i.
            // date_old is the day before date_m, and w_old is the reading of the first tariff.
            for (int day = 0; day < o.days; day += 30) {
                if (type == 242
                    && !exec("INSERT INTO last_kr (account_id, unit_id, date_m, date_old, w_old) "
                             "VALUES (:a, :u, :d, :o, :w)",
                             {{"a", i}, {"u", i}, {"d", first.addDays(day)}, {"o", first.addDays(day - 1)},
                              {"w", readingValue(i, day, 0)}}))
                    return fail(store, error);
            }
        }
        // Every tenth day, the counter day / 10 drives the sequence fields. For example, day 30
        // gives k 3, works 3*86400 + 61 = 259261, kind 0 and count 4.
        for (int day = 0; day < o.days; day += 10) {
            const QDate date = first.addDays(day);
            StoreParams p = point;
            p.insert("d", date);
            p.insert("t", readingTime(i));
            p.insert("k", day / 10);
            p.insert("works", qint64(day / 10) * 86400 + 61);
            p.insert("kind", (day / 10) % 3);
            p.insert("count", day / 10 + 1);
            // Each table covers its own subset of points: multiples of 5 get additional_info, of 7
            // state_dlms, of 10 three unit_power rows, and of 25 a tamper row. A point such as 70
            // falls in several subsets.
            if (i % 5 == 0
                && !exec("INSERT INTO additional_info (unit_id, date_m, time_m, works, correction, summa, status, err, "
                         "ddm, last_seance, complete, power) VALUES (:u, :d, :t, :works, 0, :k, 2, 1, 3, 15, "
                         "TRUE, 120)",
                         p))
                return fail(store, error);
            if (i % 7 == 0
                && !exec("INSERT INTO state_dlms (account_id, date_m, time_m, unit_id, status, delta, date_calendar, "
                         "time_calendar, period_profile, breaker, bias, date_activation, time_activation) "
                         "VALUES (:a, :d, :t, :u, 0, 2, :d, :t, 30, 1, '+07:00', NULL, NULL)",
                         p))
                return fail(store, error);
            if (i % 10 == 0) {
                for (int phase = 1; phase <= 3; ++phase) {
                    // The same parameter set is reused, with ph and w overwritten for each phase.
                    // For example, day 20 and phase 2 give 220 + 2 + 6 = 228.
                    p.insert("ph", phase);
                    p.insert("w", 220.0 + phase + day % 7);
                    if (!exec("INSERT INTO unit_power (account_id, unit_id, date_m, time_m, type, phase, power) "
                              "VALUES (:a, :u, :d, :t, 10, :ph, :w)",
                              p))
                        return fail(store, error);
                }
            }
            // Because day steps by 10, day % 30 == 0 keeps days 0, 30, 60 and so on, so tamper
            // rows are a third as dense as the other tables.
            if (i % 25 == 0 && day % 30 == 0
                && !exec("INSERT INTO tamper (account_id, unit_id, date_fix, time_fix, type_id, n_counter, date_tamper, "
                         "time_tamper, sec_last, sec_total) VALUES (:a, :u, :d, :t, :kind, :count, :d, :t, 90, 3700)",
                         p))
                return fail(store, error);
        }
        // Tasks of every operation, each done for some points in the last month.
        for (int k = 0; k < 10; ++k) {
            // Operation k goes to points divisible by 11 + k, so point 132 gets operations 0 and
            // 1. Dates fall 0 to 27 days before lastDay. The param for operation 0 with i = 11 is
            // 256*2 + 11 = 523; operation 6 gives 7 to 12, and the others give 0 to 59.
            if (i % (11 + k) != 0)
                continue;
            if (!exec("INSERT INTO task (account_id, unit_id, date_m, time_m, operation, param) "
                      "VALUES (:a, :u, :d, :t, :k, :p)",
                      {{"a", i}, {"u", i}, {"d", o.lastDay.addDays(-(i % 28))}, {"t", readingTime(i)}, {"k", k},
                       {"p", k == 6 ? 7 + i % 6 : k == 0 ? 256 * (1 + i % 5) + i % 250 : i % 60}}))
                return fail(store, error);
        }
    }
    // Balance groups: the first point of each feeds the others.
    for (int b = 1; b <= 3 && b * 20 <= o.points; ++b) {
        if (!exec("INSERT INTO balance (balance_id, name) VALUES (:b, :n)", {{"b", b}, {"n", QStringLiteral("Фидер %1").arg(b)}}))
            return fail(store, error);
        for (int j = 0; j < 20; ++j) {
            const int account = (b - 1) * 20 + j + 1;
            if (!exec("INSERT INTO balance_account (balance_id, account_id, koeff, f_master) VALUES (:b, :a, 1, :m)",
                      {{"b", b}, {"a", account}, {"m", j == 0}}))
                return fail(store, error);
        }
    }
    // Duplicated readings: the same value again one second later.
    const int pairs = qMin(300, o.points);
    for (int n = 0; n < pairs; ++n) {
        // With few points, the same row can come up twice. For example, with 70 points, n = 0 and
        // n = 30 both give meter 1 on the last day. Such repeats are why the insert uses
        // execIgnoringDuplicate rather than exec.
        const int meter = 1 + (n * 7) % o.points;
        const int day = o.days - 1 - n % qMin(30, o.days);
        const QTime time = readingTime(meter).addSecs(1);
        if (!store.execIgnoringDuplicate(
                "INSERT INTO metering (account_id, unit_id, date_m, time_m, tariff, w_) VALUES (:a, :a, :d, :t, 0, :w)",
                {{"a", meter}, {"d", first.addDays(day)}, {"t", time}, {"w", readingValue(meter, day, 0)}}))
            return fail(store, error);
    }
    if (!tx.commit())
        return fail(store, error);
    return true;
}

} // namespace storegen
