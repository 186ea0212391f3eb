/*
 * Exercises Store, the cursor and the schema code on both SQLite and PostgreSQL through one
 * engine-parameterised fixture. Most tests first fill a small known data set with seed and then
 * check statement forms, writes, reuse of prepared texts, duplicate handling, concurrent writers
 * and transactions whose begin or commit travels with statements. They also cover text length
 * limits and schema upgrades. A few tests need no engine: they cover the delivered meter
 * catalogue, the rewriting of named parameters and the refusal of bad store locations.
 */
#include "common/store/store.h"
#include "common/store/storecursor.h"
#include "common/store/storeschema.h"
#include "storefixture.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using polvane::Store;
using polvane::StoreParams;
using polvane::StoreRow;
using polvane::test::TestStore;

namespace {

// Every expected value in the select cases is compared as text through this helper, so an integer
// column and the expected "1" match, and 110.0 prints as "110" whichever engine returned it.
QString str(const QVariant &v)
{
    // Doubles print alike on both engines; dates and times as ISO text.
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble());
    return v.toString();
}

// Fixed data the tests count on: 2 points (point 2 without coordinates) and 3 accounts (account 3
// without a point, on a street with an apostrophe). It adds 3 units (only 10 and 11 linked to
// accounts, only 10 in plm_net), one plan with 2 placed points and 4 readings. Three of the
// readings belong to unit 10, and two of those share day and time and differ only in tariff.
void seed(Store &s)
{
    // ASSERT_TRUE inside the lambda returns only from the lambda. The failure is still recorded,
    // and the failing SQL is printed with the error.
    const auto run = [&s](const QString &sql, const StoreParams &p) {
        ASSERT_TRUE(s.exec(sql, p)) << qPrintable(s.lastError()) << qPrintable(sql);
    };
    const QString point = "INSERT INTO point (point_id, name, x_coord, y_coord) VALUES (:id, :name, :x, :y)";
    run(point, {{"id", 1}, {"name", "Дом 1"}, {"x", 50.5}, {"y", 30.25}});
    run(point, {{"id", 2}, {"name", "Дом 2"}, {"x", QVariant()}, {"y", QVariant()}});
    const QString account = "INSERT INTO account (account_id, street, house, flat, trans_station, route, point_id) "
                            "VALUES (:id, :street, :house, :flat, :tp, :route, :point)";
    run(account, {{"id", 1}, {"street", "Ледовая"}, {"house", "1"}, {"flat", ""}, {"tp", "ТП-1"}, {"route", "М1"}, {"point", 1}});
    run(account, {{"id", 2}, {"street", "Ледовая"}, {"house", "2"}, {"flat", "5"}, {"tp", "ТП-1"}, {"route", "М1"}, {"point", 2}});
    run(account, {{"id", 3}, {"street", "Д'Аргунская"}, {"house", "3"}, {"flat", ""}, {"tp", "ТП-2"}, {"route", "М2"},
                  {"point", QVariant()}});
    const QString unit = "INSERT INTO unit (unit_id, number_, type_id, possibility, passw, \"limit\") "
                         "VALUES (:id, :n, :t, :p, :pw, :lim)";
    run(unit, {{"id", 10}, {"n", 123}, {"t", 1}, {"p", 1605}, {"pw", "111111"}, {"lim", 5000}});
    run(unit, {{"id", 11}, {"n", 456}, {"t", 501}, {"p", 0x400000}, {"pw", ""}, {"lim", QVariant()}});
    run(unit, {{"id", 12}, {"n", 789}, {"t", 1}, {"p", 1605}, {"pw", ""}, {"lim", QVariant()}});
    const QString link = "INSERT INTO account_electro (account_id, unit_id) VALUES (:a, :u)";
    run(link, {{"a", 1}, {"u", 10}});
    run(link, {{"a", 2}, {"u", 11}});
    run("INSERT INTO plm_net (unit_id, number_, l_group, l_address) VALUES (10, 123, 1, 5)", {});
    run("INSERT INTO map (plan_id, name) VALUES (1, :name)", {{"name", "План А"}});
    run("INSERT INTO clasure (plan_id, point_id, x, y) VALUES (1, 1, 10, 20)", {});
    run("INSERT INTO clasure (plan_id, point_id, x, y) VALUES (1, 2, 30, 40)", {});
    const QString reading = "INSERT INTO metering (account_id, unit_id, date_m, time_m, tariff, w_) "
                            "VALUES (:a, :u, :d, :t, :tariff, :w)";
    run(reading, {{"a", 1}, {"u", 10}, {"d", QDate(2026, 12, 1)}, {"t", QTime(10, 0)}, {"tariff", 0}, {"w", 100.5}});
    run(reading, {{"a", 1}, {"u", 10}, {"d", QDate(2026, 12, 1)}, {"t", QTime(10, 0)}, {"tariff", 1}, {"w", 50.0}});
    run(reading, {{"a", 1}, {"u", 10}, {"d", QDate(2026, 12, 5)}, {"t", QTime(9, 30)}, {"tariff", 0}, {"w", 110.0}});
    run(reading, {{"a", 2}, {"u", 11}, {"d", QDate(2026, 12, 3)}, {"t", QTime(8, 15)}, {"tariff", 0}, {"w", 7.0}});
}

// Parameterised by engine kind; store() and fixture come from the base fixture.
class StoreTest : public polvane::test::EngineStoreTest
{
};

struct SelectCase
{
    const char *label;
    QString sql;
    StoreParams params;
    int rows;
    // Only the first row is checked, so cases that return several rows need an ORDER BY to fix
    // which row comes first.
    QVariantMap firstRow; // column -> expected text ("count": the first column)
};

// Every statement form the programs rely on, on a small store.
TEST_P(StoreTest, DialectFormsOfSelect)
{
    seed(store());
    // Worked counts from seed. "counts": 3 accounts, 2 with a point, 2 streets. "not in": the
    // period starts day 2 and ends before day 4, so only account 2's day-3 reading falls inside,
    // leaving accounts 1 and 3. "period filter": day 3 at 23:59 through day 5 at 00:00 still
    // includes both the day-3 and the day-5 readings, because only dates are compared. "scalar
    // sub-select": unit 10's latest date before day 5 is day 1, where the tariff-0 reading is
    // 100.5.
    const QList<SelectCase> cases = {
        {"star", "SELECT * FROM account WHERE account_id = :id", {{"id", 1}}, 1, {{"street", "Ледовая"}, {"point_id", "1"}}},
        {"qualified star, alias, list join",
         "SELECT account.*, map.name AS mapname FROM account, clasure, map "
         "WHERE clasure.point_id = account.point_id AND map.plan_id = clasure.plan_id ORDER BY account.account_id",
         {}, 2, {{"account_id", "1"}, {"mapname", "План А"}}},
        {"constants as fields",
         "SELECT unit.unit_id, 0 AS l_group, 0 AS l_address FROM unit "
         "WHERE NOT unit.unit_id IN (SELECT unit_id FROM plm_net) ORDER BY unit.unit_id",
         {}, 2, {{"unit_id", "11"}, {"l_group", "0"}}},
        {"six tables",
         "SELECT account.street, unit.number_, type_unit.name AS tname, metering.w_, point.name AS pname "
         "FROM account, account_electro, unit, type_unit, metering, point "
         "WHERE account_electro.account_id = account.account_id AND unit.unit_id = account_electro.unit_id "
         "AND type_unit.type_id = unit.type_id AND metering.unit_id = unit.unit_id AND point.point_id = account.point_id "
         "AND metering.date_m = :d AND metering.tariff = :tariff",
         {{"d", QDate(2026, 12, 5)}, {"tariff", 0}}, 1, {{"tname", "Кордон-1.01 RF"}, {"w_", "110"}, {"pname", "Дом 1"}}},
        {"counts",
         "SELECT COUNT(*) AS n, COUNT(point_id) AS p, COUNT(DISTINCT street) AS s, "
         "COUNT(DISTINCT(account.account_id)) AS d FROM account",
         {}, 1, {{"n", "3"}, {"p", "2"}, {"s", "2"}, {"d", "3"}}},
        {"min and max", "SELECT MIN(date_m) AS a, MAX(w_) AS b FROM metering WHERE unit_id = :u", {{"u", 10}}, 1,
         {{"a", "2026-12-01"}, {"b", "110"}}},
        {"distinct one field", "SELECT DISTINCT(street) FROM account ORDER BY street", {}, 2, {{"street", "Д'Аргунская"}}},
        {"distinct several fields", "SELECT DISTINCT street, trans_station FROM account ORDER BY street, trans_station",
         {}, 2, {{"trans_station", "ТП-2"}}},
        {"group by, order by desc", "SELECT unit_id, COUNT(*) AS n FROM metering GROUP BY unit_id ORDER BY n DESC, unit_id",
         {}, 2, {{"unit_id", "10"}, {"n", "3"}}},
        {"not in, a period given as date-time and date",
         "SELECT account_id FROM account WHERE NOT account.account_id IN "
         "(SELECT account_id FROM metering WHERE date_m >= :date_0 AND date_m < :date_1) ORDER BY account_id",
         {{"date_0", QDateTime(QDate(2026, 12, 2), QTime(15, 30))}, {"date_1", QDate(2026, 12, 4)}}, 2,
         {{"account_id", "1"}}},
        {"period filter compares dates only", "SELECT COUNT(*) FROM metering WHERE date_m >= :a AND date_m <= :b",
         {{"a", QDateTime(QDate(2026, 12, 3), QTime(23, 59))}, {"b", QDateTime(QDate(2026, 12, 5), QTime(0, 0))}}, 1,
         {{"count", "2"}}},
        {"scalar sub-select, a name used twice",
         "SELECT w_ FROM metering WHERE unit_id = :unit_id AND tariff = 0 AND date_m = "
         "(SELECT MAX(date_m) FROM metering WHERE date_m < :date_0 AND unit_id = :unit_id)",
         {{"unit_id", 10}, {"date_0", QDate(2026, 12, 5)}}, 1, {{"w_", "100.5"}}},
        {"nested two levels",
         "SELECT street FROM account WHERE account_id IN (SELECT account_id FROM account_electro "
         "WHERE unit_id IN (SELECT unit_id FROM plm_net WHERE l_group = :g))",
         {{"g", 1}}, 1, {{"street", "Ледовая"}}},
        {"union",
         "SELECT unit_id, l_group, l_address FROM plm_net UNION "
         "SELECT unit_id, 0 AS l_group, 0 AS l_address FROM unit WHERE NOT unit_id IN (SELECT unit_id FROM plm_net) "
         "ORDER BY 1",
         {}, 3, {{"l_group", "1"}}},
        {"cast", "SELECT CAST(unit.number_ as Integer) AS n FROM unit WHERE unit_id = :u", {{"u", 10}}, 1, {{"n", "123"}}},
        {"table names in any case, quoted reserved word", "SELECT \"limit\" FROM Unit WHERE unit_id = 10", {}, 1,
         {{"limit", "5000"}}},
        {"text with a quote is bound", "SELECT house FROM account WHERE street = :street", {{"street", "Д'Аргунская"}}, 1,
         {{"house", "3"}}},
        {"a colon inside a literal is no parameter", "SELECT name FROM map WHERE name <> ':name' AND plan_id = :id",
         {{"id", 1}}, 1, {{"name", "План А"}}},
    };
    // SCOPED_TRACE labels each failure with its case. The ASSERTs stop at the first case whose
    // statement fails or whose row count is wrong.
    for (const SelectCase &c : cases) {
        SCOPED_TRACE(c.label);
        const auto rows = store().select(c.sql, c.params);
        ASSERT_TRUE(rows.has_value()) << qPrintable(store().lastError());
        ASSERT_EQ(rows->size(), c.rows);
        for (auto it = c.firstRow.cbegin(); it != c.firstRow.cend(); ++it) {
            // A "count" key reads the first column by position, for statements whose column has no
            // name given.
            const QVariant v = it.key() == QLatin1String("count") ? rows->first().value(0) : rows->first().value(it.key());
            EXPECT_EQ(str(v), it.value().toString()) << qPrintable(it.key());
        }
    }

    // The same statement run again while its rows are being walked.
    int pairs = 0;
    const QString byId = "SELECT account_id FROM account WHERE account_id >= :id ORDER BY account_id";
    // The outer walk returns the inner forEach's result, so it continues only while the inner walk
    // succeeds. For accounts 1, 2 and 3 the inner walk sees 3, 2 and 1 rows.
    ASSERT_TRUE(store().forEach(byId, {{"id", 1}}, [&](const StoreRow &outer) {
        return store().forEach(byId, {{"id", outer.value(0)}}, [&](const StoreRow &) {
            ++pairs;
            return true;
        });
    }));
    EXPECT_EQ(pairs, 3 + 2 + 1);

    // A report filter built line by line: a quote in a value is harmless.
    polvane::StoreStatement filter("SELECT account_id FROM account WHERE account_id > 0");
    // Each addValue appends a piece of text with a bound value instead of pasting the value into
    // the SQL. Only account 3 matches both the street and the station.
    filter.addValue("AND street = ", "Д'Аргунская").addValue("AND trans_station = ", "ТП-2").add("ORDER BY account_id");
    const auto rows = store().select(filter.sql(), filter.params());
    ASSERT_TRUE(rows.has_value()) << qPrintable(store().lastError());
    ASSERT_EQ(rows->size(), 1);
    EXPECT_EQ(rows->first().value(0).toInt(), 3);
}

TEST_P(StoreTest, WritesKeysAndBooleans)
{
    seed(store());
    Store &s = store();
    // New key as largest + 1, in the statement and through the helper.
    ASSERT_TRUE(s.exec("INSERT INTO point(point_id,name,x_coord,y_coord) "
                       "SELECT MAX(point_id) + 1,:name,:x_coord,:y_coord FROM point",
                       {{"name", "Новая"}, {"x_coord", 55.75}, {"y_coord", 37.5}}))
        << qPrintable(s.lastError());
    const auto p = s.selectOne("SELECT name, x_coord FROM point WHERE point_id = 3");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->value("name").toString(), "Новая");
    EXPECT_DOUBLE_EQ(p->value("x_coord").toDouble(), 55.75);
    // After the insert made point 3, the next key is 4. An empty table gives 1. A table name that
    // carries a second statement gives 0, and the account table is still used by the following
    // lines.
    EXPECT_EQ(s.NewKey("point", "point_id"), 4);
    EXPECT_EQ(s.NewKey("balance", "balance_id"), 1);
    EXPECT_EQ(s.NewKey("account; DROP TABLE account", "account_id"), 0);

    ASSERT_TRUE(s.exec("UPDATE account SET route = :route, tenant = :tenant WHERE account_id = :id",
                       {{"route", "М9"}, {"tenant", "Иванов"}, {"id", 2}}));
    // Only account 2 is updated, so exactly one row is affected.
    EXPECT_EQ(s.rowsAffected(), 1);
    EXPECT_EQ(s.scalar("SELECT tenant FROM account WHERE route = 'М9'").toString(), "Иванов");
    ASSERT_TRUE(s.exec("DELETE FROM clasure WHERE point_id = :p AND plan_id = :plan", {{"p", 2}, {"plan", 1}}));
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM clasure").toInt(), 1);

    // The open-row cycle of service data, with the boolean literals.
    ASSERT_TRUE(s.exec("INSERT INTO Additional_info (unit_id, date_m, time_m, complete) VALUES (:u, :d, :t, false)",
                       {{"u", 10}, {"d", QDate(2026, 12, 13)}, {"t", QTime(1, 2, 3, 456)}}));
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM Additional_info WHERE unit_id = :unit_id AND complete = false",
                       {{"unit_id", 10}}).toInt(), 1);
    ASSERT_TRUE(s.exec("UPDATE Additional_info SET works = 77 WHERE unit_id = 10 AND complete = false"));
    ASSERT_TRUE(s.exec("UPDATE Additional_info SET complete = true"));
    const auto info = s.selectOne("SELECT works, complete, date_m, time_m FROM additional_info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("works").toInt(), 77);
    EXPECT_TRUE(info->value("complete").toBool());
    EXPECT_EQ(info->value("date_m").toDate(), QDate(2026, 12, 13));
    EXPECT_EQ(info->value("time_m").toTime(), QTime(1, 2, 3, 456));

    // Pictures and booleans as parameters.
    const QByteArray picture("\x89PNG\r\n\x1a\n\0\xff", 10);
    ASSERT_TRUE(s.exec("UPDATE map SET map = :map WHERE plan_id = 1", {{"map", picture}}));
    EXPECT_EQ(s.scalar("SELECT map FROM map WHERE plan_id = 1").toByteArray(), picture);
    ASSERT_TRUE(s.exec("INSERT INTO balance_account (balance_id, account_id, koeff, f_master) VALUES (1, 1, 1, :m)",
                       {{"m", true}}));
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM balance_account WHERE f_master = :m", {{"m", true}}).toInt(), 1);
}

// Statements are parsed and prepared once per text: a text run again with
// values of other types, or after the cache has been refilled, still gives
// the right rows.
TEST_P(StoreTest, ReusedStatementTextsKeepTheirValues)
{
    seed(store());
    Store &s = store();
    const QString byStreet = "SELECT COUNT(*) FROM account WHERE street = :street AND house = :house";
    EXPECT_EQ(s.scalar(byStreet, {{"street", "Ледовая"}, {"house", "1"}}).toInt(), 1);
    EXPECT_EQ(s.scalar(byStreet, {{"street", "Д'Аргунская"}, {"house", "3"}}).toInt(), 1);
    // A null house turns the comparison into one with NULL, which is never true, so the count is 0
    // even though the street matches.
    EXPECT_EQ(s.scalar(byStreet, {{"street", "Ледовая"}, {"house", QVariant()}}).toInt(), 0);

    const QString byWork = "SELECT COUNT(*) FROM metering WHERE w_ > :w";
    // The same text is bound first with an integer and then with a double. Values above 100 are
    // 100.5 and 110, giving 2; above 100.75 only 110 remains.
    EXPECT_EQ(s.scalar(byWork, {{"w", 100}}).toInt(), 2);
    EXPECT_EQ(s.scalar(byWork, {{"w", 100.75}}).toInt(), 1);

    // 300 different texts pass through the statement cache, so the earlier texts may have been
    // pushed out before they are run again below.
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(s.scalar(QStringLiteral("SELECT %1 + :n").arg(i), {{"n", 1}}).toInt(), i + 1);
    EXPECT_EQ(s.scalar(byStreet, {{"street", "Ледовая"}, {"house", "2"}}).toInt(), 1);
    // Every one of the four seeded readings is above 0.
    EXPECT_EQ(s.scalar(byWork, {{"w", 0}}).toInt(), 4);
}

TEST_P(StoreTest, IdentitiesAndErrors)
{
    seed(store());
    Store &s = store();
    const QString reading = "INSERT INTO metering (account_id, unit_id, date_m, time_m, tariff, w_) "
                            "VALUES (:a, :u, :d, :t, :tariff, :w)";
    // Same account, unit, day, time and tariff as a seeded reading, with a different value, so it
    // collides with that reading's key.
    const StoreParams again{{"a", 1}, {"u", 10}, {"d", QDate(2026, 12, 1)}, {"t", QTime(10, 0)}, {"tariff", 0}, {"w", 999.0}};

    // A repeated reading: plain exec fails, the reading insert skips it.
    EXPECT_FALSE(s.exec(reading, again));
    EXPECT_FALSE(s.lastError().isEmpty());
    bool duplicate = false;
    EXPECT_TRUE(s.execIgnoringDuplicate(reading, again, &duplicate)) << qPrintable(s.lastError());
    EXPECT_TRUE(duplicate);
    // Still 2 tariff-0 readings for unit 10, and the old 100.5 is kept: the duplicate was skipped,
    // not written over the seeded row.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 10 AND tariff = 0").toInt(), 2);
    EXPECT_EQ(s.scalar("SELECT w_ FROM metering WHERE unit_id = 10 AND date_m = :d AND tariff = 0",
                       {{"d", QDate(2026, 12, 1)}}).toDouble(), 100.5);

    // Inside a transaction the skipped row does not spoil the others.
    {
        polvane::StoreTransaction tx(s);
        ASSERT_TRUE(tx.isActive());
        EXPECT_TRUE(s.execIgnoringDuplicate(reading, again, &duplicate));
        StoreParams next = again;
        next["tariff"] = 2;
        EXPECT_TRUE(s.execIgnoringDuplicate(reading, next, &duplicate));
        // duplicate is reset by a successful insert, so it describes only the latest call.
        EXPECT_FALSE(duplicate);
        ASSERT_TRUE(tx.commit()) << qPrintable(s.lastError());
    }
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM metering WHERE tariff = 2").toInt(), 1);

    // Other failures are reported, also by the reading insert.
    EXPECT_FALSE(s.execIgnoringDuplicate("INSERT INTO no_such_table (a) VALUES (:a)", {{"a", 1}}));
    EXPECT_FALSE(s.lastError().isEmpty());
    EXPECT_FALSE(s.select("SELECT missing_field FROM unit").has_value());
    EXPECT_FALSE(s.exec("SELECT * FROM unit WHERE unit_id = :id", {}));
    // A named parameter left without a value is an error, and the message names the parameter.
    EXPECT_TRUE(s.lastError().contains("id"));

    // One network address and one description per meter / point.
    EXPECT_FALSE(s.exec("INSERT INTO plm_net (unit_id, number_, l_group, l_address) VALUES (10, 123, 2, 6)"));
    ASSERT_TRUE(s.exec("INSERT INTO additional_account (account_id, additional) VALUES (1, :t)", {{"t", "a"}}));
    EXPECT_FALSE(s.exec("INSERT INTO additional_account (account_id, additional) VALUES (1, :t)", {{"t", "b"}}));

    // A transaction that is not committed leaves nothing behind.
    {
        polvane::StoreTransaction tx(s);
        ASSERT_TRUE(s.exec("DELETE FROM metering"));
    }
    // The transaction is destroyed without a commit, so the delete is undone. The 5 rows are the 4
    // seeded readings plus the tariff-2 one.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM metering").toInt(), 5);
}

// Two programs writing readings at the same moment: nothing is lost.
TEST_P(StoreTest, TwoWritersAtOnceLoseNothing)
{
    // Each thread opens its own Store at the fixture's location, so the two writers are separate
    // connections.
    const polvane::StoreLocation where = fixture->location();
    constexpr int perWriter = 300;
    std::atomic<int> failures{0};
    QString firstError;
    const QString insert = "INSERT INTO metering (account_id, unit_id, date_m, time_m, tariff, w_) "
                           "VALUES (:a, :u, :d, :t, :tariff, :w)";
    // Each writer uses its own account and unit with one day per row, so no row collides, and
    // every failure is counted. Every 50th row, 6 per writer, goes in its own committed
    // transaction.
    const auto writer = [&](int account) {
        auto s = Store::open(where);
        if (!s) {
            ++failures;
            return;
        }
        for (int i = 0; i < perWriter; ++i) {
            const StoreParams p{{"a", account}, {"u", account}, {"d", QDate(2026, 1, 1).addDays(i)},
                                {"t", QTime(12, 0)}, {"tariff", i % 3}, {"w", double(i)}};
            bool ok;
            if (i % 50 == 0) {
                // Some in short transactions, as the imports do.
                polvane::StoreTransaction tx(*s);
                ok = tx.isActive() && s->exec(insert, p) && tx.commit();
            } else {
                ok = s->execIgnoringDuplicate(insert, p);
            }
            // Only the first failure keeps its message.
            if (!ok && failures++ == 0)
                firstError = s->lastError();
        }
    };
    std::unique_ptr<QThread> a(QThread::create(writer, 1));
    std::unique_ptr<QThread> b(QThread::create(writer, 2));
    a->start();
    b->start();
    a->wait();
    b->wait();
    EXPECT_EQ(failures.load(), 0) << qPrintable(firstError);
    // Both writers' 300 rows must all be present: 600 in total.
    EXPECT_EQ(store().scalar("SELECT COUNT(*) FROM metering").toInt(), 2 * perWriter);
}

// A transaction begun without waiting: on a local store it does not wait
// for another writer's lock but says the lock is held, and begins once the
// lock is free; a server store begins as a plain transaction does.
TEST_P(StoreTest, TransactionNowDoesNotWaitForTheWriteLock)
{
    Store &s = store();
    s.setStatementTimeout(30);
    auto other = Store::open(fixture->location());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->transaction()) << qPrintable(other->lastError());
    bool held = true;
    if (s.engine() == Store::Engine::SQLite) {
        // A wait would ask the handler (and give up here).
        int asked = 0;
        s.setWaitHandler([&asked](int) {
            ++asked;
            return false;
        });
        EXPECT_FALSE(s.transactionNow(&held));
        // The handler was never asked, so transactionNow did not wait. held still reports the
        // lock.
        EXPECT_EQ(asked, 0);
        EXPECT_TRUE(held);
        EXPECT_FALSE(s.inTransaction());
        ASSERT_TRUE(other->rollback());
    }
    ASSERT_TRUE(s.transactionNow(&held)) << qPrintable(s.lastError());
    EXPECT_FALSE(held);
    ASSERT_TRUE(s.exec("INSERT INTO task(account_id,unit_id,operation) VALUES(1,1,7)"));
    ASSERT_TRUE(s.commit()) << qPrintable(s.lastError());
    if (other->inTransaction())
        ASSERT_TRUE(other->rollback());
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM task WHERE operation = 7").toInt(), 1);
    // A second begin inside a transaction is refused like transaction()'s.
    ASSERT_TRUE(s.transactionNow());
    // A second begin fails and does not claim that a lock was held.
    EXPECT_FALSE(s.transactionNow(&held));
    EXPECT_FALSE(held);
    ASSERT_TRUE(s.rollback());
}

// A statement sent with its transaction's begin or commit (one round trip
// on a server once the statement is prepared there, so every run of the
// same cursors is checked): the rows are those of plain statements; a
// failed statement leaves its transaction open to be undone, and nothing of
// it is committed.
TEST_P(StoreTest, StatementsGoWithTheirBeginAndCommit)
{
    Store &s = store();
    const QString insert = QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                          "VALUES(:a,1,:d,:t,0,1.5)");
    // Two cursors over the same insert: first goes with the begin, last with the commit.
    polvane::StoreCursor first(s), last(s);
    ASSERT_TRUE(first.prepare(insert) && last.prepare(insert));
    // Positions 0, 1 and 2 are :a, :d and :t in the order they appear in the text.
    const auto bind = [](polvane::StoreCursor &c, int account) {
        c.bind(0, account);
        c.bind(1, QVariant(QDate(2026, 1, 1)));
        c.bind(2, QVariant(QTime(10, 0)));
    };
    const auto rows = [&s](const char *where) {
        return s.scalar(QStringLiteral("SELECT COUNT(*) FROM metering WHERE ") + QLatin1String(where)).toInt();
    };
    // Four runs reuse the same two prepared cursors, so every run after the first uses statements
    // already prepared.
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        bind(first, 100 + run);
        ASSERT_TRUE(s.transactionWith(first)) << qPrintable(first.lastError());
        EXPECT_TRUE(s.inTransaction());
        EXPECT_FALSE(s.transactionWith(first)); // already begun
        bind(last, 200 + run);
        // Work done meanwhile runs once, before the commit's outcome.
        int waited = 0;
        s.whileWaiting([&] {
            ++waited;
            EXPECT_TRUE(s.inTransaction());
        });
        int failedAt = 0;
        ASSERT_TRUE(s.commitWith({{&last, nullptr}}, &failedAt)) << qPrintable(s.lastError());
        // -1 means no statement failed.
        EXPECT_EQ(failedAt, -1);
        EXPECT_FALSE(s.inTransaction());
        s.runWhileWaiting();
        EXPECT_EQ(waited, 1);

        // The first statement fails: the transaction is open, and undone.
        bind(first, 100);
        EXPECT_FALSE(s.transactionWith(first));
        EXPECT_FALSE(first.lastError().isEmpty());
        EXPECT_TRUE(first.duplicateKey());
        EXPECT_TRUE(s.inTransaction());
        ASSERT_TRUE(s.rollback());

        // The last one fails: nothing is committed, the transaction is open.
        bind(first, 300 + run);
        ASSERT_TRUE(s.transactionWith(first)) << qPrintable(first.lastError());
        // Account 200 was committed in run 0, so the statement sent with the commit fails.
        // failedAt is its index, 0, in the list.
        bind(last, 200);
        s.whileWaiting([&] { ++waited; });
        EXPECT_FALSE(s.commitWith({{&last, nullptr}}, &failedAt));
        EXPECT_EQ(waited, 2);
        EXPECT_EQ(failedAt, 0);
        EXPECT_TRUE(last.duplicateKey()) << qPrintable(last.lastError());
        EXPECT_TRUE(s.inTransaction());
        ASSERT_TRUE(s.rollback());
        // The begin statement's 300 + run row was not committed either.
        EXPECT_EQ(rows("account_id >= 300"), 0);
    }
    // Runs 0 to 3 each committed one row through the begin and one through the commit.
    EXPECT_EQ(rows("account_id BETWEEN 100 AND 103"), 4);
    EXPECT_EQ(rows("account_id BETWEEN 200 AND 203"), 4);
    int failedAt = -1;
    EXPECT_FALSE(s.commitWith({{&last, nullptr}}, &failedAt)); // no transaction
    // Work left waiting by a caller whose commit never came runs once.
    int waited = 0;
    s.whileWaiting([&] { ++waited; });
    s.runWhileWaiting();
    s.runWhileWaiting();
    EXPECT_EQ(waited, 1);

    // A cursor that comes more than once writes each statement's own
    // values, beside one that comes once; readings whole or not come back
    // as they were.
    polvane::StoreCursor reading(s), other(s);
    const QString insertReading = QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                                 "VALUES(:a,2,:d,'10:00',:tariff,:w)");
    ASSERT_TRUE(reading.prepare(insertReading) && other.prepare(insertReading));
    const std::vector<double> values = {0.0, -7.0, 123456789.0, 999999999999999.0, 1e20, 0.1, -2.5};
    // Each run sends seven statements through one transaction. Cursor other is used only for k = 3
    // and reading for the rest. The tariff holds k, so each value can be found again afterwards.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        std::vector<std::vector<QVariant>> bound;
        for (size_t k = 0; k < values.size(); ++k)
            bound.push_back({500 + run, QDate(2026, 2, 1), int(k), values[k]});
        // sent keeps the addresses of bound's elements, so bound is filled completely before any
        // address is taken.
        std::vector<polvane::BoundRun> sent;
        for (size_t k = 0; k < bound.size(); ++k)
            sent.push_back({k == 3 ? &other : &reading, &bound[k]});
        ASSERT_TRUE(s.transaction());
        ASSERT_TRUE(s.commitWith(sent, &failedAt)) << qPrintable(s.lastError());
        // Values are compared exactly, including 0.1, large values and negative ones, so no
        // precision may be lost on the way in or out.
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(s.scalar(QStringLiteral("SELECT w_ FROM metering WHERE account_id = %1 AND tariff = %2")
                                   .arg(500 + run)
                                   .arg(k))
                          .toDouble(),
                      values[k])
                << k;
    }
}

// A text longer than its field is refused with the same message by both
// engines, on insert and on update; the longest allowed text is stored.
TEST_P(StoreTest, TextLengthsAreEnforcedAlike)
{
    Store &s = store();
    // 50 of these characters take 100 bytes in UTF-8, so a limit counted in bytes would refuse
    // this text.
    const QString fifty(50, QChar(0x0416)); // characters, not bytes, are counted
    ASSERT_TRUE(s.exec("INSERT INTO account (account_id, street) VALUES (1, :s)", {{"s", fifty}})) << qPrintable(s.lastError());
    struct Case
    {
        const char *sql;
        QString value;
        int limit;
    };
    // Each value is one character over its column's limit, which the message must name.
    const Case cases[] = {
        {"INSERT INTO account (account_id, street) VALUES (2, :v)", fifty + "x", 50},
        {"UPDATE account SET account = :v WHERE account_id = 1", QString(16, '7'), 15},
        {"INSERT INTO unit (unit_id, passw) VALUES (5, :v)", "1234567", 6},
        {"INSERT INTO point (point_id, name) VALUES (3, :v)", QString(26, 'p'), 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_FALSE(s.exec(c.sql, {{"v", c.value}}));
        EXPECT_EQ(s.lastError(), QString("Текст длиннее допустимого: не более %1 символов.").arg(c.limit));
    }
    // The refused insert left no row behind.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account").toInt(), 1);
    EXPECT_EQ(s.scalar("SELECT street FROM account WHERE account_id = 1").toString(), fifty);
    // The refused update left the field null.
    EXPECT_TRUE(s.scalar("SELECT account FROM account WHERE account_id = 1").isNull());
}

// An older store is brought up to date and keeps its rows.
TEST_P(StoreTest, UpgradeAddsMissingStructureAndKeepsRows)
{
    seed(store());
    Store &s = store();
    ASSERT_TRUE(s.exec("DROP TABLE state_dlms"));
    if (s.engine() == Store::Engine::SQLite) {
        // The text length checks name the column.
        ASSERT_TRUE(s.exec("DROP TRIGGER unit_text_insert"));
        ASSERT_TRUE(s.exec("DROP TRIGGER unit_text_update"));
    }
    // Removing passw_h and the meter types from 500 up recreates an older store's layout alongside
    // the missing table.
    ASSERT_TRUE(s.exec("ALTER TABLE unit DROP COLUMN passw_h")) << qPrintable(s.lastError());
    ASSERT_TRUE(s.exec("DELETE FROM type_unit WHERE type_id >= 500"));
    ASSERT_FALSE(polvane::storeschema::hasPasswH(s));

    QStringList changes;
    QString error;
    ASSERT_TRUE(polvane::storeschema::upgrade(s, &changes, &error)) << qPrintable(error);
    EXPECT_TRUE(polvane::storeschema::hasStateDlms(s));
    EXPECT_TRUE(polvane::storeschema::hasPasswH(s));
    for (const char *change : {"добавлена таблица state_dlms", "добавлено поле unit.passw_h",
                               "type_unit: добавлено типов счетчиков: 3"})
        EXPECT_TRUE(changes.contains(QString::fromUtf8(change))) << change << "\n" << qPrintable(changes.join('\n'));
    // The upgrade keeps the 3 seeded units and their passwords, and the added column can be
    // written.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM unit").toInt(), 3);
    EXPECT_EQ(s.scalar("SELECT passw FROM unit WHERE unit_id = 10").toString(), "111111");
    ASSERT_TRUE(s.exec("UPDATE unit SET passw_h = :p WHERE unit_id = 11", {{"p", "0123456789abcdef"}}));

    // Nothing left to do the second time.
    changes.clear();
    ASSERT_TRUE(polvane::storeschema::upgrade(s, &changes, &error)) << qPrintable(error);
    // A second upgrade finds nothing to add and reports no changes.
    EXPECT_TRUE(changes.isEmpty()) << qPrintable(changes.join('\n'));
}

// Runs every StoreTest test on both engines and names each instance after its engine.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values(TestStore::Kind::SQLite, TestStore::Kind::PostgreSQL),
                         [](const auto &info) { return info.param == TestStore::Kind::SQLite ? "SQLite" : "PostgreSQL"; });

// The delivered catalogue: the fixed type codes are there.
TEST(StoreCatalogue, FixedTypeCodesAndDlmsEntry)
{
    // At least 90 types, each code present once. byName keeps each name's possibility for the bit
    // checks below.
    const auto types = polvane::storeschema::catalogue();
    EXPECT_GE(types.size(), 90);
    QMap<int, polvane::storeschema::MeterType> byCode;
    QMap<QString, int> byName;
    for (const auto &t : types) {
        EXPECT_FALSE(byCode.contains(t.typeId)) << t.typeId;
        byCode.insert(t.typeId, t);
        byName.insert(t.name, t.possibility);
    }
    for (int code : {32, 36, 58, 59, 241, 242, 500, 501})
        EXPECT_TRUE(byCode.contains(code)) << code;
    ASSERT_TRUE(byName.contains("Велт Dlms.02"));
    EXPECT_TRUE(byName.value("Велт Dlms.02") & 0x400000);
    EXPECT_TRUE(byCode.value(242).possibility & 0x4000);
}

TEST(StoreText, NamedParametersBecomePositional)
{
    QStringList names;
    // Placeholders inside quoted text, quoted identifiers, :: casts and -- comments stay as they
    // are. Each remaining :name becomes ?, and the names are listed in order, with repeats, so a
    // name used twice is bound twice.
    const QString sql = Store::positionalSql(
        "SELECT ':x', \"a:b\", v::text FROM t -- :comment\nWHERE a = :unit_id AND b = :unit_id OR c=:c_1", &names);
    EXPECT_EQ(sql, "SELECT ':x', \"a:b\", v::text FROM t -- :comment\nWHERE a = ? AND b = ? OR c=?");
    EXPECT_EQ(names, QStringList({"unit_id", "unit_id", "c_1"}));
}

// Bad stores: a clear message, nothing created or changed.
TEST(StoreOpen, BadLocationsGiveAMessageAndWriteNothing)
{
    const QDir sandbox(polvane::test::sandboxDir());
    QString error;

    // The message names the missing folder, and the open does not create it.
    EXPECT_FALSE(Store::openFolder(sandbox.filePath("missing"), &error));
    EXPECT_TRUE(error.contains("missing")) << qPrintable(error);
    EXPECT_FALSE(QFileInfo::exists(sandbox.filePath("missing")));

    sandbox.mkpath("empty");
    EXPECT_FALSE(Store::openFolder(sandbox.filePath("empty"), &error));
    EXPECT_FALSE(error.isEmpty());
    // An empty folder stays empty: no store file is made on a failed open.
    EXPECT_TRUE(QDir(sandbox.filePath("empty")).isEmpty());

    sandbox.mkpath("garbage");
    const QString file = Store::filePath(sandbox.filePath("garbage"));
    const QByteArray junk(4096, 'x');
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    EXPECT_FALSE(Store::openFolder(sandbox.filePath("garbage"), &error));
    EXPECT_FALSE(error.isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    // The junk file keeps its bytes, and nothing is created beside it.
    EXPECT_EQ(QDir(sandbox.filePath("garbage")).entryList(QDir::Files).size(), 1);

    // Port 1 gives a connection failure, which must come back as a message rather than a store.
    EXPECT_FALSE(Store::openPostgres("host=127.0.0.1;port=1;dbname=x;user=nobody", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(Store::openPostgres("host=127.0.0.1;user=u;password=secret", &error));
    // The password value given in the connection text must not appear in the error.
    EXPECT_FALSE(error.contains("secret"));
}

} // namespace
