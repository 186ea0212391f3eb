#include "links/gps/gpslink.h"

#include <gtest/gtest.h>

using namespace polvane::gps;
using Kind = GpsLink::Action::Kind;

namespace {

const QByteArray Rmc = WithChecksum("GPRMC,123519.00,A,5546.1234,N,03737.5678,E,0.5,54.7,230324,,,A") + "\r\n";
const QByteArray RmcNoFix = WithChecksum("GPRMC,,V,,,,,,,,,,N") + "\r\n";
const QByteArray Gga = WithChecksum("GPGGA,123519,5546.1234,N,03737.5678,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";

bool has(const GpsLink::Actions &actions, Kind kind, const QString &text = QString())
{
    for (const auto &a : actions)
        if (a.kind == kind && (text.isEmpty() || a.text.contains(text)))
            return true;
    return false;
}

// A link over two candidate ports.
struct LinkFixture : ::testing::Test
{
    QStringList ports{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")};
    int listings = 0;
    GpsLink link{[this] { ++listings; return ports; }, QTimeZone(3 * 3600)};

    // The receiver found on the first port.
    void found()
    {
        link.Start();
        ASSERT_TRUE(has(link.SearchTick(), Kind::OpenPort, ports.at(0)));
        link.PortOpened();
        link.Received(Rmc);
        ASSERT_EQ(link.CurrentState(), GpsLink::State::Receiving);
    }
};

} // namespace

TEST_F(LinkFixture, SearchKeepsEachPortOpenOneTickAndReloadsTheListAtTheEnd)
{
    EXPECT_TRUE(link.SearchTick().empty()) << "off: no search";
    link.Start();
    const QStringList expected{ports.at(0), ports.at(1), ports.at(0)};
    for (const QString &port : expected) {
        ASSERT_TRUE(has(link.SearchTick(), Kind::OpenPort, port));
        link.PortOpened();
        EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
        EXPECT_TRUE(has(link.SearchTick(), Kind::ClosePort));
    }
    EXPECT_EQ(listings, 2);

    // A port that does not open is logged and the next one tried.
    link.SearchTick();
    EXPECT_TRUE(has(link.PortFailed(QStringLiteral("Permission denied")), Kind::Log, QStringLiteral("Permission denied")));
    EXPECT_TRUE(has(link.SearchTick(), Kind::OpenPort, ports.at(0)));
}

TEST_F(LinkFixture, EmptyPortListIsAskedAgain)
{
    ports.clear();
    link.Start();
    EXPECT_TRUE(link.SearchTick().empty());
    ports << QStringLiteral("/tmp/gps");
    EXPECT_TRUE(has(link.SearchTick(), Kind::OpenPort, QStringLiteral("/tmp/gps")));
}

TEST_F(LinkFixture, ReceiverFoundByAValidSentenceOnly)
{
    link.Start();
    link.SearchTick();
    link.PortOpened();
    // Noise, a foreign talker and a bad checksum do not stop the search.
    link.Received(QByteArray("\x00\x7f\xff$$$\r\n", 9));
    link.Received(WithChecksum("IIMWV,1") + "\r\n");
    QByteArray bad = Rmc;
    bad[bad.size() - 3] = bad.at(bad.size() - 3) == '0' ? '1' : '0';
    EXPECT_TRUE(has(link.Received(bad), Kind::Log, QStringLiteral("контрольная сумма")));
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
    EXPECT_FALSE(link.Readout().Correct());

    // Split over arrivals, GGA and the start of RMC merged in one.
    link.Received(Gga.left(20));
    link.Received(Gga.mid(20) + Rmc.left(30));
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Receiving);
    EXPECT_FALSE(link.Readout().Correct());
    EXPECT_TRUE(has(link.Received(Rmc.mid(30)), Kind::Changed));
    EXPECT_TRUE(link.Readout().Correct());
    EXPECT_EQ(link.Readout().Sy(), "+5546.1234");
    EXPECT_EQ(link.Readout().Cells().satellites, "08");
    EXPECT_EQ(link.Readout().Cells().time, "15:35:19");
    EXPECT_TRUE(link.SearchTick().empty()) << "the port stays open once found";
}

TEST_F(LinkFixture, SilenceRestartsTheSearchAndClearsTheFix)
{
    found();
    for (int tick = 0; tick < GpsLink::SilenceTicks; ++tick) {
        link.StateTick();
        ASSERT_EQ(link.CurrentState(), GpsLink::State::Receiving) << tick;
    }
    // A sentence resets the silence count; noise and bad sentences do not.
    link.Received(Rmc);
    for (int tick = 0; tick < GpsLink::SilenceTicks; ++tick)
        link.StateTick();
    link.Received("garbage without a sentence\r\n");
    link.Received(QByteArray(Rmc).replace("*", "*0"));
    EXPECT_TRUE(link.Readout().Correct());
    EXPECT_TRUE(has(link.StateTick(), Kind::Changed));
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
    EXPECT_FALSE(link.Readout().Correct());
    // The open port is closed by the next search tick, then the next port tried.
    EXPECT_TRUE(has(link.SearchTick(), Kind::ClosePort));
    EXPECT_TRUE(has(link.SearchTick(), Kind::OpenPort, ports.at(1)));
}

TEST_F(LinkFixture, NoFixLostPortAndStop)
{
    found();
    link.Received(RmcNoFix);
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Receiving);
    EXPECT_FALSE(link.Readout().Correct());
    EXPECT_EQ(link.Readout().Cells().latitude, "?");

    link.Received(Rmc);
    EXPECT_TRUE(has(link.PortLost(QStringLiteral("unplugged")), Kind::ClosePort));
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
    EXPECT_FALSE(link.Readout().Correct());
    EXPECT_FALSE(link.IsPortOpen());
    EXPECT_TRUE(link.Received(Rmc).empty()) << "bytes of a closed port are ignored";

    link.SearchTick();
    EXPECT_TRUE(has(link.Stop(), Kind::ClosePort));
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Off);
    EXPECT_TRUE(link.StateTick().empty());
}

TEST(GpsLinkLabel, ComPortsByNumberOtherPortsByName)
{
    const struct {
        const char *port;
        const char *label;
    } cases[] = {{"COM3", "Com3"}, {"\\\\.\\COM12", "Com12"}, {"/dev/ttyUSB0", "ttyUSB0"}, {"/dev/pts/3", "pts/3"}, {"/tmp/sim/gps", "gps"}};
    for (const auto &c : cases) {
        GpsLink link([&c] { return QStringList{QString::fromLatin1(c.port)}; });
        link.Start();
        link.SearchTick();
        EXPECT_EQ(link.PortLabel(), QString::fromLatin1(c.label)) << c.port;
    }
}

#if defined(Q_OS_LINUX)
#include "links/gps/systemclock.h"

#include <QFile>

// The right to set the clock is read from the process's own capabilities
// (never by trying: that would change this machine's clock).
TEST(SystemClockRight, MatchesTheEffectiveCapabilities)
{
    QFile status(QStringLiteral("/proc/self/status"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    quint64 effective = 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:"))
            effective = line.mid(7).trimmed().toULongLong(nullptr, 16);
    const bool expected = effective & (quint64(1) << 25); // CAP_SYS_TIME
    QString reason;
    EXPECT_EQ(SystemClock().CanSet(&reason), expected);
    EXPECT_EQ(reason.isEmpty(), expected);
}
#endif
