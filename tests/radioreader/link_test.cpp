// The reader link on the virtual clock against the simulated unit.

#include "fakehost.h"
#include "packets.h"
#include "simreader.h"
#include "test_support.h"

#include "links/modem433/answers.h"
#include "links/modem433/frames.h"
#include "reader/radioreader/packet.h"
#include "reader/radioreader/readerlink.h"

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::reader;
using modem433::Parity;
using modem433::sealFrame;

namespace {

// Only this port is routed to the simulated modem (host.simPort). "/dev/ttyS0" is listed and opens
// but has nothing behind it, so finding the unit means settling on this one.
const QString SimPort = QStringLiteral("/dev/pts/9");

// A type-35 counter packet with the given number; every other field keeps the default of
// reader::test::Fields.
QByteArray packet35(quint32 number)
{
    reader::test::Fields f;
    f.type = 35;
    f.number = number;
    return reader::test::counterPacket(f);
}

// The rig is the link's client as well as its test bench: the FakeHost drives the link, and a
// SimModem on the default network answers on SimPort. Every packet the link hands over is decoded,
// and its number goes into heard in arrival order. peerSearching is what the link's peer-search
// callback reports.
struct Rig : ReaderLinkClient
{
    modem433::test::FakeHost host;
    ReaderLink link{host};
    QList<quint32> heard;
    bool peerSearching = false;

    Rig()
    {
        host.events = &link;
        host.sim = std::make_unique<sim::SimModem>(modem433::test::defaultNetwork());
        // The simulator reads time from the host's clock, so its answers and broadcasts follow
        // host.advance.
        host.sim->now = [this] { return host.now(); };
        host.ports = {"/dev/ttyS0", SimPort};
        host.openable = {"/dev/ttyS0", SimPort};
        host.simPort = SimPort;
        link.setClient(this);
        link.setPeerSearching([this] { return peerSearching; });
    }
    void RadioPacket(const QByteArray &frame) override
    {
        BroadcastPacket p;
        // Every frame handed over must decode; a malformed one reaching the client fails the test
        // here.
        EXPECT_TRUE(DecodePacket(frame, &p));
        heard << p.number;
    }
    bool find()
    {
        link.Start();
        // Found means Ready and a unit number already read.
        return host.runUntil([&] { return link.Ready() && !link.NumberText().isEmpty(); }, 20000);
    }
    bool arm()
    {
        // Mode 11 is the arming command. Arming counts as done once the link reaches step 12 and
        // reads mode 2 back from the unit.
        link.SetMode(11);
        link.SendCommand(false);
        if (!host.runUntil([&] { return link.Step() == 12 && link.Mode() == 2; }, 10000))
            return false;
        // The mode query of step 12 and its answer.
        host.advance(1500);
        return link.Step() == 12 && !link.TimerActive(modem433::Timer::Answer);
    }
    // Whole frames the link put on the line that start with these bytes
    // (after L).
    int sent(const QByteArray &prefix) const
    {
        // Mark-parity writes are never counted. Space-parity writes are compared whole, and the
        // others after dropping their first byte, the L the comment above mentions.
        int n = 0;
        for (const auto &[bytes, parity] : host.writes) {
            if (parity == Parity::Mark)
                continue;
            const QByteArray rest = parity == Parity::Space ? bytes : bytes.mid(1);
            n += rest.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }
    // 01 02 02 is the head of the mode-11 frame after its first byte, as the cases in
    // ArmingFrameCarriesTheSettings show (07 01 02 02 ...).
    int armings() const { return sent(QByteArray::fromHex("010202")); }
};

} // namespace

TEST(ReaderLink, SearchWaitsForTheModemWindowThenFindsTheUnit)
{
    Rig rig;
    rig.peerSearching = true;
    rig.link.Start();
    // While the callback says a peer is searching, ten seconds pass with nothing written and the
    // link still in Searching.
    rig.host.advance(10000);
    EXPECT_TRUE(rig.host.writes.empty());
    EXPECT_FALSE(rig.link.Ready());
    EXPECT_EQ(rig.link.GetState(), ReaderLink::State::Searching);
    rig.peerSearching = false;
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.link.Ready() && !rig.link.NumberText().isEmpty(); }, 20000));
    EXPECT_EQ(rig.host.openName, SimPort);
    EXPECT_EQ(rig.link.GetState(), ReaderLink::State::Ready);
    // Idle polling: identity, number, mode.
    rig.host.advance(3000);
    EXPECT_EQ(rig.link.ModeText(), "микропотребление");
    EXPECT_TRUE(rig.link.PortLampGreen());
    EXPECT_EQ(rig.link.PortText(), SimPort);
}

TEST(ReaderLink, ArmingFrameCarriesTheSettings)
{
    // Each case pairs settings with the first six bytes expected from FrameFor(11): 07 01 02 02,
    // then two bytes that change with the settings.
    struct Case { ReaderSettings s; QByteArray head; };
    const Case cases[] = {
        {{0, 2, 2, 0}, QByteArray::fromHex("07010202" "0a00")},
        {{7, 3, 3, 63}, QByteArray::fromHex("07010202" "7f3f")},
        {{1, 0, 1, 65}, QByteArray::fromHex("07010202" "11c1")},
        {{5, 1, 0, 127}, QByteArray::fromHex("07010202" "54ff")},
    };
    for (const Case &c : cases) {
        const QByteArray f = ReaderLink::FrameFor(11, c.s);
        EXPECT_EQ(f.left(6), c.head) << f.toHex().constData();
        EXPECT_TRUE(modem433::CorrectCheckSum(f));
        // The unit takes them and reports them back in mode 2.
        Rig rig;
        ASSERT_TRUE(rig.find());
        rig.link.SetSettings(c.s);
        ASSERT_TRUE(rig.arm());
        // The simulated network keeps what the unit stored, so the stored setting byte and shift
        // code are checked on the unit's side as well as read back through the link.
        EXPECT_EQ(rig.host.sim->network().readerSetting, c.s.setByte());
        EXPECT_EQ(rig.host.sim->network().readerShift, ShiftCode(c.s.shift));
        EXPECT_EQ(rig.link.Settings(), c.s);
        EXPECT_EQ(rig.link.ModeText(), "радиоридер");
    }
    // FrameFor(1) is exactly sealFrame of its five body bytes, and the sealed frame starts with 07
    // before them.
    EXPECT_EQ(ReaderLink::FrameFor(1, {}).toHex(), sealFrame(QByteArray::fromHex("0102000000")).toHex());
    EXPECT_TRUE(ReaderLink::FrameFor(1, {}).startsWith(QByteArray::fromHex("070102000000")));
    EXPECT_TRUE(ReaderLink::FrameFor(2, {}).startsWith(QByteArray::fromHex("040000")));
    EXPECT_TRUE(ReaderLink::FrameFor(12, {}).startsWith(QByteArray::fromHex("040002")));
}

TEST(ReaderLink, SettingsOutOfRangeTakeDefaultsAndModeAnswerOutsideTheListIsIgnored)
{
    // With every field out of range, sanitized() gives the default settings.
    EXPECT_EQ((ReaderSettings{9, -1, 4, 128}).sanitized(), ReaderSettings{});
    Rig rig;
    ASSERT_TRUE(rig.find());
    rig.link.SetSettings({3, 1, 1, 5});
    ASSERT_TRUE(rig.arm());
    // A mode answer naming shift code 100 (not in the list) changes nothing.
    rig.host.deliver(sealFrame(QByteArray::fromHex("0002027f64")));
    rig.host.advance(100);
    EXPECT_EQ(rig.link.Settings(), (ReaderSettings{3, 1, 1, 5}));
}

TEST(ReaderLink, PacketsSplitJoinedAndBehindGarbage)
{
    Rig rig;
    ASSERT_TRUE(rig.find());
    ASSERT_TRUE(rig.arm());
    // The write count before any packet arrives; it must not change while the link is listening.
    const int writes = int(rig.host.writes.size());
    const QByteArray a = packet35(0x10001), b = packet35(2), c = packet35(3), d = packet35(4);
    QByteArray badCrc = packet35(99);
    // Flipping the last byte breaks only the checksum.
    badCrc[31] = char(badCrc[31] ^ 0xFF);
    QByteArray kind37 = packet35(98);
    kind37[2] = 37;
    // Re-sealed without the first byte and the last two, so the checksum is right but the kind is
    // 37.
    kind37 = sealFrame(kind37.mid(1, kind37.size() - 3));
    // Split in three, then two joined with noise and a broken frame between,
    // then one cut short followed by a good one.
    rig.host.deliver(a.left(5));
    // The second argument staggers the pieces: 0, 10, 20, 30, 40 and 2000 on the clock.
    rig.host.deliver(a.mid(5, 20), 10);
    rig.host.deliver(a.mid(25), 20);
    rig.host.deliver(b + QByteArray::fromHex("ff00ee") + badCrc + kind37 + c, 30);
    rig.host.deliver(packet35(77).left(12), 40);
    rig.host.deliver(d, 2000);
    rig.host.advance(1000);
    // After 1000, only the first three good packets are in. Packet 77 is cut, and d has not
    // arrived yet.
    EXPECT_EQ(rig.heard, (QList<quint32>{0x10001, 2, 3}));
    // The cut packet takes the head of the next one with it; the bytes are
    // dropped until the next frame lines up.
    rig.host.advance(1500);
    EXPECT_EQ(rig.heard.size(), 4);
    EXPECT_TRUE(rig.heard.contains(4));
    // The noise, the bad checksum, kind 37 and the cut packet each give the bad count a chance to
    // rise; at least three must register.
    EXPECT_GE(rig.host.bad, 3);
    // Nothing is sent while listening, whatever came in.
    EXPECT_EQ(int(rig.host.writes.size()), writes) << rig.host.lines.join("\n").toStdString();
}

TEST(ReaderLink, PacketDuringArmingIsHandedOver)
{
    Rig rig;
    ASSERT_TRUE(rig.find());
    // With 300 of latency, the packet delivered at 150 lands while the arming command still waits
    // for its answer. It must still be handed to the client.
    rig.host.latencyMs = 300;
    rig.link.SetMode(11);
    rig.link.SendCommand(false);
    rig.host.deliver(packet35(5), 150);
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.link.Step() == 12; }, 5000));
    EXPECT_EQ(rig.heard, QList<quint32>{5});
    EXPECT_EQ(rig.host.sim->network().modemMode, 2);
}

TEST(ReaderLink, ModeZeroWhileListeningReArmsAtOnce)
{
    Rig rig;
    ASSERT_TRUE(rig.find());
    ASSERT_TRUE(rig.arm());
    const int before = rig.armings();
    // The unit is put back to mode 0 and a mode-0 answer is delivered while listening. The link
    // returns to step 11 at once and re-arms exactly once.
    rig.host.sim->network().modemMode = 0;
    rig.host.deliver(sealFrame(QByteArray::fromHex("000200")));
    rig.host.advance(10);
    EXPECT_EQ(rig.link.Step(), 11);
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.link.Step() == 12 && rig.link.Mode() == 2; }, 5000));
    EXPECT_EQ(rig.armings(), before + 1);
    EXPECT_EQ(rig.host.sim->network().modemMode, 2);
}

TEST(ReaderLink, ReArmsOnlyAfterSixtyQuietSeconds)
{
    Rig rig;
    ASSERT_TRUE(rig.find());
    ASSERT_TRUE(rig.arm());
    const int before = rig.armings();
    // A packet every 30 s keeps it armed.
    for (int i = 0; i < 4; ++i) {
        // Each packet is due 30000 later and advance(30001) passes it, so the link never goes 60
        // seconds without hearing a packet.
        rig.host.deliver(packet35(100 + i), 30000);
        rig.host.advance(30001);
    }
    EXPECT_EQ(rig.armings(), before);
    EXPECT_EQ(rig.heard.size(), 4);
    // Listening is silent by design: no port search however long.
    EXPECT_TRUE(rig.link.Ready());
    // 61000 without a packet is past the sixty-second limit, which gives exactly one new arming
    // frame and a ModeCounter of 1.
    rig.host.advance(61000);
    EXPECT_EQ(rig.armings(), before + 1);
    EXPECT_EQ(rig.link.ModeCounter(), 1);
    EXPECT_EQ(rig.link.Step(), 12);
}

TEST(ReaderLink, SilentUnitIsSearchedAgainOutsideListening)
{
    Rig rig;
    ASSERT_TRUE(rig.find());
    // Dropping the simulator leaves the port silent, so the link's queries go unanswered.
    rig.host.sim.reset();
    ASSERT_TRUE(rig.host.runUntil([&] { return !rig.link.Ready(); }, 5000));
    EXPECT_TRUE(rig.host.logged("Нет ответа радиоридера"));
}

TEST(ReaderLink, PauseSwitchOffAndTimeouts)
{
    Rig rig;
    ASSERT_TRUE(rig.find());
    ASSERT_TRUE(rig.arm());
    // Pause: mode 0, back to idle polling, the re-arming stops.
    rig.link.SetMode(1);
    rig.link.SendCommand(false);
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.link.Mode() == 0 && rig.link.Step() == 3; }, 5000));
    EXPECT_EQ(rig.host.sim->network().modemMode, 0);
    const int armings = rig.armings();
    // 130 seconds, more than twice the sixty-second quiet limit, and still no arming frame.
    rig.host.advance(130000);
    EXPECT_EQ(rig.armings(), armings);
    EXPECT_TRUE(rig.link.Ready());

    // A lost acknowledgement is asked again after its timeout.
    rig.host.onAnswer = [](const QByteArray &) { return std::vector<QByteArray>{}; };
    const int before = int(rig.host.writes.size());
    rig.host.advance(1200);
    EXPECT_GT(int(rig.host.writes.size()), before);
    EXPECT_TRUE(rig.host.logged("Timeout"));
    rig.host.onAnswer = nullptr;

    // Switched off, the link writes nothing for 70 seconds, stays off and leaves no port open.
    rig.link.SetOff(true);
    const size_t n = rig.host.writes.size();
    rig.host.advance(70000);
    EXPECT_EQ(rig.host.writes.size(), n);
    EXPECT_FALSE(rig.link.Ready());
    EXPECT_EQ(rig.link.GetState(), ReaderLink::State::Off);
    EXPECT_TRUE(rig.host.openName.isEmpty());
}

TEST(ReaderLink, BroadcastOutsideARunPutsTheUnitToModeZero)
{
    Rig rig;
    ASSERT_TRUE(rig.find());
    rig.host.deliver(packet35(7));
    // A broadcast heard while not armed is not handed to the client; the link answers it with the
    // mode-1 frame 01 02 00 00 00.
    ASSERT_TRUE(rig.host.runUntil([&] { return rig.sent(QByteArray::fromHex("0102000000")) > 0; }, 2000));
    EXPECT_TRUE(rig.heard.isEmpty());
}

TEST(ReaderLink, TheSimulatedUnitsBroadcastList)
{
    // The shipped list: every well-formed packet is handed over once per
    // write it came in, malformed ones are dropped with the bad lamp.
    std::vector<sim::BroadcastEntry> entries;
    QString error;
    // The list is loaded against a fixed moment, so the dates inside its packets resolve the same
    // on every run.
    ASSERT_TRUE(sim::loadBroadcasts(polvane::test::sourceDir() + "/sim/reader/broadcasts.txt",
                                    QDateTime(QDate(2026, 12, 13), QTime(10, 0)), &entries, &error))
        << error.toStdString();
    Rig rig;
    sim::SimReader unit(modem433::test::defaultNetwork(), entries);
    // Nothing while the unit is not in mode 2.
    EXPECT_TRUE(unit.nextBroadcast().isEmpty());
    ASSERT_TRUE(rig.find());
    ASSERT_TRUE(rig.arm());
    // The unit has its own modem, separate from the rig's simulator, so it is given the rig's mode
    // to start broadcasting.
    unit.modem().network().modemMode = rig.host.sim->network().modemMode;
    while (!unit.done()) {
        rig.host.deliver(unit.nextBroadcast());
        rig.host.advance(2000);
    }
    // Meter 1 appears twice because it was written twice; the malformed entries add nothing here
    // and only raise the bad count.
    EXPECT_EQ(rig.heard, (QList<quint32>{1, 2, 3, 1, 4, 5, 990001, 990002, 9, 10, 11}));
    EXPECT_GE(rig.host.bad, 2);
    EXPECT_EQ(rig.link.Step(), 12);
}
