/*
 * Tests reading a DBF route table and importing its rows with ImportTamsk, on every store engine.
 * SetUp writes one route table and two measurement tables, with file names in different cases,
 * into a temporary folder. ReadTamskRoute lists the route rows, and the import turns them into
 * points, meters and readings. The tests check the listed rows and the stored readings, that a
 * second import adds nothing, and that a broken table or a bad row leaves the store unchanged.
 */
#include "dbf_writer.h"
#include "exchange_fixture.h"

#include "common/store/store.h"
#include "registrar/exchange/tamsk.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace registrar::exchange;
using polvane::test::DbfColumn;
using polvane::test::DbfRecord;

namespace registrar::test {

namespace {

class TamskTest : public ExchangeStoreTest
{
protected:
    void SetUp() override
    {
        ExchangeStoreTest::SetUp();
        if (!db)
            return;
        // Lower-case and mixed-case names: files are found in any case.
        ASSERT_TRUE(polvane::test::WriteDbfFile(
            dir.filePath("ROUTE.DBF"),
            {{"PERS", 'N', 8}, {"STREET", 'C', 20}, {"HOUSE", 'C', 5}, {"NUMBER", 'N', 10}, {"CTYPE", 'N', 2},
             {"SUBSCRIBER", 'C', 20}, {"ROUTE", 'C', 10}},
            {{{"101", "\xD1\xEE\xF1\xED\xEE\xE2\xE0\xFF", "1", "5001", "1", "Subscriber A", "R1"}},
             {{"102", "\xD1\xEE\xF1\xED\xEE\xE2\xE0\xFF", "1", "5002", "0", "Subscriber B", "R1"}},
             {{"103", "Pine", "2", "5003", "7", "Subscriber C", "R2"}},
             {{"104", "Gone", "9", "5004", "1", "x", "R"}, true}}));
        // The second record belongs to another subscriber and the third is marked deleted; neither
        // may produce a reading.
        ASSERT_TRUE(polvane::test::WriteDbfFile(
            dir.filePath("ma2.dbf"),
            {{"NUMBER", 'N', 10}, {"PERS", 'N', 8}, {"DATE_MEAS", 'D', 8}, {"TIME_MEAS", 'C', 8}, {"MEAS_1", 'N', 10, 2},
             {"MEAS_2", 'N', 10, 2}, {"MEAS_3", 'N', 10, 2}, {"MEAS_1_1", 'N', 10, 2}, {"MEAS_2_1", 'N', 10, 2},
             {"MEAS_3_1", 'N', 10, 2}},
            {{{"5001", "101", "20240303", "12:30:00", "10.5", "4", "0", "9", "3", "0"}},
             {{"5001", "999", "20240303", "12:30:00", "1", "1", "1", "1", "1", "1"}}, // another subscriber
             {{"5001", "101", "20240304", "bad", "11", "0", "0", "9", "0", "0"}, true}}));
        // The empty measuring time is stored as 00:00:00, as the expected readings show.
        ASSERT_TRUE(polvane::test::WriteDbfFile(
            dir.filePath("Ma1.dbf"),
            {{"NUMBER", 'N', 10}, {"PERS", 'N', 8}, {"DATE_MEAS", 'D', 8}, {"TIME_MEAS", 'C', 8}, {"MEAS_1", 'N', 10, 2},
             {"MEAS_1_1", 'N', 10, 2}},
            {{{"5002", "102", "20240305", "", "7", "6"}}}));
    }

    bool import(const QVector<TamskRow> &rows, QString *error)
    {
        DirectJobControl control;
        // The expected readings below store the second set of values (MEAS_1_1, MEAS_2_1) at 06:00
        // on the 25th of the previous month, matching the 25 and 6 passed here.
        return ImportTamsk(*db, rows, {dir.path(), true, 25, 6}, control, error);
    }

    QTemporaryDir dir;
};

TEST_P(TamskTest, ListsAndImports)
{
    QVector<TamskRow> rows;
    QString error;
    ASSERT_TRUE(ReadTamskRoute(dir.path(), &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 3); // the deleted record is left out
    EXPECT_EQ(rows[0].street, QStringLiteral("Сосновая"));
    EXPECT_EQ(rows[0].kindText, QStringLiteral("MA-2"));
    // CTYPE 7 is not a known kind, so it is shown as "?".
    EXPECT_EQ(rows[2].kindText, QStringLiteral("?"));
    EXPECT_TRUE(rows[0].prim1.isEmpty());
    ASSERT_TRUE(import(rows, &error)) << error.toStdString();
    // Two rows of one street and house: one point with both meters.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account WHERE street = 'Сосновая'").toInt(), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account_electro,account WHERE account.account_id = "
                         "account_electro.account_id AND street = 'Сосновая'").toInt(),
              2);
    // The same unknown kind is stored as type 0.
    EXPECT_EQ(db->scalar("SELECT type_id FROM unit WHERE number_ = 5003").toInt(), 0);
    EXPECT_EQ(db->scalar("SELECT name FROM point,account WHERE point.point_id = account.point_id AND street = 'Pine'")
                  .toString(),
              QStringLiteral("Pine 2"));
    // For 5001, the first columns give tariff 0 and the second columns give tariff 1, and no row
    // appears for the third columns, which are zero. For 5002, only MEAS_1 is stored.
    const QStringList expected{"5001|2024-02-25|06:00:00|0|9",   "5001|2024-02-25|06:00:00|1|3",
                               "5001|2024-03-03|12:30:00|0|10.5", "5001|2024-03-03|12:30:00|1|4",
                               "5002|2024-03-05|00:00:00|0|7"};
    const auto readings = [&] {
        QStringList out;
        const auto rs = db->select("SELECT unit.number_,metering.date_m,metering.time_m,metering.tariff,metering.w_ "
                                   "FROM metering,unit WHERE unit.unit_id = metering.unit_id AND unit.number_ > 5000");
        for (const auto &r : *rs)
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(r[0].toString(), r[1].toDate().toString(Qt::ISODate),
                            r[2].toTime().toString(QStringLiteral("HH:mm:ss")), r[3].toString())
                       .arg(r[4].toDouble());
        // Sorting makes the comparison independent of the order each engine returns rows in.
        out.sort();
        return out;
    };
    EXPECT_EQ(readings(), expected);
    // Twice: nothing new.
    const int accounts = db->scalar("SELECT COUNT(*) FROM account").toInt();
    ASSERT_TRUE(import(rows, &error)) << error.toStdString();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), accounts);
    // Three meter links in total after two imports: two at the shared address and one at Pine.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account_electro").toInt(), 3);
    EXPECT_EQ(readings(), expected);
}

TEST_P(TamskTest, BrokenTableChangesNothing)
{
    QVector<TamskRow> rows;
    QString error;
    ASSERT_TRUE(ReadTamskRoute(dir.path(), &rows, &error));
    QFile f(dir.filePath("ma2.dbf"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Bytes 4 to 7 of a DBF header hold the record count; raising it past the real records makes
    // the table unreadable.
    f.seek(4);
    f.write("\x50", 1); // 80 records claimed
    f.close();
    const int accounts = db->scalar("SELECT COUNT(*) FROM account").toInt();
    // The error names the broken file, and the account count is unchanged, so what was imported
    // before the failure was undone.
    EXPECT_FALSE(import(rows, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("ma2.dbf"))) << error.toStdString();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), accounts);
    // A number that is not an integer names its record.
    rows[1].number = QStringLiteral("50x");
    EXPECT_FALSE(import(rows, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("запись 2"))) << error.toStdString();
    // A folder without the route table lists nothing and says nothing.
    QTemporaryDir empty;
    // A folder without a route table gives false with an empty error, so callers can tell "nothing
    // there" apart from a failure.
    EXPECT_FALSE(ReadTamskRoute(empty.path(), &rows, &error));
    EXPECT_TRUE(error.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Engines, TamskTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace

} // namespace registrar::test
