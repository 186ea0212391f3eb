// The page "Alda" offscreen: its boxes, the breaker options dialog, the
// enabling of the menu "Alda", and whole runs of the window against the
// in-process simulated network on a virtual clock, with pause files, a new
// window that continues and damaged files.

#include "fakehost.h"
#include "registrar_fixture.h"

#include "common/lists/rowlist.h"
#include "common/plan/planview.h"
#include "common/startup/startup.h"
#include "platform/settings.h"
#include "registrar/configrun/configdump.h"
#include "registrar/configrun/runlists.h"
#include "registrar/forms/formbreakersetting.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QSpinBox>

#include <gtest/gtest.h>

namespace registrar::test {
namespace {

const QString SimPort = QStringLiteral("/dev/pts/11");
constexpr int Radio = 0x4000 | 0x200 | 0x40000;

class AldaWindowTest : public RegistrarWindowTest
{
protected:
    void SetUp() override
    {
        RegistrarWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fillStore();
        // Point 1 (two meters) and point 2 on plan "Восток"; the first meter
        // of point 1 is a radio meter, the others are reached through it.
        exec("UPDATE unit SET possibility = 16896 + 262144, passw = '654321', pult = 5001 WHERE unit_id = 11");
        exec("UPDATE unit SET possibility = 512, passw = '654321' WHERE unit_id IN (12, 13)");
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(11,42,3,21)");
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(12,43,3,22)");
        exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(13,44,3,23)");
        polvane::sim::SimNetwork net;
        for (const int n : {42, 43, 44}) {
            polvane::sim::SimMeter m;
            m.number = n;
            m.type = "Тип А";
            m.possibility = n == 42 ? Radio : 0x200;
            m.group = 3;
            m.address = n;
            m.password = "654321";
            m.direct = n == 42;
            if (n == 42)
                m.hears = {43, 44};
            net.meters.push_back(m);
        }
        host.sim = std::make_unique<polvane::sim::SimModem>(net);
        host.sim->now = [this] { return host.now(); };
        host.ports = {SimPort};
        host.openable = {SimPort};
        host.simPort = SimPort;
        host.engine.Start();
        ASSERT_TRUE(host.runUntil([&] { return host.engine.Ready() && host.engine.Correct(); }, 20000));
    }

    std::unique_ptr<TFormMain> openWithLink()
    {
        auto w = open();
        w->SetAldaLink(&host.engine);
        w->OwnPositionSource = [this]() -> std::optional<QPoint> { return gps; };
        return w;
    }
    void loadPlan(TFormMain &w, const QString &name)
    {
        w.PlanView->ComboPlan->setCurrentIndex(w.PlanView->ComboPlan->findText(name));
        w.PlanView->LoadPlanFromDb();
    }
    int stateOf(TFormMain &w, int account) const
    {
        for (const auto &a : w.PlanView->abouts())
            if (a.account_id == account)
                return a.state;
        return -1;
    }
    int rows(const QString &where = QStringLiteral("1=1"))
    {
        return db->scalar("SELECT COUNT(*) FROM task WHERE " + where).toInt();
    }

    polvane::modem433::test::FakeHost host;
    std::optional<QPoint> gps;
};

INSTANTIATE_TEST_SUITE_P(Engines, AldaWindowTest, polvane::test::storeEngines(), polvane::test::storeEngineName);

TEST_P(AldaWindowTest, PageBoxesAndBreakerOptions)
{
    auto w = open();
    EXPECT_TRUE(w->PageLeft->isTabEnabled(w->PageLeft->indexOf(w->TabModem)));
    EXPECT_TRUE(w->CheckGroup->isChecked());
    EXPECT_EQ(w->CheckChannel->text(), "Изменение радиоканала");
    EXPECT_EQ(w->SpinTask->minimum(), 1);
    EXPECT_EQ(w->SpinTask->maximum(), 8);
    EXPECT_EQ(w->SpinRepeator->maximum(), 16777215);
    EXPECT_EQ(w->ComboPeriodProfile->count(), 13);
    EXPECT_EQ(w->ComboPeriodProfile->currentText(), "30 мин");
    EXPECT_EQ(w->ComboModeBack->itemText(1), "модуль");
    EXPECT_EQ(w->PanelIndex->toolTip(), "Индекс ретрансляции");
    EXPECT_EQ(w->StatusModem_0->text(), "Проверить: 0");
    EXPECT_EQ(w->StatusModem->text(), "Проверено: 0");
    EXPECT_EQ(w->ActionGroupAddress->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(w->ActionContinue->text(), "Продолжить ");

    // The breaker dialog: the setting read at creation, the low byte written
    // on every click.
    polvane::openSettings("Registrar")->setValue("BreakerSetting", 0x105);
    TFormBreakerSetting dialog;
    EXPECT_EQ(dialog.windowTitle(), "Опции отключения нагрузки Велт KH.1х, Велт KM.1х");
    EXPECT_EQ(dialog.CheckListBox->count(), 6);
    EXPECT_EQ(dialog.Mask(), 0x05);
    dialog.CheckListBox->item(5)->setCheckState(Qt::Checked);
    EXPECT_EQ(polvane::openSettings("Registrar")->value("BreakerSetting").toInt(), 0x25);
    EXPECT_EQ(TFormBreakerSetting::Decode(0x25), "по току (Imax + 5%);по магнитному полю;по пломбе;");
    EXPECT_EQ(TFormBreakerSetting::Decode(0), "");
}

TEST_P(AldaWindowTest, EnablingFollowsLinkPlanAndSubstation)
{
    struct Case
    {
        const char *name;
        bool link, plan, station;
        bool start;
    };
    const Case cases[] = {
        {"no link", false, true, false, false},
        {"link, no plan", true, false, false, false},
        {"link and plan", true, true, false, true},
        {"link and substation", true, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        polvane::openSettings("Registrar")->remove(QString()); // no plan from the last window
        auto win = open();
        if (c.link)
            win->SetAldaLink(&host.engine);
        if (c.plan)
            loadPlan(*win, "Восток");
        win->CheckTransStation->setChecked(c.station);
        win->UpdateActions();
        EXPECT_EQ(win->ActionGroupAddress->isEnabled(), c.start);
        EXPECT_FALSE(win->ActionPause->isEnabled());
        EXPECT_FALSE(win->ActionContinue->isEnabled());
        EXPECT_FALSE(win->ActionStop->isEnabled());
    }
}

TEST_P(AldaWindowTest, PlanRunPauseNewWindowContinuesTheRest)
{
    auto w = openWithLink();
    loadPlan(*w, "Восток");
    w->CheckTime->setChecked(true);
    w->CheckPult->setChecked(true);
    w->SpinTask->setValue(3);
    // Pale-green points relay no more after a pause: point 2 goes through
    // the fixed repeater, whose address comes from the lists.
    w->CheckRepeator->setChecked(true);
    w->SpinRepeator->setValue(42);
    w->UpdateActions();
    ASSERT_TRUE(w->ActionGroupAddress->isEnabled());

    // No position: the click is asked for; the pult question comes first.
    w->ActionGroupAddress->trigger();
    EXPECT_EQ(questions.size(), 1);
    EXPECT_TRUE(w->Run->f_point);
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Idle);
    w->PlanClick(Qt::RightButton, QPoint(10, 10)); // another button cancels
    EXPECT_FALSE(w->Run->f_point);
    w->ActionGroupAddress->trigger();
    w->PlanClick(Qt::LeftButton, QPoint(30, 40));
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    EXPECT_FALSE(w->PanelTask->isEnabled());
    EXPECT_EQ(w->ListModem_0->rowCount(), 3);

    // Pause once point 1 is served; the files hold the rest.
    ASSERT_TRUE(host.runUntil([&] { return w->ListModem->rowCount() == 2; }, 600000));
    w->ActionPause->trigger();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Paused);
    EXPECT_EQ(stateOf(*w, 1), StatePaused);
    EXPECT_EQ(stateOf(*w, 2), StatePending);
    EXPECT_EQ(polvane::GetRegPause("Registrar"), "Восток");
    EXPECT_EQ(rows("unit_id = 11"), 3); // group, clock, pult
    EXPECT_EQ(rows("unit_id = 12"), 2);
    const QString folder = configdump::Folder();
    for (const QString &name : QDir(folder).entryList({"CDump_*"}, QDir::Files)) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("654321")) << name.toStdString();
        EXPECT_EQ(f.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions{});
    }

    // A new window comes back paused with the boxes as they were.
    w.reset();
    w = openWithLink();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Paused);
    EXPECT_EQ(w->PlanView->ComboPlan->currentText(), "Восток");
    EXPECT_TRUE(w->CheckTime->isChecked());
    EXPECT_TRUE(w->CheckPult->isChecked());
    EXPECT_EQ(w->SpinTask->value(), 3);
    EXPECT_TRUE(w->ActionContinue->isEnabled());
    EXPECT_FALSE(w->ActionGroupAddress->isEnabled());

    // A damaged file: the message, still paused, nothing changed.
    {
        QFile f(folder + "/CDump_3.dat");
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("broken\\");
    }
    gps = QPoint(300, 190);
    w->ActionContinue->trigger();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Ошибка: Ошибка загрузки данных.")) << qPrintable(messages[0]);
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Paused);
    messages.clear();

    // Mended, "Продолжить " serves only the rest: point 2.
    {
        QFile f(folder + "/CDump_3.dat");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        bytes.chop(int(qstrlen("broken\\")));
        f.resize(0);
        f.write(bytes);
    }
    w->ActionContinue->trigger();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    EXPECT_EQ(w->ListModem_0->rowCount(), 1);
    EXPECT_EQ(w->ListModem->rowCount(), 2);
    ASSERT_TRUE(host.runUntil([&] { return !messages.isEmpty(); }, 600000));
    EXPECT_EQ(messages, QStringList{"Задания: Задания выполнены"});
    EXPECT_EQ(notices, QStringList{"Задания выполнены"}); // a notice, not an error box
    EXPECT_EQ(rows("unit_id = 11"), 3);
    EXPECT_EQ(rows("unit_id = 12"), 2);
    EXPECT_EQ(rows("unit_id = 13"), 2);
    EXPECT_EQ(host.sim->network().byNumber(42)->displays[0], 5001);
    EXPECT_EQ(host.sim->network().byNumber(44)->address, 23);

    w->ActionStop->trigger();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Idle);
    EXPECT_TRUE(polvane::GetRegPause("Registrar").isEmpty());
    EXPECT_TRUE(w->PanelTask->isEnabled());
}

TEST_P(AldaWindowTest, SubstationRunListensThenServesHeardPoints)
{
    auto w = openWithLink();
    w->CheckTransStation->setChecked(true);
    w->PageLeft->setCurrentWidget(w->TabModem);
    const int i = w->ComboTransStation->findText("ТП-1");
    ASSERT_GE(i, 0);
    w->ComboTransStation->setCurrentIndex(i);
    w->UpdateActions();
    ASSERT_TRUE(w->ActionGroupAddress->isEnabled());
    w->ActionGroupAddress->trigger();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    EXPECT_TRUE(w->Run->Listening());
    // The modem hears meter 42 and a stranger; the point goes on the stack.
    w->Run->DisplayHeard(42, 0x40);
    w->Run->DisplayHeard(42, 0x40);
    w->Run->DisplayHeard(777, 0x40);
    EXPECT_EQ(w->Run->account_list, QVector<int>{1});
    // Every to-do radio point is heard: listening ends at the next tick.
    w->Run->OnListenTick();
    EXPECT_FALSE(w->Run->Listening());
    ASSERT_TRUE(host.runUntil([&] { return w->CurrentRunState() == TFormMain::RunState::Paused; }, 600000));
    EXPECT_EQ(rows("unit_id = 11"), 1);
    EXPECT_EQ(rows("unit_id = 12"), 1);
    EXPECT_EQ(polvane::GetRegPause("Registrar"), "ТП-1");
}

// A finished point's rows move across in place: in the run's order, and
// in a list the operator sorted by a column; lists that are not the run's
// are shown anew.
TEST(RunListsTest, FinishedRowsMoveInPlace)
{
    polvane::RowList todoList, doneList;
    QLabel todoStatus, doneStatus;
    for (polvane::RowList *l : {&todoList, &doneList})
        RunLists::SetColumns(l);
    RunLists lists(&todoList, &todoStatus, &doneList, &doneStatus);
    const auto row = [](int id) {
        ConfigRow r;
        r.caption = QStringLiteral("Вишневая %1").arg(id);
        r.meter = QStringLiteral("%1 Велт KH.12").arg(700000 + id);
        r.group = 1;
        r.address = id;
        r.account_id = id;
        r.unit_id = 100 + id;
        return r;
    };
    const auto shows = [](const polvane::RowList &list, const QVector<ConfigRow> &rows) {
        QStringList shown, wanted;
        for (int i = 0; i < list.rowCount(); ++i)
            shown << list.Text(i, 0) + "|" + QString::number(RunLists::DataOf(list.Row(i), RunLists::DataUnit));
        for (const ConfigRow &r : rows)
            wanted << r.caption + "|" + QString::number(r.unit_id);
        return shown == wanted;
    };
    // Moves the rows at these to-do places as the run does.
    const auto finish = [](ConfigRun &run, const QVector<int> &places) {
        ConfigRun::MovedRows moved{places, int(run.done.size())};
        for (int i : places)
            run.done.append(run.todo[i]);
        for (int k = places.size() - 1; k >= 0; --k)
            run.todo.removeAt(places[k]);
        return moved;
    };

    ConfigRun run;
    for (int id = 1; id <= 6; ++id)
        run.todo.append(row(id));
    lists.Fill(&run);
    EXPECT_EQ(todoStatus.text(), "Проверить: 6");

    lists.Move(run, finish(run, {1, 4}));
    EXPECT_TRUE(shows(todoList, run.todo));
    EXPECT_TRUE(shows(doneList, run.done));
    EXPECT_EQ(todoStatus.text(), "Проверить: 4");
    EXPECT_EQ(doneStatus.text(), "Проверено: 2");

    // Sorted descending by the address: the moved row is found by its meter.
    todoList.ColumnClick(0);
    ASSERT_EQ(todoList.Text(0, 0), "Вишневая 6");
    lists.Move(run, finish(run, {0}));
    QStringList left;
    for (int i = 0; i < todoList.rowCount(); ++i)
        left << todoList.Text(i, 0);
    EXPECT_EQ(left, (QStringList{"Вишневая 6", "Вишневая 4", "Вишневая 3"}));
    EXPECT_TRUE(shows(doneList, run.done));
    EXPECT_EQ(todoStatus.text(), "Проверить: 3");

    // The done list is not the run's any more: both lists are shown anew.
    doneList.clear();
    lists.Move(run, finish(run, {2}));
    EXPECT_TRUE(shows(todoList, run.todo));
    EXPECT_TRUE(shows(doneList, run.done));
    EXPECT_EQ(doneStatus.text(), "Проверено: 4");
}

} // namespace
} // namespace registrar::test
