// The cipher layer against published vectors.
#include "platform/cipher/cipher.h"

#include <gtest/gtest.h>

using namespace polvane::cipher;

namespace {

// Turns hex text into bytes, since every key and vector below is given as hex.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A 32-byte key, shared by the block, counter and MAC examples.
const QByteArray kGostKey = hex("8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef");
// GOST R 34.13-2015, the four plaintext blocks of the Kuznyechik examples.
const QByteArray kGostText = hex("1122334455667700ffeeddccbbaa9988"
                                 "00112233445566778899aabbcceeff0a"
                                 "112233445566778899aabbcceeff0a00"
                                 "2233445566778899aabbcceeff0a0011");

} // namespace

// An empty providerError means every cipher provider loaded. Otherwise its text is printed with
// the failure.
TEST(Cipher, ProvidersLoad)
{
    EXPECT_TRUE(providerError().isEmpty()) << providerError().toStdString();
}

TEST(Cipher, Aes128BlockFips197)
{
    EXPECT_EQ(aes128Block(hex("000102030405060708090a0b0c0d0e0f"), hex("00112233445566778899aabbccddeeff")),
              hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    // A 2-byte key gives a result that tests false instead of a block.
    EXPECT_FALSE(aes128Block(hex("0001"), hex("00112233445566778899aabbccddeeff")));
}

TEST(Cipher, AesGcmNistCases)
{
    struct Case {
        const char *key, *iv, *aad, *plain, *cipher, *tag;
    };
    // SP 800-38D test cases 1, 2 and 4 of the GCM submission.
    const Case cases[] = {
        {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "58e2fccefa7e3061367f1d57a4e7455a"},
        {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
         "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
        {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
         "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
         "5bc94fbc3221a5db94fae95ae7121a47"},
    };
    // Each vector must seal to the published ciphertext and tag and open back to the plaintext.
    // The first vector has an empty plaintext, so only the tag is checked there.
    for (const Case &c : cases) {
        const auto sealed = aesGcmSeal(hex(c.key), hex(c.iv), hex(c.aad), hex(c.plain));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->text, hex(c.cipher));
        EXPECT_EQ(sealed->tag, hex(c.tag));
        EXPECT_EQ(aesGcmOpen(hex(c.key), hex(c.iv), hex(c.aad), hex(c.cipher), hex(c.tag)), hex(c.plain));
        // a truncated 12-byte tag still authenticates, a flipped bit does not
        EXPECT_TRUE(aesGcmOpen(hex(c.key), hex(c.iv), hex(c.aad), hex(c.cipher), hex(c.tag).left(12)));
        QByteArray bad = hex(c.tag);
        // Flipping one bit in byte 3 of the tag must make opening fail.
        bad[3] = char(bad[3] ^ 1);
        EXPECT_FALSE(aesGcmOpen(hex(c.key), hex(c.iv), hex(c.aad), hex(c.cipher), bad));
    }
}

TEST(Cipher, KuznyechikGostExamples)
{
    // GOST R 34.12-2015, A.1
    EXPECT_EQ(kuznyechikBlock(kGostKey, hex("1122334455667700ffeeddccbbaa9988")),
              hex("7f679d90bebc24305a468d42b9d4edcd"));
    // GOST R 34.13-2015, A.1.2 (counter mode)
    EXPECT_EQ(kuznyechikCtr(kGostKey, hex("1234567890abcef0"), kGostText),
              hex("f195d8bec10ed1dbd57b5fa240bda1b885eee733f6a13e5df33ce4b33c45dee4"
                  "a5eae88be6356ed3d5e877f13564a3a5cb91fab1f20cbab6d1c6d15820bdba73"));
    // GOST R 34.13-2015, A.1.6 (MAC, first 64 bits)
    const auto mac = kuznyechikCmac(kGostKey, kGostText);
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->left(8), hex("336f4d296059fbe3"));
}

TEST(Cipher, StreebogRfc6986)
{
    // A 63-byte message, one byte short of a full 64-byte block.
    const QByteArray m1("012345678901234567890123456789012345678901234567890123456789012");
    EXPECT_EQ(streebog512(m1), hex("1b54d01a4af5b9d5cc3d86d68d285462b19abc2475222f35c085122be4ba1ffa"
                                   "00ad30f8767b3a82384c6574f024c311e2a481332b08ef7f41797891c1646f48"));
    EXPECT_EQ(streebog256(m1), hex("9d151eefd8590b89daa6ba6cb74af9275dd051026bb149a452fd84e5e57b5500"));
}

TEST(Cipher, Suite8RoundTripAndTamper)
{
    // The IV ends in the counter. Raising that counter from 5 to 6 must change the ciphertext.
    const QByteArray iv = hex("564c54000000000100000005");
    const QByteArray ak(32, '\x11');
    const QByteArray ek(32, '\x22');
    const QByteArray apdu = hex("c00141000800000100 00ff0200");
    // Bit 0x10 of the security byte adds a 12-byte MAC and bit 0x20 enciphers the data. So 0x18
    // only authenticates and sends the APDU unchanged, while 0x28 enciphers without a MAC.
    for (quint8 sc : {quint8(0x18), quint8(0x28), quint8(0x38)}) {
        const auto sealed = kuzCtrCmacEncrypt(sc, iv, ak, ek, apdu);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->mac.size(), (sc & 0x10) ? 12 : 0);
        EXPECT_EQ(sealed->data == apdu, !(sc & 0x20));
        EXPECT_EQ(kuzCtrCmacDecrypt(sc, iv, ak, ek, sealed->data, sealed->mac), apdu);
        if (sc & 0x10) {
            QByteArray bad = sealed->data;
            // Flipping the top bit of the first data byte must fail the MAC check. This is only
            // tried when a MAC exists.
            bad[0] = char(bad[0] ^ 0x80);
            EXPECT_FALSE(kuzCtrCmacDecrypt(sc, iv, ak, ek, bad, sealed->mac));
        }
    }
    // a different counter gives a different key stream
    const auto a = kuzCtrCmacEncrypt(0x28, iv, ak, ek, apdu);
    const auto b = kuzCtrCmacEncrypt(0x28, hex("564c54000000000100000006"), ak, ek, apdu);
    EXPECT_NE(a->data, b->data);
}

TEST(Cipher, RandomAndPasswordHash)
{
    const QByteArray r1 = randomBytes(16);
    EXPECT_EQ(r1.size(), 16);
    // Two 16-byte draws are expected to differ.
    EXPECT_NE(r1, randomBytes(16));
    const QByteArray ones(64, '\x01');
    // The hash must be 64 bytes, repeatable for the same inputs, and different when one letter of
    // the password changes.
    const auto h1 = hashGost(ones, QStringLiteral("пароль"));
    ASSERT_TRUE(h1);
    EXPECT_EQ(h1->size(), 64);
    EXPECT_EQ(h1, hashGost(ones, QStringLiteral("пароль")));
    EXPECT_NE(h1, hashGost(ones, QStringLiteral("пароли")));
}
