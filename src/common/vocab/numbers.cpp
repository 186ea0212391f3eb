/*
 * Turns durations, versions, codes and meter numbers into the texts the suite shows. The reader
 * and reporter duration forms share durationText and differ only in the day suffix. The version
 * and designation forms build on the zero-padded upper-case hex helper. MechanismText is not here;
 * MeterText writes its result straight into one preallocated string.
 */
#include "common/vocab/numbers.h"

#include <algorithm>
#include <charconv>

namespace polvane {

namespace {

QString durationText(qint64 seconds, const QString &daySuffix)
{
    // Negative durations show as "00:00:00". Example: 90061 s is 1 day and 3661 s, so the time
    // part is "01:01:01".
    if (seconds < 0)
        seconds = 0;
    const qint64 days = seconds / 86400;
    const qint64 rest = seconds % 86400;
    const QString time = ZeroPad(rest / 3600, 2) + QLatin1Char(':') + ZeroPad(rest % 3600 / 60, 2)
                         + QLatin1Char(':') + ZeroPad(rest % 60, 2);
    return days > 0 ? QString::number(days) + daySuffix + time : time;
}

QString hex(int value, int width)
{
    // Pads with "0" to width and upper-cases, so 11 with width 2 gives "0B".
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString ZeroPad(qint64 value, int width)
{
    const QString digits = QString::number(value);
    return digits.size() >= width ? digits : QString(width - digits.size(), QLatin1Char('0')) + digits;
}

QString DurationTextReader(qint64 seconds)
{
    return durationText(seconds, QStringLiteral("д. "));
}

QString DurationTextReporter(qint64 seconds)
{
    return durationText(seconds, QStringLiteral("д."));
}

QString VersionText(int version)
{
    QString text = hex((version >> 8) & 0xFF, 2) + QLatin1Char('.') + hex(version & 0xFF, 2);
    if (text.startsWith(QLatin1Char('0')))
        text.remove(0, 1);
    return text;
}

QString VersionTextTrimmed(int version)
{
    if (version <= 0)
        return QString();
    const auto trimmed = [](int value) {
        const QString digits = hex(value, 2);
        return digits.startsWith(QLatin1Char('0')) ? digits.mid(1) : digits;
    };
    // version div 256 is not masked to one byte: 0x10203 gives "102.3", because 258 is 0x102.
    return trimmed(version / 256) + QLatin1Char('.') + trimmed(version % 256);
}

QString DesignationText(int code)
{
    QString series = hex((code >> 8) & 0xFFFF, 4);
    if (series.startsWith(QLatin1Char('0')))
        series.remove(0, 1);
    return QStringLiteral("Велт ") + series + QLatin1Char('.') + hex(code & 0xFF, 2);
}

int TwoDigitGroups(int value)
{
    // Example: 1234 gives 12 * 256 + 34 = 3106.
    return (value / 100) * 256 + value % 100;
}

int LevelPercent(int level)
{
    // The level byte is a signed value: wrapped into 0..255 so that levels
    // below 128 give 50..100 % rather than negative percentages.
    const int wrapped = ((level - 128) % 256 + 256) % 256;
    // Example: level 200 wraps to 72, which gives 72 * 100 / 255 = 28 %.
    return wrapped * 100 / 255;
}

int SlotColumn(int n)
{
    if (n == 0)
        return 0;
    // Examples: n = 7 is column 2, row 2; n = 10 is column 5, row 2; n = 0 is column 0, row 0.
    const int c = n % 5;
    return c == 0 ? 5 : c;
}

int SlotRow(int n)
{
    return (n + 4) / 5;
}

QString MeterText(qint64 number, const QString &typeName)
{
    // One allocation: lists of thousands of meters are made at every start.
    char digits[24];
    const char *end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const int count = int(end - digits);
    // Example: 42 with type "X" gives "000042 X"; numbers of six or more digits get no padding.
    const int pad = std::max(0, 6 - count);
    QString out(pad + count + 1 + typeName.size(), Qt::Uninitialized);
    QChar *p = std::fill_n(out.data(), pad, QLatin1Char('0'));
    for (const char *d = digits; d != end; ++d)
        *p++ = QLatin1Char(*d);
    *p++ = QLatin1Char(' ');
    std::copy(typeName.cbegin(), typeName.cend(), p);
    return out;
}

RfplcAddress rfplcFromNumber(qint64 number)
{
    const auto orHundred = [](int v) { return v == 0 ? 100 : v; };
    // Example: 123400 gives group 34 and address 100, because its last pair is 00.
    return {orHundred(int((number / 100) % 100)), orHundred(int(number % 100))};
}

} // namespace polvane
