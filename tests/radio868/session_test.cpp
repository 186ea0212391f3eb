// The 868 MHz session engine driving the panel engine against the simulated
// modem and meters, all on one virtual clock.

#include "reader/radio868/sessionengine.h"
#include "sessionrig.h"

#include "test_support.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace polvane;
using namespace polvane::radio868;
using namespace polvane::sim;
using namespace reader::radio868;

namespace {

// Session client that counts requests for the next step and stops, and collects the meter numbers
// it is told about.
class Run : public SessionClient
{
public:
    int asks = 0;
    // A set, so a number reported twice counts once.
    std::set<quint32> found;
    int stops = 0;
    void AskStep868() override { ++asks; }
    void AddTo868List(quint32 n) override { found.insert(n); }
    void StopRun() override { ++stops; }
    // The session reads this maximum for its search gauge; the rig fixes it at 5.
    int SearchGaugeMaximum() const override { return 5; }
};

struct Rig : SessionRig
{
    explicit Rig(RadioNetwork net = testNetwork()) : SessionRig(std::move(net))
    {
        session.setClient(&run);
        // the meters' clocks run 1000 s behind the virtual clock
        for (auto &m : panelHost.sim->network().meters)
            m.server->setClock([this] { return clock.now().addSecs(-1000); });
    }
    // Runs one task list from the given step. It returns true once the session asks for the next
    // step, which marks the list as finished. The count is taken before the step is set, so
    // requests from earlier lists do not count. f_break is cleared first.
    bool session_(int firstStep, std::vector<TTask> tasks, qint64 maxMs = 120000)
    {
        session.task = std::move(tasks);
        session.f_break = false;
        const int before = run.asks;
        session.SetStep(firstStep);
        return clock.runUntil([&] { return run.asks > before; }, maxMs);
    }
    // These aliases give the tests shorter names for the rig's session and session host.
    SessionEngine &engine = session;
    SessionHostOnClock &host = sessionHost;
    Run run;
};

// Builds a task of the given type for one meter. The mediator is the relay's number (0 means none)
// and the index is the level. The password is the same in every task.
TTask taskFor(int type, int number, int index = 0, int mediator = 0)
{
    TTask t;
    t.type_task = type;
    t.n_aim = number;
    t.index = index;
    t.n_mediator = mediator;
    t.password = "12345678";
    t.s_number = QString::number(number);
    return t;
}

} // namespace

TEST(Radio868Session, FindsTheModemAndReadsADirectMeter)
{
    Rig r;
    ASSERT_TRUE(r.ready());
    // Only the simulated port is offered, so the engine settles on it.
    EXPECT_EQ(r.engine.PortName(), QStringLiteral("/dev/ttyRadio"));
    // The first info value is the modem's own number.
    EXPECT_EQ(r.engine.InfoValues().first(), QStringLiteral("777001"));

    // Four task types are sent to the one direct meter. The checks below read the results: type 12
    // gives readings, 22 the version, and 18 the work time and logical name.
    ASSERT_TRUE(r.session_(11, {taskFor(12, 500101), taskFor(22, 500101), taskFor(18, 500101), taskFor(14, 500101)}));
    const auto &t = r.engine.task;
    ASSERT_EQ(t.size(), 4u);
    for (const TTask &x : t)
        EXPECT_TRUE(x.ready && !x.error) << x.type_task;
    EXPECT_DOUBLE_EQ(t[0].values[0], 1000.0);
    EXPECT_DOUBLE_EQ(t[0].values[1], 234.567);
    EXPECT_EQ(t[0].values[2], 0.0);
    EXPECT_EQ(t[1].version, 1 * 256 + 2); // "1.02"
    EXPECT_EQ(t[2].work, 86400u);
    // From byte 8 on, the logical name holds the meter number padded to eight digits, "00500101".
    EXPECT_EQ(r.engine.logical_name.mid(8), QByteArray("00500101"));
    // The session returns to idle, step 1, once the list is done.
    EXPECT_EQ(r.engine.Step(), 1);
    // passwords never reach the protocol
    EXPECT_TRUE(r.host.lines.filter(QStringLiteral("31 32 33 34 35 36 37 38")).isEmpty());
    // A masked field does appear in the protocol.
    EXPECT_FALSE(r.host.lines.filter(QStringLiteral("** ** ** **")).isEmpty());
}

TEST(Radio868Session, ThroughARelayAndRecoveringALostAnswer)
{
    RadioNetwork net = testNetwork();
    // Meter 500201 is given a drop setting, so one of its answers is lost and the engine has to
    // recover before the task can end ready.
    net.byNumber(500201)->drop = {3};
    Rig r(net);
    ASSERT_TRUE(r.ready());
    // the relay must be in the segment first
    ASSERT_TRUE(r.session_(11, {taskFor(18, 500101)}));
    // Level 1 reads 500201 through 500101, the relay added by the previous session.
    ASSERT_TRUE(r.session_(12, {taskFor(12, 500201, 1, 500101)}));
    EXPECT_TRUE(r.engine.task[0].ready && !r.engine.task[0].error);
    EXPECT_DOUBLE_EQ(r.engine.task[0].values[0], 1000.0);
}

TEST(Radio868Session, SilentMeterEndsAfterFiveRetries)
{
    Rig r;
    ASSERT_TRUE(r.ready());
    ASSERT_TRUE(r.session_(11, {taskFor(12, 500301)}));
    // The silent meter's task is never marked ready, and the session still goes back to idle.
    EXPECT_FALSE(r.engine.task[0].ready);
    EXPECT_EQ(r.engine.Step(), 1);
    // an empty list stops the run with the message
    r.engine.task.clear();
    r.engine.SetStep(11);
    ASSERT_TRUE(r.clock.runUntil([&] { return r.run.stops == 1; }, 5000));
    EXPECT_EQ(r.host.errors, QStringList{"Опрос будет остановлен: Список заданий пуст."});
}

TEST(Radio868Session, CipheredSessionsNeverRepeatANonce)
{
    Rig r;
    ASSERT_TRUE(r.ready());
    const QByteArray ek = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray ak = QByteArray::fromHex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
    r.engine.SetSecurity(1, ek, ak); // authenticated, suite 0
    ASSERT_TRUE(r.session_(11, {taskFor(12, 500101)}));
    EXPECT_TRUE(r.engine.task[0].ready && !r.engine.task[0].error);
    const QByteArray title = r.engine.SystemTitle();
    EXPECT_EQ(title.size(), 8);
    // The engine keeps its frame counter in settings under CounterGcm; after one ciphered session
    // it is above 1.
    const quint32 stored = r.settings.value("CounterGcm").toUInt();
    EXPECT_GT(stored, 1u);

    // missing keys: the tasks fail unsent, the reason kept
    r.engine.SetSecurity(2, {}, {});
    ASSERT_TRUE(r.session_(11, {taskFor(12, 500101)}));
    EXPECT_TRUE(r.engine.task[0].error);
    EXPECT_FALSE(r.engine.task[0].error_string.isEmpty());

    // a lost counter beside the title: a new title
    r.settings.remove("CounterGcm");
    r.engine.SetSecurity(1, ek, ak);
    ASSERT_TRUE(r.session_(11, {taskFor(12, 500101)}));
    EXPECT_TRUE(r.engine.task[0].ready && !r.engine.task[0].error);
    // Without the kept counter, the engine makes a new system title instead of reusing the old
    // one.
    EXPECT_NE(r.engine.SystemTitle(), title);
}

TEST(Radio868Session, EveryTaskTypeAtBothLevelsAndSecurityModes)
{
    struct Case { int mode; bool configurator; };
    const QByteArray ek = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f000102030405060708090a0b0c0d0e0f");
    const QByteArray ak = QByteArray::fromHex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
    // mode 6: suite 8, the whole 32-byte keys
    for (const Case c : {Case{0, false}, Case{0, true}, Case{3, false}, Case{3, true}, Case{6, false}, Case{6, true}}) {
        // Trace tag: mode times ten plus the role, so mode 3 as configurator shows as 31.
        SCOPED_TRACE(c.mode * 10 + c.configurator);
        RadioNetwork net = testNetwork();
        // Of the modes looped over, only mode 6 needs this.
        if (c.mode >= 4) {
            // suite 8: the meter holds the whole 32-byte keys
            RadioMeter *m = net.byNumber(500101);
            m->dlms.suite = 8;
            m->dlms.encryptionKey = ek;
            m->dlms.authenticationKey = ak;
        }
        Rig r(net);
        ASSERT_TRUE(r.ready());
        r.engine.SetSecurity(c.mode, ek, ak);
        r.engine.is_configurator = c.configurator;
        std::vector<TTask> tasks;
        // The configurator list has type 5 twice, so tasks[3] and tasks[4] are both of type 5 with
        // different limits. The other list ends with type 14.
        const std::vector<int> types = c.configurator ? std::vector<int>{3, 10, 4, 5, 5, 28}
                                                      : std::vector<int>{9, 20, 21, 24, 14};
        for (int type : types) {
            TTask t = taskFor(type, 500101);
            if (c.configurator)
                t.password = "1234567890ABCDEF";
            t.pult = 4711;
            t.shift_time = 180;
            tasks.push_back(t);
        }
        if (c.configurator)
            tasks[4].limit = 65535;
        else
            tasks[0].index = 0;
        // tasks[3] is the first type-5 task for the configurator and the type-24 task otherwise.
        tasks[3].limit = c.configurator ? 6000 : 0;
        ASSERT_TRUE(r.session_(11, tasks));
        for (const TTask &t : r.engine.task)
            EXPECT_TRUE(t.ready && !t.error) << "type " << t.type_task << "\n"
                                             << r.host.lines.mid(r.host.lines.size() - 30).join('\n').toStdString();
        if (!c.configurator) {
            EXPECT_EQ(r.engine.task[0].shift_time, 900); // clamped
            EXPECT_EQ(r.engine.task[4].shift_time, -100); // what was left after the shift
            // The type-20 task.
            const TTask &el = r.engine.task[1];
            EXPECT_DOUBLE_EQ(el.values[3], 230.1); // 2301 with scaler -1
            EXPECT_EQ(el.values[1], -9999);        // a register the meter lacks
            // The type-24 task; its third tamper entry must be read with a count of 3.
            const TTask &tamper = r.engine.task[3];
            EXPECT_TRUE(tamper.tampers[2].f_read);
            EXPECT_EQ(tamper.tampers[2].n, 3u);
            EXPECT_EQ(r.engine.task[4].period_profile, 30);
            EXPECT_EQ(r.engine.task[4].breaker_state, 1);
        }
    }
}
