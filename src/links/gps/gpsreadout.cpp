/*
 * Keeps the latest receiver report built from checked NMEA payloads. Apply splits a payload at
 * commas and sends RMC to applyRmc (fix flag, coordinates, speed, course, date and time) and GGA
 * to applyGga (satellites, altitude); other types are dropped. takeFrom ranks the talker per
 * sentence type, so once a better talker is heard it shuts out worse ones until ResetTalkers.
 * Times are kept in UTC and turned into cell text in the zone given at construction.
 */
#include "links/gps/gpsreadout.h"

#include "links/gps/nmea.h"

#include <QLocale>

#include <cmath>

namespace polvane::gps {

namespace {

QByteArray field(const QByteArrayList &f, int i)
{
    // Missing trailing fields read as empty, so a short sentence yields empty values rather than
    // an out-of-range access.
    return i < f.size() ? f.at(i) : QByteArray();
}

QString latin(const QByteArray &b)
{
    return QString::fromLatin1(b);
}

// "5546.1234" -> "55°46'.1234" (degreeDigits 2); shorter than degrees and
// minutes gives an empty cell.
QString positionCell(const QByteArray &f, int degreeDigits)
{
    if (f.size() < degreeDigits + 2)
        return QString();
    // For "5546.1234" with 2 degree digits: left gives "55", mid(2,2) gives "46", and mid(5) gives
    // "1234", skipping whatever character sits at index 4. The result is "55°46'.1234". For
    // longitude, "03736.50" with 3 digits gives "037°36'.50".
    return latin(f.left(degreeDigits)) + QStringLiteral("°") + latin(f.mid(degreeDigits, 2))
        + QStringLiteral("'.") + latin(f.mid(degreeDigits + 3));
}

} // namespace

GpsReadout::GpsReadout(const QTimeZone &zone)
    : m_zone(zone)
{
}

GpsReadout::Sentence GpsReadout::Apply(const QByteArray &payload)
{
    const QByteArrayList f = payload.split(',');
    // The type is empty unless the address is exactly five characters from a positioning talker,
    // so such payloads fall through to Other.
    const QByteArray type = GnssSentenceType(f.value(0));
    if (type == "RMC") {
        // A sentence from a worse-ranked talker than one already taken for this type is reported
        // as Other and changes nothing.
        if (!takeFrom(m_bestRmc, f.value(0)))
            return Sentence::Other;
        applyRmc(f);
        return Sentence::Rmc;
    }
    if (type == "GGA") {
        if (!takeFrom(m_bestGga, f.value(0)))
            return Sentence::Other;
        applyGga(f);
        return Sentence::Gga;
    }
    return Sentence::Other;
}

void GpsReadout::ResetTalkers()
{
    // 2 is the worst rank, so after a reset any talker is accepted until a GP or GN raises the
    // bar.
    m_bestRmc = 2;
    m_bestGga = 2;
}

bool GpsReadout::takeFrom(int &best, const QByteArray &address)
{
    // Equal ranks are accepted, so the same talker keeps updating. With best at 1 (GP), a GN
    // sentence is taken and lowers best to 0, while a GL sentence (rank 2) is refused.
    const int rank = address.startsWith("GN") ? 0 : address.startsWith("GP") ? 1 : 2;
    if (rank > best)
        return false;
    best = rank;
    return true;
}

QDateTime GpsReadout::ReceiverTimeLocal() const
{
    // Without a stored time the result stays invalid instead of being converted.
    return m_timeUtc.isValid() ? m_timeUtc.toTimeZone(m_zone) : QDateTime();
}

void GpsReadout::applyRmc(const QByteArrayList &f)
{
    const auto time = ParseNmeaTime(field(f, 1));
    // Only "A", in either case, counts as a valid fix; "V" or an empty field clears the flag.
    m_correct = field(f, 2).toUpper() == "A";

    const bool south = field(f, 4) == "S";
    // Sx and Sy keep the raw field with only a sign added, even when the cell below is left empty.
    // For example, "5546.1234" with "S" gives "-5546.1234".
    m_sy = (south ? QStringLiteral("-") : QStringLiteral("+")) + latin(field(f, 3));
    m_cells.latitude = positionCell(field(f, 3), 2);
    // The minus goes only onto a non-empty cell, so a short field stays blank rather than becoming
    // "-".
    if (south && !m_cells.latitude.isEmpty())
        m_cells.latitude.prepend(QLatin1Char('-'));

    const bool west = field(f, 6) == "W";
    m_sx = (west ? QStringLiteral("-") : QStringLiteral("+")) + latin(field(f, 5));
    m_cells.longitude = positionCell(field(f, 5), 3);
    if (west && !m_cells.longitude.isEmpty())
        m_cells.longitude.prepend(QLatin1Char('-'));

    bool ok = false;
    const double knots = field(f, 7).toDouble(&ok);
    // An unreadable or non-finite speed leaves the previous cell. Knots times 1.852 gives km/h: 10
    // knots becomes 18.5, written with the default locale's decimal separator.
    if (ok && std::isfinite(knots))
        m_cells.speed = QLocale().toString(knots * 1.852, 'f', 1) + QStringLiteral(" км/ч");

    const QByteArray course = field(f, 8);
    // An empty course field also leaves the previous course text in place.
    if (!course.isEmpty())
        m_cells.course = latin(course) + QStringLiteral("°");

    // A date without its time (or the reverse) is not shown: midnight or the
    // first of the month would be a made-up moment.
    const auto date = ParseNmeaDate(field(f, 9));
    if (time && date) {
        // The date's year comes from ParseNmeaDate as 2000 plus the two-digit year; the pair is
        // taken as UTC and shown in the readout's zone.
        m_timeUtc = QDateTime(*date, *time, Qt::UTC);
        const QDateTime local = ReceiverTimeLocal();
        m_cells.date = local.toString(QStringLiteral("dd.MM.yyyy"));
        m_cells.time = local.toString(QStringLiteral("hh:mm:ss"));
    } else {
        m_timeUtc = QDateTime();
        m_cells.date.clear();
        m_cells.time.clear();
    }

    // Without a fix, the position and motion cells show "?". This includes altitude and satellites
    // set by an earlier GGA; date and time are kept.
    if (!m_correct) {
        const QString unknown = QStringLiteral("?");
        m_cells.latitude = m_cells.longitude = unknown;
        m_cells.speed = m_cells.course = m_cells.altitude = m_cells.satellites = unknown;
    }
}

void GpsReadout::applyGga(const QByteArrayList &f)
{
    // The satellite count and altitude are taken as received, and a missing field gives an empty
    // cell.
    m_cells.satellites = latin(field(f, 7));
    const QByteArray altitude = field(f, 9);
    m_cells.altitude = altitude.isEmpty() ? QString() : latin(altitude) + QStringLiteral("м");
}

} // namespace polvane::gps
