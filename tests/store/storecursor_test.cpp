/*
 * Tests StoreCursor on both engines, SQLite and PostgreSQL, through a fixture that hands each test
 * a Store from store() and the engine kind from GetParam(). Each test opens cursors on that store,
 * prepares or runs SQL with named parameters bound by position or by a name map, walks rows with
 * next() and reads them with typed getters. Failure is checked through ok() and lastError() after
 * each walk. RepeatedText is read through the same cursor, and the storetext date and time parsers
 * are tested apart from any store.
 */
#include "common/store/storecursor.h"
#include "storefixture.h"

#include <gtest/gtest.h>

using polvane::Store;
using polvane::StoreCursor;
using polvane::test::TestStore;

namespace {

// An empty subclass, so TEST_P has a suite of its own to instantiate per engine at the end.
class StoreCursorTest : public polvane::test::EngineStoreTest
{
};

// Every type the reports read comes back as written, empty fields as NULL,
// through the cursor and through Store alike; writes join the store's
// transaction and a rollback takes them back.
TEST_P(StoreCursorTest, TypesNullsAndTransactions)
{
    Store &s = store();
    StoreCursor insert(s);
    ASSERT_TRUE(insert.prepare("INSERT INTO metering (account_id, unit_id, date_m, time_m, tariff, w_) "
                               "VALUES (:a, :u, :d, :t, :tariff, :w)"))
        << qPrintable(insert.lastError());
    // Names come back without the colon and in order of appearance; the positions passed to bind()
    // below follow this order.
    ASSERT_EQ(insert.parameterNames(), QStringList({"a", "u", "d", "t", "tariff", "w"}));
    struct Row
    {
        int unit;
        QDate date;
        QTime time;
        int tariff;
        QVariant w;
    };
    // The rows cover a millisecond time, midnight, a NULL reading, a unit past 16 bits and a
    // negative fraction. They are listed in the order ORDER BY unit_id, date_m returns them (7 on
    // two dates, then 3000000), so got[i] can be matched with rows[i].
    const QVector<Row> rows = {{7, QDate(2026, 11, 30), QTime(23, 59, 58, 125), 0, 12345.678},
                               {7, QDate(2026, 12, 1), QTime(0, 0), 1, QVariant()},
                               {3000000, QDate(2000, 1, 1), QTime(8, 15, 30), 2, -0.5}};
    for (const Row &r : rows) {
        insert.bind(0, 42);
        insert.bind(1, r.unit);
        insert.bind(2, QVariant(r.date));
        insert.bind(3, QVariant(r.time));
        insert.bind(4, r.tariff);
        insert.bind(5, r.w);
        ASSERT_TRUE(insert.exec()) << qPrintable(insert.lastError());
        EXPECT_EQ(insert.rowsAffected(), 1);
    }

    StoreCursor read(s);
    // The date 1999-01-01 precedes every inserted date, so all three rows of account 42 match.
    ASSERT_TRUE(read.exec("SELECT unit_id, date_m, time_m, tariff, w_, account_id FROM metering "
                          "WHERE account_id = :a AND date_m >= :from ORDER BY unit_id, date_m",
                          {{"a", 42}, {"from", QDate(1999, 1, 1)}}))
        << qPrintable(read.lastError());
    ASSERT_EQ(read.columnCount(), 6);
    // Compared in lower case, so the check holds whatever case the engine reports.
    EXPECT_EQ(read.columnName(1).toLower(), "date_m");
    QVector<Row> got;
    while (read.next()) {
        EXPECT_EQ(read.toInt(5), 42);
        EXPECT_FALSE(read.isNull(0));
        // The reading becomes a QVariant only when not NULL, so the second row compares equal to
        // QVariant().
        got.push_back({read.toInt(0), read.toDate(1), read.toTime(2), read.toInt(3),
                       read.isNull(4) ? QVariant() : QVariant(read.toDouble(4))});
        // The generic value agrees with the typed getters.
        EXPECT_EQ(read.value(0).toLongLong(), read.toLongLong(0));
        EXPECT_EQ(read.value(4).isNull(), read.isNull(4));
    }
    // Checked after the loop, because next() returning false alone does not tell the end of the
    // rows from a failed step.
    ASSERT_TRUE(read.ok()) << qPrintable(read.lastError());
    ASSERT_EQ(got.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const Row &want = rows.at(i);
        EXPECT_EQ(got[i].unit, want.unit);
        EXPECT_EQ(got[i].date, want.date);
        EXPECT_EQ(got[i].time, want.time);
        EXPECT_EQ(got[i].tariff, want.tariff);
        EXPECT_EQ(got[i].w, want.w);
    }

    // Text, NULL text and bound text with quotes and Cyrillic letters.
    StoreCursor text(s);
    // The quote, ':x' and '--' sit inside a bound value and must stay data; the null QString for
    // flat must be stored as NULL.
    ASSERT_TRUE(text.exec("INSERT INTO account (account_id, street, house, flat) VALUES (:id, :street, :house, :flat)",
                          {{"id", 5}, {"street", "Ключевая ':x' -- не параметр"}, {"house", "7а"}, {"flat", QString()}}))
        << qPrintable(text.lastError());
    // ':y' sits inside a literal and must not be taken as a parameter. :id appears twice and is
    // filled by one map entry.
    ASSERT_TRUE(text.exec("SELECT street, house, flat, ':y' FROM account WHERE account_id = :id OR account_id = :id",
                          {{"id", 5}}));
    ASSERT_TRUE(text.next());
    EXPECT_EQ(text.toString(0), "Ключевая ':x' -- не параметр");
    EXPECT_EQ(text.toString(1), "7а");
    EXPECT_TRUE(text.isNull(2));
    // A NULL column reads as a null QString, not merely an empty one.
    EXPECT_TRUE(text.toString(2).isNull());
    EXPECT_EQ(text.toString(3), ":y");
    EXPECT_FALSE(text.next());

    // Writes through the cursor belong to the store's transaction.
    {
        polvane::StoreTransaction tx(s);
        ASSERT_TRUE(tx.isActive());
        // Only the account changes; the other five parameters keep the last loop row's values
        // (unit 3000000 and so on).
        insert.bind(0, 43);
        ASSERT_TRUE(insert.exec()) << qPrintable(insert.lastError());
        EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM metering WHERE account_id = 43").toInt(), 1);
    }
    // The transaction left scope without commit, so the cursor's insert was rolled back with it.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM metering WHERE account_id = 43").toInt(), 0);
}

// Failures come back with the engine's message, a repeated key is told
// apart, and the cursor works again afterwards.
// A repeated column keeps its text while the bytes stay; a change, a NULL
// and an empty text after it each read as they stand.
TEST_P(StoreCursorTest, RepeatedTextFollowsChanges)
{
    StoreCursor c(store());
    ASSERT_TRUE(c.exec("SELECT x FROM (SELECT 1 AS k, 'Лесная' AS x UNION ALL SELECT 2, 'Лесная' "
                       "UNION ALL SELECT 3, 'Лесна' UNION ALL SELECT 4, NULL UNION ALL SELECT 5, '' "
                       "UNION ALL SELECT 6, 'Садовая') t ORDER BY k",
                       {}))
        << qPrintable(c.lastError());
    polvane::RepeatedText street;
    QStringList got;
    while (c.next())
        got << street.read(c, 0);
    ASSERT_TRUE(c.ok()) << qPrintable(c.lastError());
    // 'Лесна' shares its start with 'Лесная', so a reused text must not be returned for it. The
    // NULL row and the '' row are both expected as "", and QString equality does not tell null
    // from empty.
    EXPECT_EQ(got, QStringList({"Лесная", "Лесная", "Лесна", "", "", "Садовая"}));

    // Plain ASCII texts reuse the reader's room; each still reads as it stands.
    ASSERT_TRUE(c.exec("SELECT x FROM (SELECT 1 AS k, '12a' AS x UNION ALL SELECT 2, '7' "
                       "UNION ALL SELECT 3, '7' UNION ALL SELECT 4, '105-Б' UNION ALL SELECT 5, '3') t ORDER BY k",
                       {}))
        << qPrintable(c.lastError());
    // A fresh RepeatedText for the new result; '105-Б' mixes non-ASCII into the otherwise plain
    // texts.
    polvane::RepeatedText flat;
    got.clear();
    while (c.next())
        got << flat.read(c, 0);
    EXPECT_EQ(got, QStringList({"12a", "7", "7", "105-Б", "3"}));
}

TEST_P(StoreCursorTest, ErrorsAndDuplicates)
{
    Store &s = store();
    StoreCursor bad(s);
    // The && means exec() runs only if prepare() succeeded; the test passes whichever of the two
    // fails.
    EXPECT_FALSE(bad.prepare("SELECT no_such_field FROM account") && bad.exec());
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.lastError().contains("no_such_field")) << qPrintable(bad.lastError());
    EXPECT_FALSE(bad.next());

    StoreCursor missing(s);
    // The SQL names :id but the map is empty, so exec() fails and the message names the parameter.
    EXPECT_FALSE(missing.exec("SELECT account_id FROM account WHERE account_id = :id", {}));
    EXPECT_TRUE(missing.lastError().contains(":id")) << qPrintable(missing.lastError());

    StoreCursor insert(s);
    const QString sql = "INSERT INTO account (account_id, house) VALUES (:id, :house)";
    ASSERT_TRUE(insert.exec(sql, {{"id", 9}, {"house", "1"}})) << qPrintable(insert.lastError());
    // Id 9 already exists, so the primary key rejects it and duplicateKey() sets this failure
    // apart.
    EXPECT_FALSE(insert.exec(sql, {{"id", 9}, {"house", "2"}}));
    EXPECT_TRUE(insert.duplicateKey()) << qPrintable(insert.lastError());
    EXPECT_FALSE(insert.lastError().isEmpty());
    // The same cursor succeeds after the failure, and the duplicate flag is cleared.
    ASSERT_TRUE(insert.exec(sql, {{"id", 10}, {"house", "3"}})) << qPrintable(insert.lastError());
    EXPECT_FALSE(insert.duplicateKey());
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account WHERE account_id IN (9, 10)").toInt(), 2);
}

// Rows handed over one by one: all of them in order, a walk left halfway
// frees the connection for the next statement, and a failure on a later
// row ends the walk as a failure, never as its end.
TEST_P(StoreCursorTest, StreamedRows)
{
    Store &s = store();
    // A shared prefix yielding the integers 1 to 3000.
    const QString numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) ";
    StoreCursor c(s);
    c.setStreaming(true);
    ASSERT_TRUE(c.exec(numbers + "SELECT i FROM n", {})) << qPrintable(c.lastError());
    int count = 0;
    // The loop stops at the first out-of-order value or at the end, so a count of 3000 means all
    // rows came in order.
    while (c.next() && c.toInt(0) == count + 1)
        ++count;
    EXPECT_TRUE(c.ok()) << qPrintable(c.lastError());
    EXPECT_EQ(count, 3000);
    // A query on the same store right after the walk shows the connection is free again.
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account").toInt(), 0) << qPrintable(s.lastError());

    {
        StoreCursor halfway(s);
        halfway.setStreaming(true);
        // The same cursor is run again after reading only 10 of 3000 rows, so a new exec() must
        // drop the unfinished walk.
        for (int turn = 0; turn < 2; ++turn) {
            ASSERT_TRUE(halfway.exec(numbers + "SELECT i FROM n", {})) << qPrintable(halfway.lastError());
            for (int i = 1; i <= 10; ++i)
                ASSERT_TRUE(halfway.next() && halfway.toInt(0) == i) << qPrintable(halfway.lastError());
        }
    }
    ASSERT_TRUE(s.exec("INSERT INTO account (account_id, house) VALUES (1, '1')")) << qPrintable(s.lastError());
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account").toInt(), 1) << qPrintable(s.lastError());
    {
        // A walk left halfway inside a transaction leaves it whole.
        polvane::StoreTransaction t(s);
        ASSERT_TRUE(s.exec("INSERT INTO account (account_id, house) VALUES (2, '2')")) << qPrintable(s.lastError());
        {
            StoreCursor halfway(s);
            halfway.setStreaming(true);
            // Of 300000 rows only one is read before the cursor is destroyed; the commit must
            // still succeed and keep account 2.
            ASSERT_TRUE(halfway.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                                     "SELECT i FROM n",
                                     {}))
                << qPrintable(halfway.lastError());
            ASSERT_TRUE(halfway.next());
        }
        ASSERT_TRUE(t.commit()) << qPrintable(s.lastError());
    }
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account").toInt(), 2) << qPrintable(s.lastError());

    // Only PostgreSQL raises an error here, since SQLite yields NULL for integer division by zero.
    // At i = 2000 the divisor is 0, so at most rows 1 to 1999 arrive before the walk fails.
    if (GetParam() == TestStore::Kind::PostgreSQL) {
        ASSERT_TRUE(c.exec(numbers + "SELECT 10 / (2000 - i) FROM n", {})) << qPrintable(c.lastError());
        count = 0;
        while (c.next())
            ++count;
        EXPECT_LT(count, 2000);
        EXPECT_FALSE(c.ok());
        EXPECT_TRUE(c.lastError().contains("division")) << qPrintable(c.lastError());
        // After the failed walk the store still answers, and both accounts remain.
        EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account").toInt(), 2) << qPrintable(s.lastError());
    }
}

// The third argument names each instance after its engine instead of an index.
INSTANTIATE_TEST_SUITE_P(Engines, StoreCursorTest,
                         ::testing::Values(TestStore::Kind::SQLite, TestStore::Kind::PostgreSQL),
                         [](const auto &info) { return info.param == TestStore::Kind::SQLite ? "SQLite" : "PostgreSQL"; });

TEST(StoreText, DatesAndTimesAsTheEnginesWriteThem)
{
    using polvane::storetext::parseDate;
    using polvane::storetext::parseTime;
    // Each parser takes the text and its length, and accepts only the fixed-width forms shown.
    EXPECT_EQ(parseDate("2026-12-31", 10), QDate(2026, 12, 31));
    // A one-digit month is rejected.
    EXPECT_FALSE(parseDate("2026-1-31", 9).isValid());
    EXPECT_FALSE(parseDate("garbage!!!", 10).isValid());
    EXPECT_EQ(parseTime("08:15:30", 8), QTime(8, 15, 30));
    EXPECT_EQ(parseTime("08:15:30.125", 12), QTime(8, 15, 30, 125));
    // Digits past milliseconds are dropped: .123456 gives 123 ms.
    EXPECT_EQ(parseTime("08:15:30.123456", 15), QTime(8, 15, 30, 123));
    // Seconds may be left out.
    EXPECT_EQ(parseTime("08:15", 5), QTime(8, 15));
    // A one-digit hour is rejected.
    EXPECT_FALSE(parseTime("8:15", 4).isValid());
}

} // namespace
