// Broadcast packets written byte by byte at their offsets.

#include "links/modem433/frames.h"
#include "reader/radioreader/packet.h"
#include "reader/radioreader/readerrecording.h"
#include "packets.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::reader;

using polvane::reader::test::packet;

TEST(BroadcastPacket, CounterTypesAtTheirOffsets)
{
    // The C locale gives LevelText a decimal point, matching QString::number below.
    QLocale::setDefault(QLocale::c());
    // number 0x5_1234, 17:45 on 23.11, tariff 1 billing 0x3_0102 + 0x0010,
    // tariff 2 billing 0x0203 + 5, tariff 3 billing 0x1_0000 + 0.
    const int minute = 45, hour = 17, day = 23, month = 11;
    // Number: bytes 3 and 4 low first, and the high nibble of 7 (5) gives 0x51234. Byte 5 is 45 |
    // (17 & 3) << 6 = 109. Byte 6 is 17 >> 2 = 4 | 23 << 3 = 188. The low nibble of 7 is month 11.
    // Billings: 14–15 with the low nibble of 26 (3) gives 0x30102; 16–17 gives 0x0203; 18–19 with
    // 27 (1) gives 0x10000. Consumptions are at 20 and 22; work units at 10–12 give 0x010010.
    const QByteArray f = packet(34, {{3, 0x34}, {4, 0x12},
                                     {5, minute | ((hour & 3) << 6)}, {6, (hour >> 2) | (day << 3)},
                                     {7, month | (0x5 << 4)}, {8, 0xAB}, {9, 7},
                                     {10, 0x10}, {11, 0x00}, {12, 0x01}, {13, 0x01},
                                     {14, 0x02}, {15, 0x01}, {16, 0x03}, {17, 0x02}, {18, 0x00}, {19, 0x00},
                                     {20, 0x10}, {22, 5}, {26, 0x03}, {27, 0x01}, {28, 65}, {29, 0x90}});
    ASSERT_EQ(f.size(), 32);
    BroadcastPacket p;
    ASSERT_TRUE(DecodePacket(f, &p));
    EXPECT_EQ(p.type, 34);
    EXPECT_EQ(p.number, 0x51234u);
    EXPECT_EQ(p.minute, minute);
    EXPECT_EQ(p.hour, hour);
    EXPECT_EQ(p.day, day);
    EXPECT_EQ(p.month, month);
    EXPECT_EQ(p.checksum, 0xAB);
    EXPECT_EQ(p.correction, 7);
    EXPECT_EQ(p.workUnits, 0x010010u);
    EXPECT_EQ(p.workSeconds(), 0x010010 * 30);
    EXPECT_EQ(p.state, 0x01);
    EXPECT_EQ(p.billing[0], 0x30102u);
    EXPECT_EQ(p.billing[1], 0x0203u);
    EXPECT_EQ(p.billing[2], 0x10000u);
    EXPECT_EQ(p.current(0), 0x30102 + 0x10);
    EXPECT_EQ(p.current(1), 0x0203 + 5);
    EXPECT_EQ(p.current(2), 0x10000);
    EXPECT_EQ(p.shift, 65);
    // 0x90 as a signed byte is -112, so the level is -112 / 2 - 74 = -130.0.
    EXPECT_EQ(LevelText(p.level), QString::number(double(qint8(0x90)) / 2 - 74, 'f', 1));
}

TEST(BroadcastPacket, TypeThirtyTwoWrapsAtOneHundredThousand)
{
    // 99990 = 0x1_8696: low word at 14, bits 16..19 in the low nibble of 26.
    BroadcastPacket p;
    ASSERT_TRUE(DecodePacket(packet(32, {{14, 0x96}, {15, 0x86}, {26, 0x01}, {20, 25}}), &p));
    EXPECT_EQ(p.billing[0], 99990u);
    // 99990 + 25 = 100015, and type 32 keeps only the part below 100000: 15.
    EXPECT_EQ(p.current(0), 15);
    ASSERT_TRUE(DecodePacket(packet(33, {{14, 0x96}, {15, 0x86}, {26, 0x01}, {20, 25}}), &p));
    // Type 33 does not wrap: 100015.
    EXPECT_EQ(p.current(0), 100015);
}

TEST(BroadcastPacket, TypeThirtySix)
{
    // number 0x12_3456, reading 1234.5 × 4000 = 4938000 = 0x4B_5A10
    BroadcastPacket p;
    // Type 36: number at 3–5 and reading at 6–8, low byte first; shift at 10 and level at 11; 14
    // bytes in all.
    const QByteArray f = packet(36, {{3, 0x56}, {4, 0x34}, {5, 0x12}, {6, 0x10}, {7, 0x5A}, {8, 0x4B},
                                     {10, 255}, {11, 0x20}});
    ASSERT_EQ(f.size(), 14);
    ASSERT_TRUE(DecodePacket(f, &p));
    EXPECT_EQ(p.number, 0x123456u);
    // Integer division drops the fraction: 4938000 / 4000 = 1234.
    EXPECT_EQ(p.reading4000 / 4000, 1234u);
    EXPECT_EQ(p.shift, 255);
    EXPECT_EQ(p.level, 0x20);
}

TEST(BroadcastPacket, MalformedFramesAreRefused)
{
    BroadcastPacket p;
    const QByteArray good = packet(35, {});
    ASSERT_TRUE(DecodePacket(good, &p));
    QByteArray badCrc = good;
    badCrc[31] = char(badCrc[31] ^ 1);
    // Right checksums, wrong shapes: another kind, another function, a length
    // that does not fit the kind, a packet cut short, one byte too many.
    const QByteArray kind37 = packet(35, {{2, 37}});
    const QByteArray function1 = packet(35, {{1, 1}});
    // 0x23 is kind 35. Sealing adds three bytes to the body, so 11 body bytes make a frame the
    // size of a type 36 (14). kind36Long makes 32 bytes, the size of a type 35. cut makes 25, and
    // over makes 33, one more than 32.
    const QByteArray kind35Short = modem433::sealFrame(QByteArray::fromHex("0023") + QByteArray(9, 0));
    const QByteArray kind36Long = modem433::sealFrame(QByteArray::fromHex("0024") + QByteArray(27, 0));
    const QByteArray cut = modem433::sealFrame(QByteArray::fromHex("0023") + QByteArray(20, 0));
    const QByteArray over = modem433::sealFrame(QByteArray::fromHex("0023") + QByteArray(28, 0));
    for (const QByteArray &f : {badCrc, kind37, function1, kind35Short, kind36Long, cut, over, good.left(20),
                                good + char(0), QByteArray()})
        EXPECT_FALSE(DecodePacket(f, &p)) << f.toHex().constData();
}

TEST(BroadcastPacket, StateMakesTheClockUnknown)
{
    struct Case { int type; int state; bool valid; };
    // Bit 0x20 leaves the clock unknown for types 32 to 34 but not for 35; 0x40 does so for 33 and
    // 35; 0x01 and 0 leave it valid.
    const Case cases[] = {{32, 0x20, false}, {33, 0x40, false}, {34, 0x20, false}, {34, 0x01, true},
                          {35, 0x20, true},  {35, 0x40, false}, {35, 0x00, true}};
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
    for (const Case &c : cases) {
        BroadcastPacket p;
        p.type = c.type;
        p.state = quint8(c.state);
        p.month = 6;
        p.day = 1;
        p.hour = 12;
        p.minute = 3;
        EXPECT_EQ(p.clockValid(), c.valid) << c.type << " " << c.state;
        // The packet says 12:03 against 12:00, so a valid clock is 3 minutes ahead; an unknown one
        // shows "?".
        EXPECT_EQ(DeviationText(p, now), c.valid ? QString("3") : QString("?"));
    }
}

TEST(BroadcastPacket, DeviationTakesTheNearestYear)
{
    struct Case { QDateTime now; int month, day, hour, minute; QString text; };
    const Case cases[] = {
        // The meter is already in the new year, the computer not yet.
        {QDateTime(QDate(2026, 12, 31), QTime(23, 58)), 1, 1, 0, 3, "5"},
        // And the other way round.
        {QDateTime(QDate(2027, 1, 1), QTime(0, 3)), 12, 31, 23, 58, "-5"},
        // 29 February near a leap year, and far from one.
        {QDateTime(QDate(2028, 3, 1), QTime(0, 0)), 2, 29, 23, 0, "-60"},
        {QDateTime(QDate(2026, 3, 1), QTime(0, 0)), 2, 29, 23, 0, "?"},
        // Fields that make no date or time.
        {QDateTime(QDate(2026, 5, 5), QTime(0, 0)), 13, 1, 0, 0, "?"},
        {QDateTime(QDate(2026, 5, 5), QTime(0, 0)), 5, 0, 0, 0, "?"},
        {QDateTime(QDate(2026, 5, 5), QTime(0, 0)), 5, 5, 25, 0, "?"},
        {QDateTime(QDate(2026, 5, 5), QTime(0, 0)), 5, 5, 0, 61, "?"},
    };
    for (const Case &c : cases) {
        BroadcastPacket p;
        p.type = 33;
        p.month = c.month;
        p.day = c.day;
        p.hour = c.hour;
        p.minute = c.minute;
        EXPECT_EQ(DeviationText(p, c.now), c.text) << c.month << "." << c.day;
    }
}

TEST(BroadcastPacket, ShiftList)
{
    QLocale::setDefault(QLocale(QLocale::Russian));
    struct Case { int entry; int code; QString text; };
    // Entries 0 to 63 keep their code, and entries 64 to 127 map to codes 192 to 255 (entry +
    // 128). Codes 64 to 191 belong to no entry.
    const Case cases[] = {{0, 0, "0,000 кГц"}, {63, 63, "99,976 кГц"}, {64, 192, "-101,563 кГц"},
                          {65, 193, "-99,976 кГц"}, {127, 255, "-1,587 кГц"}};
    for (const Case &c : cases) {
        EXPECT_EQ(ShiftCode(c.entry), c.code);
        EXPECT_EQ(ShiftEntry(quint8(c.code)), c.entry);
        EXPECT_EQ(ShiftEntryText(c.entry), c.text);
    }
    EXPECT_EQ(ShiftEntry(64), -1);
    EXPECT_EQ(ShiftEntry(191), -1);
    QLocale::setDefault(QLocale::c());
    // ShiftText gives the bare number without the unit, with the C locale's point.
    EXPECT_EQ(ShiftText(193), "-99.976");
}

// The recording thread takes a known meter's row straight from the packet:
// it is the row the result cells read back as, field by field.
TEST(BroadcastPacket, RowFromThePacketIsTheRowOfItsCells)
{
    QLocale::setDefault(QLocale(QLocale::Russian)); // decimal comma in the cells
    using ::reader::TFormMeteringReader;
    // 00:02 on 1 March, so packets from 28 February and 31 December test deviations across a month
    // and a year boundary.
    const QDateTime now(QDate(2026, 3, 1), QTime(0, 2, 17, 450));
    const auto full = [](int type, int state, int month, int day, int hour, int minute) {
        return packet(type, {{3, 0x34}, {4, 0x12}, {5, minute | ((hour & 3) << 6)}, {6, (hour >> 2) | (day << 3)},
                             {7, month | (0x1 << 4)}, {8, 0xAB}, {9, 7}, {10, 0x10}, {12, 0x01}, {13, state},
                             {14, 0x9E}, {15, 0x86}, {16, 0x03}, {17, 0x02}, {20, 0x10}, {21, 0x01}, {22, 5},
                             {26, 0x21}, {27, 0x01}, {28, 193}, {29, 0x90}});
    };
    const QByteArray cases[] = {
        full(33, 0x00, 2, 28, 23, 58),  // clock a few minutes behind, last month
        full(32, 0x00, 3, 1, 0, 3),     // type 32 counts modulo 100000
        full(34, 0x40, 3, 1, 0, 3),     // no billing moment
        full(35, 0x20, 3, 1, 0, 3),     // 0x20 leaves type 35's clock valid
        full(34, 0x20, 3, 1, 0, 3),     // ... but not the others'
        full(33, 0x01, 2, 30, 12, 0),   // no such date: "?"
        full(33, 0x00, 12, 31, 23, 58), // last year
        test::meterPacket36(0x51234, 4000 * 1234 + 3999, 65, 0x90),
    };
    for (const QByteArray &frame : cases) {
        BroadcastPacket p;
        ASSERT_TRUE(DecodePacket(frame, &p)) << frame.toHex().constData();
        const ::reader::PacketCells cells = ::reader::CellsOf(p, now);
        // Both rows get the same billing record; packetTime is set only when the cells produced
        // one.
        TFormMeteringReader::Billing billing;
        billing.day = 28;
        billing.hour = 23;
        if (cells.packetTime)
            billing.packetTime = *cells.packetTime;
        billing.shownAt = now;
        // Looks a cell's text up by its code; an absent code reads as an empty string.
        const auto cell = [&cells](int n) {
            for (const auto &[code, text] : cells.cells)
                if (code == n)
                    return text;
            return QString();
        };
        // Both rows are built from the same inputs: address "Лесная 5", number "001001", unit 100
        // and account 10.
        const auto fromCells = TFormMeteringReader::ReaderRowFrom(cell, "Лесная 5", "001001", cells.works, 100, 10,
                                                                  billing, now);
        const auto fromPacket = ::reader::ReaderRowOfPacket(p, cells, "Лесная 5", "001001", 100, 10, billing);
        const std::string what = frame.toHex().toStdString();
        EXPECT_EQ(fromPacket.moment, fromCells.moment) << what;
        EXPECT_EQ(fromPacket.billingMoment, fromCells.billingMoment) << what;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(fromPacket.current[k], fromCells.current[k]) << what << " tariff " << k;
            EXPECT_EQ(fromPacket.atBilling[k], fromCells.atBilling[k]) << what << " tariff " << k;
        }
        // Each pair must agree both on being null and on its integer value.
        for (const auto &[a, b] : {std::pair{fromPacket.works, fromCells.works}, {fromPacket.err, fromCells.err},
                                   {fromPacket.correction, fromCells.correction},
                                   {fromPacket.status, fromCells.status}, {fromPacket.summa, fromCells.summa}}) {
            EXPECT_EQ(a.isNull(), b.isNull()) << what;
            EXPECT_EQ(a.toLongLong(), b.toLongLong()) << what;
        }
        EXPECT_EQ(fromPacket.task.account_id, 10);
        EXPECT_EQ(fromPacket.task.unit_id, 100);
        EXPECT_EQ(fromPacket.task.s_account, "Лесная 5");
    }
    QLocale::setDefault(QLocale::c());
}
