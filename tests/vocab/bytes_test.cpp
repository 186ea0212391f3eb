/*
 * Checks the byte helpers against fixed inputs: the CRC-16/Modbus sum and its framing,
 * little-endian conversion, byte positions, fixed-length buffers, hex text and colour tinting.
 */
#include "common/vocab/bytes.h"
#include "common/vocab/colors.h"

#include <gtest/gtest.h>

using namespace polvane;

TEST(Bytes, Crc16ModbusKnownValues)
{
    // This is the standard check value of this CRC over the nine ASCII digits; empty input leaves
    // the initial 0xFFFF.
    EXPECT_EQ(Crc16Modbus("123456789"), 0x4B37);
    EXPECT_EQ(Crc16Modbus(QByteArray()), 0xFFFF);

    const QByteArray framed = AppendCrc(QByteArray::fromHex("0103"));
    EXPECT_EQ(framed.size(), 4);
    const quint16 crc = Crc16Modbus(QByteArray::fromHex("0103"));
    // The CRC is appended low byte first.
    EXPECT_EQ(static_cast<quint8>(framed[2]), crc & 0xFF);
    EXPECT_EQ(static_cast<quint8>(framed[3]), crc >> 8);
    EXPECT_TRUE(CheckCrc(framed));

    // The CRC covers only the bytes from the given position on.
    const QByteArray partial = AppendCrc(QByteArray::fromHex("AA0103"), 2);
    EXPECT_EQ(partial.right(2), framed.right(2));
}

TEST(Bytes, CheckCrcRejectsDamageAndShortStrings)
{
    QByteArray framed = AppendCrc("hello");
    framed[1] = 'E';
    EXPECT_FALSE(CheckCrc(framed));
    // FFFF is exactly the CRC of an empty payload, so this case shows that a CRC with no data
    // before it is refused.
    EXPECT_FALSE(CheckCrc(QByteArray::fromHex("FFFF")));
    EXPECT_FALSE(CheckCrc(QByteArray()));
}

TEST(Bytes, LittleEndianRoundTrip)
{
    EXPECT_EQ(IntToLittleBytes(0x12345678, 4), QByteArray::fromHex("78563412"));
    // The value is cut to the requested length, so only the low byte of 0x1FF remains.
    EXPECT_EQ(IntToLittleBytes(0x1FF, 1), QByteArray::fromHex("FF"));
    EXPECT_EQ(LittleBytesToInt(QByteArray::fromHex("78563412")), 0x12345678u);
    EXPECT_EQ(LittleBytesToInt(IntToLittleBytes(0xFEDCBA9876543210ull, 8)), 0xFEDCBA9876543210ull);
    EXPECT_EQ(ReverseBytes(QByteArray::fromHex("010203")), QByteArray::fromHex("030201"));
}

TEST(Bytes, PositionsAndFixedBuffers)
{
    const QByteArray b = QByteArray::fromHex("0A0B");
    // Positions count from 1, so position 2 is the second byte; position 0 and a position past the
    // end are false.
    EXPECT_TRUE(ByteAt(b, 2, 0x0B));
    EXPECT_FALSE(ByteAt(b, 3, 0x00));
    EXPECT_FALSE(ByteAt(b, 0, 0x0A));
    EXPECT_EQ(FixedBytes("abc", 5), QByteArray("abc\0\0", 5));
    EXPECT_EQ(FixedBytes("abcdef", 3), QByteArray("abc"));
}

TEST(Bytes, HexText)
{
    struct Case { const char *text; const char *hex; };
    const Case cases[] = {
        {"0A 1B", "0a1b"}, {"  0a1b ", "0a1b"}, {"0A  1B", "0a1b"},
        {"0A 1G", ""}, {"0A 1", ""}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HexToBytes(QString::fromLatin1(c.text)), QByteArray::fromHex(c.hex)) << c.text;
    EXPECT_EQ(BytesToHex(QByteArray::fromHex("0a1bff")), QStringLiteral("0A 1B FF"));
    EXPECT_EQ(BytesToHex(QByteArray::fromHex("0a1b"), QString()), QStringLiteral("0A1B"));
}

TEST(Colors, TintClampsEachChannel)
{
    // The channel changes are percentages clamped to 0..255: 200+10% is 220, 100-10% is 90 and
    // 10+50% is 15, while 250+10% is capped at 255 and 255-200% at 0.
    EXPECT_EQ(TintColor(QColor(200, 100, 10), 10, -10, 50), QColor(220, 90, 15));
    EXPECT_EQ(TintColor(QColor(250, 0, 255), 10, 50, -200), QColor(255, 0, 0));
    // The arguments come in red, blue, green order, so green +30% gives 130 and blue +20% gives
    // 120.
    EXPECT_EQ(TintColorRedBlueGreen(QColor(100, 100, 100), 10, 20, 30), QColor(110, 130, 120));
}
