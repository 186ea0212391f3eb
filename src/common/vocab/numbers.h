#pragma once

#include <QString>

// Formatting of numbers, durations, versions and designations.
namespace polvane {

// value in decimal, left-padded with "0" to at least width characters.
QString ZeroPad(qint64 value, int width);

// Reader's duration: "hh:mm:ss" of the part below a day, with "<days>д. " in
// front when there is at least one whole day (86400 -> "1д. 00:00:00").
QString DurationTextReader(qint64 seconds);
// Reporter's duration: the same with "д." and no blank ("1д.00:00:00").
QString DurationTextReporter(qint64 seconds);

// Reader's and Registrar's version: high and low byte as two hex digits each,
// joined by "."; one leading "0" dropped (261 -> "1.05").
QString VersionText(int version);

// The version of Reader's recorded results (and Reporter's): version div 256
// and the low byte in hex, each with one leading "0" dropped, joined by ".";
// empty for 0 or less (0x0105 -> "1.5", 0x0210 -> "2.10").
QString VersionTextTrimmed(int version);

// "Велт " + series (code div 256 as four hex digits, one leading "0" dropped)
// + "." + variant (low byte as two hex digits): 0x12301 -> "Велт 123.01".
QString DesignationText(int code);

// (value div 100) * 256 + value mod 100: decimal pairs packed into bytes.
int TwoDigitGroups(int value);

// Percentage of a received signal level byte: ((level - 128) mod 256) * 100 div 255.
int LevelPercent(int level);

// Item n in rows of five: column 0 for n = 0, else n mod 5 with 5 for 0;
// row (n + 4) div 5.
int SlotColumn(int n);
int SlotRow(int n);

// A meter as the lists show it: number left-padded with "0" to at least six
// characters, a blank and the type name.
QString MeterText(qint64 number, const QString &typeName);

// RFPLC group and address derived from a meter number: the last four digits
// in pairs, a pair of zeros standing for 100.
struct RfplcAddress
{
    int group = 0;
    int address = 0;
};
RfplcAddress rfplcFromNumber(qint64 number);

} // namespace polvane
