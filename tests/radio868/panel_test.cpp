// The radio panel's engine against the simulated modem on a virtual clock.

#include "common/vocab/bytes.h"
#include "common/vocab/numbers.h"
#include "dlms/hdlc.h"
#include "virtualclock.h"

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::radio868;
using namespace polvane::sim;

namespace {

// clock is declared before host, and members are built in declaration order, so the clock exists
// when host takes it. e refers into host, so it comes after host.
struct Panel
{
    // Defaults to testNetwork; a test passes a changed copy to shape the simulated modem and
    // meters.
    explicit Panel(RadioNetwork net = testNetwork())
        : host(clock, std::make_unique<SimRadioModem>(std::move(net)))
    {
        // Init runs before any action or timer tick.
        host.engine.Init();
    }
    VirtualClock clock;
    FakePanelHost host;
    PanelEngine &e = host.engine;

    // Runs the virtual clock for up to 10 s until the radio is ready. It returns false when
    // Execute refuses the action or time runs out.
    bool connect()
    {
        e.controls.port = QStringLiteral("/dev/ttyRadio");
        // A state-timer tick comes before each Execute, just as the tests run one before Enabled
        // after changing controls.
        e.TimerStateTimer();
        if (!e.Execute(PanelAction::Connect))
            return false;
        return clock.runUntil([&] { return e.RadioReady(); }, 10000);
    }
    bool run(PanelAction a, qint64 maxMs = 60000)
    {
        e.TimerStateTimer();
        if (!e.Execute(a))
            return false;
        // An action is done once Step() is back at 0, and maxMs bounds virtual time.
        return clock.runUntil([&] { return e.Step() == 0; }, maxMs);
    }
    void attach(quint32 number)
    {
        // The outcome is not checked here; callers read labelAddUnit.
        e.controls.addUnit = 1;
        e.controls.toSegment = number;
        run(PanelAction::AddUnit);
    }
};

QByteArray errorAnswer(const QByteArray &request, int code)
{
    // Builds an error reply to a sealed request. It takes header bytes 1 and 2, then 0x10, then
    // the request's command from byte 4 with the high bit set, then the query from byte 5. The two
    // addresses follow in swapped order, bytes 10 to 13 before 6 to 9, then the code. SealFrame
    // adds the length and check bytes.
    return SealFrame(request.mid(1, 2) + char(0x10) + char(quint8(request[4]) | 0x80) + request.mid(5, 1) + request.mid(10, 4)
                     + request.mid(6, 4) + char(code));
}

} // namespace

TEST(Radio868Panel, IdentityAndModemNumberZero)
{
    Panel p;
    ASSERT_TRUE(p.connect());
    EXPECT_EQ(p.e.info().number, QStringLiteral("777001"));
    EXPECT_EQ(p.e.info().version, QStringLiteral("1.05"));
    EXPECT_EQ(p.e.info().chip, QStringLiteral("C1 A5"));
    EXPECT_FALSE(p.e.info().type.isEmpty());
    EXPECT_FALSE(p.e.controls.writeNumberShown);
    // The route memo starts with the modem's own number.
    EXPECT_EQ(p.e.controls.memoRoute, QStringList{"777001"});
    EXPECT_TRUE(p.run(PanelAction::Level));
    EXPECT_EQ(p.e.info().rssi, QString::number(LevelPercent(200)));
    EXPECT_EQ(p.e.info().lqi, QStringLiteral("90"));
    // statistics stay empty: local commands are not counted
    EXPECT_EQ(p.e.statistic(), (QStringList{"", "", ""}));

    RadioNetwork net = testNetwork();
    // A modem numbered 0 shows the write-number box.
    net.modemNumber = 0;
    Panel zero(net);
    ASSERT_TRUE(zero.connect());
    EXPECT_TRUE(zero.e.controls.writeNumberShown);
    EXPECT_EQ(zero.e.info().number, QStringLiteral("000000"));
    // "12x" is not a number, so WriteNumber stays disabled after a tick.
    zero.e.controls.editNumber = QStringLiteral("12x");
    zero.e.TimerStateTimer();
    EXPECT_FALSE(zero.e.Enabled(PanelAction::WriteNumber));
    zero.e.controls.editNumber = QStringLiteral("4711");
    ASSERT_TRUE(zero.run(PanelAction::WriteNumber));
    // ModemNumber now reports the written 4711, and the box hides.
    EXPECT_EQ(zero.e.ModemNumber(), 4711u);
    EXPECT_FALSE(zero.e.controls.writeNumberShown);
}

TEST(Radio868Panel, SearchFindsTheMetersTheModemHears)
{
    Panel p;
    ASSERT_TRUE(p.connect());
    p.e.controls.find = 3;
    p.e.TimerStateTimer();
    ASSERT_TRUE(p.e.Execute(PanelAction::Find));
    // Midway through the search gauge 12 is shown, and it hides once the step returns to 0.
    p.clock.advance(1500);
    EXPECT_TRUE(p.e.gauge(12).visible);
    ASSERT_TRUE(p.clock.runUntil([&] { return p.e.Step() == 0; }, 10000));
    ASSERT_EQ(p.e.findRows().size(), 2); // the relayed one and the silent one stay unheard
    EXPECT_EQ(p.e.findRows()[0].number, 500101u);
    EXPECT_FALSE(p.e.gauge(12).visible);
    // Choosing row 1, the second heard meter, makes it the destination.
    p.e.FindRowChosen(false, 1);
    EXPECT_EQ(p.e.controls.destination, 500102);
}

TEST(Radio868Panel, RoutesAndAttaching)
{
    Panel p;
    ASSERT_TRUE(p.connect());
    p.e.TimerStateTimer();
    EXPECT_FALSE(p.e.Enabled(PanelAction::MakeRoute)); // one line
    // Seventeen lines is over the sixteen a route memo may hold, as in the frame tests.
    p.e.controls.memoRoute = QStringList(17, "500101");
    p.e.TimerStateTimer();
    EXPECT_FALSE(p.e.Enabled(PanelAction::MakeRoute));

    // Own modem, relay 500101, target 500201: the target becomes the destination and the index
    // becomes 1.
    p.e.controls.memoRoute = {"777001", "500101", "500201"};
    ASSERT_TRUE(p.run(PanelAction::MakeRoute));
    EXPECT_TRUE(p.e.controls.labelRoute);
    EXPECT_EQ(p.e.controls.destination, 500201);
    EXPECT_EQ(p.e.controls.index, 1);

    // a relay that does not hear the target: no answer, five sends, then idle
    p.e.controls.memoRoute = {"777001", "500102", "500201"};
    const int before = p.host.sent(CmdRoute);
    ASSERT_TRUE(p.run(PanelAction::MakeRoute));
    EXPECT_FALSE(p.e.controls.labelRoute);
    EXPECT_EQ(p.host.sent(CmdRoute) - before, PanelEngine::kMaxSends);
    EXPECT_EQ(p.e.GlobalError(), QStringLiteral("Timeout Radio"));

    p.e.controls.destination = 500101;
    p.attach(500101);
    EXPECT_TRUE(p.e.controls.labelAddUnit);
    // the silent meter is never attached
    p.attach(500301);
    EXPECT_FALSE(p.e.controls.labelAddUnit);
}

TEST(Radio868Panel, RemoteTableOfSixtyFourEntriesAndTelemetry)
{
    RadioNetwork net = testNetwork();
    // 500102 is made to hear 70 more meters, more than the 64 rows kept, and to answer after 100
    // ms.
    for (quint32 i = 0; i < 70; ++i)
        net.byNumber(500102)->hears << 600000 + i;
    net.byNumber(500102)->delayMs = 100;
    Panel p(net);
    ASSERT_TRUE(p.connect());
    p.e.controls.destination = 500102;
    ASSERT_TRUE(p.run(PanelAction::ReadRemote));
    // The protocol is printed only when the size check fails.
    ASSERT_EQ(p.e.remoteRows().size(), 64) << p.e.TakeProtocol().join('\n').toStdString();
    // The last row is 600063, the 64th number added.
    EXPECT_EQ(p.e.remoteRows()[63].number, 600063u);
    EXPECT_EQ(quint8(p.host.writes.last()[4]), CmdLocal); // ended with the level
    p.e.controls.destination = 500101;
    ASSERT_TRUE(p.run(PanelAction::ReadRemote));
    // 500101 hears only 500201.
    ASSERT_EQ(p.e.remoteRows().size(), 1);
    EXPECT_EQ(p.e.remoteRows()[0].number, 500201u);

    ASSERT_TRUE(p.run(PanelAction::GetTelemetry));
    ASSERT_EQ(p.e.telemetryRows().size(), 1);
    EXPECT_EQ(p.e.telemetryRows()[0].constant, 1600);
    // an answer whose L is not 42 ends the read without a row
    p.host.onAnswer = [](const QByteArray &a) {
        // mid(1, size - 4) drops the length byte, both check bytes and the last data byte, so the
        // resealed body is one byte short of 42.
        QByteArray body = a.mid(1, a.size() - 4); // one data byte less
        return QList<QByteArray>{SealFrame(body)};
    };
    ASSERT_TRUE(p.run(PanelAction::GetTelemetry));
    EXPECT_TRUE(p.e.telemetryRows().isEmpty());
}

TEST(Radio868Panel, ErrorAnswersStatisticsAndTheSendLimit)
{
    Panel p;
    ASSERT_TRUE(p.connect());
    p.e.controls.destination = 500101;
    // the first answer is lost: 3 sends, 2 answers -> 66 %
    int n = 0;
    // Drops the first answer and passes every later one through unchanged.
    p.host.onAnswer = [&](const QByteArray &a) { return ++n == 1 ? QList<QByteArray>{} : QList<QByteArray>{a}; };
    ASSERT_TRUE(p.run(PanelAction::GetTelemetry));
    ASSERT_TRUE(p.run(PanelAction::GetTelemetry));
    // Over two reads that is three sends for two answers, and 2 * 100 / 3 shows as 66.
    EXPECT_EQ(p.e.statistic(), (QStringList{"3", "2", "66"}));

    // code 7 is logged and the command goes out again; code 1 ends it silently
    n = 0;
    p.host.onAnswer = [&](const QByteArray &a) {
        // Only the first answer becomes error 7. The resend gets the real answer, so a telemetry
        // row still arrives.
        return QList<QByteArray>{++n == 1 ? errorAnswer(p.host.writes.last(), 7) : a};
    };
    ASSERT_TRUE(p.run(PanelAction::GetTelemetry));
    EXPECT_EQ(p.e.telemetryRows().size(), 1);
    EXPECT_TRUE(p.e.TakeProtocol().filter(QStringLiteral("таймаут в RF-сети")).size() == 1);
    // Every answer is now error 1.
    p.host.onAnswer = [&](const QByteArray &) { return QList<QByteArray>{errorAnswer(p.host.writes.last(), 1)}; };
    ASSERT_TRUE(p.run(PanelAction::GetTelemetry));
    EXPECT_EQ(p.e.GlobalError(), QStringLiteral("неизвестная функция"));
    // Code 1 becomes the global error without a protocol line.
    EXPECT_TRUE(p.e.TakeProtocol().filter(QStringLiteral("неизвестная функция")).isEmpty());
    // error 7 for ever: still five sends at most
    p.host.onAnswer = [&](const QByteArray &) { return QList<QByteArray>{errorAnswer(p.host.writes.last(), 7)}; };
    const int before = p.host.sent(CmdTelemetry);
    ASSERT_TRUE(p.run(PanelAction::GetTelemetry));
    EXPECT_EQ(p.host.sent(CmdTelemetry) - before, PanelEngine::kMaxSends);
}

TEST(Radio868Panel, AnswerPathNoiseSplitsAndTwoFramesInOneRead)
{
    Panel p;
    ASSERT_TRUE(p.connect());
    p.attach(500101);
    p.e.controls.destination = 500101;
    // noise in front, the answer in three parts, a foreign frame glued behind
    p.host.onAnswer = [&](const QByteArray &a) {
        // Two noise bytes, the real answer and a background frame from the simulated modem, cut
        // after 3 and 12 bytes into three reads.
        const QByteArray glued = QByteArray::fromHex("0102") + a + p.host.sim->backgroundFrame();
        return QList<QByteArray>{glued.left(3), glued.mid(3, 9), glued.mid(12)};
    };
    // An HDLC frame built by the dlms helpers goes out as information data. The data that comes
    // back starts with the HDLC flag 0x7E.
    const QByteArray snrm = dlms::WrapHdlcFrame(dlms::EncodeServerAddress(1, 0, 1), dlms::EncodeClientAddress(0x20), 0x93);
    p.e.SetInformationCommand(snrm, 1);
    const bool ready = p.clock.runUntil([&] { return p.e.InformationReady(); }, 5000);
    ASSERT_TRUE(ready) << p.e.TakeProtocol().join('\n').toStdString();
    EXPECT_TRUE(p.e.GetInformation().startsWith('\x7E'));
    EXPECT_EQ(p.e.Step(), 0);
    // the listening list saw both frames of that read
    const auto &rows = p.e.listenRows();
    ASSERT_GE(rows.size(), 2);
    // The background frame's row comes last, with 900002 in column 1.
    EXPECT_EQ(rows.last()[1], QStringLiteral("900002"));

    // a bad checksum is logged and the answer waited for again
    p.host.onAnswer = [&](QByteArray a) {
        // Flipping the low bit of the last byte spoils every answer's checksum.
        a[a.size() - 1] = char(a[a.size() - 1] ^ 1);
        return QList<QByteArray>{a};
    };
    p.e.TakeProtocol();
    p.e.SetInformationCommand(snrm, 0);
    // Two virtual seconds pass: the bad answer is logged once and the wait then times out.
    p.clock.advance(2000);
    EXPECT_FALSE(p.e.InformationReady());
    const QStringList lines = p.e.TakeProtocol();
    EXPECT_EQ(lines.filter(QStringLiteral("bad checksum")).size(), 1);
    EXPECT_EQ(lines.filter(QStringLiteral("Timeout Radio")).size(), 1);
    EXPECT_EQ(p.e.Step(), 30); // the session decides what comes next
}
