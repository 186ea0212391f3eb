#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDate>
#include <QTime>

#include <optional>

namespace polvane::gps {

// Cuts the byte stream of a receiver into sentences by their line ends, however
// the bytes happen to arrive: several sentences in one arrival and one sentence
// over several arrivals are both normal on a serial port. Bytes outside a
// sentence (noise, a partial line when the port was opened) are skipped; a
// sentence cut short by a new "$" or grown past MaxSentenceLength is dropped.
class NmeaLineReader
{
public:
    // Longer than the standard's 82 characters, for receivers that pad their
    // fields; anything beyond this is noise, not a sentence.
    static constexpr int MaxSentenceLength = 120;

    // Returns the sentences completed by these bytes, each from "$" up to the
    // last character before the line end.
    QByteArrayList Feed(const QByteArray &bytes);
    void Reset();

private:
    QByteArray m_line;
    bool m_inSentence = false;
};

// The text between "$" and "*" of a sentence whose two-digit checksum (XOR of
// that text) matches; nothing for a sentence without a checksum or with a
// wrong one.
std::optional<QByteArray> CheckedPayload(const QByteArray &sentence);

// "$" + payload + "*HH": the checksummed sentence (without line end).
QByteArray WithChecksum(const QByteArray &payload);

// Talkers of satellite positioning: GPS (GP), combined GNSS (GN) and the
// single systems that combined receivers also speak for (GL, GA, GB, BD, GQ, GI).
bool IsGnssTalker(const QByteArray &address);

// The sentence type of an address such as "GNRMC" ("RMC"), empty when the
// address is not a positioning talker's.
QByteArray GnssSentenceType(const QByteArray &address);

// hhmmss with any number of decimals of the seconds, or none.
std::optional<QTime> ParseNmeaTime(const QByteArray &field);
// ddmmyy, the year counted from 2000.
std::optional<QDate> ParseNmeaDate(const QByteArray &field);

} // namespace polvane::gps
