// A whole 433 MHz run of Reader's real main window, its modem and GPS
// windows and their serial drivers, against the simulator programs on
// pseudo-terminals: a small generated run area, walked by the simulated
// receiver. Every answering meter's readings are recorded and no silent
// one's; a new window continues a paused run with the remaining points only.

#include "generator.h"
#include "simarea.h"

#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/store/store.h"
#include "links/gps/formgps.h"
#include "links/modem433/formradiomodem.h"
#include "platform/settings.h"
#include "reader/formmain.h"
#include "reader/pointrow.h"
#include "reader/run433/run433.h"
#include "simprogram.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace polvane;
using reader::TFormMain;

namespace {

// A meter as listed in the generated network file. Current is register "00", the value the
// simulator answers with. Silent marks a meter that never answers.
struct AreaMeter
{
    qint64 number;
    double current;
    bool silent;
};

// Reads the meters array of the network file. A file that cannot be opened gives an empty list,
// which the size check below then fails.
std::vector<AreaMeter> areaMeters(const QString &networkFile)
{
    QFile f(networkFile);
    std::vector<AreaMeter> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QJsonValue v : QJsonDocument::fromJson(f.readAll()).object().value("meters").toArray()) {
        const QJsonObject m = v.toObject();
        // Missing keys read as 0 or false.
        out.push_back({m.value("number").toInteger(), m.value("registers").toObject().value("00").toDouble(),
                       m.value("silent").toBool()});
    }
    return out;
}

} // namespace

TEST(Run433EndToEnd, PlanRunOverTheSimulatorsThenContinueInANewWindow)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString storeDir = dir.path() + "/Db", simDir = dir.path() + "/Sim";
    QString error;
    {
        auto store = Store::createAt(storeDir, &error);
        ASSERT_TRUE(store) << error.toStdString();
        storegen::Options o;
        o.points = 9; // radio, PLC only, PLC behind radio, not heard directly, silent
        o.days = 2;
        o.plans = 1;
        // The generated history ends yesterday, so every row dated today comes from this run.
        o.lastDay = QDate::currentDate().addDays(-1);
        storegen::Totals totals;
        ASSERT_TRUE(storegen::fill(*store, o, &totals, &error)) << error.toStdString();
        ASSERT_TRUE(storegen::makeRunArea(*store, o.points, simDir, &error)) << error.toStdString();
    }
    const std::vector<AreaMeter> meters = areaMeters(simDir + "/network.json");
    // The nine generated points give eleven meters in the network file.
    ASSERT_EQ(meters.size(), 11u);

    openSettings("Reader")->clear(); // clears the shared entries too: first
    test::RunAreaSimulators sims;
    // The simulators are started from the generated area. On failure, their error text is shown.
    ASSERT_TRUE(sims.start(simDir, "network.json")) << qPrintable(sims.error);
    const auto settings = openSettings();
    settings->setValue("DbPath", storeDir);
    // The other radio windows stay off.
    settings->setValue("Radio868Off", 1);
    settings->setValue("RadioReaderOff", 1);
    // The settings are synced so the window sees the store path and the disabled radio windows.
    settings->sync();

    QStringList messages;
    // Opens a main window whose messages and warnings are collected, whose questions are answered
    // with Ok, and whose store migration is skipped. The GPS window declines questions and drops
    // its messages, so no dialog waits for a click.
    const auto open = [&] {
        TFormMain::Hooks hooks;
        hooks.message = [&](QWidget *, const QString &caption, const QString &text) {
            messages << caption + ": " + text;
        };
        hooks.warn = hooks.message;
        hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
            return QMessageBox::Ok;
        };
        hooks.migrator = [](const StoreLocation &) { return true; };
        auto w = std::make_unique<TFormMain>(hooks);
        w->FormGps->SetQuestionHandler([](const QString &, const QString &) { return false; });
        w->FormGps->SetMessageHandler([](const QString &, const QString &, bool) {});
        w->show();
        return w;
    };
    // Ready means the modem link is up and correct within 60 s, then the GPS within 30 s.
    const auto devicesReady = [](TFormMain &w) {
        return test::waitFor([&] { return w.FormRadioModem->Ready() && w.FormRadioModem->engine().Correct(); },
                             60000)
               && test::waitFor([&] { return w.FormGps->Correct(); }, 30000);
    };
    // The window opens the store.
    const auto store = [] { return Store::current(); };
    // Counts today's tariff-0 rows for the meter whose value equals its register "00". That is
    // exactly the reading the simulator gave.
    const auto readingsOf = [&](const AreaMeter &m) {
        return store()
            ->scalar("SELECT COUNT(*) FROM metering JOIN unit ON unit.unit_id = metering.unit_id "
                    "WHERE unit.number_ = :n AND metering.tariff = 0 AND metering.w_ = :w AND metering.date_m = :d",
                    {{"n", m.number}, {"w", m.current}, {"d", QDate::currentDate()}})
            .toInt();
    };

    auto w = open();
    ASSERT_TRUE(devicesReady(*w)) << w->FormRadioModem->engine().Step();
    w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
    ASSERT_TRUE(w->LoadPlanFromDb());
    // Only the task box tagged 1 is checked.
    for (QCheckBox *box : std::as_const(w->TasksAlda))
        box->setChecked(box->property("tag").toInt() == 1); // "Текущие"

    // The receiver's fix gives the own position: no click is asked.
    ASSERT_TRUE(test::waitFor([&] { return w->ActionStart->isEnabled(); }, 10000)); // the frames turned green
    w->ActionStart->trigger();
    EXPECT_FALSE(w->f_point);
    ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running) << messages.join('\n').toStdString();
    // All eleven meters are listed to be polled.
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 11);
    // The run pauses once every meter but the silent one is done. On timeout, the message shows
    // how far it got.
    ASSERT_TRUE(test::waitFor([&] { return w->CurrentRunState() == TFormMain::RunState::Paused; }, 240000))
        << "done " << w->ListComplete->topLevelItemCount() << ", left " << w->ListPrimarily->topLevelItemCount();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Every answering meter's reading, once; nothing of the silent one.
    int silent = 0;
    for (const AreaMeter &m : meters) {
        EXPECT_EQ(readingsOf(m), m.silent ? 0 : 1) << m.number;
        silent += m.silent;
    }
    ASSERT_EQ(silent, 1);
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 10);
    ASSERT_EQ(w->ListPrimarily->topLevelItemCount(), 1);
    // The remaining point's account and today's row count are kept, so the continued run can be
    // checked against them.
    const int remaining = reader::PointRowOf(*w->ListPrimarily->topLevelItem(0)).account_id;
    const int recorded = store()->scalar("SELECT COUNT(*) FROM metering WHERE date_m = :d", {{"d", QDate::currentDate()}})
                             .toInt();

    // Reader restarted: the window comes back paused; "Продолжить " polls
    // only the point that remained.
    w.reset();
    w = open();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Paused);
    ASSERT_TRUE(devicesReady(*w));
    ASSERT_TRUE(test::waitFor([&] { return w->ActionContinue->isEnabled(); }, 10000));
    w->ActionContinue->trigger();
    ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running) << messages.join('\n').toStdString();
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 10);
    QSet<int> polled;
    // find_point is sampled on every check, so the set holds every point the continued run polled.
    ASSERT_TRUE(test::waitFor(
        [&] {
            if (w->Run->find_point)
                polled.insert(w->Run->find_point);
            return w->CurrentRunState() == TFormMain::RunState::Paused;
        },
        240000));
    // Only the point left over from the first run is polled again.
    EXPECT_EQ(polled, QSet<int>{remaining});
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 10);
    // The silent meter still records nothing, so today's count is unchanged.
    EXPECT_EQ(store()->scalar("SELECT COUNT(*) FROM metering WHERE date_m = :d", {{"d", QDate::currentDate()}}).toInt(),
              recorded);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    w->ActionStop->trigger();
    w.reset();
}
