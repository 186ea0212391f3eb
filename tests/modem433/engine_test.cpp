// The link engine against the simulated network on a virtual clock.

#include "fakehost.h"

#include "links/modem433/answers.h"
#include "links/modem433/frames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace polvane;
using namespace polvane::modem433;
using namespace polvane::modem433::test;

namespace {

// Runs the radio-modem link engine against a simulated modem and meter network, driven by
// FakeHost's virtual clock instead of real time. Net puts the simulation behind the third of three
// listed ports and attaches a TestRun as the engine's client. The client receives the per-meter
// task lists and collects their results, heard displays and levels. Each test first finds the
// modem, then starts a run with SetMode and SendCommand and advances the clock until a condition
// holds. It then checks the task results, the frames counted by command byte, the log lines or the
// state of the simulated meter. Some tests rewrite or drop answers through onAnswer to produce
// faults.
const QString SimPort = QStringLiteral("/dev/pts/7");

// One simulated network with the modem on the third of three listed ports.
struct Net
{
    // The host owns the engine, the simulation and the virtual clock. run is built from
    // host.engine, so host has to be declared first.
    FakeHost host;
    TestRun run{host.engine};

    Net()
    {
        host.sim = std::make_unique<sim::SimModem>(defaultNetwork());
        // The simulation reads its time from the host's virtual clock, so meter clocks move only
        // as the test advances it.
        host.sim->now = [this] { return host.now(); };
        // Of the three ports, /dev/ttyS0 cannot be opened and /dev/ttyUSB0 opens but stays silent.
        // Only the third reaches the simulation.
        host.ports = {"/dev/ttyS0", "/dev/ttyUSB0", SimPort};
        host.openable = {"/dev/ttyUSB0", SimPort};
        host.simPort = SimPort;
        host.engine.setClient(&run);
    }
    LinkEngine &engine() { return host.engine; }
    // byNumber's result is dereferenced without a check, so callers pass only numbers that
    // defaultNetwork contains.
    sim::SimMeter &meter(int number) { return *host.sim->network().byNumber(number); }

    bool findModem()
    {
        engine().Start();
        // The search is allowed up to 20000 ms of virtual time, and both Ready and Correct must
        // hold.
        return host.runUntil([&] { return engine().Ready() && engine().Correct(); }, 20000);
    }
    // Starts a run over the given meters and waits until the link is back in
    // idle polling.
    bool runMeters(std::vector<std::vector<TTask>> meters, qint64 maxMs = 120000)
    {
        for (auto &m : meters)
            run.meters.push_back(std::move(m));
        engine().SetMode(5);
        engine().SendCommand(false);
        return host.runUntil([&] { return run.ended && engine().Mode() == 0 && engine().Step() == 3; }, maxMs);
    }
    TTask runOne(TTask t)
    {
        EXPECT_TRUE(runMeters({{t}}));
        // The result is the first task of the last meter's results, or a default TTask if the run
        // produced none.
        return run.results.empty() ? TTask{} : run.results.back().front();
    }
};

} // namespace

TEST(ModemLink, PortSearchFindsTheModemAmongSeveralPorts)
{
    Net net;
    net.engine().Start();
    // Right after Start the engine is searching and not yet ready.
    EXPECT_EQ(net.engine().GetState(), LinkEngine::State::Searching);
    EXPECT_FALSE(net.engine().Ready());
    ASSERT_TRUE(net.findModem());
    EXPECT_EQ(net.host.openName, SimPort);
    EXPECT_EQ(net.engine().NumberText(), "123456");
    EXPECT_EQ(net.engine().VersionText(), "1.23");
    EXPECT_EQ(net.engine().GetState(), LinkEngine::State::Correct);
    // The silent port got the identity request with the wake-up convention
    // and once more without it before the search moved on.
    EXPECT_TRUE(net.host.logged(" /dev/ttyUSB0"));
    // At least two identity frames went to the silent port, one with and one without the wake-up
    // convention, plus at least one to the simulated modem.
    EXPECT_GE(net.host.framesSent(0x00), 3);

    // Idle polling: identity, number and mode follow one another.
    net.host.advance(1000);
    EXPECT_EQ(net.engine().ModeText(), "микропотребление");
    net.host.advance(1000);
    EXPECT_TRUE(net.engine().Ready());
    // The port indicator is green and the port text shows the simulation's port.
    EXPECT_TRUE(net.engine().PortLampGreen());
    EXPECT_EQ(net.engine().PortText(), SimPort);
}

TEST(ModemLink, ForeignDeviceAndSilenceSendTheSearchOn)
{
    Net net;
    // The simulated modem reports a model the engine does not accept as its modem, so ten seconds
    // of searching never reach Ready or Correct.
    net.host.sim->network().modemModel = 7216;
    net.engine().Start();
    net.host.advance(10000);
    EXPECT_FALSE(net.engine().Ready());
    EXPECT_FALSE(net.engine().Correct());

    // A modem that stops answering is searched for again after four quiet
    // port-check ticks.
    Net quiet;
    ASSERT_TRUE(quiet.findModem());
    // Moving the simulation to a port name that is not listed makes the found port go silent.
    quiet.host.simPort = QStringLiteral("elsewhere");
    // 2600 ms is enough for the four quiet port-check ticks, after which the engine returns to
    // Searching.
    quiet.host.advance(2600);
    EXPECT_FALSE(quiet.engine().Ready());
    EXPECT_EQ(quiet.engine().GetState(), LinkEngine::State::Searching);
}

TEST(ModemLink, ReadTaskChains)
{
    struct Case
    {
        const char *name;
        int type;
        int meter;
        std::function<void(TTask &)> prep;
        std::function<void(const TTask &)> check;
    };
    const QDateTime base(QDate(2026, 12, 13), QTime(10, 0), Qt::LocalTime);
    const std::vector<Case> cases = {
        {"number", 11, 100001, nullptr, [](const TTask &t) { EXPECT_FALSE(t.error); }},
        {"number no compare", 25, 100002, nullptr, [](const TTask &t) { EXPECT_FALSE(t.error); }},
        {"tariffs", 12, 100001, nullptr,
         [](const TTask &t) {
             // The total in values[0] is the sum of the two tariffs: 1000.25 + 234.25 = 1234.5.
             // values[3] stays 0.
             EXPECT_DOUBLE_EQ(t.values[0], 1234.5);
             EXPECT_DOUBLE_EQ(t.values[1], 1000.25);
             EXPECT_DOUBLE_EQ(t.values[2], 234.25);
             EXPECT_DOUBLE_EQ(t.values[3], 0.0);
         }},
        {"three tariffs", 12, 100002, nullptr,
         [](const TTask &t) {
             EXPECT_DOUBLE_EQ(t.values[0], 5000.0);
             EXPECT_DOUBLE_EQ(t.values[3], 500.0);
         }},
        {"billing day", 13, 100001, nullptr,
         [&](const TTask &t) {
             EXPECT_EQ(t.c_day, 25);
             EXPECT_EQ(t.c_hour, 0);
             // The time read for the billing day lies about 30 seconds after base, within a
             // tolerance of 5.
             EXPECT_NEAR(double(base.secsTo(t.d_t)), 30.0, 5.0);
             // As with tariffs, 1200 = 980 + 220.
             EXPECT_DOUBLE_EQ(t.values[8], 1200.0);
             EXPECT_DOUBLE_EQ(t.values[9], 980.0);
             EXPECT_DOUBLE_EQ(t.values[10], 220.0);
         }},
        {"state by parameter", 14, 100001, nullptr, [](const TTask &t) { EXPECT_EQ(t.status, 5); }},
        {"state word, clock, profile, breaker", 14, 100002, nullptr,
         [](const TTask &t) {
             EXPECT_EQ(t.status, 17);
             EXPECT_EQ(t.shift_time, 0);
             EXPECT_EQ(t.period_profile, 20);
             EXPECT_EQ(t.breaker_state, 1);
         }},
        {"last display exchange", 15, 100001, nullptr,
         [](const TTask &t) { EXPECT_EQ(t.last_ddm[0], fromMeterTime(900)); }},
        {"display numbers, three-phase", 17, 100002, nullptr,
         [](const TTask &t) {
             EXPECT_EQ(t.ddm[0], 70001);
             EXPECT_EQ(t.ddm[1], 70002);
             EXPECT_EQ(t.ddm[2], 70003);
         }},
        {"display number, single-phase", 17, 100001, nullptr,
         [](const TTask &t) {
             EXPECT_EQ(t.ddm[0], 70000);
             EXPECT_EQ(t.ddm[1], 0);
         }},
        {"operating time", 18, 100001, nullptr, [](const TTask &t) { EXPECT_EQ(t.work, 5000u); }},
        {"checksum", 19, 100001, nullptr, [](const TTask &t) { EXPECT_EQ(t.check_sum, 0xBEEF); }},
        {"power 0x52", 20, 100001, nullptr, [](const TTask &t) { EXPECT_EQ(t.power, 1234); }},
        {"non-tariff, single-phase", 21, 100001, nullptr,
         [](const TTask &t) {
             EXPECT_DOUBLE_EQ(t.values[0], 15.5);
             EXPECT_DOUBLE_EQ(t.values[1], 3.25);
             EXPECT_DOUBLE_EQ(t.values[2], 0.5);
         }},
        {"non-tariff, three-phase", 21, 100002, nullptr,
         [](const TTask &t) {
             // The three-phase meter fills slots 3 to 11 with 7 + i, so slot 3 holds 10.0 and slot
             // 11 holds 18.0.
             for (int i = 3; i <= 11; ++i)
                 EXPECT_DOUBLE_EQ(t.values[size_t(i)], 7.0 + i) << i;
         }},
        {"version", 22, 100001, nullptr, [](const TTask &t) { EXPECT_EQ(t.version, 0x0203); }},
        {"electrical, single-phase", 23, 100001, nullptr,
         [](const TTask &t) {
             EXPECT_DOUBLE_EQ(t.values[0], 230.5);
             EXPECT_DOUBLE_EQ(t.values[2], 50.0);
             EXPECT_DOUBLE_EQ(t.values[3], 1.5);
         }},
        {"electrical, three-phase", 23, 100002, nullptr,
         [](const TTask &t) {
             EXPECT_DOUBLE_EQ(t.values[4], 1.0);
             EXPECT_DOUBLE_EQ(t.values[5], 2.0);
             EXPECT_DOUBLE_EQ(t.values[6], 3.0);
         }},
        {"direct reading", 26, 100001, nullptr,
         [](const TTask &t) {
             EXPECT_DOUBLE_EQ(t.values[0], 1234.5);
             EXPECT_DOUBLE_EQ(t.values[1], 15.5);
             EXPECT_EQ(t.power, 1234);
         }},
        {"direct reading per tariff", 27, 100001, nullptr,
         [](const TTask &t) {
             EXPECT_DOUBLE_EQ(t.values[1], 1000.25);
             EXPECT_DOUBLE_EQ(t.values[2], 234.25);
             EXPECT_EQ(t.power, 230500);
         }},
        {"relayed", 11, 100003,
         [](TTask &t) {
             // Index 1 with a mediator number and address sends the read to 100003 through meter
             // 100001 as a relay.
             t.index = 1;
             t.n_mediator = 100001;
             t.address_mediator = 10;
         },
         [](const TTask &t) { EXPECT_FALSE(t.error); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Net for each case keeps one case's meter state and frame counts from leaking
        // into the next.
        Net net;
        ASSERT_TRUE(net.findModem());
        TTask t = taskFor(c.type, net.meter(c.meter));
        if (c.prep)
            c.prep(t);
        const TTask done = net.runOne(t);
        EXPECT_TRUE(done.ready);
        EXPECT_FALSE(done.error) << qPrintable(done.error_string);
        c.check(done);
    }
}

TEST(ModemLink, MeterWithoutClock)
{
    // The state task stores "no offset known"; the billing-day task ends
    // after the clock without reading registers.
    Net net;
    ASSERT_TRUE(net.findModem());
    net.meter(100002).hasClock = false;
    ASSERT_TRUE(net.runMeters({{taskFor(14, net.meter(100002)), taskFor(13, net.meter(100002))}}));
    const auto &r = net.run.results.front();
    // 2147483647 is the largest int, stored here as "no offset known".
    EXPECT_EQ(r[0].shift_time, 2147483647);
    EXPECT_EQ(r[0].period_profile, 20);
    EXPECT_FALSE(r[1].error);
    // Without a clock, the billing-day task still succeeds but leaves d_t invalid.
    EXPECT_FALSE(r[1].d_t.isValid());
    // No 0x10 frame was sent at all, so the billing-day task stopped before reading any registers.
    EXPECT_EQ(net.host.framesSent(0x10), 0);
}

TEST(ModemLink, WriteTasksOpenAccessWithTheChallenge)
{
    struct Case
    {
        const char *name;
        int type;
        std::function<void(TTask &)> prep;
        std::function<void(const sim::SimMeter &)> check;
    };
    const std::vector<Case> cases = {
        {"group and address", 1, [](TTask &t) { t.group = 2; t.address = 20; },
         [](const sim::SimMeter &m) { EXPECT_EQ(m.group * 256 + m.address, 2 * 256 + 20); }},
        {"radio channel", 2, [](TTask &t) { t.radio = 3; },
         [](const sim::SimMeter &m) { EXPECT_EQ(m.channel, 3); }},
        {"clock", 3, [](TTask &t) { t.summer = 0x80; },
         [](const sim::SimMeter &m) {
             // The meter's clock ends up about two seconds off, within one second either way.
             EXPECT_NEAR(double(m.clockOffset), 2.0, 1.0);
             EXPECT_EQ(m.summer, 0x80);
         }},
        {"remote display", 4, [](TTask &t) { t.pult = 70000; },
         [](const sim::SimMeter &m) { EXPECT_EQ(m.displays[0], 70000); }},
        {"power limit", 5, [](TTask &t) { t.limit = 1500; },
         [](const sim::SimMeter &m) { EXPECT_EQ(m.limit, 1500); }},
        {"breaker options", 6, [](TTask &t) { t.breaker_setting = 0x15; },
         [](const sim::SimMeter &m) { EXPECT_EQ(m.breakerOptions, 0x15); }},
        {"profile period", 7, [](TTask &t) { t.period_profile = 11; },
         [](const sim::SimMeter &m) { EXPECT_EQ(m.profileCode, 11); }},
        {"reverse energy mode", 8, [](TTask &t) { t.mode_back = 1; },
         [](const sim::SimMeter &m) { EXPECT_EQ(m.reverseMode, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Net net;
        ASSERT_TRUE(net.findModem());
        // Every write case targets meter 100001, whose default password lets the writes through.
        TTask t = taskFor(c.type, net.meter(100001));
        c.prep(t);
        const TTask done = net.runOne(t);
        EXPECT_TRUE(done.ready);
        EXPECT_FALSE(done.error) << qPrintable(done.error_string);
        c.check(net.meter(100001));
    }

    // A wrong password is refused at once, and never shows in the log.
    Net net;
    ASSERT_TRUE(net.findModem());
    TTask t = taskFor(5, net.meter(100001));
    t.password = "999999";
    t.limit = 10;
    const TTask done = net.runOne(t);
    EXPECT_TRUE(done.error);
    EXPECT_EQ(done.error_string, "Ошибка: Доступ запрещен");
    // Only one 0x0E frame is sent, so a refusal is not retried.
    EXPECT_EQ(net.host.framesSent(0x0E), 1);
    EXPECT_TRUE(net.host.logged("0E 0E 00 01 00 0A"));
    for (const QString &line : net.host.lines) {
        if (line.contains(" Send 0E 0E")) {
            // Every logged send of the access frame shows its six password bytes masked as
            // asterisks.
            EXPECT_TRUE(line.contains("** ** ** ** ** **")) << qPrintable(line);
        }
    }
}

TEST(ModemLink, SilentMeterFailsOnTheFifthSend)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    const TTask done = net.runOne(taskFor(11, net.meter(100004)));
    EXPECT_TRUE(done.error);
    EXPECT_EQ(done.error_string, "Ошибка: Таймаут Radio");
    // Five 0x06 frames were sent to the silent meter, and each attempt that went unanswered is
    // counted in bad.
    EXPECT_EQ(net.host.framesSent(0x06), 5);
    EXPECT_EQ(net.host.bad, 5);

    // f_break (a meter that answered with another number) fails the rest at
    // the first timeout and abandons the meter's remaining tasks.
    Net mismatch;
    ASSERT_TRUE(mismatch.findModem());
    TTask wrong = taskFor(11, mismatch.meter(100001));
    // The task expects number 100009 at the address where meter 100001 answers.
    wrong.n_aim = 100009;
    TTask next = taskFor(12, mismatch.meter(100001));
    ASSERT_TRUE(mismatch.runMeters({{wrong, next}}));
    const auto &r = mismatch.run.results.front();
    EXPECT_TRUE(r[0].error);
    EXPECT_TRUE(r[1].error);
    // No 0x10 frame was sent, so the second task never reached the radio.
    EXPECT_EQ(mismatch.host.framesSent(0x10), 0);
    // The mismatch is reported exactly once, naming both numbers and the address.
    ASSERT_EQ(mismatch.host.messages.size(), 1);
    EXPECT_EQ(mismatch.host.messages[0],
              "Ошибка: Номер счетчика 100001 не соответствует описанному в БД для адреса RFPLC 1-10 номеру 100009,");
}

TEST(ModemLink, FaultyAnswersAndRelayErrors)
{
    // A meter whose answers carry a wrong checksum: timeouts decide.
    Net faulty;
    ASSERT_TRUE(faulty.findModem());
    TTask f = faulty.runOne(taskFor(11, faulty.meter(100005)));
    // Answers with a bad checksum are dropped as if never received, so the task fails with the
    // same timeout text as a silent meter.
    EXPECT_EQ(f.error_string, "Ошибка: Таймаут Radio");

    // A relay that cannot hear the target answers with error 7 and the
    // level; it is retried within the attempts, then fails with the text.
    Net relay;
    ASSERT_TRUE(relay.findModem());
    TTask t = taskFor(11, relay.meter(100003));
    t.index = 1;
    t.n_mediator = 100002;
    t.address_mediator = 11;
    const TTask r = relay.runOne(t);
    // The relay's error text names level 1, and the attempts cap matches the silent meter at five
    // 0x06 frames.
    EXPECT_EQ(r.error_string, "Ошибка: Таймаут Radio (Plc) 1 уровень");
    EXPECT_EQ(relay.host.framesSent(0x06), 5);

    // Two transient errors, then a good answer.
    Net transient;
    ASSERT_TRUE(transient.findModem());
    // The meter answers with error code 3 twice before answering normally.
    transient.meter(100001).errorCode = 3;
    transient.meter(100001).errorCount = 2;
    const TTask ok = transient.runOne(taskFor(22, transient.meter(100001)));
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.version, 0x0203);
    // Three 0x0A frames went out: two answered with the error, and the third succeeded.
    EXPECT_EQ(transient.host.framesSent(0x0A), 3);
}

TEST(ModemLink, GarbledAndSplitAnswers)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    // Every answer arrives after noise and in three pieces.
    net.host.onAnswer = [](const QByteArray &a) {
        // Three noise bytes go in front of each answer. The result is cut after byte 2 and byte 7,
        // so an answer of n bytes arrives as pieces of 2, 5 and n − 4 bytes.
        const QByteArray noisy = QByteArray::fromHex("00FF17") + a;
        return std::vector<QByteArray>{noisy.left(2), noisy.mid(2, 5), noisy.mid(7)};
    };
    const TTask t = net.runOne(taskFor(12, net.meter(100002)));
    EXPECT_FALSE(t.error);
    EXPECT_DOUBLE_EQ(t.values[2], 1500.0);
    EXPECT_EQ(net.host.framesSent(0x10), 4);
}

TEST(ModemLink, LateAnswerForThePreviousTagIsNotTaken)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    // The meter never answers, so only the frames injected below can complete the task.
    net.meter(100001).silent = true;
    TTask t = taskFor(22, net.meter(100001));
    net.run.meters.push_back({t});
    net.engine().SetMode(5);
    net.engine().SendCommand(false);
    // Step 85 is where the engine waits for the meter's answer.
    ASSERT_TRUE(net.host.runUntil([&] { return net.engine().Step() == 85; }));
    net.host.advance(50);
    // An otherwise perfect version answer carrying the previous tag.
    const quint8 tag = net.engine().AddrAnswer();
    // Tags run from 250 to 254 and then wrap, so the tag before 250 is 254.
    const quint8 old = tag == 250 ? 254 : quint8(tag - 1);
    const QByteArray stale = sealFrame(QByteArray::fromHex("0AFF01") + char(old) + QByteArray::fromHex("0302"));
    net.host.deliver(stale);
    net.host.advance(10);
    // The stale frame is ignored and the task stays unfinished.
    EXPECT_FALSE(net.engine().Tasks().front().ready);
    const QByteArray fresh = sealFrame(QByteArray::fromHex("0AFF01") + char(tag) + QByteArray::fromHex("0302"));
    net.host.deliver(fresh);
    net.host.advance(10);
    // After the fresh frame, either no tasks are left or the run has one result.
    EXPECT_TRUE(net.engine().Tasks().empty() || net.run.results.size() == 1);
    ASSERT_EQ(net.run.results.size(), 1u);
    EXPECT_EQ(net.run.results[0][0].version, 0x0203);
}

TEST(ModemLink, ReplyTagWrapsFrom254To250)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    QSet<int> seen;
    // Twelve sends cycle through the tag range more than twice.
    for (int i = 0; i < 12; ++i) {
        net.engine().SendCommand(false);
        seen.insert(net.engine().AddrAnswer());
    }
    // The tags seen are exactly 250 to 254, with no other value.
    EXPECT_EQ(seen, (QSet<int>{250, 251, 252, 253, 254}));
}

TEST(ModemLink, StepTwentySevenTimeoutGoesOnWithSeventeen)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    // The meter changes channel but its acknowledgement is lost.
    net.host.onAnswer = [](const QByteArray &a) {
        // Every answer with 0x57 in its second byte, the channel-change acknowledgement, is
        // dropped.
        return quint8(a[1]) == 0x57 ? std::vector<QByteArray>{} : std::vector<QByteArray>{a};
    };
    TTask t = taskFor(2, net.meter(100001));
    t.radio = 5;
    const TTask done = net.runOne(t);
    EXPECT_FALSE(done.error) << qPrintable(done.error_string);
    // The change still takes effect on the meter.
    EXPECT_EQ(net.meter(100001).channel, 5);
    // Only one 0x57 frame was sent: the lost acknowledgement leads on to the next step instead of
    // a resend.
    EXPECT_EQ(net.host.framesSent(0x57), 1);
}

TEST(ModemLink, ModemErrorAnswerIsRetriedInsteadOfStalling)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    int errors = 2;
    net.host.onAnswer = [&](const QByteArray &a) {
        // The post-decrement replaces only the first two matching answers (errors 2 and then 1)
        // with the sealed error frame. The third sees 0 and passes through.
        if (quint8(a[1]) == 0x00 && quint8(a[2]) == 0x01 && errors-- > 0)
            return std::vector<QByteArray>{sealFrame(QByteArray::fromHex("8004"))};
        return std::vector<QByteArray>{a};
    };
    const int before = net.host.framesSent(0x00);
    net.host.advance(2000);
    EXPECT_TRUE(net.host.logged("Ошибка: Неверные данные запроса"));
    // More than four further identity frames within 2000 ms show that polling went on after the
    // error answers.
    EXPECT_GT(net.host.framesSent(0x00), before + 4);
    EXPECT_TRUE(net.engine().Ready());
}

TEST(ModemLink, ElectricalSlotOutOfRangeFailsTheTask)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    // Register 0x00 answered where 0x82 was asked: slot (0 - 128) / 16 + 3.
    net.host.onAnswer = [](const QByteArray &a) {
        // Only answers with 0x10 in byte 1 and register 0x82 in byte 5 are rewritten.
        if (quint8(a[1]) != 0x10 || quint8(a[5]) != 0x82)
            return std::vector<QByteArray>{a};
        // The body starts at a[1] and leaves off the last two bytes, so body[4] is a[5], the
        // register byte. It is set to 0 and the frame is sealed again.
        QByteArray body = a.mid(1, a.size() - 3);
        body[4] = 0x00;
        return std::vector<QByteArray>{sealFrame(body)};
    };
    const TTask t = net.runOne(taskFor(23, net.meter(100001)));
    // The slot works out to (0 − 128) / 16 + 3 = −8 + 3 = −5, which is out of range, so the task
    // fails with the bad-answer text.
    EXPECT_TRUE(t.error);
    EXPECT_EQ(t.error_string, "Ошибка: Неверные данные ответа");
}

TEST(ModemLink, ListeningReportsHeardDisplays)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    // Mode 13 puts the engine into listening, and after 3000 ms it rests at step 209.
    net.engine().SetMode(13);
    net.engine().SendCommand(false);
    net.host.advance(3000);
    EXPECT_EQ(net.engine().Step(), 209);
    // The reports come one by one over the window.
    EXPECT_TRUE(net.run.heard.isEmpty());
    // After 25 seconds one display has been heard, and after 40 more seconds a second one.
    net.host.advance(25000);
    EXPECT_EQ(net.run.heard, QVector<quint32>{70000});
    net.host.advance(40000);
    EXPECT_EQ(net.run.heard, (QVector<quint32>{70000, 70001}));
    // The signal level of each report goes on to the run.
    EXPECT_EQ(net.run.levels, (QVector<quint8>{0xC8, 0xD0}));
    // The host is not left clearing once listening has produced its reports.
    EXPECT_FALSE(net.host.clearing);
}

TEST(ModemLink, SwitchingOffStopsEverything)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    net.run.meters.push_back({taskFor(12, net.meter(100001))});
    net.engine().SetMode(5);
    net.engine().SendCommand(false);
    // The run is caught at step 50, partway through the read, before the modem is switched off.
    net.host.runUntil([&] { return net.engine().Step() == 50; });
    EXPECT_FALSE(net.engine().NumberText().isEmpty());
    net.engine().SetOff(true);
    // A switched-off modem shows nothing of the last one found.
    EXPECT_TRUE(net.engine().NumberText().isEmpty());
    EXPECT_TRUE(net.engine().VersionText().isEmpty());
    EXPECT_TRUE(net.engine().ModeText().isEmpty());
    const size_t writes = net.host.writes.size();
    net.host.advance(20000);
    // While off, 20 seconds of virtual time pass with no writes, the step stays at 50, and the
    // port is closed.
    EXPECT_EQ(net.host.writes.size(), writes);
    EXPECT_EQ(net.engine().Step(), 50);
    EXPECT_EQ(net.engine().GetState(), LinkEngine::State::Off);
    // Off counts as Ready, but switching back on clears Ready until the modem is found again.
    EXPECT_TRUE(net.engine().Ready());
    EXPECT_TRUE(net.host.openName.isEmpty());

    net.engine().SetOff(false);
    EXPECT_FALSE(net.engine().Ready());
    EXPECT_TRUE(net.host.runUntil([&] { return net.engine().Correct(); }, 20000));
}

TEST(ModemLink, WriteErrorRestartsTheSearch)
{
    Net net;
    ASSERT_TRUE(net.findModem());
    // Every write to the port fails from here on, and within 1200 ms the engine gives up Ready.
    net.host.failWrites = true;
    net.host.advance(1200);
    EXPECT_FALSE(net.engine().Ready());
}

TEST(ModemLink, AnyByteStreamLeavesADefinedState)
{
    // Noise of every shape in both handlers: nothing crashes, the buffer
    // never grows without bound and the link still works afterwards.
    Net net;
    ASSERT_TRUE(net.findModem());
    net.run.meters.push_back({taskFor(12, net.meter(100001))});
    net.engine().SetMode(5);
    net.engine().SendCommand(false);
    ASSERT_TRUE(net.host.runUntil([&] { return net.engine().Step() == 50; }));
    // A fixed seed makes the noise the same on every run.
    quint32 seed = 12345;
    for (int i = 0; i < 300; ++i) {
        QByteArray junk;
        // The length comes from the seed before the inner loop advances it, so each delivery is 0
        // to 39 bytes.
        const int n = int(seed % 40);
        for (int k = 0; k < n; ++k) {
            // A linear congruential step. Bits 16 to 23 of the new seed become the next byte.
            seed = seed * 1103515245u + 12345u;
            junk.append(char(seed >> 16));
        }
        net.host.deliver(junk);
        net.host.advance(5);
        // After each delivery the receive buffer holds at most 300 bytes.
        EXPECT_LE(net.engine().Buffer().size(), 300);
    }
    // Clearing onAnswer lets answers through unaltered, and the interrupted read then has to
    // finish within 120000 ms.
    net.host.onAnswer = nullptr;
    EXPECT_TRUE(net.host.runUntil([&] { return net.run.ended; }, 120000));
}
