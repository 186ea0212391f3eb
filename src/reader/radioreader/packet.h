#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

namespace polvane::reader {

// A reading a meter broadcasts on its own, as the hand-held reader unit hands
// it over: L, function 0x00, the meter type code 32..36, the fields, CRC.
// Types 32..35 come with L = 31, type 36 with L = 13.
struct BroadcastPacket
{
    int type = 0;
    quint32 number = 0;

    // Types 32..35.
    int minute = 0;
    int hour = 0;
    int day = 0;
    int month = 0;
    quint8 checksum = 0;   // program checksum
    quint8 correction = 0; // clock correction
    quint32 workUnits = 0; // operating time in units of 30 s
    quint8 state = 0;
    std::array<quint32, 3> billing{};     // reading at the billing day
    std::array<quint32, 3> consumption{}; // since the billing day

    // Type 36.
    quint32 reading4000 = 0;

    quint8 shift = 0; // frequency shift code
    quint8 level = 0; // signal level byte

    bool isCounter() const { return type == 36; }
    // Billing-day reading + consumption (type 32 counts modulo 100000).
    qint64 current(int tariff) const;
    qint64 workSeconds() const { return qint64(workUnits) * 30; }
    // Whether the meter's clock is to be trusted (state bits 0x20/0x40).
    bool clockValid() const;
    // The meter's time in the year nearest to now; none when the fields make
    // no date or time.
    std::optional<QDateTime> meterTime(const QDateTime &now) const;
};

bool IsPacketKind(int kind);
// The L a packet of this kind carries; 0 for other kinds.
int PacketLength(int kind);

// Decodes a whole frame (checksum included). False for another function or
// kind, a length that does not fit the kind, or a wrong checksum.
bool DecodePacket(const QByteArray &frame, BroadcastPacket *out);

// The frequency shift of a code in kHz: signed code × 26000 / 16384 with three
// decimals and the decimal separator in use.
QString ShiftText(quint8 code);
// The shift list: entry i stands for code i below 64 and code i + 128 above.
constexpr int ShiftEntries = 128;
quint8 ShiftCode(int entry);
// The entry of a code; -1 for codes 64..191, which the list does not hold.
int ShiftEntry(quint8 code);
QString ShiftEntryText(int entry);

// The signal level in dB as the result cell shows it.
QString LevelText(quint8 level);

// Whole minutes from now to the meter's time; "?" when the clock is not valid
// or its fields make no date.
QString DeviationText(const BroadcastPacket &p, const QDateTime &now);
// The minutes from now to the meter's time worked out already (none: the
// clock not valid); their text as above.
std::optional<qint64> DeviationMinutes(const std::optional<QDateTime> &meterTime, const QDateTime &now);
QString DeviationText(std::optional<qint64> minutes);

} // namespace polvane::reader
