/*
 * Tests Reader's main window on a temporary store seeded with three plans, two points marked on
 * plan 1, two accounts on two substations and one point description. Every window is built through
 * open(), whose hooks switch devices off, record message and question texts, answer questions with
 * the button held in answer, and accept any migration, so no dialog blocks a test. SetUp clears
 * the settings, and many tests destroy a window and then read or seed the "Reader" group to check
 * what it saves and restores. TearDown, and tests that reopen after changing the store, reset the
 * current store between windows.
 */
#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/startup/help.h"
#include "common/startup/storepaths.h"
#include "common/store/store.h"
#include "common/ui/frame_ctrl.h"
#include "platform/settings.h"
#include "reader/formfields.h"
#include "reader/forminfo.h"
#include "reader/formmain.h"
#include "reader/results/formmetering.h"
#include "test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsView>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using reader::TFormMain;
using reader::TPointListEntry;

namespace {

// Encodes a white w×h picture in the given format for the plan rows.
QByteArray picture(int w, int h, const char *format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A store with three plans (one of them PNG), two points marked on the
// first, and two substations; Reader's settings start empty.
class ReaderWindowTest : public ::testing::Test
{
protected:
    // Settings are cleared before anything else, so no value from an earlier test leaks in; DbPath
    // is written only after the store is seeded.
    void SetUp() override
    {
        polvane::openSettings()->clear();
        ASSERT_TRUE(dir.isValid());
        QString error;
        auto store = polvane::Store::createAt(dir.path(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        // Wraps store->exec so that a failing statement aborts SetUp with the store's error text.
        const auto exec = [&](const QString &sql, const polvane::StoreParams &p = {}) {
            ASSERT_TRUE(store->exec(sql, p)) << store->lastError().toStdString();
        };
        // Three plans of different sizes; later tests tell which one was loaded by its picture
        // size.
        exec("INSERT INTO map(plan_id,name,map) VALUES(1,'Альфа',:m)", {{"m", picture(400, 300, "JPEG")}});
        exec("INSERT INTO map(plan_id,name,map) VALUES(2,'Бета',:m)", {{"m", picture(200, 100, "PNG")}});
        exec("INSERT INTO map(plan_id,name,map) VALUES(3,'Гамма',:m)", {{"m", picture(50, 50, "PNG")}});
        // Both points sit at 0,0; their marks on plan 1 come from the clasure rows.
        exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(1,'Дом 1',0,0)");
        exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(2,'Дом 2',0,0)");
        // Two accounts on ТП-1 and ТП-2 give the two substations; the second one, with flat 2, has
        // the address "Лесная 7 2".
        exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
             "VALUES(10,'Лесная','5','','ТП-1',1)");
        exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
             "VALUES(11,'Лесная','7','2','ТП-2',2)");
        // Marks exist only on plan 1, at 40,50 and 300,200.
        exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,1,40,50)");
        exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,2,300,200)");
        // The description shown when a row of account 10 is double-clicked.
        exec("INSERT INTO additional_account(account_id,additional) VALUES(10,'Ключ у соседа')");
        polvane::openSettings()->setValue("DbPath", dir.path());
    }

    // Clears the current store, so the next test's window opens its own.
    void TearDown() override { polvane::Store::setCurrent(nullptr); }

    // Only the pause tests pass runAvailable as true.
    std::unique_ptr<TFormMain> open(bool runAvailable = false)
    {
        TFormMain::Hooks hooks;
        hooks.devices = false;
        hooks.runAvailable = runAvailable;
        // Messages are recorded as "caption: text" instead of being shown.
        hooks.message = [this](QWidget *, const QString &caption, const QString &text) {
            messages << caption + ": " + text;
        };
        // Questions are recorded the same way and answered with whatever button the test has put
        // in answer.
        hooks.ask = [this](QMessageBox::Icon, const QString &caption, const QString &text,
                           QMessageBox::StandardButtons) {
            questions << caption + ": " + text;
            return answer;
        };
        // Reports success for any migration, so a normal start never stops on it.
        hooks.migrator = [](const polvane::StoreLocation &) { return true; };
        auto w = std::make_unique<TFormMain>(hooks);
        // Shown, so the visibility and geometry checks apply.
        w->show();
        return w;
    }

    // Opens a fresh handle on each call, so it sees the values a window just destroyed has
    // written.
    static std::unique_ptr<QSettings> readerSettings() { return polvane::openSettings("Reader"); }

    QTemporaryDir dir;
    QStringList messages;
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

TEST_F(ReaderWindowTest, FirstStartDefaultsAndMasksSurviveARestart)
{
    {
        auto w = open();
        ASSERT_TRUE(w->StartGood());
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        // Empty settings leave 433 with no task and 868 with bit 1 alone.
        EXPECT_EQ(w->TaskMask433(), 0);
        EXPECT_EQ(w->TaskMask868(), 2); // only "Текущие показания"
        EXPECT_TRUE(w->Tasks868[0]->isChecked());
        EXPECT_FALSE(w->CheckTp->isChecked());
        EXPECT_EQ(w->PlanView->ComboPlan->currentIndex(), -1);
        EXPECT_EQ(w->ComboTp->count(), 2);
        for (QAction *a : {w->ActionStart, w->ActionPause, w->ActionContinue, w->ActionStop, w->ActionIndex,
                           w->ActionPlace, w->ActionBreak})
            EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();

        // Tick "КСТР" (tag 5) and "Электропараметры" (tag 25); 868: "Версия" (8) only.
        w->TasksAlda[4]->click();
        w->TasksAlda[9]->click();
        w->Tasks868[0]->click();
        // Unticks the default 868 box and ticks the eighth, which stands for bit 8.
        w->Tasks868[7]->click();
        // Index 1 is "Бета"; the settings keep the index, not the plan id.
        w->PlanView->ComboPlan->setCurrentIndex(1);
        w->SpinUtc->setValue(-3);
    }
    const auto s = readerSettings();
    // Saved when the window was destroyed at the block's end: bits 5 and 25.
    EXPECT_EQ(s->value("Task").toInt(), (1 << 5) | (1 << 25));
    EXPECT_EQ(s->value("Task_868").toInt(), 1 << 8);
    EXPECT_EQ(s->value("Plan").toInt(), 1);
    EXPECT_EQ(s->value("Tp").toInt(), -1);

    // A second window with the same settings restores every choice.
    auto w = open();
    EXPECT_EQ(w->TaskMask433(), (1 << 5) | (1 << 25));
    EXPECT_TRUE(w->TasksAlda[4]->isChecked());
    EXPECT_FALSE(w->TasksAlda[0]->isChecked());
    EXPECT_EQ(w->TaskMask868(), 1 << 8);
    EXPECT_EQ(w->SpinUtc->value(), -3);
    EXPECT_EQ(w->PlanView->ComboPlan->currentText(), "Бета");
    EXPECT_EQ(w->plan_id(), 2); // a PNG plan, loaded after JPEG failed
    EXPECT_EQ(w->PlanView->PictureSize(), QSize(200, 100));
}

// Reader starts through the shared program shell: "?" comes last with
// "Справка" on F1, which opens the guide at Reader's page (or says that it
// is missing).
TEST_F(ReaderWindowTest, HelpKeyOpensTheHelpOrSaysItIsMissing)
{
    auto w = open();
    ASSERT_NE(w->ActionHelp, nullptr);
    EXPECT_EQ(w->ActionHelp->shortcut(), QKeySequence(Qt::Key_F1));
    const QList<QAction *> menus = w->menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    EXPECT_EQ(menus.last()->text(), QStringLiteral("?"));
    EXPECT_TRUE(menus.last()->menu()->actions().contains(w->ActionAbout));

    QList<QUrl> opened;
    // The help opener is replaced, so no viewer starts; the URLs are collected instead.
    polvane::SetHelpOpener([&opened](const QUrl &url) {
        opened << url;
        return true;
    });
    w->activateWindow();
    QTest::keyClick(w.get(), Qt::Key_F1);
    if (messages.isEmpty() && opened.isEmpty())
        w->ActionHelp->trigger(); // offscreen windows may not take the key
    // Cleared before the asserts, which may leave the test early.
    polvane::SetHelpOpener({});
    // The expected outcome depends on whether the help file exists where the test runs.
    if (QFileInfo::exists(polvane::helpFile())) {
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(QFileInfo(opened.first().toLocalFile()).fileName(), QStringLiteral("reader.html"));
        EXPECT_EQ(opened.first().fragment(), QStringLiteral("TFormMain"));
    } else {
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages.first().startsWith(QStringLiteral("Справка: Файл справки не найден")))
            << messages.first().toStdString();
    }

    // A point without a street: no leading blank.
    TPointListEntry e;
    // No street is set, only house and number.
    e.house = QStringLiteral("777");
    e.number_ = QStringLiteral("5");
    EXPECT_EQ(w->AddPointRow(w->ListPrimarily, e)->text(0), QStringLiteral("777"));
}

TEST_F(ReaderWindowTest, PlanIndexBeyondThePlansSelectsNothing)
{
    struct Case { int plan; int expectedIndex; int expectedId; };
    // Indexes 5 and 3 lie past the three plans (0..2) and select nothing, id 0; index 0 selects
    // "Альфа", id 1.
    for (const Case c : {Case{5, -1, 0}, Case{3, -1, 0}, Case{0, 0, 1}}) {
        readerSettings()->setValue("Plan", c.plan);
        auto w = open();
        EXPECT_EQ(w->PlanView->ComboPlan->currentIndex(), c.expectedIndex) << c.plan;
        EXPECT_EQ(w->plan_id(), c.expectedId) << c.plan;
        if (c.expectedId == 1) {
            // Both marks of plan 1; the second one's address joins street, house and flat.
            ASSERT_EQ(w->PlanView->abouts().size(), 2);
            EXPECT_EQ(w->PlanView->MarkAbout(1).address, "Лесная 7 2");
            EXPECT_TRUE(w->PlanView->MarkHint(0).startsWith("Название: Дом 1\nТП: ТП-1"));
        }
    }
}

TEST_F(ReaderWindowTest, MaximisedWindowKeepsEarlierBounds)
{
    {
        auto w = open();
        // Destroying the window at the block's end saves these bounds.
        w->setGeometry(30, 40, 900, 600);
    }
    auto s = readerSettings();
    EXPECT_EQ(s->value("Width").toInt(), 900);
    EXPECT_EQ(s->value("Maximized").toInt(), 0);
    // Written while no window is open, so the next window reads it.
    readerSettings()->setValue("NaviHeight", 160);
    {
        auto w = open();
        // Lets pending events run before the navigator height is read.
        QApplication::processEvents();
        EXPECT_EQ(w->PlanView->NaviHeight(), 160);
        // Maximised: the saved flag becomes 1 while width and height keep the earlier 900×600.
        w->setWindowState(Qt::WindowMaximized);
    }
    s = readerSettings();
    EXPECT_EQ(s->value("Maximized").toInt(), 1);
    EXPECT_EQ(s->value("NaviHeight").toInt(), 160);
    EXPECT_EQ(s->value("Width").toInt(), 900);
    EXPECT_EQ(s->value("Height").toInt(), 600);
}

TEST_F(ReaderWindowTest, ModeBoxesLockEachOther)
{
    auto w = open();
    // "По ТП" locks the movement and remote boxes; unticking it frees them and leaves movement
    // unticked.
    w->CheckTp->click();
    EXPECT_FALSE(w->CheckMovement->isEnabled());
    EXPECT_FALSE(w->CheckPult->isEnabled());
    w->CheckTp->click();
    EXPECT_TRUE(w->CheckMovement->isEnabled());
    EXPECT_FALSE(w->CheckMovement->isChecked());

    w->CheckMovement->click();
    EXPECT_FALSE(w->CheckTp->isEnabled());
    w->CheckPult->click();
    EXPECT_TRUE(w->TasksAlda[0]->isHidden()); // the remote-display mode polls no tasks
    w->CheckMovement->click();
    EXPECT_FALSE(w->CheckTp->isEnabled()); // "В режиме пульта" still ticked
    w->CheckPult->click();
    EXPECT_TRUE(w->CheckTp->isEnabled());
    EXPECT_FALSE(w->TasksAlda[0]->isHidden());

    // "Запись номеров ДД" warns and stays ticked whichever button is pressed.
    for (const auto button : {QMessageBox::Ok, QMessageBox::Cancel}) {
        // Both buttons must leave the box ticked; the box is unticked first, so each click ticks
        // it again.
        answer = button;
        questions.clear();
        // Unticking from code raises no question: exactly one is expected after the click.
        w->CheckSetPult_433->setChecked(false);
        w->CheckSetPult_433->click();
        ASSERT_EQ(questions.size(), 1);
        EXPECT_EQ(questions[0], "Запись номеров ДД: При выполнении задания размыкатели перейдут в состояние включено.");
        EXPECT_TRUE(w->CheckSetPult_433->isChecked());
    }
}

TEST_F(ReaderWindowTest, ModesRestoredFromSettingsKeepTheirLocks)
{
    // Both modes stored on: the substation box wins, and movement comes back unticked and locked.
    readerSettings()->setValue("TransStation", 1);
    readerSettings()->setValue("Movement", 1);
    {
        auto w = open();
        EXPECT_TRUE(w->CheckTp->isChecked());
        EXPECT_FALSE(w->CheckMovement->isChecked());
        EXPECT_FALSE(w->CheckMovement->isEnabled());
    }
    // Without substations "По ТП" is off and cannot be ticked.
    polvane::Store::current()->exec("DELETE FROM account");
    polvane::Store::setCurrent(nullptr);
    auto w = open();
    EXPECT_FALSE(w->CheckTp->isChecked());
    EXPECT_FALSE(w->CheckTp->isEnabled());
}

TEST_F(ReaderWindowTest, HeaderClicksSortAndResizeColumns)
{
    auto w = open();
    polvane::ReportList *list = w->ListPrimarily;
    // Three rows added in an order that matches neither the address sort nor the number sort.
    for (const auto &[house, number, group] :
         {std::tuple{"10", "5", 3}, std::tuple{"9", "123", 1}, std::tuple{"11", "42", 2}}) {
        TPointListEntry e;
        e.street = "Лесная";
        e.house = house;
        e.number_ = number;
        e.typeName = "СЕ";
        e.l_group = group;
        w->AddPointRow(list, e);
    }
    const auto column = [&](int c) {
        QStringList texts;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(c);
        return texts;
    };
    // Clicks the middle of a header section in viewport coordinates, as a user would.
    const auto clickHeader = [&](int section) {
        QHeaderView *h = list->header();
        const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    };
    clickHeader(0); // already the sort column: descending
    EXPECT_EQ(column(0), QStringList({"Лесная 11", "Лесная 10", "Лесная 9"}));
    clickHeader(0);
    EXPECT_EQ(column(0), QStringList({"Лесная 9", "Лесная 10", "Лесная 11"}));

    const int meterWidth = list->columnWidth(1);
    const int groupWidth = list->columnWidth(2);
    clickHeader(1);
    clickHeader(1);
    EXPECT_EQ(list->SortState(), 101);
    // Meter numbers are padded to six digits, so the text order matches the numeric one;
    // descending gives 123, 42, 5.
    EXPECT_EQ(column(1), QStringList({"000123 СЕ", "000042 СЕ", "000005 СЕ"}));
    clickHeader(2);
    // Ascending on column 2 is state 2, descending on column 1 was 101: descending adds 100.
    EXPECT_EQ(list->SortState(), 2);
    // The new sort column widens by 30 and the one it left narrows by 30.
    EXPECT_EQ(list->columnWidth(2), groupWidth + 30);
    EXPECT_EQ(list->columnWidth(1), meterWidth); // +30 then -30
    EXPECT_EQ(column(2), QStringList({"1", "2", "3"}));
}

TEST_F(ReaderWindowTest, RowValuesSurviveOptionalColumns)
{
    auto w = open();
    // Two optional fields are switched on before LoadColumns rebuilds the headers: four fixed
    // columns plus "Прим.1" and "Абонент".
    w->FormFields->CheckP1->setChecked(true);
    w->FormFields->CheckTe->setChecked(true);
    w->LoadColumns();
    ASSERT_EQ(w->ListComplete->columnCount(), 6);
    EXPECT_EQ(w->ListComplete->headerItem()->text(4), "Прим.1");
    EXPECT_EQ(w->ListComplete->headerItem()->text(5), "Абонент");

    TPointListEntry e;
    // The padding spaces are trimmed in the address, and reportName wins over typeName in the
    // meter text.
    e.street = " Лесная ";
    e.house = "7";
    e.flat = "2";
    e.number_ = "77";
    e.typeName = "СЕ102";
    e.reportName = "СЕ 102 R5";
    e.l_group = 4;
    e.l_address = 9;
    e.prim_1 = "у входа";
    e.prim_2 = "не видно";
    e.tenant = "Иванов";
    e.account_id = 11;
    e.possibility = 0x400000;
    e.unit_id = 5;
    QTreeWidgetItem *item = w->AddPointRow(w->ListComplete, e);
    EXPECT_EQ(item->text(0), "Лесная 7 2");
    EXPECT_EQ(item->text(1), "000077 СЕ 102 R5");
    EXPECT_EQ(item->text(4), "у входа");
    EXPECT_EQ(item->text(5), "Иванов");
    // The account id is stored on the row and read back from it.
    EXPECT_EQ(w->GetIdAccountItem(item), 11);

    // A double click on one row shows the point's description, captioned with its address.
    e.account_id = 10;
    // A second row for account 10, which has a description in additional_account.
    QTreeWidgetItem *second = w->AddPointRow(w->ListComplete, e);
    w->ListComplete->clearSelection();
    second->setSelected(true);
    // The description arrives through the ask hook, captioned with the row's address.
    w->ListDblClick(w->ListComplete);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Лесная 7 2: Ключ у соседа");
    // With the field list in use the dialog is locked.
    w->TimerProcessTimer();
    EXPECT_FALSE(w->ActionFields->isEnabled());
}

// The recording texts the runs ask of the window.
TEST(ReaderWindowTexts, PrintTypeAndGetVersion)
{
    TPointListEntry row;
    row.typeName = "СЕ102";
    row.reportName = "СЕ 102 R5";
    EXPECT_EQ(TFormMain::PrintType(row), "СЕ 102 R5");
    // A blank report name falls back to the type name.
    row.reportName = "  ";
    EXPECT_EQ(TFormMain::PrintType(row), "СЕ102");

    const struct
    {
        int version;
        const char *text;
    } cases[] = {{0x0105, "1.5"}, {0x0210, "2.10"}, {0x1A0B, "1A.B"}, {0, ""}, {-1, ""}};
    // The high and low bytes are written in hex without padding, so 0x1A0B gives "1A.B"; zero and
    // negative versions give an empty text.
    for (const auto &c : cases)
        EXPECT_EQ(TFormMain::GetVersion(c.version), QString::fromUtf8(c.text)) << c.version;
}

TEST_F(ReaderWindowTest, RefreshEnablesStartAndBlinksTheAttentionLine)
{
    auto w = open();
    // Frames without a device window stay switched off with their buttons disabled.
    w->TimerProcessTimer();
    for (polvane::TFrame_Ctrl *f : {w->Frame_Alda, w->Frame_Brena, w->Frame_Reader, w->Frame_Gps}) {
        EXPECT_FALSE(f->BtnSetting->isEnabled()) << f->Caption().toStdString();
        // The state colour equals the plain button colour, so no state is shown.
        EXPECT_EQ(f->StateColor(), f->palette().color(QPalette::Button));
    }
    EXPECT_EQ(w->Frame_Brena->Caption(), "Brena(08)");
    EXPECT_FALSE(w->ActionBrenaSetting->isEnabled());
    w->Frame_Alda->SetLed();
    w->Frame_Alda->SetBad();
    EXPECT_TRUE(w->Frame_Alda->LedLit() && w->Frame_Alda->BadLit());
    // Both lamps go out by themselves within waitFor's default time.
    EXPECT_TRUE(polvane::test::waitFor([&] { return !w->Frame_Alda->LedLit() && !w->Frame_Alda->BadLit(); }));

    // A device reporting lime makes its settings action available at the next refresh.
    w->Frame_Alda->SetDevice({[] { return QColor(0, 255, 0); }, [] {}, {}});
    w->TimerProcessTimer();
    EXPECT_TRUE(w->ActionAldaSetting->isEnabled());
    EXPECT_TRUE(w->IsLime());
    EXPECT_FALSE(w->ActionStart->isEnabled()); // no plan and not by substation
    w->CheckTp->click();
    w->TimerProcessTimer();
    // The run is not built yet: F2 stays disabled and says why.
    EXPECT_FALSE(w->ActionStart->isEnabled());
    EXPECT_TRUE(w->ActionStart->toolTip().contains(TFormMain::RunMissingHint()));
    // Only once a run is available does F2 become enabled and get its usual tooltip back.
    w->SetRunAvailable(true);
    w->TimerProcessTimer();
    EXPECT_TRUE(w->ActionStart->isEnabled());
    EXPECT_EQ(w->ActionStart->toolTip(), "Начать сбор данных");
    EXPECT_TRUE(w->ActionFields->isEnabled());

    // Button and menu item are one action: enabled together, without a tick.
    EXPECT_EQ(w->ActionGpsSetting, w->Frame_Gps->ActionSetting);
    w->Frame_Gps->SetDevice({[] { return QColor(0, 255, 0); }, [] {}, {}});
    // SetDevice alone enables the shared action, with no refresh in between.
    EXPECT_TRUE(w->ActionGpsSetting->isEnabled());
    EXPECT_TRUE(w->Frame_Gps->BtnSetting->isEnabled());
    EXPECT_EQ(w->Frame_Gps->BtnSetting->toolTip(), "Настройка");

    // While the position is asked for, the attention line alternates empty and filled on each
    // refresh and then stays filled from the sixth on, as the list expects.
    w->f_point = true;
    QStringList texts;
    for (int i = 0; i < 8; ++i) {
        w->TimerProcessTimer();
        texts << w->LabelAttention->text();
    }
    EXPECT_TRUE(w->LabelAttention->isVisible());
    const QString t = "Не удалось определить координаты. Укажите Ваше положение на карте.";
    EXPECT_EQ(texts, QStringList({"", t, "", t, "", t, t, t}));
}

TEST_F(ReaderWindowTest, PauseRecordAndRestrictedMode)
{
    // Without the run a restored pause record is shown but never traps the
    // window in a paused state that nothing could leave.
    {
        // A stored pause on plan "Гамма", id 3, while the window has no run.
        polvane::FixRegPause("Гамма");
        auto w = open();
        EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Idle);
        EXPECT_EQ(w->plan_id(), 3);
        EXPECT_FALSE(w->ActionContinue->isEnabled());
        EXPECT_FALSE(w->ActionStop->isEnabled());
        EXPECT_TRUE(w->StatusPause->text().contains("Гамма"));
        w->TimerProcessTimer();
        EXPECT_TRUE(w->ActionFields->isEnabled());
        // The window is destroyed before the current store is cleared.
        w.reset();
        polvane::Store::setCurrent(nullptr);
    }
    struct Case { bool byStation; bool paused; };
    // With a run available the stored pause takes effect, unless "По ТП" is stored on.
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        polvane::FixRegPause("Гамма");
        readerSettings()->setValue("TransStation", int(c.byStation));
        auto w = open(true);
        EXPECT_EQ(w->CurrentRunState() == TFormMain::RunState::Paused, c.paused) << c.byStation;
        if (c.paused) {
            EXPECT_EQ(w->plan_id(), 3);
            EXPECT_TRUE(w->ActionContinue->isEnabled());
            EXPECT_TRUE(w->ActionStop->isEnabled());
            EXPECT_FALSE(w->ActionStart->isEnabled());
        }
        // The configuration page is present in both cases.
        EXPECT_GE(w->PageControl->indexOf(w->TabConfig), 0);
        w.reset();
        polvane::Store::setCurrent(nullptr);
    }
    // Removes the pause record before the last window.
    polvane::FixRegPause(QString());
    auto store = polvane::Store::openFolder(dir.path());
    // With this system_info row in the store the configuration page is left out at the next start.
    ASSERT_TRUE(store->exec("INSERT INTO system_info(system_id,system_name,system_value) VALUES(2,'r','x')"));
    store.reset();
    auto w = open();
    EXPECT_EQ(w->PageControl->indexOf(w->TabConfig), -1);
}

TEST_F(ReaderWindowTest, OwnPositionByClickWhileAsked)
{
    readerSettings()->setValue("Plan", 0);
    auto w = open();
    int starts = 0;
    // Counts StartRequested; placing the own position emits it once.
    QObject::connect(w.get(), &TFormMain::StartRequested, [&] { ++starts; });
    w->ActionPlaceExecute();
    EXPECT_TRUE(w->f_point);
    // A right click ends the request without placing anything.
    w->PlanClick(Qt::RightButton, {10, 10});
    EXPECT_FALSE(w->f_point);
    EXPECT_FALSE(w->PlanView->IsShapeAutoVisible());

    w->ActionPlaceExecute();
    // A left click places the position, shows the shape and emits one start request, and the place
    // action stays enabled.
    w->PlanClick(Qt::LeftButton, {120, 80});
    EXPECT_EQ(w->PlanView->OwnPosition(), QPoint(120, 80));
    EXPECT_TRUE(w->PlanView->IsShapeAutoVisible());
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(w->ActionPlace->isEnabled());
}

} // namespace

namespace {

TEST_F(ReaderWindowTest, CloseDuringARunAsksFirst)
{
    auto w = open();
    // While running, Cancel refuses the close after a single question.
    w->SetRunState(TFormMain::RunState::Running);
    answer = QMessageBox::Cancel;
    EXPECT_FALSE(w->close());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "Завершение работы приложения: Сбор данных будет остановлен. Продолжить?");
    answer = QMessageBox::Ok;
    EXPECT_TRUE(w->close());
    w->SetRunState(TFormMain::RunState::Paused);
    questions.clear();
    EXPECT_TRUE(w->close()); // a paused run closes without a question
    EXPECT_TRUE(questions.isEmpty());
}

TEST_F(ReaderWindowTest, MarkClickOpensInfoForItsPoint)
{
    readerSettings()->setValue("Plan", 0);
    auto w = open();
    ASSERT_EQ(w->PlanView->MarkCount(), 2);
    QString caption;
    int account = 0;
    // The zero timer fires inside the info dialog's own event loop once the click opens it, reads
    // its title and account, then closes it.
    QTimer::singleShot(0, w.get(), [&] {
        caption = w->FormInfo->windowTitle();
        account = w->FormInfo->account_id;
        w->FormInfo->reject();
    });
    // Scrolls to the origin, so the mark's viewport position is where the click lands.
    w->PlanView->SetScrollPosition({0, 0});
    QTest::mouseClick(w->PlanView->ScrollPlan->viewport(), Qt::LeftButton, {}, w->PlanView->MarkViewportPos(1));
    EXPECT_EQ(caption, "Лесная 7 2");
    EXPECT_EQ(account, 11);
}

TEST_F(ReaderWindowTest, InfoFitsItsTextsAndHasNoMinimiseOrMaximise)
{
    {
        auto store = polvane::Store::openFolder(dir.path());
        // A type with a long name, linked to account 10 through a unit; the store handle closes
        // before the window opens.
        ASSERT_TRUE(store->exec("INSERT INTO type_unit(type_id,name,possibility) "
                                "VALUES(9001,'Счетчик трехфазный многотарифный с длинным названием',1)"))
            << store->lastError().toStdString();
        ASSERT_TRUE(store->exec("INSERT INTO unit(unit_id,number_,type_id) VALUES(501,'123456',9001)"))
            << store->lastError().toStdString();
        ASSERT_TRUE(store->exec("INSERT INTO account_electro(account_id,unit_id) VALUES(10,501)"))
            << store->lastError().toStdString();
    }
    auto w = open();
    reader::TFormInfo *info = w->FormInfo;
    EXPECT_FALSE(info->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(info->windowFlags() & Qt::WindowMaximizeButtonHint);
    info->account_id = 10;
    info->Refresh();
    ASSERT_EQ(info->ListInfo->topLevelItemCount(), 1);
    const QString text = info->ListInfo->topLevelItem(0)->text(0);
    EXPECT_TRUE(text.contains("длинным названием"));
    const int needed = info->ListInfo->fontMetrics().horizontalAdvance(text);
    // The first column is at least as wide as the long text, and the dialog at least as wide as
    // both columns.
    EXPECT_GE(info->ListInfo->columnWidth(0), needed);
    EXPECT_GE(info->width(), info->ListInfo->columnWidth(0) + info->ListInfo->columnWidth(1));
}

} // namespace

namespace {

TEST_F(ReaderWindowTest, OutdatedStoreStartsMigratorAndEnds)
{
    {
        auto store = polvane::Store::openFolder(dir.path());
        // The text length checks of a newer store name the column.
        ASSERT_TRUE(store->exec("DROP TRIGGER unit_text_insert"));
        ASSERT_TRUE(store->exec("DROP TRIGGER unit_text_update"));
        // With this column gone the start calls the migrator and does not come up.
        ASSERT_TRUE(store->exec("ALTER TABLE unit DROP COLUMN passw_h")) << store->lastError().toStdString();
    }
    int migrators = 0;
    TFormMain::Hooks hooks;
    hooks.devices = false;
    hooks.message = [this](QWidget *, const QString &, const QString &text) { messages << text; };
    // Counts the calls and returns true.
    hooks.migrator = [&](const polvane::StoreLocation &) { return ++migrators > 0; };
    // Built directly, without the ask hook and without being shown.
    TFormMain w(hooks);
    EXPECT_FALSE(w.StartGood());
    EXPECT_EQ(migrators, 1);
    // Exactly one message, the upgrade text, and the refresh timer stays stopped.
    EXPECT_EQ(messages, QStringList{polvane::StructureUpgradeText()});
    EXPECT_FALSE(w.TimerProcess->isActive());
}

TEST_F(ReaderWindowTest, ResultWindowsOpenFromTheirListButtonsOnceTheyHoldResults)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    QStringList titles;
    // Top-level child windows: three titled "Результаты сбора" plus the info and field dialogs.
    for (const QWidget *child : w->findChildren<QWidget *>())
        if (child->isWindow())
            titles << child->windowTitle();
    EXPECT_EQ(titles.count("Результаты сбора"), 3);
    EXPECT_TRUE(titles.contains("Инфо"));
    EXPECT_TRUE(titles.contains("Отображаемые поля"));

    // With all lists empty the 433 list button and action stay disabled.
    w->TimerProcessTimer();
    EXPECT_FALSE(w->Frame_Alda->BtnList->isEnabled());
    EXPECT_FALSE(w->ActionAldaList->isEnabled());
    w->FormMetering->AddMetering("Лесная 5", "100001 Велт KA.2", 0, "1,00");
    polvane::TTask task;
    task.type_task = 9;
    w->FormMetering868->AddTask(task); // a memo line is enough
    w->TimerProcessTimer();
    EXPECT_TRUE(w->Frame_Alda->BtnList->isEnabled());
    EXPECT_TRUE(w->ActionAldaList->isEnabled());
    EXPECT_TRUE(w->Frame_Brena->BtnList->isEnabled());
    EXPECT_FALSE(w->Frame_Reader->BtnList->isEnabled()); // the reader list needs rows
    w->ActionAldaList->trigger();
    EXPECT_TRUE(w->FormMetering->isVisible());
    EXPECT_FALSE(w->FormMetering868->isVisible());
    // A row in the reader list enables its action at the next refresh.
    w->FormMeteringReader->AddMetering("Лесная 5", "100001 Велт KA.2", 1, "05.03.2024 14:00:00");
    w->TimerProcessTimer();
    EXPECT_TRUE(w->ActionReaderList->isEnabled());
}

} // namespace
