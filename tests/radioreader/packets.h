#pragma once

// Broadcast packets written byte by byte at their offsets (counted from the
// length byte); L and the checksum are added.

#include "links/modem433/frames.h"
#include "reader/radioreader/packet.h"

#include <QByteArray>

#include <initializer_list>
#include <utility>

namespace polvane::reader::test {

inline QByteArray packet(int kind, std::initializer_list<std::pair<int, int>> bytes)
{
    QByteArray body(PacketLength(kind) - 2, '\0'); // offsets 1 .. L-2
    body[1] = char(kind);
    for (const auto &[at, v] : bytes)
        body[at - 1] = char(v);
    return modem433::sealFrame(body);
}

// A packet of types 32..35 with the fields that matter to a run.
struct Fields
{
    int type = 33;
    quint32 number = 0;
    int month = 1, day = 1, hour = 0, minute = 0;
    int state = 0;
    quint32 billing = 0;     // tariff 1
    quint32 consumption = 0; // tariff 1
    int shift = 0;
    int level = 0;
};

inline QByteArray counterPacket(const Fields &f)
{
    return packet(f.type, {{3, int(f.number & 0xFF)}, {4, int((f.number >> 8) & 0xFF)},
                           {5, f.minute | ((f.hour & 3) << 6)}, {6, (f.hour >> 2) | (f.day << 3)},
                           {7, f.month | int(((f.number >> 16) & 0x0F) << 4)}, {13, f.state},
                           {14, int(f.billing & 0xFF)}, {15, int((f.billing >> 8) & 0xFF)},
                           {20, int(f.consumption & 0xFF)}, {21, int((f.consumption >> 8) & 0xFF)},
                           {26, int((f.billing >> 16) & 0x0F)}, {28, f.shift}, {29, f.level}});
}

inline QByteArray meterPacket36(quint32 number, quint32 reading4000, int shift = 0, int level = 0)
{
    return packet(36, {{3, int(number & 0xFF)}, {4, int((number >> 8) & 0xFF)}, {5, int((number >> 16) & 0xFF)},
                       {6, int(reading4000 & 0xFF)}, {7, int((reading4000 >> 8) & 0xFF)},
                       {8, int((reading4000 >> 16) & 0xFF)}, {9, int((reading4000 >> 24) & 0xFF)},
                       {10, shift}, {11, level}});
}

} // namespace polvane::reader::test
