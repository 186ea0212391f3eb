// The reader's part of a run against a store on either engine: packets in,
// result cells, list rows and recorded readings out.

#include "packets.h"
#include "refuse_inserts.h"
#include "store_fixture.h"
#include "test_support.h"
#include "simreader.h"
#include "generator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "common/lists/reportlist.h"
#include "platform/settings.h"
#include "reader/formmain.h"
#include "reader/radioreader/readerrun.h"
#include "reader/results/formmetering.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::reader::test;
using ::reader::ReaderRun;
using ::reader::TFormMain;

namespace {

struct UnitDouble : ::reader::ReaderUnit
{
    bool ready = true;
    QList<int> sent;
    int resets = 0;
    int step = 0;
    bool Ready() const override { return ready; }
    void SetMode(int m) override { step = m; }
    void SendCommand(bool) override { sent << step; }
    void ResetModeCounter() override { ++resets; }
};

// Substation "ТП-1": Лесная 5 with a type 33 meter, Лесная 7-2 with a type 34
// meter, Лесная 9 with a type 35 meter already read today, Лесная 11 with a
// type 32 meter (not a reader meter in the catalogue). Another substation
// holds a type 35 meter the run does not list.
class ReaderRunTest : public polvane::test::DefaultStoreTest
{
protected:
    void SetUp() override
    {
        DefaultStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const char *rows[][6] = {{"10", "Лесная", "5", "", "ТП-1", nullptr},
                                 {"11", "Лесная", "7", "2", "ТП-1", nullptr},
                                 {"12", "Лесная", "9", "", "ТП-1", nullptr},
                                 {"13", "Лесная", "11", "", "ТП-1", nullptr},
                                 {"14", "Садовая", "1", "", "ТП-2", nullptr}};
        for (const auto &r : rows)
            exec(QString("INSERT INTO account(account_id,street,house,flat,trans_station) VALUES(%1,'%2','%3','%4','%5')")
                     .arg(r[0], r[1], r[2], r[3], r[4]));
        const int units[][3] = {{100, 1001, 33}, {101, 1002, 34}, {102, 1003, 35}, {103, 1004, 32}, {104, 1005, 35}};
        for (int i = 0; i < 5; ++i) {
            exec(QString("INSERT INTO unit(unit_id,number_,type_id) VALUES(%1,%2,%3)")
                     .arg(units[i][0]).arg(units[i][1]).arg(units[i][2]));
            exec(QString("INSERT INTO account_electro(account_id,unit_id) VALUES(%1,%2)").arg(10 + i).arg(units[i][0]));
        }
        db->exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) "
                 "VALUES(12,102,:d,:t,0,5)",
                 {{"d", QDate::currentDate()}, {"t", QTime(0, 1)}});
    }

    std::unique_ptr<TFormMain> open()
    {
        TFormMain::Hooks hooks;
        hooks.devices = false;
        hooks.message = [this](QWidget *, const QString &c, const QString &t) { messages << c + ": " + t; };
        hooks.ask = [this](QMessageBox::Icon, const QString &c, const QString &t, QMessageBox::StandardButtons) {
            messages << c + ": " + t;
            return QMessageBox::Ok;
        };
        hooks.migrator = [](const StoreLocation &) { return true; };
        auto w = std::make_unique<TFormMain>(hooks);
        w->CheckTp->setChecked(true);
        w->ComboTp->setCurrentIndex(w->ComboTp->findText("ТП-1"));
        w->readerRun()->SetUnit(&unit);
        w->readerRun()->globalStop = [this] { ++stops; };
        return w;
    }

    // The run started (statement timeout as given) while another program
    // holds the folder store's write lock; null when a step failed.
    std::unique_ptr<TFormMain> startWhileLocked(int timeoutSeconds)
    {
        auto w = open();
        if (!w->StartGood())
            return nullptr;
        Store::current()->setStatementTimeout(timeoutSeconds);
        w->readerRun()->StartReader();
        w->FormMeteringReader->showError = [](const QString &, const QString &) {};
        if (!db->transaction())
            return nullptr;
        return w;
    }

    int count(const QString &sql)
    {
        const auto r = Store::current()->selectOne(sql);
        return r ? r->value(0).toInt() : -1;
    }
    static QStringList meters(const ReportList *list)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(1);
        return out;
    }

    UnitDouble unit;
    QStringList messages;
    int stops = 0;
};

QByteArray pkt(int type, quint32 number, quint32 billing = 500, quint32 consumption = 20)
{
    Fields f;
    f.type = type;
    f.number = number;
    const QDateTime now = QDateTime::currentDateTime();
    f.month = now.date().month();
    f.day = now.date().day();
    f.hour = now.time().hour();
    f.minute = now.time().minute();
    f.billing = billing;
    f.consumption = consumption;
    f.shift = 193;
    f.level = 0x90;
    return counterPacket(f);
}

} // namespace

TEST_P(ReaderRunTest, StartListsTheReaderMetersNotReadToday)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood()) << messages.join('\n').toStdString();
    w->readerRun()->StartReader();
    EXPECT_EQ(meters(w->ListPrimarily), (QStringList{"001001 Стриж-6.1 RF", "001002 Стриж-6.2 RF"}));
    EXPECT_EQ(w->ListPrimarily->topLevelItem(0)->text(0), "Лесная 5");
    EXPECT_EQ(w->ListPrimarily->topLevelItem(0)->text(2), "");
    EXPECT_EQ(w->ListPrimarily->topLevelItem(0)->text(3), "");
    EXPECT_EQ(unit.sent, QList<int>{11});
    EXPECT_EQ(unit.resets, 1);
    EXPECT_EQ(w->LabelPrimarily->text(), "Проверить: 2");
}

TEST_P(ReaderRunTest, PacketsToCellsRowsAndReadings)
{
    struct Step
    {
        QByteArray frame;
        bool fixAll;
        int readings; // metering rows of the run so far
        int done;     // rows of the done list
        int shown;    // rows of the result list
    };
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    w->SpinCDay->setValue(1);
    w->SpinCHour->setValue(0);
    w->readerRun()->StartReader();
    ASSERT_EQ(w->ListPrimarily->topLevelItemCount(), 2) << messages.join('\n').toStdString();
    const int before = count("SELECT COUNT(*) FROM metering");
    const Step steps[] = {
        // A listed meter: current and billing-day readings, additional info.
        {pkt(33, 1001), false, 2, 1, 1},
        // Heard twice: nothing more.
        {pkt(33, 1001), false, 2, 1, 1},
        // Unknown number: only with fix-all, with an empty address.
        {pkt(34, 9999), false, 2, 1, 1},
        {pkt(34, 9999), true, 2, 1, 2},
        // Known but not listed (another substation): only with fix-all.
        {pkt(35, 1005), false, 2, 1, 2},
        {pkt(35, 1005), true, 4, 1, 3},
        // Type 36 of an unknown number with fix-all.
        {meterPacket36(777, 4000 * 1234 + 1, 193, 0x90), true, 4, 1, 4},
    };
    for (const Step &s : steps) {
        w->CheckFixAll->setChecked(s.fixAll);
        w->readerRun()->HandlePacket(s.frame);
        EXPECT_EQ(count("SELECT COUNT(*) FROM metering") - before, s.readings)
            << s.frame.toHex().constData() << w->FormMeteringReader->MemoTask->toPlainText().toStdString();
        EXPECT_EQ(w->ListComplete->topLevelItemCount(), s.done) << s.frame.toHex().constData();
        EXPECT_EQ(w->FormMeteringReader->ListMetering->topLevelItemCount(), s.shown) << s.frame.toHex().constData();
    }
    auto *results = w->FormMeteringReader;
    EXPECT_EQ(results->CellOf("Лесная 5", "001001 Стриж-6.1 RF", "1 т."), "520");
    EXPECT_EQ(results->CellOf("Лесная 5", "001001 Стриж-6.1 RF", "1 т. РДЧ"), "500");
    EXPECT_EQ(results->CellOf("", "009999 Стриж-6.2 RF", "1 т."), "520");
    EXPECT_EQ(results->CellOf("", "000777 Стриж-5М (5 разрядов)", "1 т."), "1234");
    EXPECT_FALSE(results->CellOf("", "000777 Стриж-5М (5 разрядов)", "Смещ. част., кГц").isEmpty());
    EXPECT_FALSE(results->CellOf("", "000777 Стриж-5М (5 разрядов)", "Мощность, dB").isEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id = 100"), 1);
    EXPECT_EQ(w->LabelComplete->text(), "Проверено: 1");
    EXPECT_EQ(stops, 0);

    // The last listed meter ends the run (fix-all off).
    w->CheckFixAll->setChecked(false);
    w->readerRun()->HandlePacket(pkt(34, 1002));
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 0);
    EXPECT_EQ(stops, 1);
}

// A listed meter's packet is known by the type name its list row shows,
// also when the catalogue's name changed after the list was read; types
// not listed are read from the catalogue as it is then.
TEST_P(ReaderRunTest, ListedMetersAreHeardByTheirListsTypeNames)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    w->readerRun()->StartReader();
    exec("UPDATE type_unit SET name = 'Другое имя' WHERE type_id IN (33, 35)");
    w->readerRun()->HandlePacket(pkt(33, 1001));
    EXPECT_EQ(meters(w->ListComplete), QStringList{"001001 Стриж-6.1 RF"});
    EXPECT_GT(count("SELECT COUNT(*) FROM metering WHERE unit_id = 100"), 0);
    w->CheckFixAll->setChecked(true);
    w->readerRun()->HandlePacket(pkt(35, 1005));
    EXPECT_FALSE(w->FormMeteringReader->CellOf("Садовая 1", "001005 Другое имя", "1 т.").isEmpty());
    w->CheckFixAll->setChecked(false); // kept in the settings the next tests start with
}

TEST_P(ReaderRunTest, EmptyListLetsKnownMetersThrough)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    w->ComboTp->setCurrentIndex(w->ComboTp->findText("ТП-2")); // no reader meters unread
    exec("INSERT INTO metering(account_id,unit_id,date_m,time_m,tariff,w_) VALUES(14,104,'"
         + QDate::currentDate().toString(Qt::ISODate) + "','00:01:00',0,5)");
    w->readerRun()->StartReader();
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 0);
    w->readerRun()->HandlePacket(pkt(33, 1001));
    EXPECT_EQ(w->FormMeteringReader->ListMetering->topLevelItemCount(), 1);
}

TEST_P(ReaderRunTest, FailedRecordingKeepsTheMeterToBePolled)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    w->readerRun()->StartReader();
    w->FormMeteringReader->showError = [](const QString &, const QString &) {};
    ::reader::test::refuseInserts(*db, "metering", "отказ записи");
    w->readerRun()->HandlePacket(pkt(33, 1001));
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 2);
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 0);
    EXPECT_TRUE(w->FormMeteringReader->MemoTask->toPlainText().contains("отказ записи"))
        << w->FormMeteringReader->MemoTask->toPlainText().toStdString();
    // The store is back: the next packet is taken.
    exec(db->engine() == Store::Engine::SQLite ? "DROP TRIGGER refuse" : "DROP TRIGGER refuse ON metering");
    w->readerRun()->HandlePacket(pkt(33, 1001));
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 100"), 2);
}

// Packets of one slice go to the store together, a meter at a time within
// one transaction: the meter the store refuses loses only its own rows and
// stays to be polled, the other is recorded and done.
TEST_P(ReaderRunTest, RefusedMeterOfABatchLeavesTheOthersRecorded)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    w->readerRun()->StartReader();
    w->FormMeteringReader->showError = [](const QString &, const QString &) {};
    ::reader::test::refuseInserts(*db, "metering", "отказ записи", "NEW.unit_id = 100");
    ::reader::ReaderRun &run = *w->readerRun();
    run.RadioPacket(pkt(33, 1001));
    run.RadioPacket(pkt(34, 1002));
    ASSERT_TRUE(polvane::test::waitFor([&] { return run.QueuedPackets() == 0; }, 60000));
    EXPECT_EQ(meters(w->ListComplete), QStringList{"001002 Стриж-6.2 RF"});
    EXPECT_EQ(meters(w->ListPrimarily), QStringList{"001001 Стриж-6.1 RF"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 101"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id = 101"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 100"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id = 100"), 0);
    const QString memo = w->FormMeteringReader->MemoTask->toPlainText();
    EXPECT_TRUE(memo.contains("001001 Стриж-6.1 RF") && memo.contains("отказ записи")) << memo.toStdString();
    EXPECT_FALSE(memo.contains("001002")) << memo.toStdString();
    EXPECT_EQ(stops, 0);

    // The store takes it again: its next packet records it and ends the run.
    exec(db->engine() == Store::Engine::SQLite ? "DROP TRIGGER refuse" : "DROP TRIGGER refuse ON metering");
    run.RadioPacket(pkt(33, 1001));
    ASSERT_TRUE(polvane::test::waitFor([&] { return run.QueuedPackets() == 0; }, 60000));
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 100"), 2);
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 0);
    EXPECT_EQ(stops, 1);
}

// Another program holds the store's write lock: the window goes on taking
// packets while the rows wait on the run's own thread; when the wait ends
// the memo names the cause, the meter stays to be polled and nothing of it
// is written. Once the lock is gone the next packet records it.
TEST_P(ReaderRunTest, LockedStoreKeepsTheWindowAndTheMeter)
{
    if (db->engine() != Store::Engine::SQLite)
        GTEST_SKIP() << "a held write lock is the folder store's";
    auto w = startWhileLocked(1);
    ASSERT_TRUE(w);
    ::reader::ReaderRun &run = *w->readerRun();
    run.RadioPacket(pkt(33, 1001));
    run.RadioPacket(pkt(34, 1002));
    // Both shown while their rows wait for the lock.
    ASSERT_TRUE(polvane::test::waitFor(
        [&] { return w->FormMeteringReader->ListMetering->topLevelItemCount() == 2; }, 60000));
    EXPECT_GT(run.QueuedPackets(), 0);
    ASSERT_TRUE(polvane::test::waitFor([&] { return run.QueuedPackets() == 0; }, 60000));
    ASSERT_TRUE(db->rollback());
    const QString memo = w->FormMeteringReader->MemoTask->toPlainText();
    EXPECT_TRUE(memo.contains("Хранилище занято другой программой")) << memo.toStdString();
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 2);
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id IN (100, 101)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM additional_info WHERE unit_id IN (100, 101)"), 0);

    run.RadioPacket(pkt(33, 1001));
    ASSERT_TRUE(polvane::test::waitFor([&] { return run.QueuedPackets() == 0; }, 60000));
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 100"), 2);
    EXPECT_EQ(w->LabelPrimarily->text(), "Проверить: 1");
}

// A meter whose rows wait for another program's lock on the run's thread
// keeps the next meter behind it: the lock gone, the next one is not
// written past it on the window's own connection; both are recorded, in
// their order.
TEST_P(ReaderRunTest, AMeterWaitingForTheLockKeepsTheNextOneBehindIt)
{
    if (db->engine() != Store::Engine::SQLite)
        GTEST_SKIP() << "a held write lock is the folder store's";
    auto w = startWhileLocked(3600);
    ASSERT_TRUE(w);
    ::reader::ReaderRun &run = *w->readerRun();
    run.RadioPacket(pkt(33, 1001));
    // Shown: looked up on the thread, which now waits for the lock.
    ASSERT_TRUE(polvane::test::waitFor(
        [&] { return w->FormMeteringReader->ListMetering->topLevelItemCount() == 1; }, 60000));
    // The next packet comes as the lock goes, before the thread tries again.
    ASSERT_TRUE(db->rollback());
    run.RadioPacket(pkt(34, 1002));
    ASSERT_TRUE(polvane::test::waitFor([&] { return run.QueuedPackets() == 0; }, 60000));
    EXPECT_EQ(meters(w->ListComplete), (QStringList{"001001 Стриж-6.1 RF", "001002 Стриж-6.2 RF"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id IN (100, 101)"), 4);
}

// Closing the window while another program holds the lock gives up the
// wait at once (the statement timeout is long here): nothing of the waiting
// meters is written, they stay unread. The two packets may go to the store
// in one batch or in two (a slice ends early on a busy machine); the second
// batch then waits behind the first, so only the first row is sure to show.
TEST_P(ReaderRunTest, ClosingDoesNotWaitOutALockedStore)
{
    if (db->engine() != Store::Engine::SQLite)
        GTEST_SKIP() << "a held write lock is the folder store's";
    auto w = startWhileLocked(3600);
    ASSERT_TRUE(w);
    w->readerRun()->RadioPacket(pkt(33, 1001));
    w->readerRun()->RadioPacket(pkt(34, 1002));
    ASSERT_TRUE(polvane::test::waitFor(
        [&] { return w->FormMeteringReader->ListMetering->topLevelItemCount() >= 1; }, 60000));
    w.reset();
    ASSERT_TRUE(db->rollback());
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id IN (100, 101)"), 0);
}

// Packets queue and are handled a slice at a time from the event loop; a
// pause drops what is still queued, a continue takes packets again and
// knows the meters already shown.
TEST_P(ReaderRunTest, PacketsQueueAndAPauseDropsThem)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    w->readerRun()->StartReader();
    ::reader::ReaderRun &run = *w->readerRun();
    w->CheckFixAll->setChecked(true);
    for (int i = 0; i < 300; ++i)
        run.RadioPacket(pkt(34, 5000 + quint32(i)));
    run.RadioPacket(pkt(33, 1001));
    EXPECT_EQ(run.QueuedPackets(), 301);
    EXPECT_EQ(w->FormMeteringReader->ListMetering->topLevelItemCount(), 0); // nothing handled in the call
    ASSERT_TRUE(polvane::test::waitFor([&] { return run.QueuedPackets() == 0; }, 60000));
    EXPECT_EQ(w->FormMeteringReader->ListMetering->topLevelItemCount(), 301);
    EXPECT_EQ(w->LabelPrimarily->text(), "Проверить: 1");

    // Pause: the queue goes, nothing more is shown; the unit goes to mode 0.
    for (int i = 0; i < 50; ++i)
        run.RadioPacket(pkt(34, 7000 + quint32(i)));
    run.Pause();
    EXPECT_EQ(run.QueuedPackets(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w->FormMeteringReader->ListMetering->topLevelItemCount(), 301);
    EXPECT_EQ(unit.step, 1);

    // Continue: armed again; a meter already shown takes no second row.
    run.Continue();
    EXPECT_EQ(unit.step, 11);
    run.RadioPacket(pkt(33, 1001));
    run.RadioPacket(pkt(34, 1002));
    ASSERT_TRUE(polvane::test::waitFor([&] { return run.QueuedPackets() == 0; }, 60000));
    EXPECT_EQ(w->FormMeteringReader->ListMetering->topLevelItemCount(), 302);
    EXPECT_EQ(count("SELECT COUNT(*) FROM metering WHERE unit_id = 100"), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, ReaderRunTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

TEST_P(ReaderRunTest, GeneratedBroadcastListNamesTheStoresMeters)
{
    const QString path = QDir::temp().filePath(QString("reader-broadcasts-%1.txt").arg(QCoreApplication::applicationPid()));
    QString error;
    ASSERT_TRUE(storegen::writeReaderBroadcasts(*db, path, &error)) << error.toStdString();
    std::vector<sim::BroadcastEntry> entries;
    ASSERT_TRUE(sim::loadBroadcasts(path, QDateTime::currentDateTime(), &entries, &error)) << error.toStdString();
    QFile::remove(path);
    QList<quint32> numbers;
    for (const auto &e : entries) {
        polvane::reader::BroadcastPacket p;
        if (polvane::reader::DecodePacket(e.bytes, &p))
            numbers << p.number;
    }
    // Five store meters, the first again, two unknown numbers, month 13.
    EXPECT_EQ(numbers, (QList<quint32>{1001, 1002, 1003, 1004, 1005, 1001, 990001, 990002, 990006}));
    EXPECT_EQ(entries.size(), size_t(13));
}
