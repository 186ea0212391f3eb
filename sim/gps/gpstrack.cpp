/*
 * Turns a position track into NMEA sentences. LoadTrack or DefaultTrack gives time-stamped points,
 * FixAt interpolates a position, speed and course at any moment while the track loops, and
 * FixSentences formats that fix as one RMC and one GGA sentence with checksums. LoadNmeaLog
 * instead cuts a recorded log into bursts that are replayed as they stand. The functions share no
 * state: callers pass the track or the fix each time.
 */
#include "gpstrack.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace polvane::sim {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double EarthRadiusM = 6371000.0;
// A knot is 1852 m an hour, so this is about 0.5144 m/s; a speed of 1 m/s divided by it gives
// about 1.94 knots.
constexpr double MetresPerKnotSecond = 1852.0 / 3600.0;

// The NMEA checksum covers the bytes between '$' and '*', which is exactly the payload passed in
// here.
quint8 xorOf(const QByteArray &s)
{
    quint8 sum = 0;
    for (const char c : s)
        sum ^= static_cast<quint8>(c);
    return sum;
}

// Builds "$payload*HH\r\n". The checksum is padded to two upper-case hex digits, so 0x0A prints
// "0A". XOR with the nonzero 0x5a always changes the sum, so a bad checksum can never match by
// chance.
QByteArray sentence(const QByteArray &payload, bool badChecksum)
{
    quint8 sum = xorOf(payload);
    if (badChecksum)
        sum ^= 0x5a;
    return '$' + payload + '*' + QByteArray::number(sum, 16).rightJustified(2, '0').toUpper() + "\r\n";
}

// ddmm.mmmm / dddmm.mmmm and the hemisphere letter.
QByteArray angle(double v, int degreeDigits, char positive, char negative, QByteArray *hemisphere)
{
    *hemisphere = QByteArray(1, v < 0 ? negative : positive);
    // The sign is already in the hemisphere letter, so the rest works on the magnitude.
    v = std::fabs(v);
    int degrees = static_cast<int>(v);
    double minutes = (v - degrees) * 60.0;
    // Rounded to four decimals first so that 59.99995 does not print as 60.
    qint64 tenThousandths = std::llround(minutes * 10000.0);
    // For example, 10.9999999 gives 10 degrees and 59.999994 minutes, which rounds to 600000; that
    // becomes 0 and 11 degrees, printed as "1100.0000".
    if (tenThousandths >= 600000) {
        tenThousandths -= 600000;
        ++degrees;
    }
    // For example, 55.768723 with two degree digits gives 55 and 461234 ten-thousandths, printed
    // as "55" + "46" + "." + "1234" = "5546.1234".
    return QByteArray::number(degrees).rightJustified(degreeDigits, '0')
        + QByteArray::number(tenThousandths / 10000).rightJustified(2, '0') + '.'
        + QByteArray::number(tenThousandths % 10000).rightJustified(4, '0');
}

double radians(double d) { return d * Pi / 180.0; }

} // namespace

// Reads the file line by line. Any bad line aborts the whole load with an empty vector and a
// message naming the line. A file with only comments or blank lines also returns empty.
std::vector<TrackPoint> LoadTrack(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    // Static, so it is built once. Any run of blanks, commas or semicolons separates fields, so
    // "0, 55.7; 37.6" gives three parts.
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    std::vector<TrackPoint> track;
    int lineNo = 0;
    while (!file.atEnd()) {
        ++lineNo;
        QString line = QString::fromUtf8(file.readLine());
        // Without a '#', indexOf gives -1 and left(-1) keeps the whole line.
        line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList parts = line.split(separators, Qt::SkipEmptyParts);
        bool ok = parts.size() == 3 || parts.size() == 4;
        TrackPoint p;
        if (ok) {
            // d starts true so that a three-field line passes the altitude check and keeps the
            // default altitude of 0.
            bool a = false, b = false, c = false, d = true;
            p.seconds = parts.at(0).toDouble(&a);
            p.latitude = parts.at(1).toDouble(&b);
            p.longitude = parts.at(2).toDouble(&c);
            if (parts.size() == 4)
                p.altitude = parts.at(3).toDouble(&d);
            // Seconds must grow strictly, so a point with the same time as the one before is
            // refused.
            ok = a && b && c && d && std::fabs(p.latitude) <= 90 && std::fabs(p.longitude) <= 180
                && (track.empty() || p.seconds > track.back().seconds);
        }
        if (!ok) {
            if (error)
                *error = QStringLiteral("%1:%2: expected \"seconds latitude longitude [altitude]\" with growing seconds")
                             .arg(path)
                             .arg(lineNo);
            return {};
        }
        track.push_back(p);
    }
    // Only a file with no data lines reaches this point with an empty track.
    if (track.empty() && error)
        *error = QStringLiteral("%1: no track points").arg(path);
    return track;
}

// 0.00135° of latitude is 0.00135·π/180·6371000 ≈ 150 m. 0.0024° of longitude times cos 55.77° ≈
// 0.56 is also about 150 m. The last point repeats the first, so FixAt's closing 75 s step stands
// still at the start.
std::vector<TrackPoint> DefaultTrack()
{
    // Round a block at walking pace: 55°46.1234'N 37°37.5678'E and about
    // 150 m to the north and east, back to the start after five minutes.
    const double lat0 = 55.0 + 46.1234 / 60.0;
    const double lon0 = 37.0 + 37.5678 / 60.0;
    return {
        {0, lat0, lon0, 145.0},
        {75, lat0 + 0.00135, lon0, 146.5},
        {150, lat0 + 0.00135, lon0 + 0.0024, 148.0},
        {225, lat0, lon0 + 0.0024, 146.5},
        {300, lat0, lon0, 145.0},
    };
}

TrackFix FixAt(const std::vector<TrackPoint> &track, double t)
{
    TrackFix fix;
    if (track.empty())
        return fix;
    const TrackPoint &first = track.front();
    if (track.size() == 1) {
        fix.latitude = first.latitude;
        fix.longitude = first.longitude;
        fix.altitude = first.altitude;
        return fix;
    }
    // Loop: the last point leads back to the first in one step of the
    // track's mean pace.
    const double span = track.back().seconds - first.seconds;
    // For points at 0, 75, 150, 225 and 300 s, the span is 300 and the mean step is 75, so the
    // period is 375 s.
    const double period = span + span / (track.size() - 1);
    // A negative t is held at 0. local is on the track's own time scale, which starts at the first
    // point's seconds.
    double local = std::fmod(std::max(0.0, t), period) + first.seconds;
    size_t i = 0;
    // Finds the last point whose time is at or before local; during the closing step i stops at
    // the last point.
    while (i + 1 < track.size() && track[i + 1].seconds <= local)
        ++i;
    const TrackPoint &a = track[i];
    // On the closing step the segment runs from the last point back to the first, ending at
    // first.seconds + period.
    const TrackPoint &b = i + 1 < track.size() ? track[i + 1] : first;
    const double segStart = a.seconds;
    const double segEnd = i + 1 < track.size() ? b.seconds : first.seconds + period;
    // k runs from 0 at the segment's start to 1 at its end.
    const double k = segEnd > segStart ? (local - segStart) / (segEnd - segStart) : 0.0;
    fix.latitude = a.latitude + (b.latitude - a.latitude) * k;
    fix.longitude = a.longitude + (b.longitude - a.longitude) * k;
    fix.altitude = a.altitude + (b.altitude - a.altitude) * k;
    // Speed and course of the segment, on a flat local map.
    const double north = radians(b.latitude - a.latitude) * EarthRadiusM;
    const double east = radians(b.longitude - a.longitude) * EarthRadiusM * std::cos(radians(a.latitude));
    const double metres = std::hypot(north, east);
    const double seconds = segEnd - segStart;
    // For example, 150 m in 75 s is 2 m/s, which is 2 / 0.5144 ≈ 3.9 knots.
    fix.speedKnots = seconds > 0 ? metres / seconds / MetresPerKnotSecond : 0.0;
    // atan2(east, north) gives 0 for north and 90 for east; negative angles (westward) are moved
    // into 0–360.
    double course = std::atan2(east, north) * 180.0 / Pi;
    if (course < 0)
        course += 360.0;
    // A segment with no movement reports course 0 instead of the meaningless angle of atan2(0, 0).
    fix.courseDegrees = metres > 0 ? course : 0.0;
    return fix;
}

QByteArray FixSentences(const QDateTime &utc, const TrackFix &fix, const SentenceOptions &options)
{
    const QDateTime t = utc.toUTC();
    // "hhmmss.zzz" gives "123456.789"; left(9) keeps "123456.78", two decimals of seconds.
    const QByteArray time = t.time().toString(QStringLiteral("hhmmss.zzz")).left(9).toLatin1();
    const QByteArray date = t.date().toString(QStringLiteral("ddMMyy")).toLatin1();
    QByteArray ns, ew;
    const QByteArray lat = angle(fix.latitude, 2, 'N', 'S', &ns);
    const QByteArray lon = angle(fix.longitude, 3, 'E', 'W', &ew);
    const QByteArray speed = QByteArray::number(fix.speedKnots, 'f', 1);
    const QByteArray course = QByteArray::number(fix.courseDegrees, 'f', 1);
    const QByteArray alt = QByteArray::number(fix.altitude, 'f', 1);
    QByteArray rmc, gga;
    if (options.fix) {
        // RMC fields: time, status A, position, speed, course, date, two empty magnetic-variation
        // fields and mode A.
        rmc = options.talker + "RMC," + time + ",A," + lat + ',' + ns + ',' + lon + ',' + ew + ',' + speed + ','
            + course + ',' + date + ",,,A";
        // GGA fields: quality 1, a two-digit satellite count, HDOP 0.9, altitude in metres, a
        // geoid separation of 14.0 m, and empty DGPS fields.
        gga = options.talker + "GGA," + time + ',' + lat + ',' + ns + ',' + lon + ',' + ew + ",1,"
            + QByteArray::number(options.satellites).rightJustified(2, '0') + ",0.9," + alt + ",M,14.0,M,,";
    } else {
        // Without a fix the date is still sent, as receivers with a clock do, and the mode is N.
        rmc = options.talker + "RMC," + time + ",V,,,,,,," + date + ",,,N";
        gga = options.talker + "GGA," + time + ",,,,,0,00,99.99,,,,,,";
    }
    return sentence(rmc, options.badChecksum) + sentence(gga, options.badChecksum);
}

// Opened without text mode; trimmed() removes "\r\n" or "\n" alike. Lines that do not start with
// '$' are skipped. Sentences before the first RMC form the first burst.
std::vector<QByteArray> LoadNmeaLog(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return {};
    }
    std::vector<QByteArray> bursts;
    QByteArray current;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.startsWith('$'))
            continue;
        // mid(3, 3) is the sentence name after "$" and a two-letter talker, so "$GPRMC" and
        // "$GNRMC" both start a new burst.
        if (line.mid(3, 3) == "RMC" && !current.isEmpty()) {
            bursts.push_back(current);
            current.clear();
        }
        current += line + "\r\n";
    }
    if (!current.isEmpty())
        bursts.push_back(current);
    if (bursts.empty() && error)
        *error = QStringLiteral("%1: no NMEA sentences").arg(path);
    return bursts;
}

} // namespace polvane::sim
