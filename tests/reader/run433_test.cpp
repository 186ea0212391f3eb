// Whole 433 MHz runs of the main window on a virtual clock: the link engine
// talks to the simulated network in-process, the run picks the points and
// records what comes back.

#include "fakehost.h"
#include "sessionrig.h"

#include "common/lists/reportlist.h"
#include "common/plan/planview.h"
#include "common/plan/route/route.h"
#include "common/store/store.h"
#include "platform/settings.h"
#include "common/startup/startup.h"
#include "reader/formmain.h"
#include "reader/pointrow.h"
#include "reader/results/formmetering.h"
#include "common/pausedump/pausedump.h"
#include "reader/run433/run433.h"
#include "reader/run868/run868.h"
#include "reader/run868/run868device.h"
#include "reader/run868/run868window.h"
#include "test_support.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

using namespace polvane;
using reader::TFormMain;
namespace route = polvane::plan::route;

namespace {

const QString SimPort = QStringLiteral("/dev/pts/7");
constexpr int Radio = 0x4005;  // RFPLC, readings, own radio
constexpr int Plc = 0x5;       // RFPLC, readings

QByteArray picture()
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct MeterDef
{
    int point; // also the account and the unit
    int number;
    int address;
    int possibility;
    int x, y;
    bool direct;
    QVector<int> hears;
    bool silent;
};

// Four points: two radio meters heard directly, a PLC meter reached through
// the nearer of them, and a silent radio meter.
const MeterDef Meters[] = {
    {1, 200001, 10, Radio, 100, 100, true, {200003}, false},
    {2, 200002, 11, Radio, 300, 100, true, {}, false},
    {3, 200003, 12, Plc, 120, 150, false, {200001}, false},
    {4, 200004, 13, Radio, 350, 250, true, {}, true},
};

class Run433Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        polvane::openSettings()->clear();
        polvane::openSettings("Reader")->clear();
        ASSERT_TRUE(dir.isValid());
        QString error;
        auto store = Store::createAt(dir.path(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        const auto exec = [&](const QString &sql, const StoreParams &p = {}) {
            ASSERT_TRUE(store->exec(sql, p)) << store->lastError().toStdString();
        };
        exec("INSERT INTO map(plan_id,name,map) VALUES(1,'План 1',:m)", {{"m", picture()}});
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9001,'Велт KA.2',:p)", {{"p", Radio}});
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9002,'Велт KA.3',:p)", {{"p", Plc}});
        sim::SimNetwork net;
        for (const MeterDef &m : Meters) {
            const StoreParams p{{"id", m.point}, {"n", m.number}, {"a", m.address}, {"x", m.x}, {"y", m.y},
                                {"t", m.possibility == Radio ? 9001 : 9002},
                                {"street", QStringLiteral("Ольховая")}, {"house", QString::number(m.point)}};
            exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(:id,'Дом',0,0)", {{"id", m.point}});
            exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
                 "VALUES(:id,:street,:house,'','ТП-7',:id)",
                 {{"id", m.point}, {"street", p["street"]}, {"house", p["house"]}});
            exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,:id,:x,:y)",
                 {{"id", m.point}, {"x", m.x}, {"y", m.y}});
            exec("INSERT INTO unit(unit_id,number_,type_id,passw) VALUES(:id,:n,:t,'111111')",
                 {{"id", m.point}, {"n", m.number}, {"t", p["t"]}});
            exec("INSERT INTO account_electro(account_id,unit_id) VALUES(:id,:id)", {{"id", m.point}});
            exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(:id,:n,1,:a)",
                 {{"id", m.point}, {"n", m.number}, {"a", m.address}});
            sim::SimMeter s;
            s.number = m.number;
            s.type = m.possibility == Radio ? "Велт KA.2" : "Велт KA.3";
            s.possibility = m.possibility;
            s.group = 1;
            s.address = m.address;
            s.password = "111111";
            s.direct = m.direct;
            s.hears = m.hears;
            s.silent = m.silent;
            s.registers = {{0x00, 1000.0 + m.point}, {0x01, 500.0}};
            net.meters.push_back(s);
        }
        polvane::openSettings()->setValue("DbPath", dir.path());

        host.sim = std::make_unique<sim::SimModem>(net);
        host.sim->now = [this] { return host.now(); };
        host.ports = {SimPort};
        host.openable = {SimPort};
        host.simPort = SimPort;
    }

    void TearDown() override { Store::setCurrent(nullptr); }

    std::unique_ptr<TFormMain> open()
    {
        TFormMain::Hooks hooks;
        hooks.devices = false;
        hooks.message = [this](QWidget *, const QString &caption, const QString &text) {
            messages << caption + ": " + text;
        };
        hooks.ask = [](QMessageBox::Icon, const QString &, const QString &, QMessageBox::StandardButtons) {
            return QMessageBox::Ok;
        };
        hooks.migrator = [](const StoreLocation &) { return true; };
        auto w = std::make_unique<TFormMain>(hooks);
        w->show();
        w->Run->SetLink(&host.engine);
        host.engine.setClient(w->Run);
        host.engine.Start();
        EXPECT_TRUE(host.runUntil([&] { return host.engine.Ready() && host.engine.Correct(); }, 20000));
        return w;
    }

    // Two 868 MHz meters, 100005 and 100006, at points 5 and 6 of "План 1".
    static void add868Points(Store &store)
    {
        const auto exec = [&](const QString &sql, const StoreParams &p = {}) {
            ASSERT_TRUE(store.exec(sql, p)) << store.lastError().toStdString();
        };
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9003,'Велт KB.1',5767168)");
        for (int id : {5, 6}) {
            const StoreParams p{{"id", id}, {"n", 100000 + id}, {"x", 40 * id}};
            exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(:id,'Дом',0,0)", p);
            exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
                 "VALUES(:id,'Рябиновая','5','','ТП-7',:id)",
                 p);
            exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,:id,:x,20)", p);
            exec("INSERT INTO unit(unit_id,number_,type_id,passw) VALUES(:id,:n,9003,'111111')", p);
            exec("INSERT INTO account_electro(account_id,unit_id) VALUES(:id,:id)", p);
        }
    }
    // Their network; 100006 silent or not.
    static sim::RadioNetwork network868(bool silent)
    {
        sim::RadioNetwork net;
        QString error;
        EXPECT_TRUE(sim::parseRadioNetwork(QStringLiteral(R"({"password": "111111", "meters": [
            {"number": 100005}, {"number": 100006, "silent": %1}]})")
                                               .arg(silent ? "true" : "false")
                                               .toUtf8(),
                                           &net, &error))
            << error.toStdString();
        return net;
    }

    int stateOf(TFormMain &w, int account) const
    {
        for (const auto &a : w.PlanView->abouts())
            if (a.account_id == account)
                return a.state;
        return -1;
    }

    QTemporaryDir dir;
    modem433::test::FakeHost host;
    QStringList messages;
};

} // namespace

TEST_F(Run433Test, PlanRunNearestFirstRelaysSilentAndPauseAtTheEnd)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
    ASSERT_TRUE(w->LoadPlanFromDb());
    ASSERT_EQ(w->PlanView->abouts().size(), 4);
    for (QCheckBox *box : std::as_const(w->TasksAlda))
        box->setChecked(box->property("tag").toInt() == 1);

    // No fix: the operator is asked to click the own position first.
    w->ActionStart->setEnabled(true);
    w->ActionStart->trigger();
    EXPECT_TRUE(w->f_point);
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 0);
    w->PlanClick(Qt::LeftButton, QPoint(90, 90));
    EXPECT_FALSE(w->f_point);
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 4);

    // The nearest radio point is taken first.
    ASSERT_TRUE(host.runUntil([&] { return w->Run->find_point != 0; }, 60000));
    EXPECT_EQ(w->Run->find_point, 1);
    EXPECT_EQ(stateOf(*w, 1), route::StatePolling);

    ASSERT_TRUE(host.runUntil([&] { return w->CurrentRunState() == TFormMain::RunState::Paused; }, 600000));
    EXPECT_EQ(w->Run->global_index, 1);
    // Points 1 and 2 directly, 3 through point 1 once the level rose; the
    // silent one stays to be polled.
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 3);
    ASSERT_EQ(w->ListPrimarily->topLevelItemCount(), 1);
    EXPECT_EQ(reader::PointRowOf(*w->ListPrimarily->topLevelItem(0)).account_id, 4);
    // Paused: done ones light green, the silent one dark red again.
    EXPECT_EQ(stateOf(*w, 1), route::StateRelayed);
    EXPECT_EQ(stateOf(*w, 3), route::StateRelayed);
    EXPECT_EQ(stateOf(*w, 4), route::StatePending);
    EXPECT_EQ(polvane::GetRegPause(), "План 1");

    Store &store = *Store::current();
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM metering WHERE unit_id IN (1,2,3) AND tariff = 0").toInt(), 3);
    EXPECT_EQ(store.scalar("SELECT w_ FROM metering WHERE unit_id = 3 AND tariff = 0").toDouble(), 1003.0);
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 4").toInt(), 0);
    EXPECT_TRUE(w->FormMetering->HasResults());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // The pause files hold no password and are the user's own.
    const QString folder = reader::pausedump::DumpFolder();
    for (const QString &name : QDir(folder).entryList(QDir::Files)) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains("111111")) << name.toStdString();
        EXPECT_EQ(f.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions{});
    }

    // A new window on the same settings comes back paused and continues with
    // what remained: only the silent point is polled again.
    w.reset();
    w = open();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Paused);
    w->f_point_set_by_click = true; // as after the operator's click
    w->ActionContinue->trigger();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 3);
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 1);
    EXPECT_EQ(stateOf(*w, 2), route::StateRelayed);
    ASSERT_TRUE(host.runUntil([&] { return w->Run->find_point == 4; }, 60000));
    ASSERT_TRUE(host.runUntil([&] { return w->CurrentRunState() == TFormMain::RunState::Paused; }, 600000));
    EXPECT_EQ(w->ListComplete->topLevelItemCount(), 3);
    EXPECT_EQ(Store::current()->scalar("SELECT COUNT(*) FROM metering WHERE unit_id IN (1,2,3) AND tariff = 0").toInt(), 3);

    // A damaged file: the message, still paused, the files untouched.
    QFile dump(folder + "/Dump_3.dat");
    ASSERT_TRUE(dump.open(QIODevice::WriteOnly | QIODevice::Append));
    dump.write("broken\\");
    dump.close();
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    const QByteArray damaged = dump.readAll();
    dump.close();
    messages.clear();
    w->f_point_set_by_click = true;
    w->ActionContinue->trigger();
    EXPECT_EQ(messages, QStringList{"Ошибка: Ошибка загрузки данных."});
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Paused);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    EXPECT_EQ(dump.readAll(), damaged);

    w->ActionStop->trigger();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Idle);
    EXPECT_TRUE(polvane::GetRegPause().isEmpty());
}

// By substation: listening first; the radio meters heard are polled, the
// rest wait for the pause. Nobody heard: the run pauses at once. A store
// that fails the filling: its message and no run.
TEST_F(Run433Test, SubstationListeningAndFillingFailure)
{
    struct Case
    {
        const char *name;
        QVector<int> heard;
        int done;
    };
    const Case cases[] = {{"none heard", {}, 0}, {"two heard", {200001, 200002}, 2}};
    for (const Case &c : cases) {
        host.sim->network().heardDisplays = c.heard;
        auto w = open();
        w->CheckTp->setChecked(true);
        w->CheckTpClick();
        w->ComboTp->setCurrentIndex(w->ComboTp->findText("ТП-7"));
        for (QCheckBox *box : std::as_const(w->TasksAlda))
            box->setChecked(box->property("tag").toInt() == 1);
        w->ActionStart->setEnabled(true);
        w->ActionStart->trigger();
        EXPECT_TRUE(w->Run->Listening()) << c.name;
        EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), 4) << c.name;
        // The listening timer's 75 seconds on the virtual clock.
        for (int s = 0; s < 75; ++s) {
            host.advance(1000);
            w->Run->OnListenTick();
        }
        EXPECT_FALSE(w->Run->Listening()) << c.name;
        ASSERT_TRUE(host.runUntil([&] { return w->CurrentRunState() == TFormMain::RunState::Paused; }, 600000))
            << c.name;
        EXPECT_EQ(w->ListComplete->topLevelItemCount(), c.done) << c.name;
        EXPECT_EQ(polvane::GetRegPause(), "ТП-7") << c.name;
        if (c.heard.isEmpty()) {
            // Continued with two rows selected: no listening, those two are polled.
            for (int i = 0; i < w->ListPrimarily->topLevelItemCount(); ++i) {
                QTreeWidgetItem *item = w->ListPrimarily->topLevelItem(i);
                item->setSelected(reader::PointRowOf(*item).account_id <= 2);
            }
            w->ActionContinue->trigger();
            EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
            EXPECT_FALSE(w->Run->Listening());
            EXPECT_EQ(w->PanelCount->text(), "2");
            ASSERT_TRUE(host.runUntil([&] { return w->CurrentRunState() == TFormMain::RunState::Paused; }, 600000));
            EXPECT_EQ(w->ListComplete->topLevelItemCount(), 2);
            EXPECT_EQ(Store::current()->scalar("SELECT COUNT(*) FROM metering WHERE unit_id IN (1,2) AND tariff = 0").toInt(), 2);
            EXPECT_EQ(Store::current()->scalar("SELECT COUNT(*) FROM metering WHERE unit_id IN (3,4)").toInt(), 0);
        }
        w->ActionStop->trigger();
        host.runUntil([&] { return host.engine.Step() < 5; }, 60000);
        host.engine.setClient(nullptr);
    }

    auto w = open();
    Store::current()->exec("DROP TABLE plm_net");
    w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
    ASSERT_TRUE(w->LoadPlanFromDb());
    w->ActionStart->setEnabled(true);
    w->ActionStart->trigger();
    w->PlanClick(Qt::LeftButton, QPoint(90, 90));
    EXPECT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.value(0).startsWith("Ошибка: ")) << messages.value(0).toStdString();
    EXPECT_EQ(w->CurrentRunState(), TFormMain::RunState::Idle);
}

// The 868 MHz part joins the run through its device: the start picks its
// nearest point, a raised level moves it to relays, "Не опрашивать текущие"
// breaks the meter session and "Остановить" ends it without asking for the
// next point.
TEST_F(Run433Test, The868PartFollowsTheRun)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    Store &store = *Store::current();
    add868Points(store);

    sim::SessionRig rig(network868(false));
    rig.sessionHost.ports = {QStringLiteral("/dev/ttyRadio")};
    ASSERT_TRUE(rig.ready());
    struct Host : reader::Run868Host
    {
        QVector<int> TaskTags() const override { return {1}; }
    } runHost;
    reader::Run868 run(store, rig.session, runHost);
    rig.session.setClient(&run);
    reader::Run868Device device(run, rig.session, [&] { return w->plan_id(); },
                                [&] { return w->ComboTp->currentText(); });
    w->Run->SetDevice868(&device);

    w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
    ASSERT_TRUE(w->LoadPlanFromDb());
    w->ActionStart->setEnabled(true);
    w->ActionStart->trigger();
    w->PlanClick(Qt::LeftButton, QPoint(90, 90));
    ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    EXPECT_EQ(run.find_868, 5); // nearest to the operator's own corner
    EXPECT_EQ(rig.session.Step(), 11);
    EXPECT_TRUE(device.Working());
    ASSERT_EQ(rig.session.task.size(), 1u);
    EXPECT_EQ(rig.session.task[0].n_aim, 100005);

    w->ActionIndex->setEnabled(true);
    w->ActionIndex->trigger();
    EXPECT_EQ(run.global_868, 1);
    EXPECT_EQ(rig.session.Step(), 12);
    EXPECT_EQ(run.find_868, 5);

    w->ActionBreak->setEnabled(true);
    w->ActionBreak->trigger();
    EXPECT_TRUE(rig.session.f_break);

    w->ActionStop->setEnabled(true);
    w->ActionStop->trigger();
    EXPECT_EQ(rig.session.Step(), 1);
    EXPECT_FALSE(device.Working());
    EXPECT_EQ(run.find_868, 5); // no next point was asked for
    w->Run->SetDevice868(nullptr);
    rig.session.setClient(nullptr);
}

// Plan runs that differ in one thing, each from a fresh store: what is
// done, what is left, how the run ends and what the operator is told.
namespace {

enum class During { Nothing, Insert, Delete };

struct Scenario
{
    const char *name;
    bool pult = false;         // "В режиме пульта", with a meter outside the network
    bool wrongMeter = false;   // another meter answers at point 3's address
    bool allAnswer = false;    // the silent meter answers too
    bool readerRows = false;   // the reader's part lists the radio meters too
    During during = During::Nothing; // while an exchange is under way ...
    int at = 0;                      // ... with this point
    QVector<int> done;
    QVector<int> left;
    TFormMain::RunState end;
    QStringList messages; // the window's and the link's
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.name; }

class Run433Scenarios : public Run433Test, public ::testing::WithParamInterface<Scenario>
{
};

// The reader's part as it fills the list: its own row for every meter that
// broadcasts, with no group and address.
struct ReaderPart : reader::DeviceReader
{
    TFormMain *w = nullptr;
    bool Ready() const override { return true; }
    void StartReader() override
    {
        for (const MeterDef &m : Meters) {
            if (m.possibility != Radio)
                continue;
            reader::TPointListEntry e;
            e.street = QStringLiteral("Ольховая");
            e.house = QString::number(m.point);
            e.number_ = QString::number(m.number);
            e.typeName = QStringLiteral("Велт KA.2");
            e.account_id = e.unit_id = m.point;
            e.possibility = m.possibility;
            QTreeWidgetItem *item = w->AddPointRow(w->ListPrimarily, e);
            item->setText(2, QString());
            item->setText(3, QString());
        }
    }
    void SetStep(int) override {}
};

} // namespace

TEST_P(Run433Scenarios, PlanRun)
{
    const Scenario &c = GetParam();
    for (auto &m : host.sim->network().meters) {
        if (c.wrongMeter && m.number == 200003)
            m.number = 200033;
        if (c.wrongMeter && m.hears.contains(200003))
            m.hears = {200033};
        if (c.allAnswer)
            m.silent = false;
    }
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    ReaderPart readerPart;
    readerPart.w = w.get();
    if (c.readerRows)
        w->Run->SetReader(&readerPart);
    Store *store = Store::current();
    if (c.pult) {
        // A meter with a remote display only: no network entry.
        for (const char *sql : {"INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(5,'Дом',0,0)",
                                "INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
                                "VALUES(5,'Ольховая','5','','ТП-7',5)",
                                "INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,5,200,200)",
                                "INSERT INTO unit(unit_id,number_,type_id,pult) VALUES(5,200005,9002,1)",
                                "INSERT INTO account_electro(account_id,unit_id) VALUES(5,5)"})
            ASSERT_TRUE(store->exec(sql)) << store->lastError().toStdString();
        w->CheckPult->setChecked(true);
    }
    w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
    ASSERT_TRUE(w->LoadPlanFromDb());
    for (QCheckBox *box : std::as_const(w->TasksAlda))
        box->setChecked(box->property("tag").toInt() == 1 || box->property("tag").toInt() == 2);
    w->ActionStart->setEnabled(true);
    w->ActionStart->trigger();
    w->PlanClick(Qt::LeftButton, QPoint(90, 90));
    ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    const int readerRows = c.readerRows ? 3 : 0;
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount(), (c.pult ? 5 : 4) + readerRows);

    if (c.during != During::Nothing) {
        // A frame to the point is out; its answer is on the way.
        ASSERT_TRUE(host.runUntil([&] { return w->Run->find_point == c.at; }, 60000));
        const int seen = host.sim->requestsSeen();
        ASSERT_TRUE(host.runUntil([&] { return host.sim->requestsSeen() > seen; }, 60000));
        QAction *action = c.during == During::Insert ? w->ActionIndex : w->ActionBreak;
        action->setEnabled(true);
        action->trigger();
        if (c.during == During::Insert) {
            // The level rose at once; the late answer records nothing.
            EXPECT_EQ(w->Run->global_index, 1);
            EXPECT_EQ(w->PanelIndex->text(), "1");
            host.advance(3000);
            EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = :u", {{"u", c.at}}).toInt(), 0);
        }
    }
    // The link's last lines tell where a run got stuck.
    ASSERT_TRUE(host.runUntil([&] { return w->CurrentRunState() != TFormMain::RunState::Running; }, 900000))
        << host.lines.mid(host.lines.size() - 40).join('\n').toStdString();
    EXPECT_EQ(w->CurrentRunState(), c.end);
    const auto accounts = [](const ReportList *list) {
        QVector<int> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (!reader::IsReaderRow(*list->topLevelItem(i)))
                out << reader::PointRowOf(*list->topLevelItem(i)).account_id;
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(accounts(w->ListComplete), c.done);
    EXPECT_EQ(accounts(w->ListPrimarily), c.left);
    // The reader's rows wait for their broadcasts.
    EXPECT_EQ(w->ListPrimarily->topLevelItemCount() - c.left.size(), readerRows);
    EXPECT_EQ((messages + host.messages).join('\n').toStdString(), c.messages.join('\n').toStdString());
    // Readings of the done meters only, each once.
    for (int account = 1; account <= 5; ++account)
        EXPECT_EQ(store->scalar("SELECT COUNT(*) FROM metering WHERE unit_id = :u AND tariff = 0", {{"u", account}})
                      .toInt(),
                  c.done.contains(account) ? 1 : 0)
            << account;
    if (c.end == TFormMain::RunState::Paused)
        w->ActionStop->trigger();
    host.engine.setClient(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Run433Scenarios,
    ::testing::Values(
        Scenario{"remote_display", true, false, false, false, During::Nothing, 0, {1, 2}, {3, 4, 5},
                 TFormMain::RunState::Paused, {}},
        Scenario{"wrong_meter_at_an_address", false, true, false, false, During::Nothing, 0, {1, 2}, {3, 4},
                 TFormMain::RunState::Paused,
                 {"Ошибка: Номер счетчика 200033 не соответствует описанному в БД для адреса RFPLC 1-12 номеру 200003,"}},
        Scenario{"automatic_end", false, false, true, false, During::Nothing, 0, {1, 2, 3, 4}, {},
                 TFormMain::RunState::Idle, {"Сбор данных: Сбор данных завершен"}},
        // The same meters listed by the reader's part too: the radio run
        // polls each once, its rows alone go to the done list.
        Scenario{"reader_rows_beside", false, false, false, true, During::Nothing, 0, {1, 2, 3}, {4},
                 TFormMain::RunState::Paused, {}},
        // Point 2's late answer is ignored; at level 1 it is not reached
        // (point 1 does not hear it), point 3 is, through point 1.
        Scenario{"insert_mid_exchange", false, false, false, false, During::Insert, 2, {1, 3}, {2, 4},
                 TFormMain::RunState::Paused, {}},
        // Point 1's tasks are abandoned: it stays, and so does the PLC
        // meter only it can reach.
        Scenario{"delete_mid_exchange", false, false, false, false, During::Delete, 1, {2}, {1, 3, 4},
                 TFormMain::RunState::Paused, {}}),
    [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// The 868 MHz part on the window's own side: its rows join ListPrimarily
// without RFPLC columns, a read meter moves to ListComplete with its mark
// coloured, the silent one is retried through the read one and keeps the run
// paused; continue starts again at level 0 with what is left.
TEST_F(Run433Test, The868RowsMoveAndComeBackOnContinue)
{
    auto w = open();
    ASSERT_TRUE(w->StartGood());
    Store &store = *Store::current();
    // a plan with 868 MHz meters only: the 433 MHz part has nothing to do
    ASSERT_TRUE(store.exec("DELETE FROM clasure"));
    add868Points(store);
    sim::SessionRig rig(network868(true));
    rig.sessionHost.ports = {QStringLiteral("/dev/ttyRadio")};
    ASSERT_TRUE(rig.ready());
    reader::Run868Window runHost(*w);
    reader::Run868 run(store, rig.session, runHost);
    rig.session.setClient(&run);
    reader::Run868Device device(run, rig.session, [&] { return w->plan_id(); },
                                [&] { return w->ComboTp->currentText(); });
    w->Run->SetDevice868(&device);
    for (QCheckBox *box : std::as_const(w->Tasks868))
        box->setChecked(box->property("tag").toInt() == 1);

    w->PlanView->ComboPlan->setCurrentIndex(w->PlanView->ComboPlan->findText("План 1"));
    ASSERT_TRUE(w->LoadPlanFromDb());
    w->ActionStart->setEnabled(true);
    w->ActionStart->trigger();
    w->PlanClick(Qt::LeftButton, QPoint(190, 20)); // nearer to point 5
    ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    ASSERT_EQ(w->ListPrimarily->topLevelItemCount(), 2);
    EXPECT_TRUE(w->ListPrimarily->topLevelItem(0)->text(2).isEmpty());
    EXPECT_EQ(run.find_868, 5);
    EXPECT_EQ(stateOf(*w, 5), reader::StatePolling);

    ASSERT_TRUE(rig.clock.runUntil([&] { return w->CurrentRunState() == TFormMain::RunState::Paused; }, 600000))
        << rig.sessionHost.lines.mid(rig.sessionHost.lines.size() - 30).join('\n').toStdString();
    EXPECT_EQ(run.global_868, 1); // the silent one was tried through point 5
    ASSERT_EQ(w->ListComplete->topLevelItemCount(), 1);
    EXPECT_EQ(reader::PointRowOf(*w->ListComplete->topLevelItem(0)).account_id, 5);
    ASSERT_EQ(w->ListPrimarily->topLevelItemCount(), 1);
    EXPECT_EQ(reader::PointRowOf(*w->ListPrimarily->topLevelItem(0)).account_id, 6);
    EXPECT_EQ(w->LabelComplete->text(), "Проверено: 1");
    EXPECT_EQ(stateOf(*w, 5), reader::StateDirect);
    EXPECT_EQ(stateOf(*w, 6), route::StatePending); // to be polled again after the pause
    EXPECT_EQ(store.scalar("SELECT COUNT(*) FROM metering WHERE unit_id = 5").toInt(), 2);

    // continue: level 0 again, the read one stays done, the silent one next
    w->f_point_set_by_click = true;
    w->ActionContinue->trigger();
    ASSERT_EQ(w->CurrentRunState(), TFormMain::RunState::Running);
    EXPECT_EQ(run.global_868, 0);
    EXPECT_EQ(run.find_868, 6);
    EXPECT_EQ(rig.session.Step(), 11);
    EXPECT_EQ(rig.session.task.size(), 1u);
    EXPECT_EQ(stateOf(*w, 5), reader::StateDirect);

    w->ActionStop->trigger();
    EXPECT_EQ(rig.session.Step(), 1);
    w->Run->SetDevice868(nullptr);
    rig.session.setClient(nullptr);
}
