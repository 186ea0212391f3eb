// The configuration run as plain code: task lists as a table, and whole runs
// on a virtual clock against the in-process simulated network. Every run
// checks that the `task` rows are exactly the acknowledged writes and that
// the meters hold the new values.

#include "fakehost.h"

#include "common/store/store.h"
#include "common/vocab/address.h"
#include "registrar/configrun/configdump.h"
#include "registrar/configrun/configrun.h"

#include <QCollator>
#include <QFile>
#include <QLocale>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace polvane;
using registrar::ConfigOptions;
using registrar::ConfigRun;

namespace {

// The port the fake host both lists and can open, and on which the simulated modem answers.
const QString SimPort = QStringLiteral("/dev/pts/9");
constexpr int Radio = 0x4000 | 0x200 | 0x40000; // own radio, clock, pult and limit
constexpr int Plc = 0x200;                       // clock only, over the power line

TEST(ConfigTasks, TypesValuesAndOrderByBoxesCapabilityAndType)
{
    // A case sets the option boxes, a meter type and a capability mask, and gives the task types
    // expected in run order.
    struct Case
    {
        const char *name;
        std::function<void(ConfigOptions &)> boxes;
        int type_id;
        int possibility;
        QVector<int> types;
    };
    // Ticks every box; the other cases start from ConfigOptions defaults, where group is already
    // ticked, which is why they clear it.
    const auto all = [](ConfigOptions &o) {
        o.group = o.time = o.pult = o.limit = o.channel = o.breaker = o.period = o.modeBack = true;
    };
    // Type 1 comes first when ticked and the channel type 2 last; a PLC meter gets no channel
    // task. Types 6, 7 and 8 appear with type 58 and the extra capability bits, and type 59 with
    // only 0x400 gets 1, 3 and 8.
    const std::vector<Case> cases = {
        {"group only", [](ConfigOptions &) {}, 1, 0, {1}},
        {"channel only, PLC meter", [](ConfigOptions &o) { o.group = false; o.channel = true; }, 1, Plc, {}},
        {"channel only, radio meter", [](ConfigOptions &o) { o.group = false; o.channel = true; }, 1, Radio, {2}},
        {"all boxes, radio meter", all, 1, Radio, {1, 3, 4, 5, 2}},
        {"all boxes, every capability, type 58", all, 58, Radio | 0x100000 | 0x80000, {1, 3, 4, 5, 6, 7, 8, 2}},
        {"all boxes, clock by 0x400", all, 59, 0x400, {1, 3, 8}},
        {"nothing ticked", [](ConfigOptions &o) { o.group = false; }, 58, Radio, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConfigOptions o;
        c.boxes(o);
        EXPECT_EQ(registrar::TaskTypes(o, c.type_id, c.possibility), c.types);
        // CanDelete must hold exactly when the type list is empty.
        EXPECT_EQ(registrar::CanDelete(o, c.type_id, c.possibility), c.types.isEmpty());
    }
}

TEST(ConfigTasks, RecordValuesRelaysAndRefusedValues)
{
    ConfigOptions o;
    o.summer = 1;
    o.channelSpin = 5;
    o.breakerMask = 0x1FF;
    o.periodIndex = 11;
    o.modeBackIndex = 1;
    registrar::TElectro radio{300001, 58, Radio, 10, 1, "111111", 7, 0, 0};
    registrar::TElectro plc{300003, 1, Plc, 12, 1, "222222", 8, 0, 1500};
    // The place values come back in the records: account_id 5, relay index 0 through 300001, and
    // address_mediator 10.
    registrar::RecordPlace place{5, 0, 300001, 10};

    // Records come in the order of the type list: r[0] is type 1, r[1] type 3, and so on up to
    // r[7], type 2.
    const auto r = registrar::BuildRecords(o, radio, {1, 3, 4, 5, 6, 7, 8, 2}, place);
    ASSERT_EQ(r.size(), 8u);
    for (const TTask &t : r) {
        EXPECT_FALSE(t.ready);
        EXPECT_EQ(t.index, 0);
        EXPECT_EQ(t.n_mediator, 300001); // itself at index 0
        EXPECT_EQ(t.account_id, 5);
        EXPECT_EQ(t.password, QByteArray("111111"));
    }
    // A summer setting of 1 is written as 0x80.
    EXPECT_EQ(r[1].summer, 0x80);
    EXPECT_EQ(r[2].pult, 0);                 // clearing form
    EXPECT_EQ(r[3].limit, 65535);            // 0 means no limit
    EXPECT_EQ(r[4].breaker_setting, 0xFF);   // one byte
    EXPECT_EQ(r[5].period_profile, 11);
    EXPECT_EQ(r[6].mode_back, 1);
    EXPECT_EQ(r[7].radio, 116);              // spin 5
    EXPECT_EQ(r[7].address_mediator, 10);    // its own address
    // The param column per record in that order: the group write carries 256 plus the address 10,
    // the pult write none, and the channel write the spin 5 rather than the frame value 116.
    const QVector<QVariant> params = {256 + 10, QVariant(), 0, 65535, 0xFF, 11, 1, 5};
    for (size_t i = 0; i < r.size(); ++i) {
        const auto row = registrar::TaskRowOf(r[i]);
        // The stored operation is the task type minus one, so type 1 becomes operation 0.
        EXPECT_EQ(row.operation, r[i].type_task - 1);
        EXPECT_EQ(row.param, params[int(i)]) << i;
    }

    // The PLC meter is one level up, through the radio meter or the fixed
    // repeater.
    auto p = registrar::BuildRecords(o, plc, {1, 5}, place);
    // Without a repeater the PLC record sits at index 1, relayed by the place's radio meter at
    // address 10.
    EXPECT_EQ(p[0].index, 1);
    EXPECT_EQ(p[0].n_mediator, 300001);
    EXPECT_EQ(p[0].address_mediator, 10);
    // The PLC meter's own limit 1500 is kept, while the radio meter's 0 became 65535.
    EXPECT_EQ(p[1].limit, 1500);
    // A ticked repeater replaces the mediator only for the PLC meter; the radio meter still relays
    // through itself.
    o.repeater = true;
    o.repeaterNumber = 100;
    p = registrar::BuildRecords(o, plc, {1}, place);
    EXPECT_EQ(p[0].n_mediator, 100);
    EXPECT_EQ(registrar::BuildRecords(o, radio, {1}, place)[0].n_mediator, 300001);

    // Values too wide for their frames fail, naming meter and value.
    registrar::TElectro wide = radio;
    // Each value exceeds what passes: pult one above 16777215, which the last check accepts, limit
    // 70000 and address 300.
    wide.pult = 16777216;
    wide.limit = 70000;
    wide.address = 300;
    for (const TTask &t : registrar::BuildRecords(o, wide, {1, 4, 5}, place)) {
        // A refused record comes back ready with error set, and its text names meter 300001.
        EXPECT_TRUE(t.ready && t.error);
        EXPECT_TRUE(t.error_string.contains("300001")) << qPrintable(t.error_string);
    }
    // The pult error also names the value itself.
    EXPECT_TRUE(registrar::BuildRecords(o, wide, {4}, place)[0].error_string.contains("16777216"));
    wide.pult = 16777215;
    EXPECT_FALSE(registrar::BuildRecords(o, wide, {4}, place)[0].error);
}

// The run's lists come in the order the default locale gives the address
// texts (the window shows them so), each text made as everywhere else.
TEST(ConfigFill, RowsInTheLocalesAddressOrder)
{
    QTemporaryDir dir;
    QString error;
    auto store = Store::createAt(dir.path(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    struct Address
    {
        const char *street, *house, *flat;
    };
    // The addresses mix spacing, case, ё, an empty street, a Latin name and a missing flat, so
    // order by collator differs from order by code points.
    const Address addresses[] = {
        {"Ясная", "5", ""},     {"Лесная", "12", "3"}, {" Лесная ", " 5А ", "12"}, {"Лесная", "5", "12"},
        {"", "777", ""},        {"лесная", "2", ""},   {"Ёлочная", "1", "1"},      {"Лесная Поляна", "1", ""},
        {"Oak", "10", "2"},     {"Лесная", "5", ""},
    };
    ASSERT_TRUE(store->exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9101,'Велт KH.12',16384)"));
    QHash<int, QString> expected;
    for (int i = 0; i < int(std::size(addresses)); ++i) {
        const Address &a = addresses[i];
        const StoreParams p{{"id", i + 1},         {"street", QString::fromUtf8(a.street)},
                            {"house", QString::fromUtf8(a.house)}, {"flat", QString::fromUtf8(a.flat)},
                            {"n", 500001 + i}};
        ASSERT_TRUE(store->exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(:id,'Дом',0,0)", p));
        ASSERT_TRUE(store->exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
                                "VALUES(:id,:street,:house,:flat,'ТП-1',:id)",
                                p));
        ASSERT_TRUE(store->exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,:id,10,10)", p));
        ASSERT_TRUE(store->exec("INSERT INTO unit(unit_id,number_,type_id,possibility,passw) "
                                "VALUES(:id,:n,9101,16384,'111111')",
                                p));
        ASSERT_TRUE(store->exec("INSERT INTO account_electro(account_id,unit_id) VALUES(:id,:id)", p));
        ASSERT_TRUE(store->exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(:id,:n,1,1)", p));
        // Expected captions come from the same AddressText call with a dash separator, keyed by
        // account id.
        expected.insert(i + 1, polvane::AddressText(QString::fromUtf8(a.street), QString::fromUtf8(a.house),
                                                     QString::fromUtf8(a.flat), QLatin1Char('-')));
    }
    // The store becomes current for the runs and is released at the end.
    Store::setCurrent(std::move(store));
    // The earlier default locale is saved and restored, so later tests keep it.
    const QLocale before;
    // Each run is checked under the C locale and under Russian; with a collator of that locale, no
    // caption may sort after its successor.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        ConfigRun run;
        ASSERT_TRUE(run.StartCheck(ConfigOptions{}, 1));
        // All ten accounts are listed.
        ASSERT_EQ(run.todo.size(), int(std::size(addresses)));
        const QCollator collator(locale);
        for (int i = 0; i < run.todo.size(); ++i) {
            EXPECT_EQ(run.todo[i].caption, expected.value(run.todo[i].account_id));
            if (i > 0) {
                EXPECT_LE(collator.compare(run.todo[i - 1].caption, run.todo[i].caption), 0)
                    << qPrintable(run.todo[i - 1].caption) << " / " << qPrintable(run.todo[i].caption);
            }
        }
    }
    QLocale::setDefault(before);
    Store::setCurrent(nullptr);
}

TEST(ConfigPauseFiles, RoundTripEveryBoxEscapesAndDamage)
{
    namespace cd = registrar::configdump;
    // The state goes into CDump_1.dat to CDump_4.dat; the loop below checks all four.
    cd::PauseState s;
    s.marks = {{7, registrar::StatePaused}, {8, registrar::StatePending}};
    registrar::ConfigRow row;
    // The caption holds a quote, the separator |, a backslash and a newline, which the files must
    // escape to read back unchanged.
    row.caption = "О'Брайена 3|5\\корп.\n2";
    row.meter = "000042 Велт KH.12";
    row.group = 3;
    row.address = 21;
    row.account_id = 7;
    row.number = 42;
    row.possibility = Radio;
    row.unit_id = 11;
    row.type_id = 58;
    row.left = {3, 2};
    row.unrecorded = {"0:789", "2:"};
    row.moved = true;
    s.todo = {row};
    row.left.clear();
    row.unrecorded.clear();
    row.moved = false;
    s.done = {row, row};
    ConfigOptions &o = s.options;
    o.group = false;
    o.time = o.pult = o.limit = o.channel = o.breaker = o.period = o.modeBack = o.repeater = o.byStation = true;
    o.summer = 1;
    o.channelSpin = 8;
    o.breakerMask = 0x25;
    o.periodIndex = 12;
    o.modeBackIndex = 1;
    o.repeaterNumber = 16777215;
    // The station name also carries a quote and a separator.
    o.station = "ТП-Д'Аргунская|2";

    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(cd::Write(dir.path(), s, &error)) << qPrintable(error);
    cd::PauseState back;
    ASSERT_TRUE(cd::Read(dir.path(), &back, &error)) << qPrintable(error);
    // Contents compares the whole state; the fields checked after it confirm the escaped and
    // list-valued ones one by one.
    EXPECT_EQ(cd::Contents(back), cd::Contents(s));
    EXPECT_EQ(back.options, s.options);
    ASSERT_EQ(back.todo.size(), 1);
    EXPECT_EQ(back.todo[0].caption, s.todo[0].caption);
    EXPECT_EQ(back.todo[0].left, (QVector<int>{3, 2}));
    EXPECT_EQ(back.todo[0].unrecorded, s.todo[0].unrecorded);
    EXPECT_TRUE(back.todo[0].moved);
    EXPECT_EQ(back.marks.size(), 2);
    for (int i = 1; i <= 4; ++i) {
        QFile f(dir.path() + QStringLiteral("/CDump_%1.dat").arg(i));
        // None of the four files may be readable by group or others.
        EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions{});
    }

    // Damaged, foreign or missing: refused with the reason, nothing taken.
    struct Case
    {
        const char *name;
        int file;
        QByteArray bytes; // appended; empty removes the file
        const char *reason;
    };
    const Case cases[] = {
        {"dangling escape", 3, "broken\\", "CDump_3.dat, строка 2"},
        {"short row", 2, "a|b|\n", "CDump_2.dat: неверная строка списка"},
        {"foreign box", 4, "CheckEverything|1|\n", "CDump_4.dat: неизвестная запись"},
        {"spin out of range", 4, "SpinTask|9|\n", "CDump_4.dat: неверное значение SpinTask"},
        {"not UTF-8", 1, "\xff\xfe|\n", "CDump_1.dat: неверная кодировка"},
        {"missing", 4, "", "CDump_4.dat: файл не найден"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Writing again first undoes the damage left by the previous case.
        ASSERT_TRUE(cd::Write(dir.path(), s, &error));
        QFile f(dir.path() + QStringLiteral("/CDump_%1.dat").arg(c.file));
        if (c.bytes.isEmpty()) {
            ASSERT_TRUE(f.remove());
        } else {
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(c.bytes);
            f.close();
        }
        cd::PauseState none;
        error.clear();
        EXPECT_FALSE(cd::Read(dir.path(), &none, &error));
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.reason))) << qPrintable(error);
        EXPECT_TRUE(none.todo.isEmpty());
    }
}

// ---------------------------------------------------------------- whole runs

struct MeterDef
{
    int point;       // also account and unit
    int number;
    // The +100 start forces a group write on every meter that answers.
    int address;     // in the store; the meter starts at address + 100
    int possibility;
    int x, y;
    bool direct;
    // Point 1 hears 300003 and point 3 hears 300001, the pair that reaches the PLC meter.
    QVector<int> hears;
};

// Two radio points heard directly, a PLC point reached through the first, a
// silent radio point.
const MeterDef Meters[] = {
    {1, 300001, 10, Radio, 100, 100, true, {300003}},
    {2, 300002, 11, Radio, 300, 100, true, {}},
    {3, 300003, 12, Plc, 120, 150, false, {300001}},
    {4, 300004, 13, Radio, 350, 250, true, {}},
};

class ConfigRunTest : public ::testing::Test
{
protected:
    // Builds a store with two meter types and one row per point in each table the run reads, and
    // mirrors each point as a simulated meter and a plan mark. The link engine then starts on the
    // simulated port, with up to 20000 ms of virtual time to become ready and correct.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QString error;
        auto store = Store::createAt(dir.path(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        const auto exec = [&](const QString &sql, const StoreParams &p = {}) {
            ASSERT_TRUE(store->exec(sql, p)) << store->lastError().toStdString();
        };
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9101,'Велт KH.12',:p)", {{"p", Radio}});
        exec("INSERT INTO type_unit(type_id,name,possibility) VALUES(9102,'Велт KA.3',:p)", {{"p", Plc}});
        sim::SimNetwork net;
        for (const MeterDef &m : Meters) {
            // Only the two masks appear in Meters, so any non-radio meter takes the PLC type.
            const int type = m.possibility == Radio ? 9101 : 9102;
            exec("INSERT INTO point(point_id,name,x_coord,y_coord) VALUES(:id,'Дом',0,0)", {{"id", m.point}});
            exec("INSERT INTO account(account_id,street,house,flat,trans_station,point_id) "
                 "VALUES(:id,'Рябиновая',:house,'','ТП-Д''Аргунская',:id)",
                 {{"id", m.point}, {"house", QString::number(m.point)}});
            exec("INSERT INTO clasure(plan_id,point_id,x,y) VALUES(1,:id,:x,:y)",
                 {{"id", m.point}, {"x", m.x}, {"y", m.y}});
            // Each unit's pult is 70000 plus the point, which the pult write sends: 70001 for
            // point 1 and 70002 on meter 300002's display.
            exec("INSERT INTO unit(unit_id,number_,type_id,possibility,passw,pult,\"limit\") "
                 "VALUES(:id,:n,:t,:p,'111111',:pult,0)",
                 {{"id", m.point}, {"n", m.number}, {"t", type}, {"p", m.possibility}, {"pult", 70000 + m.point}});
            exec("INSERT INTO account_electro(account_id,unit_id) VALUES(:id,:id)", {{"id", m.point}});
            exec("INSERT INTO plm_net(unit_id,number_,l_group,l_address) VALUES(:id,:n,1,:a)",
                 {{"id", m.point}, {"n", m.number}, {"a", m.address}});
            sim::SimMeter s;
            s.number = m.number;
            s.type = m.possibility == Radio ? "Велт KH.12" : "Велт KA.3";
            s.possibility = m.possibility;
            s.group = 1;
            // The simulated meter starts 100 above the stored address; point 4 never answers and
            // keeps 113.
            s.address = m.address + 100;
            s.password = "111111";
            s.direct = m.direct;
            s.hears = m.hears;
            // Point 4 is the silent meter.
            s.silent = m.point == 4;
            net.meters.push_back(s);

            plan::TAboutPoint a;
            a.account_id = m.point;
            a.point_id = m.point;
            a.x = m.x;
            a.y = m.y;
            marks.append(a);
        }
        Store::setCurrent(std::move(store));

        host.sim = std::make_unique<sim::SimModem>(net);
        // The simulated modem reads the host's virtual clock.
        host.sim->now = [this] { return host.now(); };
        host.ports = {SimPort};
        host.openable = {SimPort};
        host.simPort = SimPort;

        ConfigRun::View view;
        view.message = [this](QMessageBox::Icon, const QString &caption, const QString &text) {
            messages << caption + ": " + text;
        };
        // Whenever a mark is red, the current global_index is recorded, giving the set of indexes
        // at which a failure showed.
        view.marksChanged = [this] {
            for (const auto &a : std::as_const(marks))
                if (a.state == registrar::StateFailed)
                    redAt.insert(run.global_index);
        };
        run.SetView(view);
        run.SetMarks(&marks);
        // Run and engine are joined both ways before the engine starts.
        run.SetLink(&host.engine);
        host.engine.setClient(&run);
        host.engine.Start();
        ASSERT_TRUE(host.runUntil([&] { return host.engine.Ready() && host.engine.Correct(); }, 20000));
        run.cx = 90;
        run.cy = 90;
    }

    // Releases the current store; dir, the first member, is destroyed last.
    void TearDown() override { Store::setCurrent(nullptr); }

    sim::SimMeter &meter(int number) { return *host.sim->network().byNumber(number); }
    int taskRows(const QString &where = QStringLiteral("1=1"))
    {
        return Store::current()->scalar("SELECT COUNT(*) FROM task WHERE " + where).toInt();
    }
    int stateOf(int account) const
    {
        for (const auto &a : marks)
            if (a.account_id == account)
                return a.state;
        return -1;
    }
    bool runToEnd()
    {
        // Runs the virtual clock for up to an hour, stopping once a message appears or the run
        // leaves Running.
        return host.runUntil([&] { return !messages.isEmpty() || run.state() != ConfigRun::State::Running; },
                             3600000);
    }

    QTemporaryDir dir;
    modem433::test::FakeHost host;
    ConfigRun run;
    QVector<plan::TAboutPoint> marks;
    QStringList messages;
    QSet<int> redAt;
};

TEST_F(ConfigRunTest, PlanRunRelaysSilentMeterAndAcknowledgedRows)
{
    ConfigOptions o;
    o.time = true;
    o.summer = 1;
    o.pult = true;
    o.limit = true;
    // Four points are listed, the silent one included.
    ASSERT_TRUE(run.StartCheck(o, 1));
    EXPECT_EQ(run.todo.size(), 4);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(messages, QStringList{"Задания: Задания выполнены"});
    // The run ends at global index 3 with red marks seen at 0 through 3.
    EXPECT_EQ(run.global_index, 3);
    // The silent point failed at every level.
    EXPECT_EQ(redAt, (QSet<int>{0, 1, 2, 3}));
    EXPECT_EQ(stateOf(4), registrar::StateFailed);
    EXPECT_EQ(stateOf(1), registrar::StateDone[0]);
    EXPECT_EQ(stateOf(3), registrar::StateDone[0]);
    ASSERT_EQ(run.done.size(), 3);
    ASSERT_EQ(run.todo.size(), 1);
    EXPECT_EQ(run.todo[0].account_id, 4);

    // One row per acknowledged write: radios group, clock, pult, limit; the
    // PLC meter group and clock; none for the silent one.
    EXPECT_EQ(taskRows("unit_id = 1"), 4);
    EXPECT_EQ(taskRows("unit_id = 2"), 4);
    EXPECT_EQ(taskRows("unit_id = 3"), 2);
    EXPECT_EQ(taskRows("unit_id = 4"), 0);
    // 268 is 256 plus the PLC meter's address 12, the param of its group write.
    EXPECT_EQ(taskRows("unit_id = 3 AND operation = 0 AND param = 268"), 1);
    EXPECT_EQ(taskRows("unit_id = 1 AND operation = 4 AND param = 65535"), 1);
    EXPECT_EQ(taskRows("unit_id = 1 AND operation = 3 AND param = 70001"), 1);
    // The pult write stores no param: one row for each of the three answering meters.
    EXPECT_EQ(taskRows("operation = 2 AND param IS NULL"), 3);

    // The meters hold the new values; a read through the link agrees.
    EXPECT_EQ(meter(300001).address, 10);
    EXPECT_EQ(meter(300003).address, 12);
    EXPECT_EQ(meter(300001).limit, 65535);
    EXPECT_EQ(meter(300002).displays[0], 70002);
    EXPECT_EQ(meter(300001).summer, 0x80);
    // Point 4 keeps its starting address 13 plus 100.
    EXPECT_EQ(meter(300004).address, 113);
    EXPECT_TRUE(sim::stateJson(host.sim->network()).contains("\"limit\": 65535")) << sim::stateJson(host.sim->network()).constData();
    // A separate client then reads meter 300002 at group 1 and its new address 11; an error-free
    // result shows the link agrees.
    modem433::test::TestRun reader(host.engine);
    host.engine.setClient(&reader);
    TTask ask = modem433::test::taskFor(26, meter(300002));
    ask.group = 1;
    ask.address = 11;
    reader.meters.push_back({ask});
    host.engine.SetMode(5);
    host.engine.SendCommand(false);
    ASSERT_TRUE(host.runUntil([&] { return reader.ended; }, 120000));
    ASSERT_EQ(reader.results.size(), 1u);
    EXPECT_FALSE(reader.results[0][0].error) << qPrintable(reader.results[0][0].error_string);
}

TEST_F(ConfigRunTest, FaultsOnlyAcknowledgedWritesCount)
{
    // Meter 2 has another password; meter 1 loses its first acknowledgement
    // (the write is applied); the PLC meter refuses its first write.
    meter(300002).password = "999999";
    meter(300001).lostAcks = 1;
    meter(300003).writeError = 1;
    ConfigOptions o;
    o.limit = true;
    o.time = true;
    ASSERT_TRUE(run.StartCheck(o, 1));
    ASSERT_TRUE(runToEnd());
    // lostAcks at 0 shows the lost acknowledgement was used up.
    EXPECT_EQ(meter(300001).lostAcks, 0);
    // The retry found the value: one row.
    EXPECT_EQ(taskRows("unit_id = 1 AND operation = 0"), 1);
    // Three rows for meter 1: group, clock and limit.
    EXPECT_EQ(taskRows("unit_id = 1"), 3);
    EXPECT_EQ(meter(300001).address, 10);
    // Refused once, then written at the next relay index: one row each.
    EXPECT_EQ(meter(300003).writeError, 0);
    EXPECT_EQ(taskRows("unit_id = 3"), 2);
    EXPECT_EQ(taskRows("unit_id = 1 AND operation = 4"), 1);
    EXPECT_EQ(meter(300001).limit, 65535);
    // Refused: no rows, the row stays to do with its types, red.
    EXPECT_EQ(taskRows("unit_id = 2"), 0);
    EXPECT_EQ(stateOf(2), registrar::StateFailed);
    bool found = false;
    for (const auto &r : std::as_const(run.todo))
        if (r.unit_id == 2) {
            found = true;
            // The refused meter still has types 1, 3 and 5 left to do.
            EXPECT_EQ(r.left, (QVector<int>{1, 3, 5}));
        }
    EXPECT_TRUE(found);
}

TEST_F(ConfigRunTest, ChannelChangeFollowsTheOtherRecordsAndSparesFailures)
{
    ConfigOptions o;
    o.channel = true;
    o.channelSpin = 5;
    o.time = true;
    // The PLC meter of point 1, behind its radio meter, is asked on the old
    // channel before the radio meter moves.
    ASSERT_TRUE(Store::current()->exec("UPDATE account_electro SET account_id = 1 WHERE unit_id = 3"));
    ASSERT_TRUE(run.StartCheck(o, 1));
    ASSERT_TRUE(runToEnd());
    // Spin 5 leaves the meters on channel 4, while the channel rows store param 5.
    EXPECT_EQ(meter(300001).channel, 4);
    EXPECT_EQ(meter(300002).channel, 4);
    EXPECT_EQ(meter(300004).channel, 0); // silent: its records failed
    // Only the two answering radio meters get a channel row.
    EXPECT_EQ(taskRows("operation = 1 AND param = 5"), 2);
    EXPECT_EQ(taskRows("unit_id = 3 AND operation = 0"), 1);
    EXPECT_EQ(taskRows("unit_id = 3 AND operation = 2"), 1);
    EXPECT_EQ(meter(300003).address, 12);
    EXPECT_EQ(taskRows("unit_id = 4"), 0);
    // A moved meter relays no more: the modem stays on the run's channel.
    EXPECT_EQ(host.engine.Channel(), 0);
}

// The radio meters already hold their addresses, so the channel change is
// their only write; the first point's channel task fails at each index. The
// modem goes back to the run's channel and the next point is still reached
// there; the failed meter gets no row and stays to do, red.
class FailedChannelTest : public ConfigRunTest
{
protected:
    void runChannels()
    {
        // These addresses match the store, so no group write is needed.
        meter(300001).address = 10;
        meter(300002).address = 11;
        ConfigOptions o;
        o.channel = true;
        o.channelSpin = 3;
        ASSERT_TRUE(run.StartCheck(o, 1));
        ASSERT_TRUE(runToEnd());
        EXPECT_EQ(messages, QStringList{"Задания: Задания выполнены"});
        EXPECT_EQ(taskRows("unit_id = 1 AND operation = 1"), 0);
        EXPECT_EQ(stateOf(1), registrar::StateFailed);
        bool left = false;
        for (const auto &r : std::as_const(run.todo))
            left = left || (r.unit_id == 1 && r.left == QVector<int>{2});
        EXPECT_TRUE(left);
        EXPECT_EQ(meter(300002).channel, 2);
        // Spin 3 gives channel 2 and param 3.
        EXPECT_EQ(taskRows("unit_id = 2 AND operation = 1 AND param = 3"), 1);
        EXPECT_EQ(host.engine.Channel(), 0);
        EXPECT_EQ(host.sim->network().modemChannel, 0);
    }
};

TEST_F(FailedChannelTest, RefusedWriteKeepsTheMetersChannel)
{
    // Enough refusals to fail at every relay index; the count left afterwards shows only some were
    // used.
    meter(300001).writeError = 100;
    runChannels();
    EXPECT_LT(meter(300001).writeError, 100);
    EXPECT_EQ(meter(300001).channel, 0);
}

TEST_F(FailedChannelTest, NoAnswerOnTheNewChannelBringsTheModemBack)
{
    // The meter moves, but its presence answer on the new channel is lost:
    // the modem had moved with it and must come back.
    host.onAnswer = [this](const QByteArray &a) {
        // The request: length (alone when sent with mark parity), function,
        // level, group, relay, address.
        const auto &[request, parity] = host.writes.back();
        const int address = parity == modem433::Parity::Space ? 4 : 5;
        // Drops only the answer of function 0x56 to a request addressed to 10; every other answer
        // passes through unchanged.
        if (quint8(a[1]) == 0x56 && request.size() > address && quint8(request[address]) == 10)
            return std::vector<QByteArray>{};
        return std::vector<QByteArray>{a};
    };
    runChannels();
    EXPECT_EQ(meter(300001).channel, 2);
}

TEST_F(ConfigRunTest, SubstationListensServesHeardPointsOnceThenPauses)
{
    // A stranger is heard too; the PLC point has no radio meter of its own.
    host.sim->network().heardDisplays = {999999};
    host.sim->network().reportMeters = true;
    ConfigOptions o;
    o.station = QStringLiteral("ТП-Д'Аргунская");
    ASSERT_TRUE(run.StartCheckTp(o));
    EXPECT_EQ(run.todo.size(), 4);
    EXPECT_TRUE(run.Listening());
    int ticks = 0;
    // Each tick moves the virtual clock one second; the cap of 100 ends the loop even if listening
    // never stops.
    while (run.Listening() && ticks < 100) {
        host.advance(1000);
        run.OnListenTick();
        ++ticks;
    }
    // The silent meter is never heard: the whole window.
    EXPECT_EQ(ticks, ConfigRun::ListenTicks);
    // Only the two answering radio meters are heard: point 3 has no radio meter of its own and
    // point 4 is silent.
    EXPECT_EQ(run.ddm_list.size(), 2);
    EXPECT_FALSE(run.ddm_list.contains(999999u));
    ASSERT_TRUE(host.runUntil([&] { return run.state() == ConfigRun::State::Paused; }, 600000));
    EXPECT_EQ(taskRows("unit_id = 1"), 1);
    EXPECT_EQ(taskRows("unit_id = 2"), 1);
    // One row for each heard point and no more.
    EXPECT_EQ(taskRows(), 2);
    EXPECT_TRUE(run.account_list.isEmpty());
    EXPECT_EQ(meter(300002).address, 11);
}

TEST_F(ConfigRunTest, PauseMidPointRecordsWhatWasAcknowledgedAndContinuesTheRest)
{
    ConfigOptions o;
    o.limit = true;
    o.time = true;
    ASSERT_TRUE(run.StartCheck(o, 1));
    // Pause once the first point's second write is acknowledged.
    ASSERT_TRUE(host.runUntil([&] { return meter(300001).summer == 0 && meter(300001).address == 10 &&
                                            host.engine.Tasks().size() == 3 && host.engine.Tasks()[1].ready; },
                              600000));
    run.Pause();
    EXPECT_EQ(run.state(), ConfigRun::State::Paused);
    EXPECT_EQ(taskRows("unit_id = 1"), 2);
    ASSERT_EQ(run.todo.size(), 4);
    // Only type 5 is left for the first point.
    EXPECT_EQ(run.todo[0].left, QVector<int>{5});
    host.advance(60000); // late answers go nowhere
    EXPECT_EQ(taskRows(), 2);

    // Continuing from the paused lists writes only the limit for point 1, so it ends with three
    // rows, one of them the group row.
    run.DoContinue(o, run.todo, run.done);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(taskRows("unit_id = 1"), 3);
    EXPECT_EQ(taskRows("unit_id = 1 AND operation = 0"), 1);
}

TEST_F(ConfigRunTest, StopMidPointAndStoreErrorPause)
{
    ConfigOptions o;
    ASSERT_TRUE(run.StartCheck(o, 1));
    // Stops once find_point becomes nonzero.
    ASSERT_TRUE(host.runUntil([&] { return run.find_point != 0; }, 60000));
    run.Stop();
    EXPECT_EQ(run.state(), ConfigRun::State::Idle);
    // The interrupted point's mark goes back to grey.
    EXPECT_EQ(stateOf(1), registrar::StateGrey);
    host.advance(60000);
    // A further minute of virtual time does not restart the run.
    EXPECT_EQ(run.state(), ConfigRun::State::Idle);
}

TEST_F(ConfigRunTest, StoreErrorPausesAndContinueRecordsWithoutResending)
{
    // Without the task table, recording the first acknowledged write fails and pauses the run with
    // one error message.
    ASSERT_TRUE(Store::current()->exec("ALTER TABLE task RENAME TO task_away"));
    ConfigOptions o;
    ASSERT_TRUE(run.StartCheck(o, 1));
    ASSERT_TRUE(host.runUntil([&] { return run.state() == ConfigRun::State::Paused; }, 600000));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Ошибка: ")) << qPrintable(messages[0]);
    // The meter was written even though its row was not stored.
    EXPECT_EQ(meter(300001).address, 10);
    ASSERT_TRUE(Store::current()->exec("ALTER TABLE task_away RENAME TO task"));
    messages.clear();
    // Were point 1 written again, the meter would go back to address 10.
    meter(300001).address = 110;
    run.DoContinue(o, run.todo, run.done);
    EXPECT_EQ(taskRows("unit_id = 1"), 1);
    // Right after DoContinue the pending row is stored and point 1 shows as paused.
    EXPECT_EQ(stateOf(1), registrar::StatePaused);
    ASSERT_TRUE(runToEnd());
    EXPECT_EQ(taskRows("unit_id = 1"), 1);
    EXPECT_EQ(meter(300001).address, 110);
    EXPECT_EQ(taskRows("unit_id = 2"), 1);
}

} // namespace
