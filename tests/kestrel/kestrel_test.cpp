// Kestrel driven through its window on a small store in the default folder.
#include "tools/kestrel/formkestrel.h"
#include "tools/kestrel/kestrelreport.h"

#include "common/lists/rowlist.h"
#include "common/store/store.h"
#include "common/store/storeschema.h"
#include "pg_server.h"
#include "platform/settings.h"
#include "store_fixture.h"
#include "test_support.h"
#include "tools/common/reportwindow.h"
#include "xlsx_read.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using polvane::Store;

using Engine = polvane::test::StoreEngine;

// The window opens the store itself: the default folder, or the server
// store named by the shared setting "DbConnection".
class KestrelTest : public polvane::test::DefaultStoreTest
{
protected:
    // The values are spliced into the SQL text with arg, and each text goes between single quotes
    // exactly as given.
    void point(int account, const QString &street, const QString &house, const QString &flat)
    {
        exec(QStringLiteral("INSERT INTO account(account_id,street,house,flat) VALUES(%1,'%2','%3','%4')")
                 .arg(account)
                 .arg(street, house, flat));
    }
    // Inserts the unit and links it to account through account_electro. An empty report name is
    // stored as an empty string, not NULL.
    void meter(int unit, int number, int account, const QString &reportName = QString())
    {
        // Type 501 is a DLMS type of the delivered catalogue.
        exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id,report_name) VALUES(%1,%2,501,'%3')")
                 .arg(unit)
                 .arg(number)
                 .arg(reportName));
        exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(%1,%2)").arg(account).arg(unit));
    }
    // rest supplies literal SQL for the nine columns from status to time_activation, so the caller
    // writes NULL and the quoted texts itself.
    void state(int account, int unit, const QString &date, const QString &time, const QString &rest)
    {
        exec(QStringLiteral("INSERT INTO state_dlms(account_id,unit_id,date_m,time_m,status,delta,breaker,"
                            "period_profile,bias,date_calendar,time_calendar,date_activation,time_activation) "
                            "VALUES(%1,%2,'%3','%4',%5)")
                 .arg(account)
                 .arg(unit)
                 .arg(date, time, rest));
    }
    // Format 'g' with 17 digits keeps the double exact in the statement text, so 1234567.125 is
    // written in full.
    void reading(int account, int unit, const QString &date, const QString &time, int tariff, double w)
    {
        exec(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                            "VALUES(%1,%2,'%3','%4',%5,%6)")
                 .arg(account)
                 .arg(unit)
                 .arg(date, time)
                 .arg(tariff)
                 .arg(w, 0, 'g', 17));
    }

    // The window with its period, after "Запрос".
    static std::unique_ptr<kestrel::TFormKestrel> queried(const QDate &from, const QDate &to)
    {
        // Sets the period and clicks the query button, so the list is filled as it would be for a
        // user. The window is returned alive for later clicks.
        auto form = std::make_unique<kestrel::TFormKestrel>();
        form->DateFrom->setDate(from);
        form->DateTo->setDate(to);
        QTest::mouseClick(form->BtnExecute, Qt::LeftButton);
        return form;
    }

    // Collects the displayed text of every cell, row by row, for whole-table comparisons.
    static QVector<QStringList> listRows(const polvane::RowList &list)
    {
        QVector<QStringList> rows;
        for (int r = 0; r < list.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list.columnCount(); ++c)
                cells << list.Text(r, c);
            rows << cells;
        }
        return rows;
    }
};

// Goes through kestrel::dateTimeText with the default locale, so the expected texts match the
// window whatever that locale is.
QString dt(int y, int m, int d, const QString &time)
{
    return kestrel::dateTimeText(QDate(y, m, d), QTime::fromString(time, QStringLiteral("HH:mm:ss")), QLocale());
}

TEST_P(KestrelTest, OneStateRowPerMeterAndOneReadingRowPerTariffInAddressOrder)
{
    // Account 1, at Лесная 10, gets meters 500123 (A) and 500007 (B). Account 2, at Лесная 9 flat
    // 2, gets meter 42.
    point(1, QStringLiteral("Лесная"), QStringLiteral("10"), QString());
    point(2, QStringLiteral("Лесная"), QStringLiteral("9"), QStringLiteral("2"));
    meter(11, 500123, 1);                            // A
    meter(12, 500007, 1, QStringLiteral("Модель Б")); // B, same house
    meter(13, 42, 2);

    // A, B, A newest first: A must still show once, with its newest state.
    state(1, 11, "2026-12-05", "10:00:00.000", "0, 90, 1, 30, '+07', NULL, NULL, '2027-01-01', '00:00:00.000'");
    state(1, 12, "2026-12-04", "10:00:00.000", "NULL, 0, NULL, 30, '+07', '2027-02-01', '12:30:00.000', NULL, NULL");
    state(1, 11, "2026-12-03", "10:00:00.000", "5, 0, 0, 15, '+06', NULL, NULL, NULL, NULL");
    state(1, 11, "2026-11-30", "23:00:00.000", "7, 0, 0, 15, '+06', NULL, NULL, NULL, NULL"); // before the period
    state(2, 13, "2026-12-02", "08:00:00.000", "3, -5, 2, 60, '+05', NULL, NULL, NULL, NULL");

    // Tariffs interleaved by date for A; B's readings only on one day.
    reading(1, 11, "2026-12-01", "09:00:00.000", 0, 100.5);
    reading(1, 11, "2026-12-02", "09:00:00.000", 1, 50.25);
    reading(1, 11, "2026-12-03", "09:00:00.000", 0, 101.75);
    reading(1, 11, "2026-12-03", "09:00:00.000", 1, 51);
    reading(1, 11, "2026-12-20", "09:00:00.000", 0, 999); // after the period
    reading(1, 12, "2026-12-04", "10:00:00.000", 0, 7);
    reading(2, 13, "2026-12-02", "08:00:00.000", 2, 1234567.125);

    const auto window = queried(QDate(2026, 12, 1), QDate(2026, 12, 15));
    kestrel::TFormKestrel &form = *window;

    const QLocale l;
    const QString dlms = QStringLiteral("Велт Dlms.02");
    // For each meter the list shows one state row, its newest in the period, then one row per
    // tariff with that tariff's newest reading. The stored tariff shows one higher, so 0 appears
    // as 1 and 2 as 3. Status 0 shows as ok and NULL as empty. The column before last is the state
    // time moved by delta seconds: 10:00:00 + 90 gives 10:01:30, and 08:00:00 − 5 gives 07:59:55.
    // A's tariff 0 shows 101.75 from 3 December, not the older 100.5 nor the 999 that falls after
    // the period.
    const QVector<QStringList> expected = {
        // Лесная 9 2 before Лесная 10: houses compare as numbers.
        {"42", "Лесная 9 2", dlms, "3", "", "", "", "2", "60", "+05", dt(2026, 12, 2, "07:59:55"),
         dt(2026, 12, 2, "08:00:00")},
        {"42", "Лесная 9 2", dlms, "", "3", QStringLiteral("1234567") + l.decimalPoint() + QStringLiteral("125"), "", "", "", "", "",
         dt(2026, 12, 2, "08:00:00")},
        {"500007", "Лесная 10", "Модель Б", "", "", "", dt(2027, 2, 1, "12:30:00"), "", "30", "+07",
         dt(2026, 12, 4, "10:00:00"), dt(2026, 12, 4, "10:00:00")},
        {"500007", "Лесная 10", "Модель Б", "", "1", "7", "", "", "", "", "", dt(2026, 12, 4, "10:00:00")},
        {"500123", "Лесная 10", dlms, "ok", "", "", dt(2027, 1, 1, "00:00:00"), "1", "30", "+07",
         dt(2026, 12, 5, "10:01:30"), dt(2026, 12, 5, "10:00:00")},
        {"500123", "Лесная 10", dlms, "", "1", l.toString(101.75, 'f', 2), "", "", "", "", "",
         dt(2026, 12, 3, "09:00:00")},
        {"500123", "Лесная 10", dlms, "", "2", "51", "", "", "", "", "", dt(2026, 12, 3, "09:00:00")},
    };
    // The window's list is compared cell by cell, so column order is part of what is checked.
    EXPECT_EQ(listRows(*form.ListStateDlms), expected);

    // The Excel button writes the same rows, and lastExport gives the file it wrote.
    QTest::mouseClick(form.BtnExcel, Qt::LeftButton);
    const polvane::test::XlsxSheet sheet = polvane::test::ReadXlsx(form.lastExport());
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    EXPECT_EQ(sheet.row(0), kestrel::columnCaptions());
    // The sheet holds one caption row plus the data rows, with no title or extra lines before
    // them.
    ASSERT_EQ(sheet.rowCount, expected.size() + 1);
    for (int r = 0; r < expected.size(); ++r) {
        // Numbers may be written as numbers; compare them by value.
        for (int c = 0; c < kestrel::ColumnCount; ++c) {
            const polvane::test::XlsxCell cell = sheet.at(r + 1, c);
            // Cells written as numbers read back in C notation, so the expected text is parsed
            // with the default locale before the two are compared.
            if (cell.number)
                EXPECT_DOUBLE_EQ(cell.text.toDouble(), l.toDouble(expected[r][c])) << r << "," << c;
            else
                EXPECT_EQ(cell.text, expected[r][c]) << r << "," << c;
        }
    }
}

// A meter read under two points shows under each of them, with each point's
// own newest state and readings.
TEST_P(KestrelTest, MeterReadUnderTwoPointsShowsUnderEach)
{
    // One meter is linked to two accounts, each with its own state and reading.
    point(1, QStringLiteral("Лесная"), QStringLiteral("1"), QString());
    point(2, QStringLiteral("Мира"), QStringLiteral("2"), QString());
    meter(11, 700, 1);
    // The second link for unit 11 is inserted by hand, because meter() would insert the unit row
    // again.
    exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(2,11)"));
    state(1, 11, "2026-12-02", "10:00:00.000", "1, 0, 0, 30, '+07', NULL, NULL, NULL, NULL");
    state(2, 11, "2026-12-05", "10:00:00.000", "2, 0, 0, 30, '+07', NULL, NULL, NULL, NULL");
    reading(1, 11, "2026-12-02", "09:00:00.000", 0, 10);
    reading(2, 11, "2026-12-05", "09:00:00.000", 0, 20);

    const auto form = queried(QDate(2026, 12, 1), QDate(2026, 12, 15));
    QStringList got;
    for (const QStringList &row : listRows(*form->ListStateDlms))
        got << row[1] + "|" + row[3] + "|" + row[5];
    // Columns 1, 3 and 5 are address, status and reading. The meter's rows repeat under each
    // address with that account's own values, and Лесная sorts before Мира.
    EXPECT_EQ(got, QStringList({"Лесная 1|1|", "Лесная 1||10", "Мира 2|2|", "Мира 2||20"}));
}

// The spreadsheet is named by the report, and where it went is said when no
// viewer shows it (offscreen); an empty list writes nothing and says so; a
// reversed period is said and lists nothing.
TEST_P(KestrelTest, ExportNotesAndReversedPeriod)
{
    point(1, QStringLiteral("Мира"), QStringLiteral("1"), QString());
    meter(11, 1, 1);
    reading(1, 11, "2026-12-03", "09:00:00.000", 0, 1);

    const auto window = queried(QDate(2026, 12, 1), QDate(2026, 12, 15));
    kestrel::TFormKestrel &form = *window;
    QStringList told;
    // Message boxes and the export note are recorded here instead of being shown.
    form.message = [&told](QWidget *, const QString &caption, const QString &text) { told << caption + ": " + text; };
    QStringList notes;
    form.exportHooks.inform = [&notes](const QString &m) { notes << m; };
    // There is one reading and no state, so only the tariff row appears.
    ASSERT_EQ(form.ListStateDlms->rowCount(), 1);

    QTest::mouseClick(form.BtnExcel, Qt::LeftButton);
    const QString written = form.lastExport();
    // The file name starts with the report title followed by a space.
    EXPECT_TRUE(QFileInfo(written).fileName().startsWith(QStringLiteral("Групповая информация ")))
        << written.toStdString();
    ASSERT_EQ(notes.size(), 1);
    // The note gives the path with native separators.
    EXPECT_TRUE(notes[0].contains(QDir::toNativeSeparators(written)));

    // A period without data: no header-only file.
    form.DateFrom->setDate(QDate(2026, 12, 10));
    // From 10 December onward, the only reading (3 December) lies outside the period.
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    EXPECT_EQ(form.ListStateDlms->rowCount(), 0);
    QTest::mouseClick(form.BtnExcel, Qt::LeftButton);
    // The empty list writes no file, so lastExport still names the earlier one.
    EXPECT_EQ(form.lastExport(), written);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes[1], polvane::NothingToExportText());

    // A start after the end date of 15 December is refused with one message naming the period
    // start, and the list stays empty.
    form.DateFrom->setDate(QDate(2026, 12, 20));
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    EXPECT_EQ(form.ListStateDlms->rowCount(), 0);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains(QStringLiteral("Начало периода"))) << told[0].toStdString();
}

// A report that takes long shows that it is busy and can be stopped; the
// window's thread goes on meanwhile, and the server drops the statement.
TEST_P(KestrelTest, LongReportCanBeStopped)
{
    // pg_sleep exists only on PostgreSQL, so the other engines skip this test.
    if (GetParam() != Engine::PostgreSQL)
        GTEST_SKIP() << "a statement that sleeps on the server";
    kestrel::TFormKestrel form;
    form.show();
    bool stopped = false;
    // Every 100 ms, looks for a visible progress dialog and clicks its button. The stopped flag
    // keeps later ticks from clicking again.
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&stopped] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *busy = qobject_cast<QProgressDialog *>(w); busy && busy->isVisible() && !stopped) {
                stopped = true;
                if (auto *button = busy->findChild<QPushButton *>())
                    button->click();
            }
        }
    });
    stopper.start(100);
    QElapsedTimer clock;
    clock.start();
    // The statement sleeps 60 s on the server. A run that completed would put the row late into
    // the list, and a failure copies the store's error.
    polvane::tools::runReport(form, *form.ListStateDlms, false, [](Store &store, QString *error) {
        std::optional<QVector<QStringList>> rows;
        if (store.exec(QStringLiteral("SELECT pg_sleep(60)")))
            rows = QVector<QStringList>{{QStringLiteral("late")}};
        else
            *error = store.lastError();
        return rows;
    });
    EXPECT_TRUE(stopped);
    // Far less than the 60 s sleep, which shows the statement was stopped rather than left to
    // finish.
    EXPECT_LT(clock.elapsed(), 30000);
    // A stopped report leaves the list empty.
    EXPECT_EQ(form.ListStateDlms->rowCount(), 0);
    // The stopped statement ends on the server too.
    const bool ended = polvane::test::waitFor([this] {
        return db->scalar(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(60)'"))
                   .toInt() == 0;
    }, 10000);
    EXPECT_TRUE(ended);
}

// The shared server restarts while Kestrel is open: the next "Запрос"
// reconnects and shows the rows, without an error and without a restart.
TEST(KestrelServer, QueryWorksAfterTheServerRestarts)
{
    // A private PostgreSQL server that the test can restart. Without one, the test skips.
    polvane::test::ThrowawayPg server;
    if (!server.available())
        GTEST_SKIP() << "no private PostgreSQL server: " << server.why().toStdString();
    QString error;
    ASSERT_TRUE(polvane::storeschema::createPgDatabase(server.connection(), QStringLiteral("kestrel"), &error))
        << error.toStdString();
    // The connection text for the new database named kestrel on that server.
    const QString connection = polvane::storeschema::pgConnectionFor(server.connection(), QStringLiteral("kestrel"));
    {
        // This store exists only inside the block and is used just to put the rows in. The window
        // later opens the store through the DbConnection setting.
        auto store = Store::createPostgres(connection, &error);
        ASSERT_TRUE(store) << error.toStdString();
        ASSERT_TRUE(store->exec(QStringLiteral("INSERT INTO account(account_id,street,house) VALUES(1,'Кленовая','3')")));
        ASSERT_TRUE(store->exec(QStringLiteral("INSERT INTO unit(unit_id,number_,type_id) VALUES(11,77,501)")));
        ASSERT_TRUE(store->exec(QStringLiteral("INSERT INTO account_electro(account_id,unit_id) VALUES(1,11)")));
        ASSERT_TRUE(store->exec(QStringLiteral("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                                               "VALUES(1,11,'2026-12-02','09:00:00',0,12.5)")));
    }
    // Clears the current store so that the window has to open the one named by DbConnection.
    Store::setCurrent(nullptr);
    polvane::openSettings()->setValue(QStringLiteral("DbConnection"), connection);

    // An error box would wait for a click: close it and count it.
    int errorBoxes = 0;
    // Every 100 ms, closes any modal box and counts it, so an error message cannot block the test.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&errorBoxes] {
        if (QWidget *box = QApplication::activeModalWidget()) {
            ++errorBoxes;
            box->close();
        }
    });
    closer.start(100);

    kestrel::TFormKestrel form;
    form.DateFrom->setDate(QDate(2026, 12, 1));
    form.DateTo->setDate(QDate(2026, 12, 31));
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    EXPECT_EQ(form.ListStateDlms->rowCount(), 1);
    // The restart breaks the connection the window was using, so the next query has to reconnect.
    ASSERT_TRUE(server.restart());
    // The list is cleared first, so a row count of one can only come from the new query.
    form.ListStateDlms->clear();
    QTest::mouseClick(form.BtnExecute, Qt::LeftButton);
    EXPECT_EQ(form.ListStateDlms->rowCount(), 1);
    EXPECT_EQ(errorBoxes, 0);

    // Resets the current store and removes the shared setting, so later tests open the store in
    // the default folder.
    Store::setCurrent(nullptr);
    polvane::openSettings()->remove(QStringLiteral("DbConnection"));
}

// With no states and one reading, reportRows gives a single row whose column 5 is the reading. It
// must be plain and shortest, for example 1000000 rather than an exponent form and 12.5 without
// trailing zeros.
TEST(KestrelCells, NumbersInShortestPlainForm)
{
    const struct
    {
        double w;
        const char *text;
    } cases[] = {{0, "0"}, {12.5, "12.5"}, {1000000, "1000000"}, {0.1, "0.1"}, {-3.25, "-3.25"}};
    for (const auto &c : cases) {
        kestrel::ReadingRecord r;
        r.unitId = 1;
        r.w = c.w;
        // The C locale fixes the decimal sign as a point.
        const auto rows = kestrel::reportRows({}, {r}, QLocale::c());
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0][5], QString::fromLatin1(c.text)) << c.w;
    }
}

// Each KestrelTest runs once for every engine that storeEngines gives.
INSTANTIATE_TEST_SUITE_P(Engines, KestrelTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

} // namespace
