/*
 * Drives the simulated receiver end to end. sim::FixSentences builds NMEA bytes for a fix,
 * GpsLink::OnBytes takes them as if read from a port, and the link's readout is checked against
 * the fix. OnePortHost stands behind the link with one port that always opens and timers and
 * notifications that do nothing, so the link runs without hardware. The second test covers track
 * files, interpolation and looping by sim::FixAt, and splitting an NMEA log into bursts with
 * sim::LoadNmeaLog.
 */
#include "gpstrack.h"
#include "links/gps/gpslink.h"
#include "test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace polvane;

namespace {

// One port that always opens; nothing else is watched.
struct OnePortHost : gps::GpsHost
{
    // The link sees a single port named sim, and opening it always succeeds. Timer calls are
    // ignored, so nothing times out during the test.
    QStringList listPorts() override { return {QStringLiteral("sim")}; }
    bool openPort(const QString &, QString *) override { return true; }
    void closePort() override {}
    void startTimer(gps::GpsTimer, int) override {}
    void stopTimer(gps::GpsTimer) override {}
    void log(const QString &) override {}
    void changed() override {}
};

} // namespace

// What the simulated receiver sends is what the link reads, in every quarter
// of the globe: signs, minutes, time and altitude.
TEST(SimulatedReceiver, SentencesReadBackThroughTheLink)
{
    // Decimal degrees are chosen so the minutes come back exactly: 55 + 46.1234/60 must read as
    // 5546.1234. The third case checks zero padding, where 0.5° is 30 minutes north and -0.25° is
    // 15 minutes west.
    const struct {
        double lat, lon;
        const char *sy, *sx;
    } cases[] = {
        {55.0 + 46.1234 / 60.0, 37.0 + 37.5678 / 60.0, "+5546.1234", "+03737.5678"},
        {-(33.0 + 51.523 / 60.0), -(151.0 + 12.512 / 60.0), "-3351.5230", "-15112.5120"},
        {0.5, -0.25, "+0030.0000", "-00015.0000"},
    };
    for (const auto &c : cases) {
        OnePortHost host;
        gps::GpsLink link(host);
        link.Start();
        sim::TrackFix fix;
        fix.latitude = c.lat;
        fix.longitude = c.lon;
        fix.altitude = 12.5;
        // The 450 ms must survive the round trip, because ReceiverTimeUtc is compared with utc as
        // a whole.
        const QDateTime utc(QDate(2026, 12, 13), QTime(1, 2, 3, 450), Qt::UTC);
        link.OnBytes(sim::FixSentences(utc, fix, {}));
        ASSERT_TRUE(link.Readout().Correct()) << c.sy;
        EXPECT_EQ(link.Readout().Sy(), QLatin1String(c.sy));
        EXPECT_EQ(link.Readout().Sx(), QLatin1String(c.sx));
        EXPECT_EQ(link.Readout().ReceiverTimeUtc(), utc);
        // An altitude of 12.5 comes back with the metre suffix.
        EXPECT_EQ(link.Readout().Cells().altitude, QStringLiteral("12.5м"));
    }
    // Without a fix and with bad checksums.
    OnePortHost host;
    gps::GpsLink link(host);
    link.Start();
    sim::SentenceOptions noFix;
    noFix.fix = false;
    // A burst without a fix still counts as receiving, because bytes arrived, but it gives no
    // correct readout.
    link.OnBytes(sim::FixSentences(QDateTime::currentDateTimeUtc(), {}, noFix));
    EXPECT_EQ(link.CurrentState(), gps::GpsLink::State::Receiving);
    EXPECT_FALSE(link.Readout().Correct());
    sim::SentenceOptions bad;
    bad.badChecksum = true;
    // Sentences with wrong checksums must not set a fix either.
    link.OnBytes(sim::FixSentences(QDateTime::currentDateTimeUtc(), {}, bad));
    EXPECT_FALSE(link.Readout().Correct());
}

TEST(SimulatedReceiver, TrackFilesAndLoops)
{
    const QString dir = test::sandboxDir();
    const auto write = [&dir](const char *name, const char *text) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    QString error;
    // A comment line followed by two points: time 0 at altitude 100, and time 10 written with
    // commas and no altitude.
    const auto track = sim::LoadTrack(write("ok.track", "# walk\n0 55.5 37.5 100\n10, 55.6, 37.5\n"), &error);
    ASSERT_EQ(track.size(), 2u) << error.toStdString();
    const sim::TrackFix mid = sim::FixAt(track, 5);
    // At t = 5, halfway along, the latitude is 55.55. The altitude is 50, halfway to the missing
    // altitude taken as 0. The course is 0 because the track runs due north.
    EXPECT_NEAR(mid.latitude, 55.55, 1e-9);
    EXPECT_NEAR(mid.altitude, 50.0, 1e-9);
    EXPECT_NEAR(mid.courseDegrees, 0.0, 1e-6);
    EXPECT_GT(mid.speedKnots, 1000.0); // 11 km in 10 s
    // Back to the start after the last point, one mean step later.
    EXPECT_NEAR(sim::FixAt(track, 20).latitude, 55.5, 1e-9);
    // At t = 15 the loop is halfway from the last point back to the first, so the latitude is
    // 55.55 again.
    EXPECT_NEAR(sim::FixAt(track, 15).latitude, 55.55, 1e-9);

    // Rejected tracks: two points at the same time, latitude 95, a point without longitude, a
    // non-numeric time, and no points at all. Each one must also leave an error text.
    for (const char *bad : {"0 55 37\n0 56 37\n", "0 95 37\n", "0 55\n", "x 55 37\n", "# nothing\n"}) {
        error.clear();
        EXPECT_TRUE(sim::LoadTrack(write("bad.track", bad), &error).empty()) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
    EXPECT_TRUE(sim::LoadTrack(dir + QStringLiteral("/missing.track"), &error).empty());

    // Lines without $ are dropped, and both CR LF and bare LF ends are read. Each kept line is
    // rewritten with CR LF, and here each burst begins at an RMC line.
    const auto bursts = sim::LoadNmeaLog(
        write("log.nmea", "$GPRMC,1*00\n$GPGGA,1*00\n$GPGSV,1*00\nnoise\n$GPRMC,2*00\r\n$GPGGA,2*00\n"), &error);
    ASSERT_EQ(bursts.size(), 2u);
    EXPECT_EQ(bursts.at(0), QByteArray("$GPRMC,1*00\r\n$GPGGA,1*00\r\n$GPGSV,1*00\r\n"));
}
