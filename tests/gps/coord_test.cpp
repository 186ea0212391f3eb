/*
 * Checks coordinate parsing and display. StringToCoord reads a sign, two or three degree digits,
 * two minute digits and an optional dot with four fraction digits. It gives degrees plus
 * minutes/60 plus the fraction as millionths of a degree. CoordToString writes such a number back
 * as degrees, minutes and fraction, and the round-trip test ties the two functions together so a
 * change on one side shows.
 */
#include "links/gps/coord.h"

#include <gtest/gtest.h>

#include <limits>

using polvane::CoordToString;
using polvane::StringToCoord;

TEST(Coordinates, StringToCoordKeepsTheStoredNumberForm)
{
    // The longitude flag selects three degree digits, so +03737.5678 reads as 37 degrees, 37
    // minutes and fraction 5678.
    const struct {
        const char *s;
        bool longitude;
        double expected;
    } cases[] = {
        {"+03737.5678", true, 37.0 + 37.0 / 60.0 + 0.005678},
        {"+5546.1234", false, 55.0 + 46.0 / 60.0 + 0.001234},
        {"-5546.1234", false, 55.0 + 46.0 / 60.0 + 0.001234}, // the sign is not kept
        {"-15112.5120", true, 151.0 + 12.0 / 60.0 + 0.005120},
        {"+5546", false, 55.0 + 46.0 / 60.0},
        {"+0000.0000", false, 0.0},
        // A missing digit where one is needed makes the result 0.
        {"+55x6.1234", false, 0.0},
        {"+5546.12a4", false, 0.0},
        {"+554", false, 0.0},
        {"+", false, 0.0},
        {"", true, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(StringToCoord(QString::fromUtf8(c.s), c.longitude), c.expected, 1e-12) << c.s;
    // Worked value: 37 + 37/60 + 0.005678 = 37.622345.
    EXPECT_NEAR(StringToCoord(QStringLiteral("+03737.5678"), true), 37.622345, 1e-6);
    EXPECT_NEAR(StringToCoord(QStringLiteral("+5546.1234"), false), 55.767901, 1e-6);
}

TEST(Coordinates, CoordToStringShowsTheMinutesTheNumberHolds)
{
    const struct {
        double v;
        const char *text;
    } cases[] = {
        {55.767901, "+55°46'.1234"},
        {-(37.0 + 37.0 / 60.0 + 0.005678), "-37°37'.5678"},
        {55.0 + 59.0 / 60.0 + 0.009999, "+55°59'.9999"},
        {55.0 + 5.0 / 60.0 + 0.000100, "+55°05'.0100"},
        {0.0, "+0°00'.0000"},
        {151.0 + 12.0 / 60.0 + 0.0051, "+151°12'.5100"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CoordToString(c.v), QString::fromUtf8(c.text)) << c.v;
    // Numbers that are not finite give an empty string instead of digits.
    EXPECT_EQ(CoordToString(std::numeric_limits<double>::quiet_NaN()), QString());
    EXPECT_EQ(CoordToString(std::numeric_limits<double>::infinity()), QString());
}

TEST(Coordinates, StringToNumberToTextRoundTrip)
{
    // What the receiver sent comes back on the display, every minute of a degree.
    for (int minute = 0; minute < 60; ++minute) {
        // With the outer loop over all 60 minutes, five fractions each make 300 strings checked in
        // all.
        for (const char *fraction : {"0000", "0001", "1234", "5000", "9999"}) {
            const QString mm = QStringLiteral("%1").arg(minute, 2, 10, QLatin1Char('0'));
            const QString s = QStringLiteral("+55") + mm + QLatin1Char('.') + QLatin1String(fraction);
            EXPECT_EQ(CoordToString(StringToCoord(s, false)),
                      QStringLiteral("+55°") + mm + QStringLiteral("'.") + QLatin1String(fraction))
                << s.toStdString();
        }
    }
}
