// The result windows: rows and columns as values arrive, snapshots, export,
// the memo of failures, and the hand-held reader's recording.

#include "common/lists/reportlist.h"
#include "platform/settings.h"
#include "reader/recording/recorder.h"
#include "reader/results/formmetering.h"
#include "refuse_inserts.h"
#include "store_fixture.h"
#include "test_support.h"
#include "xlsx_read.h"

#include <QDir>
#include <QHeaderView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

using reader::TFormMetering;
using reader::TFormMetering868;
using reader::TFormMeteringReader;

namespace {

// Collects the header caption of every column in order, so two windows' column layouts can be
// compared as plain string lists.
QStringList captionsOf(const QTreeWidget &list)
{
    QStringList out;
    for (int c = 0; c < list.columnCount(); ++c)
        out << list.headerItem()->text(c);
    return out;
}

// Reads the text of every column of one top-level row. The row must exist, since the item is
// dereferenced without a check.
QStringList rowOf(const QTreeWidget &list, int row)
{
    QStringList out;
    const QTreeWidgetItem *item = list.topLevelItem(row);
    for (int c = 0; c < list.columnCount(); ++c)
        out << item->text(c);
    return out;
}

} // namespace

// All three window kinds are checked through their common base: the title, the export button, the
// two fixed 120-pixel columns, whole-row selection and read-only cells.
TEST(ResultWindows, CaptionsLayoutAndFixedColumns)
{
    TFormMetering w433;
    TFormMetering868 w868;
    TFormMeteringReader wr;
    for (reader::TFormMeteringBase *w : std::initializer_list<reader::TFormMeteringBase *>{&w433, &w868, &wr}) {
        EXPECT_EQ(w->windowTitle(), "Результаты сбора");
        EXPECT_EQ(w->BtnExcel->text(), "Экспорт в Excel");
        EXPECT_EQ(w->ListMetering->columnWidth(0), 120);
        EXPECT_EQ(w->ListMetering->columnWidth(1), 120);
        EXPECT_EQ(w->ListMetering->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(w->ListMetering->editTriggers(), QAbstractItemView::NoEditTriggers);
        // The list's background is tinted. Its green component is lower than that of a default
        // widget's base colour.
        EXPECT_LT(w->ListMetering->palette().color(QPalette::Base).green(),
                  QWidget().palette().color(QPalette::Base).green());
    }
    // A fresh 433 MHz window holds only the two fixed columns. Value columns appear as codes
    // arrive.
    EXPECT_EQ(captionsOf(*w433.ListMetering), (QStringList{"Точка учета", "Счетчик"}));
    // Latin and Cyrillic letters exactly as the operators know them.
    EXPECT_EQ(w868.CaptionOf(43), QString("напряж. (A)"));
    EXPECT_EQ(w868.CaptionOf(44), QString::fromUtf8("напряж. (\u0412)"));
    EXPECT_EQ(w868.CaptionOf(31), QString::fromUtf8("реакт. прям. (\u0410)"));
    EXPECT_EQ(w868.CaptionOf(30), QString("акт. сум. (A)"));
    EXPECT_EQ(w868.CaptionOf(54), "активация");
    // A code past the last known one gives a null caption rather than an empty one: 55 for the 868
    // MHz window, 53 for the 433 MHz one.
    EXPECT_TRUE(w868.CaptionOf(55).isNull());
    EXPECT_EQ(w433.CaptionOf(42), "частота, Гц");
    EXPECT_EQ(w433.CaptionOf(44), QString("напряж. (A)"));
    EXPECT_EQ(w433.CaptionOf(49), "откл. времени");
    EXPECT_TRUE(w433.CaptionOf(53).isNull());
    // The reader window starts with its full 16 columns, and PrepareList keeps them, unlike the
    // 433 MHz window, which drops back to two.
    EXPECT_EQ(wr.ListMetering->columnCount(), 16);
    EXPECT_EQ(wr.ListMetering->headerItem()->text(15), "Мощность, dB");
    wr.PrepareList();
    EXPECT_EQ(wr.ListMetering->columnCount(), 16);
}

// A value's row is keyed by point and meter together, and its column by the code. A column is
// appended the first time its code arrives.
TEST(ResultWindows, ValuesFindTheirRowAndColumn)
{
    TFormMetering w;
    w.show();
    w.AddMetering("Лесная 5", "100001 Велт KA.2", 0, "1,00");
    w.AddMetering("Лесная 5", "100001 Велт KA.2", 18, "норма");
    w.AddMetering("Лесная 7", "100002 Велт KA.2", 0, "2,00");
    w.AddMetering("Лесная 5", "100001 Велт KA.2", 0, "3,00"); // the later value stays
    w.AddMetering("Лесная 7", "100002 Велт KA.2", 51, "1");
    // Column order follows first arrival. Codes 0, 18 and 51 came in that order, after the two
    // fixed columns.
    EXPECT_EQ(captionsOf(*w.ListMetering), (QStringList{"Точка учета", "Счетчик", "1 т.тек.", "статус", "размык."}));
    EXPECT_EQ(w.ListMetering->columnWidth(4), 80);
    ASSERT_EQ(w.ListMetering->topLevelItemCount(), 2);
    // A row that never got a value for a column keeps an empty cell.
    EXPECT_EQ(rowOf(*w.ListMetering, 0), (QStringList{"Лесная 5", "100001 Велт KA.2", "3,00", "норма", ""}));
    EXPECT_EQ(rowOf(*w.ListMetering, 1), (QStringList{"Лесная 7", "100002 Велт KA.2", "2,00", "", "1"}));
    // The same meter at another point is another row.
    w.AddMetering("Лесная 7", "100001 Велт KA.2", 0, "4,00");
    EXPECT_EQ(w.ListMetering->topLevelItemCount(), 3);

    // CheckMetering is true only when that row has a value under that code. Lesnaya 5 has no value
    // for 51, although the column exists. Lesnaya 9 has no row, and 53 has no column.
    EXPECT_TRUE(w.CheckMetering("Лесная 5", "100001 Велт KA.2", 18));
    EXPECT_FALSE(w.CheckMetering("Лесная 5", "100001 Велт KA.2", 51));
    EXPECT_FALSE(w.CheckMetering("Лесная 9", "100001 Велт KA.2", 0));
    EXPECT_FALSE(w.CheckMetering("Лесная 5", "100001 Велт KA.2", 53));
    // Reading columns sort (and export) as numbers, the state as text.
    EXPECT_EQ(w.ListMetering->SortKindOf(2), polvane::SortFloat);
    EXPECT_EQ(w.ListMetering->SortKindOf(3), polvane::SortText);

    EXPECT_FALSE(w.HasResults() && w.ListMetering->topLevelItemCount() == 0);
    // PrepareList clears rows, value columns and the results flag together.
    w.PrepareList();
    EXPECT_EQ(captionsOf(*w.ListMetering), (QStringList{"Точка учета", "Счетчик"}));
    EXPECT_EQ(w.ListMetering->topLevelItemCount(), 0);
    EXPECT_FALSE(w.HasResults());
    polvane::TTask task;
    task.s_account = "Лесная 5";
    task.s_number = "100001 Велт KA.2";
    task.type_task = 3;
    // A task written to the memo counts as a result even with no rows. Its memo line starts with
    // the account and the meter number.
    w.AddTask(task);
    EXPECT_TRUE(w.HasResults());
    EXPECT_FALSE(w.HasRows());
    EXPECT_TRUE(w.MemoTask->toPlainText().startsWith("Лесная 5 100001 Велт KA.2: "));
    // After PrepareList the column is found again, not added twice.
    w.AddMetering("Лесная 5", "100001 Велт KA.2", 51, "0");
    w.AddMetering("Лесная 7", "100002 Велт KA.2", 51, "1");
    // Two fixed columns plus the one column for code 51, which the two values share.
    EXPECT_EQ(w.ListMetering->columnCount(), 3);
}

TEST(ResultWindows, SnapshotAndDumpLinesRestoreTheWindow)
{
    TFormMetering868 w;
    w.AddMetering("Лесная 5", "100001 Велт", 0, "1,50");
    w.AddMetering("Лесная 7", "100002 Велт", 39, "2.3");
    polvane::TTask task;
    task.s_account = "Лесная 5";
    task.s_number = "100001 Велт";
    task.type_task = 9;
    w.AddTask(task);
    w.AddTask(task);
    const auto snap = w.TakeSnapshot();
    const QStringList lines = reader::TFormMeteringBase::DumpLines(snap);
    EXPECT_EQ(lines.first(), "Точка учета|Счетчик|1 т.тек.|версия ПО|");
    EXPECT_EQ(lines.at(2), "Лесная 7|100002 Велт||2.3|");

    reader::TFormMeteringBase::Snapshot back;
    ASSERT_TRUE(reader::TFormMeteringBase::ReadDumpLines(lines, &back));
    // The memo is copied from the snapshot, so only the list is carried by the dump lines in this
    // round trip.
    back.memo = snap.memo;
    TFormMetering868 other;
    other.Restore(back);
    EXPECT_EQ(captionsOf(*other.ListMetering), captionsOf(*w.ListMetering));
    EXPECT_EQ(rowOf(*other.ListMetering, 1), rowOf(*w.ListMetering, 1));
    EXPECT_EQ(other.MemoTask->toPlainText(), w.MemoTask->toPlainText());
    EXPECT_EQ(other.ListMetering->SortKindOf(2), polvane::SortFloat);
    // Restored rows and columns are found again.
    other.AddMetering("Лесная 7", "100002 Велт", 0, "9,00");
    EXPECT_EQ(other.ListMetering->topLevelItemCount(), 2);
    EXPECT_EQ(other.CellOf("Лесная 7", "100002 Велт", "1 т.тек."), "9,00");

    reader::TFormMeteringBase::Snapshot bad;
    // A line without any bar is rejected.
    EXPECT_FALSE(reader::TFormMeteringBase::ReadDumpLines({"no bars"}, &bad));
}

TEST(ResultWindows, ExportWritesReadingsAsNumbers)
{
    // The export folder is set in the settings so the workbook lands in the test sandbox.
    const QString folder = QDir(polvane::test::sandboxDir()).filePath("results-export");
    polvane::openSettings()->setValue("ExportFolder", folder);
    TFormMetering w;
    // The value is written with the system's decimal separator so it parses as 1234.5 on any
    // locale, whether the separator is "," or ".".
    const QString sep = QLocale::system().decimalPoint();
    w.AddMetering("Лесная 5", "100001 Велт KA.2", 0, "1234" + sep + "50");
    w.AddMetering("Лесная 5", "100001 Велт KA.2", 18, "норма");
    polvane::ExportHooks hooks;
    QStringList failures;
    // Failures are collected instead of shown. The warning about splitting a large export is
    // ignored.
    hooks.failed = [&](const QString &m) { failures << m; };
    hooks.warnSplit = [](int) {};
    const auto report = w.ExportList(hooks);
    ASSERT_TRUE(report.ok()) << report.error.toStdString();
    ASSERT_EQ(report.files.size(), 1);
    const auto sheet = polvane::test::ReadXlsx(report.files.first());
    ASSERT_TRUE(sheet.ok()) << sheet.error.toStdString();
    // The header row is located by its first caption instead of being assumed at the top of the
    // sheet.
    const int top = sheet.findRow("Точка учета");
    ASSERT_GE(top, 0);
    EXPECT_EQ(sheet.row(top), (QStringList{"Точка учета", "Счетчик", "1 т.тек.", "статус"}));
    // The reading cell is stored as a number, while the state text ("норма") stays a string.
    EXPECT_TRUE(sheet.at(top + 1, 2).number);
    EXPECT_DOUBLE_EQ(sheet.text(top + 1, 2).toDouble(), 1234.5);
    EXPECT_FALSE(sheet.at(top + 1, 3).number);
}

TEST(ResultWindows, StoreFailuresGoToTheMemoWithOneBoxPerRun)
{
    TFormMetering w;
    QStringList boxes;
    // showError is replaced so the box is captured instead of opened as a dialog.
    w.showError = [&](const QString &caption, const QString &text) { boxes << caption + ": " + text; };
    polvane::TTask t;
    t.s_account = "Лесная 5";
    t.s_number = "100001 Велт KA.2";
    t.error_string = "Ошибка записи: диск полон";
    w.RecordingFailed(t);
    w.RecordingFailed(t);
    // Two failures in one run give a single box: the caption, then the account, the meter number
    // and the error text.
    EXPECT_EQ(boxes, QStringList{"Ошибка: Лесная 5 100001 Велт KA.2: Ошибка записи: диск полон"});
    // Every failure still adds its own line to the memo.
    EXPECT_EQ(w.MemoTask->toPlainText().split('\n').size(), 2);
    w.PrepareList();
    // PrepareList starts a new run, so the next failure opens a box again.
    w.RecordingFailed(t);
    EXPECT_EQ(boxes.size(), 2);
}

// ------------------------------------------------------------- WriteToDb

class WriteToDbTest : public polvane::test::DefaultStoreTest
{
protected:
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        // The base fixture may skip an engine or fail to open its store. The recorder then has no
        // usable store, so setup stops here.
        if (IsSkipped() || HasFatalFailure())
            return;
        // The recorder's clock is fixed at 14:00 on 2024-03-05, so the dates checked in the
        // queries below are known in advance.
        rec = std::make_unique<reader::Recorder>(*db, [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 0)); });
        w.showError = [this](const QString &, const QString &text) { boxes << text; };
    }

    // Row of a type 32..35 packet: time, state, tariffs (current, billing), checksum, work, deviation, correction.
    void fill(const QString &state, const QString &deviation)
    {
        // Cell n goes to code n + 1, so the time is code 1, the state code 2 and the deviation
        // code 11.
        const QStringList cells{"05.03.2024 14:00:00", state, "1500", "1400", "300", "250", "", "", "17",
                                "1д. 00:00:00", deviation, "3", "-99,976", "40"};
        // The same address and meter are used for every code, so all cells land in one row.
        for (int n = 0; n < cells.size(); ++n)
            w.AddMetering(address, meter, n + 1, cells.at(n));
    }

    // Runs a single-value query and returns its result as an integer.
    int count(const QString &sql)
    {
        return db->scalar(sql).toInt();
    }

    std::unique_ptr<reader::Recorder> rec;
    TFormMeteringReader w;
    QStringList boxes;
    const QString address = "Лесная 5";
    const QString meter = "100001 Велт KA.2";
    // The same billing value is passed to every WriteToDb call. Its time is one minute before the
    // recorder's clock.
    const TFormMeteringReader::Billing billing{1, 0, QDateTime(QDate(2024, 3, 5), QTime(13, 59)), {}};
};

TEST_P(WriteToDbTest, RecordsReadingsBillingReadingsAndService)
{
    fill("0", "5");
    const auto out = w.WriteToDb(*rec, address, meter, 86400, 1, 10, billing);
    ASSERT_TRUE(out.recorded) << out.reason.toStdString();
    // Two rows dated with the recorder's day, plus one billing reading dated on the first of the
    // month with tariff 1 and value 250.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE date_m = '2024-03-05'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE date_m = '2024-03-01' AND tariff = 1 AND w_ = 250"), 1);
    const auto row = db->selectOne("SELECT works,correction,status,summa,err FROM additional_info");
    ASSERT_TRUE(row);
    // The 86400 passed to WriteToDb comes back as works. The correction, state, checksum and
    // deviation come from cells 12, 2, 9 and 11.
    EXPECT_EQ(row->value(0).toInt(), 86400);
    EXPECT_EQ(row->value(1).toInt(), 3);
    EXPECT_EQ(row->value(2).toInt(), 0);
    EXPECT_EQ(row->value(3).toInt(), 17);
    EXPECT_EQ(row->value(4).toInt(), 5);
}

TEST_P(WriteToDbTest, AnInvalidClockStoresNoBillingReadingAndNoDeviation)
{
    // Works is passed as -1 and the deviation is not a number. The billing row and both the works
    // and err columns are left out.
    fill("64", "?"); // state bit 0x40
    const auto out = w.WriteToDb(*rec, address, meter, -1, 1, 10, billing);
    ASSERT_TRUE(out.recorded) << out.reason.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE date_m = '2024-03-01'"), 0);
    const auto row = db->selectOne("SELECT works,err,status FROM additional_info");
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isNull(0));
    EXPECT_TRUE(row->isNull(1));
    // The state is still stored as read.
    EXPECT_EQ(row->value(2).toInt(), 64);
}

TEST_P(WriteToDbTest, AFailingInsertUndoesTheRowAndSaysWhy)
{
    // Every insert into additional_info fails with the given text, on either engine.
    reader::test::refuseInserts(*db, "additional_info", "нет места");
    fill("0", "5");
    const auto out = w.WriteToDb(*rec, address, meter, 60, 1, 10, billing);
    EXPECT_FALSE(out.recorded);
    EXPECT_TRUE(out.reason.startsWith("Ошибка записи: ")) << out.reason.toStdString();
    EXPECT_TRUE(out.reason.contains("нет места")) << out.reason.toStdString();
    // No metering rows remain, so the readings written before the refused insert were undone with
    // it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering"), 0);
    // The failure shows one box and also reaches the memo.
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(w.MemoTask->toPlainText().contains("нет места"));
}

// Each WriteToDb test runs once per store engine.
INSTANTIATE_TEST_SUITE_P(Engines, WriteToDbTest, polvane::test::storeEngines(), polvane::test::storeEngineName);
