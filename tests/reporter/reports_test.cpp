// The report code of Reporter's pages on fixture stores (both engines).
#include "common/reports/reportjob.h"
#include "reporter/reports/metering.h"
#include "reporter/reports/reports.h"
#include "store_fixture.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace reporter;
using polvane::test::DefaultStoreTest;

namespace {

// Invented points: an ordinary one, a subscriber with a type-242 group (meters
// A, B, C), one with a type-241 group, one on a street with an apostrophe, one
// with two group meters, one for the year, three for a balance group.
class ReportsTest : public DefaultStoreTest
{
protected:
    // The base setup runs first, and the fixture stops if that setup skipped the engine or failed.
    // The Russian locale set here gives the decimal commas that the expected cells use, and
    // TearDown resets it.
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // Fixture data, applied in this order: points 1 to 9, their meters with number and type,
        // which meters belong to which point, one network address, the readings, one balance group
        // of points 7 to 9 with 7 as master, one task, two power values, three service records and
        // one switching state. Meter 23 is read only on the 4th and point 9 not at all. The
        // doubled apostrophe is SQL escaping.
        const char *const script[] = {
            "INSERT INTO account(account_id,street,house,flat,trans_station,route,account,tenant,prim_1,prim_2) VALUES"
            "(1,'Лесная','5','1','ТП-1','М1','Л-1','Зорин','п1','п2'),"
            "(2,'Лесная','7','','ТП-1','М1','','','',''),"
            "(3,'Кленовая','3','','ТП-2','М2','','','',''),"
            "(4,'Набережная О''Нила','1','','ТП-2','','','','',''),"
            "(5,'Лесная','9','','ТП-3','','','','',''),"
            "(6,'Садовая','2','','ТП-4','','','','',''),"
            "(7,'Полевая','1','','ТП-5','','','','',''),"
            "(8,'Полевая','2','','ТП-5','','','','',''),"
            "(9,'Полевая','3','','ТП-5','','','','','')",
            "INSERT INTO unit(unit_id,number_,type_id,possibility,report_name,pult,version) VALUES"
            "(10,123,2,263749,'',1,261),(11,124,30,263749,'',NULL,NULL),"
            "(20,900,242,64,'',NULL,NULL),(21,210,200,49221,'',NULL,NULL),(22,220,200,49221,'',NULL,NULL),"
            "(23,230,200,49221,'',NULL,NULL),"
            "(30,901,241,64,'',NULL,NULL),(31,310,200,49221,'',NULL,NULL),"
            "(40,400,2,263749,'Меркурий-условный',NULL,NULL),"
            "(50,950,242,64,'',NULL,NULL),(51,951,241,64,'',NULL,NULL),(52,520,200,49221,'',NULL,NULL),"
            "(60,600,2,263749,'',NULL,NULL),(70,700,2,263749,'',NULL,NULL),(80,800,2,263749,'',NULL,NULL),"
            "(81,810,2,263749,'',NULL,NULL),(90,990,2,263749,'',NULL,NULL)",
            "INSERT INTO account_electro(account_id,unit_id) VALUES(1,10),(1,11),(2,20),(2,21),(2,22),(2,23),"
            "(3,30),(3,31),(4,40),(5,50),(5,51),(5,52),(6,60),(7,70),(8,80),(8,81),(9,90)",
            "INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(10,123,3,17)",
            "INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES"
            "(1,10,'2026-11-03','10:00:00.000',0,100),(1,10,'2026-11-04','10:00:00.000',0,110),"
            "(1,10,'2026-11-05','10:00:00.000',0,105),(1,10,'2026-11-03','10:00:00.000',1,50),"
            "(2,21,'2026-11-05','08:00:00.000',0,100),(2,22,'2026-11-05','08:00:00.000',0,50),"
            "(2,23,'2026-11-04','08:00:00.000',0,20),"
            "(3,31,'2026-11-05','09:00:00.000',0,10),(3,31,'2026-11-05','09:00:00.000',1,5),"
            "(4,40,'2026-11-05','11:00:00.000',0,7),"
            "(5,52,'2026-11-05','12:00:00.000',0,30),"
            "(6,60,'2026-03-14','10:00:00.000',0,100),(6,60,'2026-03-15','10:00:00.000',0,110),"
            "(6,60,'2026-04-16','10:00:00.000',0,130),(6,60,'2027-01-03','10:00:00.000',0,300),"
            "(7,70,'2026-10-01','10:00:00.000',0,1000),(7,70,'2026-10-10','10:00:00.000',0,1100),"
            "(8,80,'2026-10-01','10:00:00.000',0,500),(8,80,'2026-10-10','10:00:00.000',0,560),"
            "(8,81,'2026-10-01','10:00:00.000',0,200),(8,81,'2026-10-10','10:00:00.000',0,230)",
            "INSERT INTO balance(balance_id,name) VALUES(1,'Фидер')",
            "INSERT INTO balance_account(balance_id,account_id,koeff,f_master) VALUES(1,7,1,TRUE),(1,8,1,FALSE),"
            "(1,9,1,FALSE)",
            "INSERT INTO task(account_id,unit_id,date_m,time_m,operation,param) VALUES"
            "(2,20,'2026-11-02','10:00:00.000',1,5)",
            "INSERT INTO unit_power(account_id,unit_id,date_m,time_m,type,phase,power) VALUES"
            "(1,10,'2026-11-03','10:00:00.000',7,1,1.5),(1,10,'2026-11-05','10:00:00.000',7,1,2.5)",
            "INSERT INTO additional_info(unit_id,date_m,time_m,works,status,last_seance) VALUES"
            "(10,'2026-11-03','10:00:00.000',59,NULL,NULL),(10,'2026-11-04','10:00:00.000',90061,NULL,NULL),"
            "(10,'2026-11-05','10:00:00.000',60,NULL,30)",
            "INSERT INTO state_dlms(account_id,date_m,time_m,unit_id,status,breaker) VALUES"
            "(1,'2026-11-05','10:00:00.000',10,0,1)",
        };
        // Each statement runs on its own through the fixture's exec.
        for (const char *sql : script)
            exec(QString::fromUtf8(sql));
    }
    void TearDown() override
    {
        // The locale is restored even after a failed test, so later suites, including the plain
        // TEST cases, start in the C locale.
        QLocale::setDefault(QLocale::c());
        DefaultStoreTest::TearDown();
    }

    // The period covers whole days, inclusive: from midnight of day from to 23:59:59 of day to. So
    // november(5, 5) covers the 5th alone.
    static ReportPeriod november(int from = 1, int to = 30)
    {
        return {QDateTime(QDate(2026, 11, from), QTime(0, 0)), QDateTime(QDate(2026, 11, to), QTime(23, 59, 59))};
    }

    // Runs the readings report over the whole month through a direct control on the store. A
    // failure is reported but not fatal, so the test goes on with whatever rows came back.
    ReportRows metering(const MeteringOptions &o, const ReportFilter &f = {})
    {
        polvane::DirectReportControl control(*db);
        ReportRows rows;
        QString error;
        EXPECT_TRUE(MeteringReport(control, f, november(), o, &rows, &error)) << error.toStdString();
        return rows;
    }
};

// Keeps the rows whose first cell is the caption, each cut to its first cells cells. A shorter row
// gives all the cells it has.
QVector<QStringList> withCaption(const ReportRows &rows, const QString &caption, int cells = 5)
{
    QVector<QStringList> out;
    for (const ReportRow &r : rows)
        if (r.cells.value(0) == caption)
            out << r.cells.mid(0, cells);
    return out;
}

TEST_P(ReportsTest, ReadingsAllAndLast)
{
    MeteringOptions o;
    const auto all = withCaption(metering(o), "Лесная 5 1");
    // Point 1 has four readings in the month: tariff 0 on the 3rd, 4th and 5th, and tariff 1 on
    // the 3rd. The earliest comes first, stored tariff 0 shows as "1", and 100 gets two decimals.
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0], (QStringList{"Лесная 5 1", "000123 Кордон-1.02 RF", "03.11.2026 10:00:00", "1", "100,00"}));
    // Keeping only the last reading leaves one row per tariff. Tariff 0 shows 105 from the 5th,
    // not the larger 110, and tariff 1 shows its one reading. Tariff choice 1 names the tariffs
    // day and night.
    o.lastMetering = 1;
    o.tariff = 1;
    const auto last = withCaption(metering(o), "Лесная 5 1");
    ASSERT_EQ(last.size(), 2);
    EXPECT_EQ(last[0], (QStringList{"Лесная 5 1", "000123 Кордон-1.02 RF", "05.11.2026 10:00:00", "день", "105,00"}));
    EXPECT_EQ(last[1][3], "ночь");
}

TEST_P(ReportsTest, GroupMeters)
{
    MeteringOptions o;
    const ReportRows rows = metering(o);
    // 242: A and B read on the 5th, C carried forward from the 4th.
    const auto kr = withCaption(rows, "Лесная 7", 6);
    ASSERT_EQ(kr.size(), 2);
    // The group row sums its meters on the 5th: A 100 + B 50 + C 20 carried from the 4th = 170. It
    // shows the date only and the "!" mark because C was not read that day.
    EXPECT_EQ(kr[1], (QStringList{"Лесная 7", "000900 Групповой счетчик КР", "05.11.2026", "1", "170,00", "!"}));
    for (const ReportRow &r : rows) {
        if (r.cells.value(0) == "Лесная 7") {
            // Every row of the point is marked red, not only the group row.
            EXPECT_TRUE(r.red);
        }
    }
    // 241: one row per tariff, never marked.
    const auto g = withCaption(rows, "Кленовая 3", 6);
    ASSERT_EQ(g.size(), 2);
    // Meter 31 has 10 on tariff 0 and 5 on tariff 1 on the 5th, giving one group row for each. The
    // mark cell stays empty.
    EXPECT_EQ(g[0], (QStringList{"Кленовая 3", "000901 Групповой счетчик", "05.11.2026", "1", "10,00", ""}));
    EXPECT_EQ(g[1][4], "5,00");
    // Two group meters of one subscriber: each its own rows from all meters.
    const auto two = withCaption(rows, "Лесная 9");
    ASSERT_EQ(two.size(), 2);
    // Point 5 has a 242 group and a 241 group, but only meter 52 was read, so each group row takes
    // its 30.
    EXPECT_EQ(two[0][1], "000950 Групповой счетчик КР");
    EXPECT_EQ(two[0][4], "30,00");
    EXPECT_EQ(two[1][1], "000951 Групповой счетчик");
    EXPECT_EQ(two[1][4], "30,00");
}

TEST_P(ReportsTest, OptionalColumnsAndTags)
{
    MeteringOptions o;
    o.account = o.tenant = o.prim2 = true;
    // With nameCounter 1 the meter cell shows the number alone, padded from 123 to six digits.
    o.nameCounter = 1;
    // The filter on street Лесная and house 5 leaves only point 1's four readings.
    const ReportRows rows = metering(o, {"Лесная", "5", "", ""});
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].cells.mid(1, 1), QStringList{"000123"});
    // The chosen optional cells (account, tenant and second note) follow the value cell. Then come
    // an empty cell and the account and counter tags as text.
    EXPECT_EQ(rows[0].cells.mid(5), (QStringList{"Л-1", "Зорин", "п2", "", "<account street=\"Лесная\" house=\"5\" flat=\"1\">",
                                                 "<counter number=\"123\" typename=\"Кордон-1.02 RF\" typeid=\"2\">"}));
}

TEST_P(ReportsTest, QuoteInFilterWorksOnEveryPage)
{
    // A street name with an apostrophe must pass through every page's query. Each call has to
    // succeed, and point 4 yields its one reading.
    const ReportFilter f{"Набережная О'Нила", "", "", ""};
    polvane::DirectReportControl control(*db);
    ReportRows rows;
    QString e;
    EXPECT_TRUE(MeteringReport(control, f, november(), {}, &rows, &e)) << e.toStdString();
    EXPECT_EQ(rows.size(), 1);
    // Meter 40 has a report name, which takes the type's place in the meter cell.
    EXPECT_EQ(rows[0].cells[1], "000400 Меркурий-условный");
    rows.clear();
    EXPECT_TRUE(DataReport(control, f, november(), &rows, &e));
    EXPECT_EQ(rows.size(), 1);
    // Every task kind from 0 to 9 is run with the same filter.
    for (int k = 0; k < 10; ++k)
        EXPECT_TRUE(TaskReport(control, f, november(), k, &rows, &e)) << e.toStdString();
    EXPECT_TRUE(ServiceReport(control, f, november(), true, false, &rows, &e)) << e.toStdString();
    EXPECT_TRUE(StateDlmsReport(control, f, november(), true, &rows, &e)) << e.toStdString();
    EXPECT_TRUE(ParamReport(control, f, november(), {}, &rows, &e)) << e.toStdString();
    EXPECT_TRUE(TamperReport(control, f, november(), &rows, &e)) << e.toStdString();
    EXPECT_TRUE(InfoReport(control, f, &rows, &e)) << e.toStdString();
    ReportRows good, bad;
    // The reception details take the store directly, along with a substation. ТП-2 holds the
    // street with the apostrophe.
    EXPECT_TRUE(ReceiveDetails(*db, false, "ТП-2", november(), &good, &bad, &e)) << e.toStdString();
}

TEST_P(ReportsTest, YearBillingPeriods)
{
    polvane::DirectReportControl control(*db);
    YearInput in;
    // This point has readings on 14 and 15 March, 16 April and 3 January of the next year, and the
    // year is split at billing day 15.
    in.accounts = {6};
    in.captions = {"Садовая 2"};
    in.year = 2026;
    in.billingDay = 15;
    ReportRows rows;
    QString e;
    ASSERT_TRUE(YearReport(control, {}, in, &rows, &e)) << e.toStdString();
    ASSERT_EQ(rows.size(), 1);
    const QStringList c = rows[0].cells;
    EXPECT_EQ(c.mid(0, 3), (QStringList{"Садовая 2", "000600 Кордон-1.02 RF", "1"}));
    // The expected cells match differences of those readings: February 110 − 100 = 10, March 130 −
    // 110 = 20, December 300 − 130 = 170, and the last cell 300 − 100 = 200, the sum of the
    // months.
    EXPECT_EQ(c[3], "");        // January
    EXPECT_EQ(c[4], "10,00");   // February
    EXPECT_EQ(c[5], "20,00");   // March
    EXPECT_EQ(c[14], "170,00"); // December
    EXPECT_EQ(c[15], "200,00");
}

TEST_P(ReportsTest, DataDecreaseMarkAndDeleteByKey)
{
    // Point 1 gets a reading of 1 at midnight on the 6th, and point 4 gets a reading on meter 10
    // half a second later. The two rows differ only in account and milliseconds.
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES"
         "(1,10,'2026-11-06','00:00:00.000',0,1),(4,10,'2026-11-06','00:00:00.500',0,1)");
    polvane::DirectReportControl control(*db);
    ReportRows rows;
    QString e;
    ASSERT_TRUE(DataReport(control, {"Лесная", "5", "", ""}, november(), &rows, &e)) << e.toStdString();
    QVector<QVariantList> keys;
    int decreased = 0;
    for (const ReportRow &r : rows) {
        decreased += r.decrease;
        if (r.cells[2] == "06.11.2026 00:00:00")
            keys << r.key;
    }
    // Point 1's tariff 0 readings fall twice: 110 to 105, then 105 to 1. The filter leaves point
    // 4's row out.
    EXPECT_EQ(decreased, 2); // 110 -> 105 and 105 -> 1
    ASSERT_EQ(keys.size(), 1);
    // Deleting by the report's key removes only point 1's midnight row. Point 4's row on the same
    // meter and day stays.
    int deleted = 0;
    ASSERT_TRUE(DeleteReadings(*db, keys, &deleted, &e)) << e.toStdString();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE date_m = '2026-11-06'").toInt(), 1);
    EXPECT_EQ(db->scalar("SELECT account_id FROM metering WHERE date_m = '2026-11-06'").toInt(), 4);
}

TEST_P(ReportsTest, DeleteFailureDeletesNothing)
{
    // RAISE(ABORT) inside a trigger is SQLite syntax, so other engines skip this test.
    if (db->engine() != polvane::Store::Engine::SQLite)
        GTEST_SKIP() << "the forced failure uses an SQLite trigger";
    exec("CREATE TRIGGER refuse BEFORE DELETE ON metering WHEN old.unit_id = 40 BEGIN SELECT RAISE(ABORT,'отказ'); END");
    // Each key is account, meter, date, time text and tariff. The first row can be deleted; the
    // trigger refuses the second.
    const QVector<QVariantList> keys{{1, 10, QString("2026-11-03"), QString("10:00:00.000"), 0},
                                     {4, 40, QString("2026-11-05"), QString("11:00:00.000"), 0}};
    int deleted = 0;
    QString e;
    EXPECT_FALSE(DeleteReadings(*db, keys, &deleted, &e));
    EXPECT_FALSE(e.isEmpty());
    // Meter 10 keeps its four readings and meter 40 its one, so the first key's deletion was
    // undone together with the refused one.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE unit_id IN (10,40)").toInt(), 5);
}

TEST_P(ReportsTest, Reception)
{
    polvane::DirectReportControl control(*db);
    ReportRows rows;
    QString e;
    // Only the 5th is covered. ТП-1 holds points 1 and 2.
    ASSERT_TRUE(ReceiveReport(control, false, november(5, 5), &rows, &e)) << e.toStdString();
    QStringList tp1;
    for (const ReportRow &r : rows)
        if (r.cells[0] == "ТП-1")
            tp1 = r.cells;
    EXPECT_EQ(tp1, (QStringList{"ТП-1", "2", "", "1"}));
    ReportRows good, bad;
    ASSERT_TRUE(ReceiveDetails(*db, false, "ТП-1", november(5, 5), &good, &bad, &e)) << e.toStdString();
    EXPECT_EQ(good.size(), 2);
    // Meter 124 of the point at Лесная 5 was never read, but the point was
    // and has no 242 group; meter C of Лесная 7 stays.
    ASSERT_EQ(bad.size(), 1);
    // Meter 230 is the C meter, last read on the 4th, which lies outside the one-day period.
    EXPECT_EQ(bad[0].cells.mid(0, 3), (QStringList{"Лесная 7", "000230 КР-01", "04.11.2026"}));
}

TEST_P(ReportsTest, TasksDoneAndToDo)
{
    polvane::DirectReportControl control(*db);
    ReportRows rows;
    QString e;
    ASSERT_TRUE(TaskReport(control, {}, november(), 1, &rows, &e)) << e.toStdString();
    QStringList meters;
    for (const ReportRow &r : rows)
        meters << r.cells[1] + "|" + r.cells[3];
    // Done: 900 with channel 5; to do: every other meter whose type has bit 14.
    EXPECT_TRUE(meters.contains("000900 Групповой счетчик КР|5"));
    // Meters with no task have an empty parameter.
    EXPECT_TRUE(meters.contains("000950 Групповой счетчик КР|"));
    EXPECT_TRUE(meters.contains("000210 КР-01|"));
    EXPECT_FALSE(meters.contains("000123 Кордон-1.02 RF|"));
    // The finished task for 900 leaves no to-do row for it.
    EXPECT_EQ(meters.count("000900 Групповой счетчик КР|"), 0);
}

TEST_P(ReportsTest, ServiceParamAndState)
{
    polvane::DirectReportControl control(*db);
    ReportRows rows;
    QString e;
    ASSERT_TRUE(ServiceReport(control, {}, november(), true, false, &rows, &e)) << e.toStdString();
    ASSERT_EQ(rows.size(), 3);
    // The works values read as seconds: 59 gives 00:00:59, and 90061 = 86400 + 3600 + 60 + 1 gives
    // one day and 01:01:01.
    EXPECT_EQ(rows[0].cells[7], "00:00:59");
    EXPECT_EQ(rows[1].cells[7], "1д.01:01:01");
    // The record at 10:00 with last_seance 30 is expected as 09:30:00, thirty minutes earlier.
    EXPECT_EQ(rows[2].cells[5], "05.11.2026 09:30:00");
    rows.clear();
    // With the last flag set, only the newest record, from the 5th, remains.
    ASSERT_TRUE(ServiceReport(control, {}, november(), true, true, &rows, &e));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cells[2], "05.11.2026 10:00:00");

    // Both settings end on the newer power value. lastMetering 0 keeps both rows and 1 keeps only
    // the latest, while fraq 1 writes 2.5 with a comma.
    for (const int last : {0, 1}) {
        rows.clear();
        ParamOptions p;
        p.lastMetering = last;
        p.fraq = 1;
        ASSERT_TRUE(ParamReport(control, {}, november(), p, &rows, &e)) << e.toStdString();
        ASSERT_EQ(rows.size(), last ? 1 : 2);
        EXPECT_EQ(rows.last().cells.mid(2), (QStringList{"A", "активная мощность", "05.11.2026 10:00:00", "2,5"}));
    }
    rows.clear();
    ASSERT_TRUE(StateDlmsReport(control, {}, november(), false, &rows, &e)) << e.toStdString();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].cells[5], "");
    // Breaker 1 is expected to read as switched on.
    EXPECT_EQ(rows[0].cells[7], "включено");
    rows.clear();
    ASSERT_TRUE(InfoReport(control, {"Лесная", "5", "", ""}, &rows, &e)) << e.toStdString();
    ASSERT_EQ(rows.size(), 2);
    // Meter 10's network group 3 and address 17 appear as plain text.
    EXPECT_EQ(rows[0].cells.mid(2), (QStringList{"3", "17", "", "1", "1.5", "10"}));
    // Meter 11 has no network row, so its cell is empty.
    EXPECT_EQ(rows[1].cells[2], "");
}

TEST_P(ReportsTest, BalanceGroup)
{
    polvane::DirectReportControl control(*db);
    ReportRows rows;
    QStringList memo;
    QString e;
    // The period is ten days of October, covering the readings on the 1st and the 10th.
    const ReportPeriod p{QDateTime(QDate(2026, 10, 1), QTime()), QDateTime(QDate(2026, 10, 10), QTime())};
    ASSERT_TRUE(BalanceReport(control, {{1, "Фидер"}}, p, &rows, &memo, &e)) << e.toStdString();
    ASSERT_EQ(rows.size(), 1);
    // Point 8 has two meters (60 + 30), point 9 no reading.
    EXPECT_EQ(rows[0].cells, (QStringList{"Фидер", "100,00", "90,00", "10,00", "Вне баланса: 1"}));
    // Point 9 has no readings in the period, so it is counted and listed outside the balance.
    EXPECT_EQ(memo, (QStringList{"Вне баланса:", "Фидер - Полевая 3"}));
}

TEST_P(ReportsTest, RepairPairsOnlyOneMeterAndDay)
{
    // The readings table starts empty, so the counts below depend only on these rows.
    exec("DELETE FROM metering");
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES"
         // one meter 1 s apart: the later goes
         "(1,10,'2026-11-01','10:00:00.000',0,5),(1,10,'2026-11-01','10:00:01.000',0,5),"
         // two meters coinciding: both stay
         "(1,11,'2026-11-01','10:00:00.000',0,5),(4,40,'2026-11-01','10:00:00.000',0,5),"
         // a three-row chain: the first stays
         "(2,21,'2026-11-01','10:00:00.000',0,7),(2,21,'2026-11-01','10:00:01.000',0,7),"
         "(2,21,'2026-11-01','10:00:01.900',0,7),"
         // 0.01 and 2 s apart: stay
         "(3,31,'2026-11-01','10:00:00.000',0,1),(3,31,'2026-11-01','10:00:00.500',0,1.01),"
         "(3,31,'2026-11-02','10:00:00.000',0,1),(3,31,'2026-11-02','10:00:02.000',0,1),"
         // readings at the edge of the range: far apart stay, equal pair
         "(4,40,'2026-11-03','10:00:00.000',0,1e308),(4,40,'2026-11-03','10:00:01.000',0,-1e308),"
         "(4,40,'2026-11-04','10:00:00.000',0,1e308),(4,40,'2026-11-04','10:00:01.000',0,1e308)");
    polvane::DirectReportControl control(*db);
    int deleted = 0;
    QString e;
    ASSERT_TRUE(TerminateBag(control, &deleted, &e)) << e.toStdString();
    // Four rows go: the later of meter 10's pair, the two later rows of meter 21's chain and one
    // of the equal 1e308 pair. The ±1e308 pair, whose difference would overflow, stays.
    EXPECT_EQ(deleted, 4);
    // 15 rows inserted − 4 deleted = 11.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering").toInt(), 11);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 40").toInt(), 4);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 21").toInt(), 1);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 10 AND time_m = '10:00:00.000'").toInt(), 1);
}

TEST(ReportTexts, ValuesAndTariffs)
{
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    MeteringOptions o;
    o.precision = 1;
    // With precision 1, type 2 shows 1234567.891 without its leading digit and with two decimals,
    // while type 32 shows one decimal.
    EXPECT_EQ(GetMeteringValue(o, 2, 1234567.891), "234567,89");
    EXPECT_EQ(GetMeteringValue(o, 32, 34567.891), "34567,9");
    o.precision = 0;
    o.fraq = 0;
    // With no decimals the value is cut toward zero, so 12.99 gives 12 and -3.7 gives -3. NaN
    // gives empty text.
    EXPECT_EQ(GetMeteringValue(o, 2, 12.99), "12");
    EXPECT_EQ(GetMeteringValue(o, 2, -3.7), "-3");
    EXPECT_EQ(GetMeteringValue(o, 2, qQNaN()), "");
    // Each entry is a tariff choice and a tariff number with the expected name. Choices 0 and 3
    // number the tariffs, choice 1 names the first one day, choice 2 names it night, and a third
    // tariff falls back to its number.
    const struct
    {
        int choice, n;
        const char *text;
    } tariffs[] = {{0, 1, "1"}, {1, 1, "день"}, {1, 2, "ночь"}, {2, 1, "ночь"}, {2, 2, "день"}, {1, 3, "3"},
                   {3, 1, "1"}, {3, 2, "2"}};
    for (const auto &t : tariffs) {
        o.tariff = t.choice;
        EXPECT_EQ(GetMeteringTariff(o, t.n), QString::fromUtf8(t.text)) << t.choice << " " << t.n;
    }
    // The high and low bytes of 0x0305 appear as 3-5.
    EXPECT_EQ(TaskParamText(0, 0x0305), "3-5");
    EXPECT_EQ(TaskParamText(6, 9), "15");
    EXPECT_EQ(TaskParamText(7, 1), "по модулю");
    EXPECT_EQ(TaskParamText(5, 5), "по току (Imax + 5%);по магнитному полю;");
    QLocale::setDefault(QLocale::c());
}

// Each test runs once per engine listed by storeEngines and is named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, ReportsTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
