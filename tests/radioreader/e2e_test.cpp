// The hand-held reader's part of a run through Reader's real main window,
// its reader window and serial driver, against polvane-sim-reader on a
// pseudo-terminal with the broadcast list storegen writes for the store:
// each listed meter it hears is recorded once, with the reading its packet
// carries; the repeat, the unknown numbers and the malformed frames add
// nothing, and the meters it never hears stay listed.

#include "generator.h"
#include "simarea.h"

#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/store/store.h"
#include "platform/settings.h"
#include "reader/formmain.h"
#include "reader/pointrow.h"
#include "reader/radioreader/readerrun.h"
#include "reader/results/formmetering.h"
#include "simprogram.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <map>

using namespace polvane;
using ::reader::TFormMain;

namespace {

// The first well-formed packet of each meter in the list: number -> its
// reading now (billing1 + consumption1).
std::map<qint64, double> goodPackets(const QString &file)
{
    std::map<qint64, double> out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // A wrong checksum, a cut packet or another kind is a malformed frame; a
    // month 13 is a packet with a clock that makes no date.
    static const QRegularExpression fault(QStringLiteral("\\b(crc|cut|kind)="));
    for (const QString &line : QString::fromUtf8(f.readAll()).split('\n')) {
        const QStringList words = line.simplified().split(' ');
        if (words.size() < 3 || words[0] != "meter" || line.contains(fault))
            continue;
        double billing = 0, consumption = 0;
        for (const QString &w : words.mid(3)) {
            if (w.startsWith("billing1="))
                billing = w.mid(9).toDouble();
            else if (w.startsWith("consumption1="))
                consumption = w.mid(13).toDouble();
        }
        out.emplace(words[2].toLongLong(), billing + consumption);
    }
    return out;
}

} // namespace

// A store made as the demo's is ("План 1" a run area) with its broadcast
// list, the simulated unit on a pseudo-terminal and Reader's main window
// with only the reader unit on, "План 1" chosen.
class ReaderUnitEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString storeDir = dir.path() + "/Db", broadcasts = dir.path() + "/broadcasts.txt";
        QString error;
        {
            auto store = Store::createAt(storeDir, &error);
            ASSERT_TRUE(store) << error.toStdString();
            storegen::Options o;
            o.points = 40;
            o.days = 2;
            o.plans = 1;
            o.lastDay = QDate::currentDate().addDays(-1);
            ASSERT_TRUE(storegen::fill(*store, o, nullptr, &error)) << error.toStdString();
            ASSERT_TRUE(storegen::makeRunArea(*store, o.points, dir.path() + "/Sim", &error)) << error.toStdString();
            ASSERT_TRUE(storegen::writeReaderBroadcasts(*store, broadcasts, &error)) << error.toStdString();
        }
        good = goodPackets(broadcasts);
        ASSERT_FALSE(good.empty());

        openSettings("Reader")->clear(); // clears the shared entries too: first
        ASSERT_TRUE(unit.start("polvane-sim-reader", "reader", {"--broadcast", broadcasts, "--interval", "50"}))
            << unit.process.readAllStandardError().toStdString();
        qputenv("POLVANE_EXTRA_PORTS", unit.link.toLocal8Bit());
        const auto settings = openSettings();
        settings->setValue("DbPath", storeDir);
        // Only the reader unit is on.
        settings->setValue("RadioModemOff", 1);
        settings->setValue("Radio868Off", 1);
        settings->setValue("GpsOff", 1);
        settings->setValue("RadioReaderOff", 0);
        settings->sync();

        TFormMain::Hooks hooks;
        hooks.message = [this](QWidget *, const QString &caption, const QString &text) {
            messages << caption + ": " + text;
        };
        hooks.warn = hooks.message;
        hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
            return QMessageBox::Ok;
        };
        hooks.migrator = [](const StoreLocation &) { return true; };
        w = std::make_unique<TFormMain>(hooks);
        w->show();
        ASSERT_TRUE(test::waitFor([&] { return w->readerRun()->Ready(); }, 60000));
        w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
        ASSERT_TRUE(w->LoadPlanFromDb());
        ASSERT_TRUE(test::waitFor([&] { return w->ActionStart->isEnabled(); }, 10000)); // the reader's frame is green
    }

    void TearDown() override
    {
        w.reset();
        qunsetenv("POLVANE_EXTRA_PORTS");
    }

    // F2; with no receiver the operator shows the own position on the plan.
    void start()
    {
        w->ActionStart->trigger();
        ASSERT_TRUE(w->f_point);
        w->PlanClick(Qt::LeftButton, QPoint(10, 10));
        ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running) << messages.join('\n').toStdString();
    }

    int countToday(const QString &sql, int unitId = 0)
    {
        return Store::current()->scalar(sql, unitId ? StoreParams{{"d", QDate::currentDate()}, {"u", unitId}}
                                                     : StoreParams{{"d", QDate::currentDate()}})
            .toInt();
    }

    QTemporaryDir dir;
    std::map<qint64, double> good;
    test::SimProgram unit;
    QStringList messages;
    std::unique_ptr<TFormMain> w;
};

TEST_F(ReaderUnitEndToEnd, RunRecordsEachListedMeterOnce)
{
    start();
    // The listed meters: the plan's reader meters not read today. Those the
    // unit broadcasts are to be recorded; the list keeps the others.
    std::map<int, qint64> heard; // unit -> number
    const int listed = w->ListPrimarily->topLevelItemCount();
    for (int i = 0; i < listed; ++i) {
        const ::reader::TPointRow row = ::reader::PointRowOf(*w->ListPrimarily->topLevelItem(i));
        if (good.count(row.number_.toLongLong()))
            heard.emplace(row.unit_id, row.number_.toLongLong());
    }
    ASSERT_FALSE(heard.empty());
    ASSERT_TRUE(test::waitFor([&] { return w->ListComplete->topLevelItemCount() == int(heard.size()); }, 120000))
        << "done " << w->ListComplete->topLevelItemCount() << " of " << heard.size();
    // The list goes round a few more times: its repeats add nothing.
    test::waitFor([] { return false; }, 1500);
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), int(heard.size()));
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), listed - int(heard.size()));
    if (w->ListPrimarily->topLevelItemCount() == 0) {
        // Everything listed was heard: the run ended itself.
        EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Idle);
        EXPECT_EQ(messages, QStringList{"Сбор данных: Сбор данных завершен"});
    } else {
        EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        w->ActionStop->trigger();
    }

    // One service row and the packet's reading for each meter heard, and
    // nothing of today for any other meter.
    for (const auto &[unitId, number] : heard) {
        EXPECT_EQ(countToday("SELECT COUNT(*) FROM additional_info WHERE unit_id = :u AND date_m = :d", unitId), 1)
            << number;
        EXPECT_EQ(Store::current()
                      ->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = :u AND date_m = :d AND tariff = 0 "
                               "AND w_ = :w",
                               {{"u", unitId}, {"d", QDate::currentDate()}, {"w", good.at(number)}})
                      .toInt(),
                  1)
            << number;
    }
    EXPECT_EQ(countToday("SELECT COUNT(*) FROM additional_info WHERE date_m = :d"), int(heard.size()));
    EXPECT_EQ(countToday("SELECT COUNT(DISTINCT unit_id) FROM metering WHERE date_m = :d"), int(heard.size()));
}

// "Фиксировать все описанные счетчики": every well-formed packet's meter is
// shown once, the numbers the store does not know with an empty address;
// every known one is recorded once, listed or not.
TEST_F(ReaderUnitEndToEnd, FixAllShowsUnknownNumbersWithAnEmptyAddress)
{
    w->CheckFixAll->setChecked(true);
    start();
    const polvane::ReportList *shown = w->FormMeteringReader->ListMetering;
    ASSERT_TRUE(test::waitFor([&] { return shown->topLevelItemCount() == int(good.size()); }, 120000))
        << "shown " << shown->topLevelItemCount() << " of " << good.size();
    test::waitFor([] { return false; }, 1500);
    EXPECT_EQ(shown->topLevelItemCount(), int(good.size()));
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    w->ActionStop->trigger();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    int known = 0;
    for (const auto &[number, reading] : good) {
        const int unitId = Store::current()->scalar("SELECT unit_id FROM unit WHERE number_ = :n", {{"n", number}}).toInt();
        const QString digits = QString::number(number);
        const QTreeWidgetItem *row = nullptr;
        for (int i = 0; i < shown->topLevelItemCount() && !row; ++i)
            if (shown->topLevelItem(i)->text(1).contains(digits))
                row = shown->topLevelItem(i);
        ASSERT_TRUE(row) << number;
        if (unitId == 0) {
            EXPECT_TRUE(row->text(0).isEmpty()) << number << ": " << row->text(0).toStdString();
            continue;
        }
        ++known;
        EXPECT_FALSE(row->text(0).isEmpty()) << number;
        EXPECT_EQ(countToday("SELECT COUNT(*) FROM additional_info WHERE unit_id = :u AND date_m = :d", unitId), 1)
            << number;
    }
    EXPECT_LT(known, int(good.size())); // the list has unknown numbers
    EXPECT_EQ(countToday("SELECT COUNT(*) FROM additional_info WHERE date_m = :d"), known);
}
