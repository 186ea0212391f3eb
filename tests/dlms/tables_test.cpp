// The session's tables: security modes, client addresses, logical-name lists
// and the limiter threshold's encoding.
#include "dlms/axdr.h"
#include "dlms/tables.h"

#include <gtest/gtest.h>

using namespace polvane::dlms;

TEST(Tables, SecurityModes)
{
    // Each row gives a mode, its expected security byte, its suite and its display text. Modes 7
    // and -1 lie outside the named modes and expect a zero security byte and empty text.
    const struct {
        int mode;
        quint8 sc, suite;
        const char *text;
    } cases[] = {
        {0, 0x00, 0, "нет шифрования"},
        {1, 0x10, 0, "AES аутентификация"},
        {3, 0x30, 0, "AES шифрование+аутентификация"},
        {4, 0x10, 8, "KUZN аутентификация"},
        {5, 0x20, 8, "KUN шифрование"},
        {6, 0x30, 8, "KUZN шифрование+аутентификация"},
        {7, 0x00, 8, ""},
        {-1, 0x00, 0, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GetSecureByte(c.mode), c.sc) << c.mode;
        EXPECT_EQ(GetSecureSuite(c.mode), c.suite) << c.mode;
        EXPECT_EQ(CryptoModeText(c.mode), QString::fromUtf8(c.text)) << c.mode;
    }
    // Checks the mode table against the lookup functions, so an entry changed in one and not the
    // other fails here.
    for (const CryptoMode &m : kCryptoModes) {
        EXPECT_EQ(m.securityByte, GetSecureByte(m.mode));
        EXPECT_EQ(m.suite, GetSecureSuite(m.mode));
    }
    // Each level step raises the client address by 0x10, starting from 0x10 at level 0.
    EXPECT_EQ(ClientAddressForLevel(0), 0x10);
    EXPECT_EQ(ClientAddressForLevel(1), 0x20);
    EXPECT_EQ(ClientAddressForLevel(2), 0x30);
}

TEST(Tables, ObisListsAreBoundsChecked)
{
    // three influence kinds of four entries: the session reads entries 0..11
    EXPECT_EQ(ObisListSize(ObisList::Tamper), 12);
    EXPECT_EQ(ObisText(ObisListEntry(ObisList::Tamper, 11)), QStringLiteral("0.0.96.20.13.255"));
    EXPECT_EQ(ObisText(ObisListEntry(ObisList::Tamper, 4)), QStringLiteral("0.0.96.20.5.255"));
    EXPECT_EQ(ObisText(ObisListEntry(ObisList::Electrical, 5)), QStringLiteral("1.0.72.7.0.255"));
    EXPECT_EQ(ObisText(ObisListEntry(ObisList::Reactive, 2)), QStringLiteral("1.0.4.8.0.255"));
    EXPECT_EQ(ObisText(ObisListEntry(ObisList::Limiter, 1)), QStringLiteral("0.0.17.0.3.255"));
    // An index past a list's end, or a negative one, returns an empty entry instead of reading
    // outside the list.
    EXPECT_TRUE(ObisListEntry(ObisList::Reactive, 3).isEmpty());
    EXPECT_TRUE(ObisListEntry(ObisList::Tamper, -1).isEmpty());
}

TEST(Tables, ThresholdKeepsTheMetersType)
{
    // Each row holds a type tag, a value and the expected bytes. The tag comes first, then the
    // value big-endian in the tag's width: 5000 = 0x1388 gives 12 13 88, and 70000 gives 06 00 01
    // 11 70. Empty bytes mean the value was refused.
    const struct {
        quint8 tag;
        qint64 value;
        const char *bytes;
    } cases[] = {
        {0x10, -5, "10fffb"},        // long: signed
        {0x12, 5000, "121388"},      // long-unsigned
        {0x05, -1, "05ffffffff"},    // double-long
        {0x06, 70000, "0600011170"}, // double-long-unsigned
        {0x0F, -128, "0f80"},
        {0x11, 255, "11ff"},
        {0x16, 3, "1603"},
        {0x12, -1, ""},              // does not fit unsigned
        {0x10, 40000, ""},           // does not fit a long
        {0x09, 1, ""},               // not an integer type
    };
    for (const auto &c : cases)
        EXPECT_EQ(EncodeIntegerByTag(c.tag, c.value), QByteArray::fromHex(c.bytes)) << int(c.tag) << " " << c.value;
    EXPECT_EQ(ValueSize(25), 12);
}
