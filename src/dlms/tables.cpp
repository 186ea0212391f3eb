/*
 * Holds the security-mode table with the SC and suite of each mode, and maps modes and access
 * levels to bytes. It also serves fixed logical-name lists by index and encodes integers in the
 * A-XDR type named by a tag. Name lists are looked up in kLists by their ObisList value and
 * converted to bytes one entry at a time.
 */
#include "dlms/tables.h"

#include "dlms/axdr.h"

#include <limits>

namespace polvane::dlms {

const CryptoMode kCryptoModes[kCryptoModeCount] = {
    {0, "нет шифрования", 0x00, 0},
    {1, "AES аутентификация", 0x10, 0},
    {2, "AES шифрование", 0x20, 0},
    {3, "AES шифрование+аутентификация", 0x30, 0},
    {4, "KUZN аутентификация", 0x10, 8},
    {5, "KUN шифрование", 0x20, 8},
    {6, "KUZN шифрование+аутентификация", 0x30, 8},
};

quint8 GetSecureByte(int mode)
{
    // Example: mode 2 gives 0x20, and mode 5 gives (5 - 3) * 16 = 0x20, the same SC as their table
    // rows. Modes 0, 7 and negative modes give 0.
    if (mode >= 1 && mode <= 3)
        return quint8(mode * 16);
    if (mode >= 4 && mode <= 6)
        return quint8((mode - 3) * 16);
    return 0;
}

quint8 GetSecureSuite(int mode)
{
    return mode >= 4 && mode <= 7 ? 8 : 0;
}

QString CryptoModeText(int mode)
{
    for (const CryptoMode &m : kCryptoModes) {
        if (m.mode == mode)
            return QString::fromUtf8(m.text);
    }
    return {};
}

quint8 ClientAddressForLevel(int level)
{
    // Any level other than 1 or 2, including a negative one, falls back to the public client 0x10.
    switch (level) {
    case 1:
        return kClientReading;
    case 2:
        return kClientConfiguration;
    default:
        return kClientPublic;
    }
}

namespace {

struct List
{
    ObisList list;
    const char *const *names;
    int size;
};

// Three influence kinds of four entries each (count, last time, last and
// total duration). The third kind (magnetic field, 10..13) follows the
// pattern of the first two; no meter has confirmed it yet.
const char *const kTamper[] = {"0.0.96.20.0.255",  "0.0.96.20.1.255",  "0.0.96.20.2.255",  "0.0.96.20.3.255",
                               "0.0.96.20.5.255",  "0.0.96.20.6.255",  "0.0.96.20.7.255",  "0.0.96.20.8.255",
                               "0.0.96.20.10.255", "0.0.96.20.11.255", "0.0.96.20.12.255", "0.0.96.20.13.255"};
const char *const kElectrical[] = {"1.0.1.7.0.255",  "1.0.3.7.0.255",  "1.0.12.7.0.255",
                                   "1.0.32.7.0.255", "1.0.52.7.0.255", "1.0.72.7.0.255"};
const char *const kReactive[] = {"1.0.1.8.0.255", "1.0.3.8.0.255", "1.0.4.8.0.255"};
const char *const kLimiter[] = {"0.0.17.0.0.255", "0.0.17.0.3.255"};

const List kLists[] = {
    {ObisList::Tamper, kTamper, int(std::size(kTamper))},
    {ObisList::Electrical, kElectrical, int(std::size(kElectrical))},
    {ObisList::Reactive, kReactive, int(std::size(kReactive))},
    {ObisList::Limiter, kLimiter, int(std::size(kLimiter))},
};

// Searches kLists linearly. It returns nullptr for an ObisList value with no row, which
// ObisListSize turns into 0 and ObisListEntry into an empty array.
const List *find(ObisList list)
{
    for (const List &l : kLists) {
        if (l.list == list)
            return &l;
    }
    return nullptr;
}

} // namespace

int ObisListSize(ObisList list)
{
    const List *l = find(list);
    return l ? l->size : 0;
}

QByteArray ObisListEntry(ObisList list, int index)
{
    const List *l = find(list);
    if (!l || index < 0 || index >= l->size)
        return {};
    return ObisFromText(QString::fromLatin1(l->names[index]));
}

QByteArray EncodeIntegerByTag(quint8 tag, qint64 value)
{
    // A signed n-byte value spans -2^(8n-1) to 2^(8n-1)-1, so n = 2 gives -32768..32767. Eight
    // bytes hold any qint64.
    auto fitsSigned = [value](int bytes) {
        if (bytes == 8)
            return true;
        const qint64 limit = qint64(1) << (bytes * 8 - 1);
        return value >= -limit && value < limit;
    };
    // An unsigned value must be at least 0 and below 2^(8n), so n = 1 gives 0..255.
    auto fitsUnsigned = [value](int bytes) {
        return value >= 0 && (bytes == 8 || value < (qint64(1) << (bytes * 8)));
    };
    switch (tag) {
    case 15:
    case 16:
    case 5:
    case 20: {
        const int n = ValueSize(tag);
        return fitsSigned(n) ? EncodeSigned(value, n) : QByteArray();
    }
    case 17:
    case 18:
    case 6:
    case 21: {
        const int n = ValueSize(tag);
        return fitsUnsigned(n) ? EncodeUnsigned(quint64(value), n) : QByteArray();
    }
    case 22:
        // An enum is the tag byte 0x16 plus one value byte, so value 5 gives 16 05.
        return fitsUnsigned(1) ? QByteArray(1, '\x16') + char(value) : QByteArray();
    default:
        return {};
    }
}

} // namespace polvane::dlms
