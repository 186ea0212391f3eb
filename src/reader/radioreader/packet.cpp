/*
 * Turns the frames the reader unit passes on into BroadcastPacket values and turns their fields
 * into display texts. DecodePacket checks the function byte, the kind, the length byte, the frame
 * size and the checksum. It then unpacks either the 14-byte counter layout of type 36 or the
 * 32-byte layout of types 32..35, with packed clock fields and 20-bit billing readings. meterTime
 * and DeviationMinutes place the meter's clock against now. ShiftText and LevelText read from
 * per-thread tables of 256 texts that are rebuilt when the locale changes.
 */
#include "reader/radioreader/packet.h"

#include "links/modem433/answers.h"

#include <QLocale>

#include <cstdlib>
#include <memory>

namespace polvane::reader {

using modem433::le;

qint64 BroadcastPacket::current(int tariff) const
{
    // The sum is taken in 64 bits so it cannot wrap; type 32 keeps only five digits, e.g. 99990 +
    // 25 = 100015 gives 15.
    const qint64 v = qint64(billing[size_t(tariff)]) + consumption[size_t(tariff)];
    return type == 32 ? v % 100000 : v;
}

bool BroadcastPacket::clockValid() const
{
    // Type 35 only needs bit 0x40 clear; every other type needs both 0x20 and 0x40 clear.
    if (type == 35)
        return !(state & 0x40);
    return !(state & 0x60);
}

std::optional<QDateTime> BroadcastPacket::meterTime(const QDateTime &now) const
{
    // hour can reach 31 and minute 63 from their bit fields; QTime rejects values above 23 and 59.
    const QTime t(hour, minute);
    if (!t.isValid())
        return std::nullopt;
    // The nearest year by the clock's own fields (a year apart, an hour of
    // daylight saving changes nothing); one moment made for the one chosen.
    const qint64 nowDay = now.date().toJulianDay();
    const qint64 nowSecond = now.time().msecsSinceStartOfDay() / 1000;
    std::optional<QDate> best;
    qint64 bestGap = 0;
    // The previous, current and next year are tried; with month 12 day 31 and now in the first
    // days of January, the previous year is the nearest. On a tie the strict < keeps the earlier
    // year.
    for (int y = now.date().year() - 1; y <= now.date().year() + 1; ++y) {
        const QDate d(y, month, day);
        // Day 29 of month 2 drops the years that are not leap years; a day or month of 0 drops all
        // three years.
        if (!d.isValid())
            continue;
        const qint64 gap = std::llabs((d.toJulianDay() - nowDay) * 86400 + t.msecsSinceStartOfDay() / 1000 - nowSecond);
        if (!best || gap < bestGap) {
            best = d;
            bestGap = gap;
        }
    }
    if (!best)
        return std::nullopt;
    return QDateTime(*best, t, now.timeSpec());
}

bool IsPacketKind(int kind)
{
    return kind >= 32 && kind <= 36;
}

int PacketLength(int kind)
{
    if (kind >= 32 && kind <= 35)
        return 31;
    return kind == 36 ? 13 : 0;
}

bool DecodePacket(const QByteArray &f, BroadcastPacket *out)
{
    // f[0] is L, which counts the bytes after itself, checksum included; a type 36 frame is
    // therefore 14 bytes. All sizes are checked before any field is read, so indices stay inside
    // the frame.
    if (f.size() < 3 || quint8(f[1]) != 0x00)
        return false;
    const int kind = quint8(f[2]);
    const int l = PacketLength(kind);
    if (l == 0 || quint8(f[0]) != l || f.size() != l + 1 || !modem433::CorrectCheckSum(f))
        return false;
    BroadcastPacket p;
    p.type = kind;
    if (kind == 36) {
        p.number = le(f, 3, 3);
        p.reading4000 = le(f, 6, 4);
        p.shift = quint8(f[10]);
        p.level = quint8(f[11]);
    } else {
        const quint8 b5 = quint8(f[5]), b6 = quint8(f[6]), b7 = quint8(f[7]);
        // The number is bytes 3..4 with the high nibble of byte 7 as bits 16..19.
        p.number = le(f, 3, 2) | (quint32(b7 >> 4) << 16);
        p.minute = b5 & 0x3F;
        // The hour is the top two bits of byte 5 plus the low three bits of byte 6 shifted up by
        // 2. For b5 0xCA and b6 0x5B this gives minute 10, hour 3 + 12 = 15 and day 11.
        p.hour = (b5 >> 6) | ((b6 & 0x07) << 2);
        p.day = b6 >> 3;
        p.month = b7 & 0x0F;
        p.checksum = quint8(f[8]);
        p.correction = quint8(f[9]);
        // The 24-bit work count comes from bytes 10..12.
        p.workUnits = le(f, 10, 2) | (le(f, 12, 1) << 16);
        p.state = quint8(f[13]);
        // The extra four bits of tariff 0 sit in the low nibble of byte 26, those of tariff 1 in
        // its high nibble, and those of tariff 2 in the low nibble of byte 27.
        const quint32 high[3] = {quint32(quint8(f[26]) & 0x0F), quint32(quint8(f[26]) >> 4),
                                 quint32(quint8(f[27]) & 0x0F)};
        for (int k = 0; k < 3; ++k) {
            p.billing[size_t(k)] = le(f, 14 + 2 * k, 2) | (high[k] << 16);
            p.consumption[size_t(k)] = le(f, 20 + 2 * k, 2);
        }
        p.shift = quint8(f[28]);
        p.level = quint8(f[29]);
    }
    *out = p;
    return true;
}

namespace {
// The texts of a byte's 256 values in the program's locale, made once per
// thread and locale (every packet shows two of them); one table a `make`.
template <typename Make>
const QString &ByteText(quint8 value, Make make)
{
    struct Texts
    {
        QLocale locale;
        QString text[256];
    };
    thread_local std::unique_ptr<Texts> texts;
    const QLocale locale;
    // The first call on a thread, or a change of the default locale, rebuilds all 256 texts; a
    // returned reference stays valid until the next rebuild on the same thread.
    if (!texts || texts->locale != locale) {
        texts = std::make_unique<Texts>();
        texts->locale = locale;
        for (int i = 0; i < 256; ++i)
            texts->text[i] = make(locale, quint8(i));
    }
    return texts->text[value];
}
} // namespace

QString ShiftText(quint8 code)
{
    return ByteText(code, [](const QLocale &locale, quint8 c) {
        // The code is read as a signed byte: 200 becomes -56, shown as -88.867.
        const int signedCode = c >= 128 ? int(c) - 256 : int(c);
        return locale.toString(signedCode * 26000.0 / 16384.0, 'f', 3);
    });
}

quint8 ShiftCode(int entry)
{
    entry = qBound(0, entry, ShiftEntries - 1);
    // Entries 0..63 map to codes 0..63, and entries 64..127 map to codes 192..255, the negative
    // shifts; entries out of range are clamped first.
    return quint8(entry < 64 ? entry : entry + 128);
}

int ShiftEntry(quint8 code)
{
    // This is the inverse of ShiftCode: codes 192..255 give entries 64..127.
    if (code < 64)
        return code;
    if (code >= 192)
        return code - 128;
    return -1;
}

QString ShiftEntryText(int entry)
{
    return ShiftText(ShiftCode(entry)) + QStringLiteral(" кГц");
}

QString LevelText(quint8 level)
{
    return ByteText(level, [](const QLocale &locale, quint8 l) {
        return locale.toString(modem433::GetPower(l), 'f', 1);
    });
}

QString DeviationText(const BroadcastPacket &p, const QDateTime &now)
{
    // A clock that is not valid is passed on as none, so the text is "?".
    return DeviationText(DeviationMinutes(p.clockValid() ? p.meterTime(now) : std::nullopt, now));
}

std::optional<qint64> DeviationMinutes(const std::optional<QDateTime> &meterTime, const QDateTime &now)
{
    if (!meterTime)
        return std::nullopt;
    // As the two clocks read: whole days and the time of day apart (the
    // meter's clock is a wall clock; no time-zone lookups for it).
    const qint64 ms = (meterTime->date().toJulianDay() - now.date().toJulianDay()) * 86400000
        + meterTime->time().msecsSinceStartOfDay() - now.time().msecsSinceStartOfDay();
    // Integer division truncates toward zero: 150 s ahead gives 2 and 90 s behind gives -1.
    return ms / 60000;
}

QString DeviationText(std::optional<qint64> minutes)
{
    return minutes ? QString::number(*minutes) : QStringLiteral("?");
}

} // namespace polvane::reader
