/*
 * Runs the bulk-insert tests on both engines through EngineStoreTest, so each test starts with a
 * fresh store. The first test writes thousands of awkward rows with StoreRowInserter and reads
 * them back in key order with StoreCursor, then checks numbers, dates, times and bytes. The second
 * makes inserts fail inside a StoreTransaction and checks that rollback leaves the tables empty
 * and the store still usable.
 */
#include "common/store/storecursor.h"
#include "common/store/storeinsert.h"
#include "storefixture.h"

#include <gtest/gtest.h>

#include <limits>

using polvane::Store;
using polvane::StoreCursor;
using polvane::StoreRowInserter;
using polvane::StoreTransaction;
using polvane::test::TestStore;

namespace {

// An empty subclass gives INSTANTIATE_TEST_SUITE_P a suite name of its own.
class StoreInsertTest : public polvane::test::EngineStoreTest
{
};

// Texts that would end a field or a row, backslashes, the empty-field mark
// and the copy's end mark come back exactly; empty texts stay apart from
// NULL; numbers, dates, times and bytes keep every bit. Enough rows to go
// to the server in several pieces.
TEST_P(StoreInsertTest, AwkwardValuesComeBackExactly)
{
    Store &s = store();
    // Twelve values; QVariant() and QString() are both present, so the check below must tell them
    // from the empty text "".
    const QVector<QVariant> streets = {QString("Ясеневая\tкорпус 2"),
                                       QString("Липовая\n3"),
                                       QString("Кленовая\r\n4"),
                                       QString("C:\\Вишнёвая\\5"),
                                       QString("\\N"),
                                       QString("\\."),
                                       QString("конец\\"),
                                       QString("'кавычки' и \"кавычки\"; DROP TABLE account; --"),
                                       QString(""),
                                       QVariant(),
                                       QString(),
                                       QString("  пробелы  ")};
    // 400 copies of 12 values give 4800 rows, enough to send several pieces.
    const int copies = 400;
    {
        StoreRowInserter insert(s, "account", {"account_id", "street", "house"});
        for (int i = 0; i < copies * streets.size(); ++i) {
            // Cycles through the list, so row i gets value i % 12, and reading in key order can
            // predict each value from its position.
            const QVariant street = streets.at(i % streets.size());
            // The house column checks that rows stay paired with their keys; for example, i = 12
            // stores "12121212".
            ASSERT_TRUE(insert.add({i + 1, street, QString::number(i).repeated(4)})) << qPrintable(insert.lastError());
        }
        // Sends whatever is still pending; written() counts only the rows that have reached the
        // store.
        ASSERT_TRUE(insert.flush()) << qPrintable(insert.lastError());
        EXPECT_EQ(insert.written(), copies * streets.size());
    }
    StoreCursor read(s);
    ASSERT_TRUE(read.exec("SELECT account_id, street, house FROM account ORDER BY account_id", {})) << qPrintable(read.lastError());
    int n = 0;
    while (read.next()) {
        const QVariant expected = streets.at(n % streets.size());
        // Which expected values count as NULL is left to storetext::isNullValue rather than fixed
        // here.
        const bool empty = polvane::storetext::isNullValue(expected);
        EXPECT_EQ(read.isNull(1), empty) << n;
        if (!empty) {
            EXPECT_EQ(read.toString(1), expected.toString()) << n;
        }
        EXPECT_EQ(read.toString(2), QString::number(n).repeated(4));
        ++n;
    }
    ASSERT_TRUE(read.ok()) << qPrintable(read.lastError());
    EXPECT_EQ(n, copies * streets.size());

    // The smallest subnormal double, and 0.1 + 0.2 (which is not 0.3), fail the exact EXPECT_EQ
    // below if any bit is lost on the way.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const QVector<QVariant> readings = {0.1 + 0.2, -1e308, tiny, 12345.678901234567, QVariant()};
    {
        StoreRowInserter insert(s, "metering", {"account_id", "unit_id", "date_m", "time_m", "tariff", "w_"});
        for (int i = 0; i < readings.size(); ++i)
            ASSERT_TRUE(insert.add({1, 2, QDate(2026, 2, 28).addDays(i), QTime(23, 59, 58, 125), i, readings.at(i)}));
        // The length is given explicitly because the data begins with a zero byte.
        const QByteArray key("\x00\\\n\t\xff" "N.", 7);
        StoreRowInserter keys(s, "crypto", {"unit_id", "level_access", "mode_crypto", "e_key", "a_key"});
        // Two inserters are open on one store at once; the readings are flushed before the key row
        // is added.
        ASSERT_TRUE(insert.flush()) << qPrintable(insert.lastError());
        ASSERT_TRUE(keys.add({2, 1, 3, key, QVariant()}));
        ASSERT_TRUE(keys.flush()) << qPrintable(keys.lastError());
        EXPECT_EQ(s.select("SELECT e_key FROM crypto WHERE unit_id = 2 AND a_key IS NULL")->value(0).value(0).toByteArray(), key);
    }
    // The same cursor is reused for a second query once the first is read through.
    ASSERT_TRUE(read.exec("SELECT date_m, time_m, tariff, w_ FROM metering ORDER BY tariff", {}));
    for (int i = 0; i < readings.size(); ++i) {
        ASSERT_TRUE(read.next()) << qPrintable(read.lastError());
        EXPECT_EQ(read.toDate(0), QDate(2026, 2, 28).addDays(i));
        EXPECT_EQ(read.toTime(1), QTime(23, 59, 58, 125));
        EXPECT_EQ(read.isNull(3), readings.at(i).isNull());
        if (!readings.at(i).isNull()) {
            EXPECT_EQ(read.toDouble(3), readings.at(i).toDouble()) << i;
        }
    }
}

// A row the store refuses (a repeated key, a value of the wrong kind) fails
// the insert with the store's reason; rolled back, nothing of it stays, nor
// of an insert left without flush(), and the store goes on working.
TEST_P(StoreInsertTest, RefusedRowsLeaveNothingAfterRollback)
{
    Store &s = store();
    // Both bad rows share the key of the 10:00 reading. Adding the first twice repeats a key, and
    // the second carries text where a number belongs.
    const QVector<QVariantList> refused = {{7, 8, QDate(2026, 3, 1), QTime(10, 0), 0, 1.5},
                                           {7, 8, QDate(2026, 3, 1), QTime(10, 0), 0, QString("много")}};
    for (const QVariantList &bad : refused) {
        {
            StoreTransaction tx(s);
            ASSERT_TRUE(tx.isActive());
            // With a batch size of 50, 100 of the 120 good rows go out before the bad rows, so the
            // failure may come from add() or from flush().
            StoreRowInserter insert(s, "metering", {"account_id", "unit_id", "date_m", "time_m", "tariff", "w_"}, 50);
            bool ok = true;
            for (int i = 0; i < 120 && ok; ++i)
                ok = insert.add({7, 8, QDate(2026, 3, 1), QTime(10, 0).addSecs(i), 1, double(i)});
            // The && chain stops at the first call that fails.
            ok = ok && insert.add(bad) && insert.add(bad) && insert.flush();
            EXPECT_FALSE(ok);
            EXPECT_FALSE(insert.lastError().isEmpty());
        }
        // tx ends without a commit; a count of 0 shows that even the batches already sent were
        // undone.
        EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM metering").toInt(), 0) << qPrintable(s.lastError());
        {
            StoreTransaction tx(s);
            // No flush() here: this checks that an inserter dropped with rows pending leaves
            // nothing after the rollback.
            StoreRowInserter insert(s, "account", {"account_id", "street"});
            for (int i = 0; i < 3000; ++i)
                ASSERT_TRUE(insert.add({i + 1, QString("Рябиновая %1").arg(i)}));
        }
        EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account").toInt(), 0) << qPrintable(s.lastError());
    }
    // Plain statements and new inserters must still work after the failed transactions.
    EXPECT_TRUE(s.exec("INSERT INTO account(account_id, street) VALUES(1, 'Рябиновая')")) << qPrintable(s.lastError());
    StoreRowInserter insert(s, "account", {"account_id", "street"});
    ASSERT_TRUE(insert.add({2, QString("Рябиновая 2")}));
    ASSERT_TRUE(insert.flush()) << qPrintable(insert.lastError());
    EXPECT_EQ(s.scalar("SELECT COUNT(*) FROM account").toInt(), 2);
}

// The name generator gives readable suffixes instead of parameter indices.
INSTANTIATE_TEST_SUITE_P(Engines, StoreInsertTest,
                         ::testing::Values(TestStore::Kind::SQLite, TestStore::Kind::PostgreSQL),
                         [](const auto &info) { return info.param == TestStore::Kind::SQLite ? "SQLite" : "PostgreSQL"; });

} // namespace
