/*
 * Checks the Registrar point list against one seeded store on every engine. LoadFilter lists the
 * rows of points and their meters under an address filter, and LoadFind looks points up by meter
 * number and type. RowCells, FilterStatus and FindStatus turn a loaded list into cell texts and
 * status lines. DeletePoints and CheckRubbish are checked for what they remove and what they keep.
 * The last suite checks version texts and the column mask read from a setting, without a store.
 */
#include "registrar/pointlist/pointlist.h"
#include "registrar/pointlist/pointstore.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

using namespace registrar::pointlist;
using polvane::test::DefaultStoreTest;

namespace {

// Four points: one with two meters (one with an RFPLC row and every meter
// field, one of the RFPLC kind without a row), one on a street with an
// apostrophe, one without meters, one on "100%_" with meters of the group
// types 241 and 242. Meter number 42 is linked twice; another 42 is unlinked.
class PointListTest : public DefaultStoreTest
{
protected:
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        // The seed rows are written only when the base setup neither skipped the engine nor failed
        // fatally; otherwise the case ends in that state.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Тип Б (9002) is the type of meters 12 and 13, which the cases treat as the RFPLC kind.
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9001,'Тип А',0)");
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9002,'Тип Б',1)");
        // Point 1 stores its street with a space at each end and fills every optional field. This
        // lets the filter cases tell an exact match from a trimmed one, and lets the full row show
        // all thirteen cells.
        exec("INSERT INTO account(account_id,street,house,flat,trans_station,route,account,tenant,prim_1,prim_2) "
             "VALUES(1,' Лесная ','5','12','ТП-1','М1','A1','Пробный Ж.','п1','п2')");
        // The doubled quote stores one apostrophe, which the street filter must match as plain
        // text.
        exec("INSERT INTO account(account_id,street,house,flat,trans_station) VALUES(2,'О''Брайена','1','','ТП-2')");
        // Point 3 gets no meter link, so it appears as one row with unit id 0.
        exec("INSERT INTO account(account_id,street,house,trans_station) VALUES(3,'Лесная','7','ТП-1')");
        // The street holds the LIKE wildcards % and _ as ordinary characters.
        exec("INSERT INTO account(account_id,street) VALUES(4,'100%_')");
        // The column name limit is a keyword in SQL, hence the quotes; version 258 is what row 0
        // shows as 01.02.
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility,passw,pult,\"limit\",version) "
             "VALUES(11,42,9001,0,'secret',3,15,258)");
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility) VALUES(12,1234567,9002,1)");
        // Same number 42 as meter 11 but a different type, and an empty password.
        exec("INSERT INTO unit(unit_id,number_,type_id,possibility,passw) VALUES(13,42,9002,1,'')");
        // Meters 14 and 15 share number 5 and have types with no type_unit row.
        exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(14,5,241)");
        exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(15,5,242)");
        // Meter 16 repeats number 42 but gets no account link, so neither the list nor the search
        // may show it.
        exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(16,42,9001)");
        // The links give point 1 two meters, point 2 one, point 4 two and point 3 none.
        for (const char *link : {"(1,11)", "(1,12)", "(2,13)", "(4,14)", "(4,15)"})
            exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES") + QLatin1String(link));
        // Only meters 11 and 13 get plm_net rows; meter 12 stays without one.
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(11,42,1,7)");
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(13,42,2,3)");
    }

    // Reduces a list to account:unit pairs in row order, so a case can compare both which rows
    // came back and their sequence.
    static QStringList meters(const PointList &list)
    {
        QStringList out;
        for (const PointRow &row : list.rows)
            out << QString::number(row.account_id) + ":" + QString::number(row.unit_id);
        return out;
    }
};

TEST_P(PointListTest, EveryColumnOfEveryRowKind)
{
    // An empty filter with the RFPLC column on gives every point of the store.
    const PointList list = LoadFilter(*db, {}, true);
    ASSERT_TRUE(list.ok) << list.error.toStdString();
    // Meter rows come first in point and meter order; the point without meters comes last, with
    // unit 0.
    EXPECT_EQ(meters(list), QStringList({"1:11", "1:12", "2:13", "4:14", "4:15", "3:0"}));
    // The status counts four points but five meters: the 3:0 row counts as a point and not as a
    // meter.
    EXPECT_EQ(FilterStatus(list), "Точек учета: 4, счетчиков: 5");

    // Each of the ColumnCount low bits set, so every column is switched on.
    const quint32 all = (1u << ColumnCount) - 1;
    // The street is trimmed and followed by house-flat. The meter number is padded to six digits
    // before its type name. The RFPLC cell is group-address, the password shows as PasswordMask(),
    // and version 258 (0x0102) becomes 01.02.
    EXPECT_EQ(RowCells(list.rows[0], all),
              QStringList({"Лесная 5-12", "000042 Тип А", "1-7", "A1", "ТП-1", "М1", "п1", "п2", "Пробный Ж.",
                           PasswordMask(), "3", "15", "01.02"}));
    // The RFPLC kind without a row, NULL fields: empty cells.
    EXPECT_EQ(RowCells(list.rows[1], all),
              QStringList({"Лесная 5-12", "1234567 Тип Б", "", "A1", "ТП-1", "М1", "п1", "п2", "Пробный Ж.", "", "",
                           "", ""}));
    // An empty password shows nothing; the list never holds the password itself.
    EXPECT_EQ(RowCells(list.rows[2], all).at(ColPassword), "");
    // Row 5 is point 3: without a flat the address has no dash, and the meter cells are empty.
    EXPECT_EQ(RowCells(list.rows[5], all),
              QStringList({"Лесная 7", "", "", "", "ТП-1", "", "", "", "", "", "", "", ""}));
    // Only the columns switched on exist, in chooser order.
    EXPECT_EQ(RowCells(list.rows[0], 3), QStringList({"Лесная 5-12", "000042 Тип А"}));
    // Bits 0 and 1 plus the bits of ColTp and ColVersion give four cells, with the switched-off
    // columns closed up.
    EXPECT_EQ(RowCells(list.rows[0], 3 | (1u << ColTp) | (1u << ColVersion)),
              QStringList({"Лесная 5-12", "000042 Тип А", "ТП-1", "01.02"}));

    // Without the RFPLC column the rows carry no RFPLC values at all.
    const PointList plain = LoadFilter(*db, {}, false);
    // The same rows come back without the RFPLC column; only their RFPLC data differs.
    EXPECT_EQ(meters(plain), meters(list));
    EXPECT_FALSE(plain.rows[0].hasRfplc);
}

TEST_P(PointListTest, AddressFilterValuesAreBoundAsTyped)
{
    struct Case
    {
        AddressFilter filter;
        QStringList rows;
        QString status;
    };
    // The fields go street, house, trans_station value, route. Matching is exact: " Лесная " with
    // house 5 finds point 1 only, while "Лесная" finds only point 3. A lone %, quoted SQL text and
    // a 300-character street all match nothing rather than fail.
    const Case cases[] = {
        {{QStringLiteral("О'Брайена"), {}, {}, {}}, {"2:13"}, "Точек учета: 1, счетчиков: 1"},
        {{QStringLiteral(" Лесная "), QStringLiteral("5"), {}, {}}, {"1:11", "1:12"}, "Точек учета: 1, счетчиков: 2"},
        {{QStringLiteral("Лесная"), {}, {}, {}}, {"3:0"}, "Точек учета: 1, счетчиков: 0"},
        {{{}, QStringLiteral("7"), {}, {}}, {"1:11", "1:12", "2:13", "4:14", "4:15", "3:0"},
         "Точек учета: 4, счетчиков: 5"}, // a house without a street filters nothing
        {{{}, {}, QStringLiteral("ТП-1"), {}}, {"1:11", "1:12", "3:0"}, "Точек учета: 2, счетчиков: 2"},
        {{{}, {}, {}, QStringLiteral("М1")}, {"1:11", "1:12"}, "Точек учета: 1, счетчиков: 2"},
        {{QStringLiteral("100%_"), {}, {}, {}}, {"4:14", "4:15"}, "Точек учета: 1, счетчиков: 2"},
        {{QStringLiteral("%"), {}, {}, {}}, {}, "Точек учета: 0, счетчиков: 0"},
        {{QStringLiteral("' OR '1'='1"), {}, {}, {}}, {}, "Точек учета: 0, счетчиков: 0"},
        {{QString(300, QChar(u'я')), {}, {}, {}}, {}, "Точек учета: 0, счетчиков: 0"},
    };
    // Each filter is loaded with the RFPLC column on, and the status must count only the points
    // and meters of the matched rows.
    for (const Case &c : cases) {
        const PointList list = LoadFilter(*db, c.filter, true);
        ASSERT_TRUE(list.ok) << list.error.toStdString();
        // The expected status is printed on failure to tell the cases apart.
        EXPECT_EQ(meters(list), c.rows) << c.status.toStdString();
        EXPECT_EQ(FilterStatus(list), c.status);
    }
}

TEST_P(PointListTest, MeterSearch)
{
    struct Case
    {
        QString number;
        std::optional<QString> type;
        std::optional<QStringList> rows; // nullopt: nothing searched
        QString status;
    };
    // The number is trimmed before matching (" 42 "), and a type narrows it: Тип А leaves only
    // meter 11. A type alone searches by type. Unlinked meter 16, and meter 12 of the RFPLC kind
    // without a plm_net row, are not found. An empty number with no type, a number that is not
    // plain digits, or a 23-digit number searches nothing and gives nullopt.
    const Case cases[] = {
        {"42", {}, QStringList{"1:11", "2:13"}, "Точек учета: 2"},
        {" 42 ", QStringLiteral("Тип А"), QStringList{"1:11"}, "Точек учета: 1"},
        {"", QStringLiteral("Тип Б"), QStringList{"2:13"}, "Точек учета: 1"}, // 12 is RFPLC kind without a row
        {"1234567", {}, QStringList{}, "Точек учета: 0"},
        {"5", {}, QStringList{"4:14", "4:15"}, "Точек учета: 1"},
        {"", QStringLiteral("Тип' OR 1=1 --"), QStringList{}, "Точек учета: 0"},
        {"", {}, std::nullopt, ""},
        {"abc", {}, std::nullopt, ""},
        {"42' OR 1=1", {}, std::nullopt, ""},
        {"%", {}, std::nullopt, ""},
        {"99999999999999999999999", {}, std::nullopt, ""},
    };
    for (const Case &c : cases) {
        const auto list = LoadFind(*db, {c.number, c.type});
        // Whether the search ran at all must match the case before its rows are looked at.
        ASSERT_EQ(list.has_value(), c.rows.has_value()) << c.number.toStdString();
        if (!list)
            continue;
        ASSERT_TRUE(list->ok) << list->error.toStdString();
        EXPECT_EQ(meters(*list), *c.rows) << c.number.toStdString();
        // FindStatus counts points, not meters: meters 14 and 15 of number 5 give "Точек учета:
        // 1".
        EXPECT_EQ(FindStatus(*list), c.status);
    }
}

TEST_P(PointListTest, StatementFailureGivesAnEmptyListAndTheReason)
{
    // Without plm_net, the part of the load that reads RFPLC data has no table to read.
    exec("DROP TABLE plm_net");
    const PointList list = LoadFilter(*db, {}, true);
    // A failed load reports ok false with a reason, and keeps no partial rows.
    EXPECT_FALSE(list.ok);
    EXPECT_TRUE(list.rows.isEmpty());
    EXPECT_FALSE(list.error.isEmpty());
    // Without the RFPLC column the same store still lists.
    EXPECT_TRUE(LoadFilter(*db, {}, false).ok);
}

TEST_P(PointListTest, DeleteTakesEveryRowOfThePointAndKeepsTheMeters)
{
    // Rows of point 1 (meters 11 and 12) in all twelve tables, and rows of point 2 that must stay.
    for (int account : {1, 2}) {
        // Point 1's rows sit on meter 11 and point 2's on meter 13, so point 2's rows show that
        // the delete stays within its point.
        const int unit = account == 1 ? 11 : 13;
        const QString a = QString::number(account), u = QString::number(unit);
        exec("INSERT INTO tamper(account_id,unit_id) VALUES(" + a + "," + u + ")");
        exec("INSERT INTO task(account_id,unit_id) VALUES(" + a + "," + u + ")");
        exec("INSERT INTO additional_info(unit_id) VALUES(" + u + ")");
        exec("INSERT INTO last_kr(account_id,unit_id) VALUES(" + a + "," + u + ")");
        exec("INSERT INTO unit_power(account_id,unit_id) VALUES(" + a + "," + u + ")");
        exec("INSERT INTO additional_account(account_id,additional) VALUES(" + a + ",'x')");
        // Both points share balance 1; only the link row of the deleted point may go.
        exec("INSERT INTO balance_account(balance_id,account_id) VALUES(1," + a + ")");
        exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(" + a + "," + u
             + ",'2026-12-01','00:00:00.000',1,1.5)");
        exec("INSERT INTO state_dlms(account_id,unit_id) VALUES(" + a + "," + u + ")");
    }
    // Meter 12 of point 1 gets an additional_info row too, so the test can see removal for every
    // meter of the point, not just the first.
    exec("INSERT INTO additional_info(unit_id) VALUES(12)");
    const auto count = [&](const QString &sql) { return db->scalar(sql).toInt(); };
    // These tables are keyed by account_id; additional_info and plm_net are keyed by unit and are
    // checked on their own.
    const QStringList tables{"tamper", "task", "last_kr", "unit_power", "metering", "state_dlms", "account_electro",
                             "additional_account", "balance_account", "account"};

    // An injected failure half-way rolls the whole point back.
    exec("ALTER TABLE state_dlms RENAME TO state_dlms_away");
    QString error;
    EXPECT_FALSE(DeletePoints(*db, {1}, &error));
    EXPECT_FALSE(error.isEmpty());
    exec("ALTER TABLE state_dlms_away RENAME TO state_dlms");
    // Every table still holds point 1's rows, and meter 11 keeps its plm_net row.
    for (const QString &t : tables)
        EXPECT_GE(count("SELECT COUNT(*) FROM " + t + " WHERE account_id = 1"), 1) << t.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM plm_net WHERE unit_id = 11"), 1);

    // Two rows of one point: the point goes once.
    ASSERT_TRUE(DeletePoints(*db, {1, 1}, &error)) << error.toStdString();
    // Point 1's rows are gone from each table, and the single row of point 2 in each is still
    // there.
    for (const QString &t : tables) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE account_id = 1"), 0) << t.toStdString();
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + t + " WHERE account_id = 2"), 1)
            << t.toStdString();
    }
    // additional_info and plm_net rows go for the point's meters 11 and 12, while those of meter
    // 13 on point 2 remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id IN (11,12)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id = 13"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM plm_net WHERE unit_id = 11"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM plm_net WHERE unit_id = 13"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unit WHERE unit_id IN (11,12)"), 2); // meters stay, unlinked
}

TEST_P(PointListTest, CleanUpKeepsBearingsAndCountsEachLinkedMeterOnce)
{
    // Point 1 is used by account 1, point 2 has a bearing and point 3 has neither; each point gets
    // a mark on plan 1.
    exec("INSERT INTO point(point_id,name) VALUES(1,'Дом 1')");
    exec("INSERT INTO point(point_id,name) VALUES(2,'Опора')");
    exec("INSERT INTO point(point_id,name) VALUES(3,'Пустырь')");
    exec("UPDATE account SET point_id = 1 WHERE account_id = 1");
    exec("INSERT INTO bearing(point_id) VALUES(2)");
    for (int p : {1, 2, 3})
        exec(QStringLiteral("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,%1,10,10)").arg(p));
    // A meter linked to two points is one meter: no notice for 77.
    exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(17,77,9001)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(1,17)");
    exec("INSERT INTO account_electro(account_id,unit_id) VALUES(2,17)");

    // Point 3 and its mark go. Among the linked meters only number 42 (meters 11 and 13) repeats:
    // unlinked meter 16 is not counted, and meter 17 counts once however many links it has.
    RubbishResult result = CheckRubbish(*db);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.notices, QStringList({"Дублирующие номера ПУ - № 42"}));
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM point").toInt(), 2);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure WHERE point_id IN (1,2)").toInt(), 2);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure WHERE point_id = 3").toInt(), 0);

    // A store without bearings: the short form drops the bearing's record too.
    exec("DROP TABLE bearing");
    // Without the bearing table, point 2 has no account or bearing and goes with its mark; the
    // accounts themselves stay.
    result = CheckRubbish(*db);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM point").toInt(), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM clasure").toInt(), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM account").toInt(), 4);
}

// Runs every TEST_P above once per engine from storeEngines(), naming each run with
// storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, PointListTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

// Text helpers, checked without a store.
TEST(PointListTexts, VersionAndColumnMask)
{
    struct Version
    {
        int v;
        const char *text;
    };
    // A version prints its high part and its low byte as two hex digits each, joined by a dot. For
    // example, 258 is 0x0102 and gives 01.02, and 0x10000 gives 100.00. Zero or a negative value
    // gives an empty text.
    for (const Version c : {Version{258, "01.02"}, Version{0, ""}, Version{-5, ""}, Version{0xABCD, "AB.CD"},
                            Version{1, "00.01"}, Version{0x10000, "100.00"}})
        EXPECT_EQ(GetVersion(c.v), QString::fromLatin1(c.text)) << c.v;

    struct Mask
    {
        QVariant stored;
        quint32 mask;
    };
    // A missing, non-numeric, negative or exponent-form setting falls back to 7. Any accepted
    // value keeps bits 0 and 1 set: 0 gives 3 and "8" gives 11. Bits beyond the last column are
    // dropped, so 0xFFFFFFFF gives 0x1FFF.
    for (const Mask &c : {Mask{QVariant(), 7}, Mask{QStringLiteral("abc"), 7}, Mask{-1, 7}, Mask{0, 3},
                          Mask{QStringLiteral("8"), 11}, Mask{qlonglong(0xFFFFFFFFLL), 0x1FFF},
                          Mask{QStringLiteral("1e3"), 7}})
        EXPECT_EQ(ColumnsFromSetting(c.stored), c.mask) << c.stored.toString().toStdString();
    // ColumnNames has one entry per column index.
    EXPECT_EQ(ColumnNames().size(), int(ColumnCount));
    EXPECT_EQ(ColumnCaption(ColAccount), "Л./сч.");
}

} // namespace
