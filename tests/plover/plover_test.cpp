// Plover driven through its window on a small store in the default folder.
#include "tools/plover/formplover.h"
#include "tools/plover/ploverreport.h"

#include "common/lists/rowlist.h"
#include "common/store/store.h"
#include "store_fixture.h"
#include "xlsx_read.h"

#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using polvane::Store;

using Engine = polvane::test::StoreEngine;

// The window opens the store itself: the default folder, or the server
// store named by the shared setting "DbConnection".
class PloverTest : public polvane::test::DefaultStoreTest
{
protected:
    // Adds an account row. The multi-argument arg fills %2 to %6 in one pass, so text that itself
    // holds a percent sign is not substituted again. Each text value lands inside single quotes.
    void point(int account, const QString &street, const QString &house, const QString &flat,
               const QString &prim1 = QString(), const QString &prim2 = QString())
    {
        exec(QStringLiteral("INSERT INTO account(account_id,street,house,flat,prim_1,prim_2) "
                            "VALUES(%1,'%2','%3','%4','%5','%6')")
                 .arg(account)
                 .arg(street, house, flat, prim1, prim2));
    }
    // Every meter gets type 501. An empty report name is stored as an empty string, and the
    // expected rows then show a type name in its place.
    void meter(int unit, int number, const QString &reportName = QString())
    {
        exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,report_name) VALUES(%1,%2,501,'%3')")
                 .arg(unit)
                 .arg(number)
                 .arg(reportName));
    }
    // The value is written with 17 significant digits so the double reaches the store unchanged;
    // the time defaults to noon.
    void reading(int account, int unit, const QString &date, int tariff, double w,
                 const QString &time = QStringLiteral("12:00:00.000"))
    {
        exec(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                            "VALUES(%1,%2,'%3','%4',%5,%6)")
                 .arg(account)
                 .arg(unit)
                 .arg(date, time)
                 .arg(tariff)
                 .arg(w, 0, 'g', 17));
    }
};

// The programs write Russian dates whatever the system's locale.
struct RussianDates
{
    // before is a member, so it is built from the current default locale before this body swaps in
    // Russian, and the destructor puts it back.
    RussianDates() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    ~RussianDates() { QLocale::setDefault(before); }
    const QLocale before;
};

TEST_P(PloverTest, NewestReadingPerTariffUpToTheDateOneRowPerPointAndMeter)
{
    // Held for the whole test, so the grid's dates and the dates converted from the export both
    // use the Russian short format.
    const RussianDates russian;
    point(1, QStringLiteral("Лесная"), QStringLiteral("5"), QStringLiteral("12"), QStringLiteral("К-7"),
          QStringLiteral("40017"));
    point(2, QStringLiteral("Лесная"), QStringLiteral("5"), QStringLiteral("13"));
    point(3, QStringLiteral("Мира"), QStringLiteral("1"), QString());
    meter(10, 123);
    meter(20, 77, QStringLiteral("Модель П"));
    meter(30, 5);

    // Meter 10: three tariffs on several days, one reading after the date.
    reading(1, 10, "2026-12-01", 0, 100.9);
    reading(1, 10, "2026-12-03", 0, 1234.99);
    // The two readings on 2026-12-03 differ only in time, and the 18:00 one, 1235.5, is the newest
    // for tariff 0. The 9999 reading on 2026-12-11 lies after the 2026-12-10 cut and is left out.
    reading(1, 10, "2026-12-03", 0, 1235.5, QStringLiteral("18:00:00.000"));
    reading(1, 10, "2026-12-04", 1, 50.5);
    reading(1, 10, "2026-12-02", 1, 49.1);
    // Tariff 2's only reading is negative, -0.5.
    reading(1, 10, "2026-12-02", 2, -0.5);
    reading(1, 10, "2026-12-11", 0, 9999);
    // Meter 20 moved from point 1 to point 2 of the same house: interleaved
    // tariffs of the two points must not split into more rows.
    reading(1, 20, "2026-11-01", 0, 10);
    reading(2, 20, "2026-12-01", 0, 20);
    reading(1, 20, "2026-11-01", 1, 11);
    // Point 1 holds the November pair and point 2 the December pair, which gives exactly two rows
    // for meter 20.
    reading(2, 20, "2026-12-01", 1, 21);
    // Meter 30 has tariffs beyond the three columns only.
    reading(3, 30, "2026-12-05", 4, 7);
    // Meter 30's row keeps empty tariff cells but still shows the date 2026-12-06.
    reading(3, 30, "2026-12-06", 3, 8);

    plover::TFormPlover form;
    // Readings dated after this cut are left out.
    form.DateTo->setDate(QDate(2026, 12, 10));
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);

    const QLocale l;
    const auto date = [&l](int y, int m, int d) { return l.toString(QDate(y, m, d), QLocale::ShortFormat); };
    // The tariff cells show only the whole part: 1235.5 as 1235, 50.5 as 50 and -0.5 as 0. The
    // address joins street, house and flat and drops an empty flat. prim_1 and prim_2 appear only
    // on point 1's rows.
    const QVector<QStringList> expected = {
        {"1", "1", "Лесная 5 12", "5", "123", "Велт Dlms.02", "К-7", "40017", "1235", "50", "0", date(2026, 12, 3)},
        {"2", "1", "Лесная 5 12", "5", "77", "Модель П", "К-7", "40017", "10", "11", "", date(2026, 11, 1)},
        {"3", "1", "Лесная 5 13", "5", "77", "Модель П", "", "", "20", "21", "", date(2026, 12, 1)},
        {"4", "1", "Мира 1", "1", "5", "Велт Dlms.02", "", "", "", "", "", date(2026, 12, 6)},
    };
    QVector<QStringList> rows;
    // Cells are read through Text, so the comparison sees what the grid shows.
    for (int r = 0; r < form.ListReport->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < plover::ColumnCount; ++c)
            cells << form.ListReport->Text(r, c);
        rows << cells;
    }
    EXPECT_EQ(rows, expected);

    QTest::mouseClick(form.BtnExcel, Qt::LeftButton);
    // lastExport is the path of the file the Excel button wrote.
    const polvane::test::XlsxSheet sheet = polvane::test::ReadXlsx(form.lastExport());
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    EXPECT_EQ(sheet.row(0), plover::columnCaptions());
    // One header row plus one row per grid row.
    ASSERT_EQ(sheet.rowCount, expected.size() + 1);
    for (int r = 0; r < expected.size(); ++r) {
        // The date goes in as a date cell: days since 1899-12-30.
        QStringList cells = sheet.row(r + 1);
        // The date column must be a numeric cell, not text.
        EXPECT_TRUE(sheet.at(r + 1, 11).number) << r;
        // The serial is turned back into the same short date text, so the whole row compares with
        // the grid's expected row.
        cells[11] = QLocale().toString(QDate(1899, 12, 30).addDays(cells[11].toLongLong()), QLocale::ShortFormat);
        EXPECT_EQ(cells, expected[r]) << r;
    }
}

TEST_P(PloverTest, LargeListGoesToOneFile)
{
    if (GetParam() != Engine::SQLite)
        GTEST_SKIP() << "the export does not depend on the engine";
    // More rows than one part of the list export holds.
    const int points = 65600;
    // One transaction wraps all 131200 inserts. Each point gets one reading of 1 on meter 1, dated
    // before the cut.
    ASSERT_TRUE(db->transaction());
    meter(1, 1);
    for (int a = 1; a <= points; ++a) {
        // The house is the point's own number as text, so no two addresses are alike.
        ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO account(account_id,street,house) VALUES(:a,'Мира',:h)"),
                             {{QStringLiteral("a"), a}, {QStringLiteral("h"), QString::number(a)}}));
        ASSERT_TRUE(db->exec(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                            "VALUES(:a,1,'2026-12-01','12:00:00.000',0,1)"),
                             {{QStringLiteral("a"), a}}));
    }
    ASSERT_TRUE(db->commit());

    plover::TFormPlover form;
    form.DateTo->setDate(QDate(2026, 12, 10));
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    ASSERT_EQ(form.ListReport->rowCount(), points);
    QTest::mouseClick(form.BtnExcel, Qt::LeftButton);
    const polvane::test::XlsxSheet sheet = polvane::test::ReadXlsx(form.lastExport());
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    // One header row and every point land in one sheet. The last data row, at index points, is
    // numbered 65600, so the numbering runs on unbroken to the end.
    EXPECT_EQ(sheet.rowCount, points + 1);
    EXPECT_EQ(sheet.text(points, 0), QString::number(points));
}

// A point without a street reads as its house alone; the file is named by
// the report and, with no viewer to show it, where it went is said; an empty
// list writes nothing and says so.
TEST_P(PloverTest, AddressWithoutStreetAndExportNotes)
{
    // With no street and no flat, the address cell is the house alone.
    point(1, QString(), QStringLiteral("777"), QString());
    meter(1, 5);
    // Unit 1 is the meter just added, which has number 5.
    reading(1, 1, "2026-12-01", 0, 10);
    plover::TFormPlover form;
    QStringList notes;
    // Messages go to this hook, so the test can count and read them.
    form.exportHooks.inform = [&notes](const QString &m) { notes << m; };
    form.DateTo->setDate(QDate(2026, 12, 10));
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    ASSERT_EQ(form.ListReport->rowCount(), 1);
    EXPECT_EQ(form.ListReport->Text(0, 2), QStringLiteral("777"));

    QTest::mouseClick(form.BtnExcel, Qt::LeftButton);
    ASSERT_FALSE(form.lastExport().isEmpty());
    EXPECT_TRUE(QFileInfo(form.lastExport()).fileName().startsWith(QStringLiteral("Отчет Plover ")))
        << form.lastExport().toStdString();
    ASSERT_EQ(notes.size(), 1);
    // The note names the written file in the platform's native path form.
    EXPECT_TRUE(notes[0].contains(QDir::toNativeSeparators(form.lastExport()))) << notes[0].toStdString();

    // Kept to show that the empty export leaves the last path alone.
    const QString written = form.lastExport();
    // This cut comes before the only reading, 2026-12-01, so the list comes out empty.
    form.DateTo->setDate(QDate(2026, 11, 1));
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    ASSERT_EQ(form.ListReport->rowCount(), 0);
    QTest::mouseClick(form.BtnExcel, Qt::LeftButton);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[1], polvane::NothingToExportText());
    // Nothing was written, so lastExport still names the earlier file.
    EXPECT_EQ(form.lastExport(), written);
}

// The suite runs once per store engine from storeEngines, each run named by storeEngineName.
INSTANTIATE_TEST_SUITE_P(Engines, PloverTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
