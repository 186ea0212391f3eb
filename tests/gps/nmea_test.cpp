/*
 * Checks the GPS text path from raw bytes to displayed cells. NmeaLineReader cuts arriving bytes
 * into whole sentences. CheckedPayload keeps only sentences whose checksum matches and returns the
 * text between $ and *. ParseNmeaTime and ParseNmeaDate read single fields. GpsReadout::Apply
 * takes such a payload and updates its sign-prefixed raw coordinates, its display cells and the
 * receiver's UTC moment. Every readout here is built with a fixed +3 h zone, so each shown time is
 * three hours past the UTC field it came from.
 */
#include "links/gps/gpsreadout.h"
#include "links/gps/nmea.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace polvane::gps;

namespace {

// A fixed offset of three hours east of UTC, so a receiver time of 12:35:19 UTC is shown as
// 15:35:19.
const QTimeZone Moscow(3 * 3600);

// The reference fix with the time field given.
QByteArray referenceRmc(const QByteArray &time)
{
    // An RMC payload without the leading $ and without a checksum, which is what GpsReadout::Apply
    // takes. It is active (A), at 55°46.1234' N and 037°37.5678' E, with speed 0.5, course 54.7
    // and date 230324, and only the time field changes between callers.
    return "GPRMC," + time + ",A,5546.1234,N,03737.5678,E,0.5,54.7,230324,,,A";
}

} // namespace

TEST(NmeaLineReader, CutsSentencesByLineEndsWhateverTheArrivals)
{
    // Both lines carry correct checksums, so the cases differ only in how their bytes are split
    // across arrivals. The expected sentences are these lines with their CR LF trimmed.
    const QByteArray a = WithChecksum("GPRMC,1") + "\r\n";
    const QByteArray b = WithChecksum("GPGGA,2") + "\r\n";
    struct Case {
        const char *name;
        QByteArrayList arrivals;
        QByteArrayList expected;
    };
    // A garbage prefix that eats the $ of a loses a entirely, while b survives. A sentence
    // interrupted by a new $ gives way to the new one. A line longer than MaxSentenceLength is
    // dropped without harming the next one. Bytes with no line end yet give nothing.
    const Case cases[] = {
        {"two in one arrival", {a + b}, {a.trimmed(), b.trimmed()}},
        {"one over three arrivals", {a.left(5), a.mid(5, 10), a.mid(15)}, {a.trimmed()}},
        {"end of one and start of the next together", {a.left(8), a.mid(8) + b.left(4), b.mid(4)}, {a.trimmed(), b.trimmed()}},
        {"noise and a partial line before the first $", {"\x01\xff garbage" + a.mid(3) + b}, {b.trimmed()}},
        {"sentence cut short by a new one", {a.left(10) + b}, {b.trimmed()}},
        {"bare LF line ends", {WithChecksum("GPRMC,1") + "\n"}, {WithChecksum("GPRMC,1")}},
        {"overlong line dropped, next kept",
         {"$" + QByteArray(NmeaLineReader::MaxSentenceLength + 10, 'x') + "\r\n" + b}, {b.trimmed()}},
        {"unterminated sentence waits", {a.left(a.size() - 2)}, {}},
    };
    for (const Case &c : cases) {
        // A fresh reader for each case, so no half line from one case leaks into the next.
        NmeaLineReader reader;
        QByteArrayList got;
        for (const QByteArray &arrival : c.arrivals)
            got += reader.Feed(arrival);
        // Results are gathered over all Feed calls, since a sentence comes out of whichever
        // arrival brings its line end.
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(NmeaChecksum, AcceptsOnlyMatchingChecksums)
{
    const QByteArray good = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
    // mid(1, size - 4) drops the leading $ and the three trailing characters: the * and two hex
    // digits.
    EXPECT_EQ(CheckedPayload(good), good.mid(1, good.size() - 4));
    EXPECT_TRUE(CheckedPayload("$GPRMC,,V,,,,,,,,,,N*53").has_value());
    // Hex digits of the checksum may be lower case.
    EXPECT_TRUE(CheckedPayload("$GNRMC,B*3b").has_value()) << "lower-case hex";
    EXPECT_EQ(CheckedPayload(WithChecksum("GPGSV,3")), QByteArray("GPGSV,3"));
    // Rejected inputs include mismatching checksums, a sentence without *, a non-hex digit G, a *
    // inside the body, an empty body and a line missing its leading $.
    for (const QByteArray &bad : {QByteArray("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48"),
                                 QByteArray("$GPGGA,123519,4807.038,N"), QByteArray("$GNRMC,A*3G"), QByteArray("$GNRMC,A*39"),
                                 QByteArray("$GN*RMC,A*12"), QByteArray("$*00"), QByteArray("GNRMC,A*3D")})
        EXPECT_FALSE(CheckedPayload(bad).has_value()) << bad.constData();
}

TEST(NmeaFields, TimeWithAnyNumberOfDecimalsAndStrictDates)
{
    // Any number of fraction digits is accepted, even none after the dot. Only milliseconds are
    // kept, so .5 gives 500 ms and .12345 gives 123 ms.
    EXPECT_EQ(ParseNmeaTime("123519"), QTime(12, 35, 19));
    EXPECT_EQ(ParseNmeaTime("123519."), QTime(12, 35, 19));
    EXPECT_EQ(ParseNmeaTime("123519.5"), QTime(12, 35, 19, 500));
    EXPECT_EQ(ParseNmeaTime("123519.00"), QTime(12, 35, 19));
    EXPECT_EQ(ParseNmeaTime("123519.250"), QTime(12, 35, 19, 250));
    EXPECT_EQ(ParseNmeaTime("123519.12345"), QTime(12, 35, 19, 123));
    // Rejected times are: empty, five digits, a letter, hour 24, minute 60, a comma instead of the
    // dot, and a letter in the fraction.
    for (const QByteArray &bad : {QByteArray(), QByteArray("12351"), QByteArray("1235a9"), QByteArray("246000"),
                                 QByteArray("126019"), QByteArray("123519,0"), QByteArray("123519.0a")})
        EXPECT_FALSE(ParseNmeaTime(bad).has_value()) << bad.constData();

    // Dates are ddmmyy, with 24 read as 2024. 23032 and 2303240 fail on length, and 310224 fails
    // because February has no 31st.
    EXPECT_EQ(ParseNmeaDate("230324"), QDate(2024, 3, 23));
    for (const QByteArray &bad : {QByteArray(), QByteArray("23032"), QByteArray("2303240"), QByteArray("310224"),
                                 QByteArray("23x324")})
        EXPECT_FALSE(ParseNmeaDate(bad).has_value()) << bad.constData();
}

TEST(GpsReadout, ReferenceFixShowsEveryCell)
{
    // One RMC and then two GGA sentences go into the same readout. GGA adds satellites and
    // altitude to what RMC set.
    GpsReadout r(Moscow);
    ASSERT_EQ(r.Apply(referenceRmc("123519.000")), GpsReadout::Sentence::Rmc);
    EXPECT_TRUE(r.Correct());
    // Sy and Sx are the raw ddmm.mmmm and dddmm.mmmm fields, prefixed with + or - taken from N/S
    // and E/W.
    EXPECT_EQ(r.Sy(), "+5546.1234");
    EXPECT_EQ(r.Sx(), "+03737.5678");
    const GpsCells &c = r.Cells();
    EXPECT_EQ(c.latitude, "55°46'.1234");
    EXPECT_EQ(c.longitude, "037°37'.5678");
    EXPECT_EQ(c.course, "54.7°");
    EXPECT_EQ(c.date, "23.03.2024");
    // 12:35:19 UTC is shown in the +3 zone as 15:35:19. ReceiverTimeUtc keeps the UTC moment
    // itself, and the .000 fraction adds no milliseconds.
    EXPECT_EQ(c.time, "15:35:19");
    EXPECT_EQ(r.ReceiverTimeUtc(), QDateTime(QDate(2024, 3, 23), QTime(12, 35, 19), Qt::UTC));

    ASSERT_EQ(r.Apply("GPGGA,123519,5546.1234,N,03737.5678,E,1,08,0.9,545.4,M,46.9,M,,"), GpsReadout::Sentence::Gga);
    EXPECT_EQ(r.Cells().satellites, "08");
    // The altitude cell carries the Cyrillic metre suffix.
    EXPECT_EQ(r.Cells().altitude, "545.4м");
    r.Apply("GPGGA,123520,5546.1234,N,03737.5678,E,1,07,0.9,,M,46.9,M,,");
    // An empty altitude field clears the cell instead of keeping the earlier 545.4.
    EXPECT_EQ(r.Cells().altitude, "");
}

TEST(GpsReadout, SpeedInTheLocalDecimalNotation)
{
    const struct {
        QLocale locale;
        const char *speed;
    } cases[] = {{QLocale::c(), "0.9 км/ч"}, {QLocale(QLocale::Russian, QLocale::Russia), "0,9 км/ч"}};
    // QLocale::setDefault is process-wide, so the default in force before the loop is kept here
    // and set back after it.
    const QLocale saved;
    for (const auto &c : cases) {
        QLocale::setDefault(c.locale);
        GpsReadout r(Moscow);
        r.Apply(referenceRmc("123519"));
        // The 0.5 knot field becomes 0.926 km/h, shown with one decimal and the default locale's
        // decimal sign.
        EXPECT_EQ(r.Cells().speed, QString::fromUtf8(c.speed));
        // A speed that is not a number leaves the cell as it was.
        r.Apply("GPRMC,123520,A,5546.1234,N,03737.5678,E,x,54.7,230324,,,A");
        EXPECT_EQ(r.Cells().speed, QString::fromUtf8(c.speed));
    }
    QLocale::setDefault(saved);
}

TEST(GpsReadout, TimeFieldWithAnyDecimalsGivesTheTime)
{
    // No, two or three fraction digits all give the same time and date cells.
    for (const QByteArray &time : {QByteArray("123519"), QByteArray("123519.00"), QByteArray("123519.000")}) {
        GpsReadout r(Moscow);
        r.Apply(referenceRmc(time));
        EXPECT_EQ(r.Cells().time, "15:35:19") << time.constData();
        EXPECT_EQ(r.Cells().date, "23.03.2024") << time.constData();
    }
    // A broken time gives no made-up moment: both cells empty, no receiver time.
    GpsReadout r(Moscow);
    // A colon-separated time fails to parse, and the test expects the date to be dropped with it
    // rather than shown alone.
    r.Apply(referenceRmc("12:35:19"));
    EXPECT_EQ(r.Cells().time, "");
    EXPECT_EQ(r.Cells().date, "");
    EXPECT_FALSE(r.ReceiverTimeUtc().isValid());
}

TEST(GpsReadout, SouthernAndWesternPositionsAreSigned)
{
    GpsReadout r(Moscow);
    // Southern latitude and western longitude give a minus sign on both the raw and the cell
    // values, and an empty course field is accepted. 08:18:36.75 UTC shows as 11:18:36, with the
    // fraction cut off.
    r.Apply("GNRMC,081836.75,A,3351.5230,S,15112.5120,W,0.0,,010125,,,A");
    EXPECT_TRUE(r.Correct());
    EXPECT_EQ(r.Sy(), "-3351.5230");
    EXPECT_EQ(r.Sx(), "-15112.5120");
    EXPECT_EQ(r.Cells().latitude, "-33°51'.5230");
    EXPECT_EQ(r.Cells().longitude, "-151°12'.5120");
    EXPECT_EQ(r.Cells().date, "01.01.2025");
    EXPECT_EQ(r.Cells().time, "11:18:36");
}

TEST(GpsReadout, NoFixWithEmptyFieldsShowsQuestionMarks)
{
    GpsReadout r(Moscow);
    r.Apply(referenceRmc("123519"));
    ASSERT_TRUE(r.Correct());
    // A void (V) sentence with every field empty, coming after a valid fix. The position and
    // motion cells become ?, time and date become empty, and Sy and Sx keep only a + with no
    // digits.
    r.Apply("GPRMC,,V,,,,,,,,,,N");
    EXPECT_FALSE(r.Correct());
    const GpsCells &c = r.Cells();
    for (const QString &cell : {c.latitude, c.longitude, c.speed, c.course, c.altitude, c.satellites})
        EXPECT_EQ(cell, "?");
    EXPECT_EQ(c.date, "");
    EXPECT_EQ(c.time, "");
    EXPECT_FALSE(r.ReceiverTimeUtc().isValid());
    EXPECT_EQ(r.Sy(), "+");
    EXPECT_EQ(r.Sx(), "+");

    // Time and date known, position not yet: time shown, position unknown.
    r.Apply("GPRMC,123519.00,V,,,,,,,230324,,,N");
    // Status is still V, but time and date are present, so the time is shown while the position
    // stays unknown.
    EXPECT_EQ(r.Cells().time, "15:35:19");
    EXPECT_EQ(r.Cells().latitude, "?");
}

TEST(GpsReadout, AcceptsPositioningTalkersOnly)
{
    // Each listed talker replaces the first two characters of the reference payload and must still
    // be read as RMC.
    for (const QByteArray &talker : {QByteArray("GP"), QByteArray("GN"), QByteArray("GL"), QByteArray("GA"), QByteArray("BD")}) {
        GpsReadout r(Moscow);
        EXPECT_EQ(r.Apply(talker + referenceRmc("123519").mid(2)), GpsReadout::Sentence::Rmc) << talker.constData();
    }
    GpsReadout r(Moscow);
    // Another talker's RMC, an unhandled GSV and an empty payload all come back as Other and set
    // no fix.
    EXPECT_EQ(r.Apply("IIRMC" + referenceRmc("123519").mid(5)), GpsReadout::Sentence::Other);
    EXPECT_EQ(r.Apply("GPGSV,3,1,11"), GpsReadout::Sentence::Other);
    EXPECT_EQ(r.Apply(""), GpsReadout::Sentence::Other);
    EXPECT_FALSE(r.Correct());
}
