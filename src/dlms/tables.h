#pragma once

// Tables of the 868 MHz session kept in one place: the security modes of the
// key register, the client address of each access level, the logical-name
// lists that the session puts into DynamicObis, and the encoding of the
// limiter threshold.

#include <QByteArray>
#include <QString>

namespace polvane::dlms {

// One security mode (field mode_crypto of the key register and the session).
struct CryptoMode
{
    int mode;
    const char *text;
    quint8 securityByte; // security control byte SC: 0, 0x10, 0x20, 0x30
    quint8 suite;        // 0 or 8
};

constexpr int kCryptoModeCount = 7;
extern const CryptoMode kCryptoModes[kCryptoModeCount];

// SC of a mode: mode * 16 for 1..3, (mode - 3) * 16 for 4..6, 0 otherwise.
quint8 GetSecureByte(int mode);
// Suite of a mode: 8 for 4..7, 0 for 0..3 (and anything else).
quint8 GetSecureSuite(int mode);
// The mode's text in the key register; empty for an unknown mode.
QString CryptoModeText(int mode);

// Client SAPs of the access levels (0 public, 1 reading, 2 configuration).
constexpr quint8 kClientPublic = 0x10;
constexpr quint8 kClientReading = 0x20;
constexpr quint8 kClientConfiguration = 0x30;
quint8 ClientAddressForLevel(int level);

// Logical-name lists of the session's tasks, in index order.
enum class ObisList {
    Tamper,     // TamperEntry
    Electrical, // electrical parameters task
    Reactive,   // reactive energy task
    Limiter,    // 0: power limit, 1: magnet-field breaker ban
};
int ObisListSize(ObisList list);
// The 6-byte logical name at index, or empty when the index is out of range.
QByteArray ObisListEntry(ObisList list, int index);

// The A-XDR value of an integer in the type given by its tag, as the limiter
// threshold must be written back in the type the meter reported (signed for
// 15, 16, 5, 20; unsigned for 17, 18, 6, 21; enum 22). Empty when the tag is
// not an integer type or the value does not fit it.
QByteArray EncodeIntegerByTag(quint8 tag, qint64 value);

} // namespace polvane::dlms
