#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>

#include <vector>

namespace polvane::sim {

// One position of a simulated track: seconds from the track's start, signed
// decimal degrees (north and east positive), altitude in metres.
struct TrackPoint
{
    double seconds = 0;
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
};

// Where the receiver is at one moment of a track.
struct TrackFix
{
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double speedKnots = 0;
    double courseDegrees = 0;
};

// A track read from a text file: one point a line, "seconds latitude
// longitude [altitude]" separated by blanks, commas or semicolons; "#" starts
// a comment. Times must grow. Empty with a message on a bad file.
std::vector<TrackPoint> LoadTrack(const QString &path, QString *error);

// A walk of a few minutes round a block, for a person to try the programs.
std::vector<TrackPoint> DefaultTrack();

// The position at t seconds, interpolated between points; the track is played
// in a loop (back to the start after its last point).
TrackFix FixAt(const std::vector<TrackPoint> &track, double t);

// The RMC and GGA sentences of one fix, each with checksum and "\r\n".
// Without a fix: status "V", quality 0 and empty position fields, as
// receivers send before they have one. A bad checksum makes every checksum
// wrong (for tests of the reader).
struct SentenceOptions
{
    bool fix = true;
    bool badChecksum = false;
    int satellites = 8;
    QByteArray talker = "GP";
};
QByteArray FixSentences(const QDateTime &utc, const TrackFix &fix, const SentenceOptions &options);

// An NMEA log cut into bursts, one per RMC sentence (each burst is what the
// receiver sends in one second). Lines keep their text; line ends become
// "\r\n". Empty with a message when the file cannot be read or has no
// sentence.
std::vector<QByteArray> LoadNmeaLog(const QString &path, QString *error);

} // namespace polvane::sim
