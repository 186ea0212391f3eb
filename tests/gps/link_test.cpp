/*
 * Exercises GpsLink through a fake host that records listed and opened ports, closes, running
 * timers, log lines and change notices. Start lists the ports and opens the first one. Each search
 * tick either closes the current unconfirmed port or opens the next, listing again after the last.
 * OnBytes feeds raw bytes, and one valid checksummed sentence turns Searching into Receiving.
 * State ticks count silence, and OnPortLost and Stop close the port. GpsReadout's talker order
 * and, on Linux, the clock-setting right are tested separately.
 */
#include "links/gps/gpslink.h"

#include <QSet>

#include <gtest/gtest.h>

#include <map>

using namespace polvane::gps;

namespace {

// WithChecksum adds the checksum to the body, and the appended line end lets the link see a
// complete sentence.
const QByteArray Rmc = WithChecksum("GPRMC,123519.00,A,5546.1234,N,03737.5678,E,0.5,54.7,230324,,,A") + "\r\n";
const QByteArray RmcNoFix = WithChecksum("GPRMC,,V,,,,,,,,,,N") + "\r\n";
const QByteArray Gga = WithChecksum("GPGGA,123519,5546.1234,N,03737.5678,E,1,08,0.9,545.4,M,46.9,M,,") + "\r\n";

// The port, timers and log as the link drives them.
struct FakeGpsHost : GpsHost
{
    QStringList ports;
    int listings = 0;
    QStringList opened;
    // Ports named here fail to open, with a "Permission denied" error.
    QSet<QString> failing;
    int closes = 0;
    QStringList logs;
    int changes = 0;
    // Holds the running timers by kind with their period; stopTimer erases the entry, so an empty
    // map means no timer is running.
    std::map<GpsTimer, int> timers;
    QString found;

    QStringList listPorts() override
    {
        ++listings;
        return ports;
    }
    bool openPort(const QString &name, QString *error) override
    {
        opened << name;
        if (failing.contains(name)) {
            *error = QStringLiteral("Permission denied");
            return false;
        }
        return true;
    }
    void closePort() override { ++closes; }
    void startTimer(GpsTimer t, int ms) override { timers[t] = ms; }
    void stopTimer(GpsTimer t) override { timers.erase(t); }
    void log(const QString &line) override { logs << line; }
    void changed() override { ++changes; }
    void receiverFound(const QString &port) override { found = port; }

    bool logged(const QString &part) const { return !logs.filter(part).isEmpty(); }
};

// A link over two candidate ports.
struct LinkFixture : ::testing::Test
{
    FakeGpsHost host;
    // Declared after host because members are built in declaration order and the link takes the
    // host when it is built. QTimeZone(3 * 3600) is why 12:35:19 in the sentences shows as
    // 15:35:19.
    GpsLink link{host, QTimeZone(3 * 3600)};

    // The ports are filled after the link is built; the link only asks for them through listPorts
    // on Start or on a search tick.
    LinkFixture() { host.ports = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")}; }

    void search() { link.OnTimer(GpsTimer::Search); }

    // The receiver found on the first port.
    void found()
    {
        link.Start();
        ASSERT_EQ(host.opened.value(0), host.ports.at(0));
        link.OnBytes(Rmc);
        ASSERT_EQ(link.CurrentState(), GpsLink::State::Receiving);
    }
};

} // namespace

// Start lists once and opens ttyUSB0. A tick closes it and the next opens ttyUSB1. A tick closes
// that, and the next reaches the list's end, lists again (listings becomes 2) and opens ttyUSB0.
TEST_F(LinkFixture, SearchKeepsEachPortOpenOneTickAndReloadsTheListAtTheEnd)
{
    search();
    EXPECT_TRUE(host.opened.isEmpty()) << "off: no search";
    link.Start();
    EXPECT_EQ(host.timers[GpsTimer::Search], GpsLink::SearchIntervalMs);
    EXPECT_EQ(host.timers[GpsTimer::State], GpsLink::StateIntervalMs);
    EXPECT_EQ(host.opened, QStringList{host.ports.at(0)}) << "the first port at once";
    for (const QString &port : {host.ports.at(1), host.ports.at(0)}) {
        EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
        const int closes = host.closes;
        search();
        EXPECT_EQ(host.closes, closes + 1);
        search();
        EXPECT_EQ(host.opened.last(), port);
    }
    EXPECT_EQ(host.listings, 2);

    // A port that does not open is logged and the next one tried.
    host.failing << host.ports.at(1);
    // With ttyUSB1 failing, the first tick closes ttyUSB0. The second tries ttyUSB1, logs the
    // error and leaves no port open, and the third reopens ttyUSB0.
    search();
    search();
    EXPECT_TRUE(host.logged(QStringLiteral("Permission denied")));
    EXPECT_FALSE(link.IsPortOpen());
    search();
    EXPECT_EQ(host.opened.last(), host.ports.at(0));
}

TEST_F(LinkFixture, EmptyPortListIsAskedAgain)
{
    host.ports.clear();
    link.Start();
    EXPECT_TRUE(host.opened.isEmpty());
    host.ports << QStringLiteral("/tmp/gps");
    // With nothing listed at Start, the next tick lists again and opens the new port at once.
    search();
    EXPECT_EQ(host.opened, QStringList{QStringLiteral("/tmp/gps")});
}

TEST_F(LinkFixture, ReceiverFoundByAValidSentenceOnly)
{
    link.Start();
    // Noise, a foreign talker and a bad checksum do not stop the search.
    link.OnBytes(QByteArray("\x00\x7f\xff$$$\r\n", 9));
    link.OnBytes(WithChecksum("IIMWV,1") + "\r\n");
    QByteArray bad = Rmc;
    // Changes the last checksum digit, just before the line end, between 0 and 1 so it no longer
    // matches.
    bad[bad.size() - 3] = bad.at(bad.size() - 3) == '0' ? '1' : '0';
    link.OnBytes(bad);
    EXPECT_TRUE(host.logged(QStringLiteral("контрольная сумма")));
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
    EXPECT_FALSE(link.Readout().Correct());

    // Split over arrivals, GGA and the start of RMC merged in one.
    host.logs.clear();
    link.OnBytes(Gga.left(20));
    link.OnBytes(Gga.mid(20) + Rmc.left(30));
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Receiving);
    EXPECT_EQ(host.found, host.ports.at(0));
    // GGA alone already confirms the receiver but gives no valid fix; only the completed RMC makes
    // the readout correct.
    EXPECT_FALSE(link.Readout().Correct());
    const int changes = host.changes;
    link.OnBytes(Rmc.mid(30));
    EXPECT_GT(host.changes, changes);
    EXPECT_TRUE(link.Readout().Correct());
    EXPECT_EQ(link.Readout().Sy(), "+5546.1234");
    EXPECT_EQ(link.Readout().Cells().satellites, "08");
    EXPECT_EQ(link.Readout().Cells().time, "15:35:19");
    const int closes = host.closes;
    search();
    EXPECT_EQ(host.closes, closes) << "the port stays open once found";

    // The log holds whole sentences however they arrived, and nothing for
    // arrivals of line ends alone.
    const QStringList received = host.logs.filter(QStringLiteral("Receive: "));
    // Two entries, not three pieces: the log is written once per sentence, trimmed of its line
    // end.
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(0), QStringLiteral("Receive: ") + QString::fromLatin1(Gga.trimmed()));
    EXPECT_EQ(received.at(1), QStringLiteral("Receive: ") + QString::fromLatin1(Rmc.trimmed()));
    host.logs.clear();
    link.OnBytes("\r\n");
    link.OnBytes("\n");
    EXPECT_TRUE(host.logs.isEmpty());
}

TEST_F(LinkFixture, SilenceRestartsTheSearchAndClearsTheFix)
{
    found();
    // SilenceTicks quiet state ticks are still tolerated; only the tick after them ends reception.
    for (int tick = 0; tick < GpsLink::SilenceTicks; ++tick) {
        link.OnTimer(GpsTimer::State);
        ASSERT_EQ(link.CurrentState(), GpsLink::State::Receiving) << tick;
    }
    // A sentence resets the silence count; noise and bad sentences do not.
    link.OnBytes(Rmc);
    for (int tick = 0; tick < GpsLink::SilenceTicks; ++tick)
        link.OnTimer(GpsTimer::State);
    link.OnBytes("garbage without a sentence\r\n");
    // Inserting 0 after the asterisk spoils the checksum field, so this sentence is rejected and
    // leaves both the silence count and the old fix in place.
    link.OnBytes(QByteArray(Rmc).replace("*", "*0"));
    EXPECT_TRUE(link.Readout().Correct());
    const int changes = host.changes;
    // This is the tick after SilenceTicks quiet ones, so it switches to Searching and clears the
    // fix.
    link.OnTimer(GpsTimer::State);
    EXPECT_GT(host.changes, changes);
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
    EXPECT_FALSE(link.Readout().Correct());
    // The open port is closed by the next search tick, then the next port tried.
    const int closes = host.closes;
    search();
    EXPECT_EQ(host.closes, closes + 1);
    search();
    EXPECT_EQ(host.opened.last(), host.ports.at(1));
}

TEST_F(LinkFixture, NoFixLostPortAndStop)
{
    found();
    // A no-fix sentence keeps the link Receiving but marks the readout invalid, with ? in its
    // cells.
    link.OnBytes(RmcNoFix);
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Receiving);
    EXPECT_FALSE(link.Readout().Correct());
    EXPECT_EQ(link.Readout().Cells().latitude, "?");

    link.OnBytes(Rmc);
    int closes = host.closes;
    link.OnPortLost(QStringLiteral("unplugged"));
    EXPECT_EQ(host.closes, closes + 1);
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Searching);
    EXPECT_FALSE(link.Readout().Correct());
    EXPECT_FALSE(link.IsPortOpen());
    const int changes = host.changes;
    const int logs = int(host.logs.size());
    // After the port is lost, bytes that still arrive change nothing and log nothing.
    link.OnBytes(Rmc);
    EXPECT_EQ(host.changes, changes) << "bytes of a closed port are ignored";
    EXPECT_EQ(host.logs.size(), logs);

    search();
    closes = host.closes;
    link.Stop();
    EXPECT_EQ(host.closes, closes + 1);
    EXPECT_TRUE(host.timers.empty());
    EXPECT_EQ(link.CurrentState(), GpsLink::State::Off);
}

TEST(GpsLinkLabel, ComPortsByNumberOtherPortsByName)
{
    const struct {
        const char *port;
        const char *label;
    } cases[] = {{"COM3", "Com3"}, {"\\\\.\\COM12", "Com12"}, {"/dev/ttyUSB0", "ttyUSB0"}, {"/dev/pts/3", "pts/3"}, {"/tmp/sim/gps", "gps"}};
    for (const auto &c : cases) {
        FakeGpsHost host;
        host.ports = {QString::fromLatin1(c.port)};
        GpsLink link(host);
        link.Start();
        EXPECT_EQ(link.PortLabel(), QString::fromLatin1(c.label)) << c.port;
    }
}

// A receiver of several systems: the combined (GN) count and fix win over a
// single system's, GP over the others; the others count only alone.
TEST(GpsTalkers, CombinedBeforeGpsBeforeSingleSystems)
{
    // Builds GGA bodies without $ or checksum, the form Apply takes, changing only the talker and
    // the satellite count.
    const auto gga = [](const char *talker, const char *sats) {
        return QByteArray(talker) + "GGA,123519,5546.1234,N,03737.5678,E,1," + sats + ",0.9,545.4,M,46.9,M,,";
    };
    GpsReadout both;
    // GN 08 holds against the later GL and GP, and a new GN 09 replaces it.
    both.Apply(gga("GN", "08"));
    both.Apply(gga("GL", "02"));
    both.Apply(gga("GP", "06"));
    EXPECT_EQ(both.Cells().satellites, "08");
    both.Apply(gga("GN", "09"));
    EXPECT_EQ(both.Cells().satellites, "09");

    // Without GN, GP 06 wins and the later GL 03 is ignored.
    GpsReadout gpsAndGlonass;
    gpsAndGlonass.Apply(gga("GL", "02"));
    gpsAndGlonass.Apply(gga("GP", "06"));
    gpsAndGlonass.Apply(gga("GL", "03"));
    EXPECT_EQ(gpsAndGlonass.Cells().satellites, "06");

    GpsReadout single;
    single.Apply(gga("GA", "04"));
    EXPECT_EQ(single.Cells().satellites, "04");

    // The fix follows the same order: a single system without a fix does not
    // clear the combined one.
    GpsReadout fix;
    fix.Apply("GNRMC,123519.00,A,5546.1234,N,03737.5678,E,0.5,54.7,230324,,,A");
    fix.Apply("GLRMC,123519.00,V,,,,,,,230324,,,N");
    EXPECT_TRUE(fix.Correct());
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
    // The reason is filled in exactly when the right is missing.
    EXPECT_EQ(reason.isEmpty(), expected);
}
#endif
