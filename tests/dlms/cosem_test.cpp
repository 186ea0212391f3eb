// COSEM requests and responses, A-XDR helpers and global ciphering.
#include "dlms/axdr.h"
#include "dlms/cosem.h"

#include <QList>

#include <gtest/gtest.h>

using namespace polvane::dlms;

namespace {

// QByteArray::fromHex skips non-hex characters, so the spaces that separate fields in the expected
// APDUs below are ignored.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The meter's system title and the 16-byte key pair that suite 0 uses directly.
const QByteArray kTitle = hex("4d4d4d0000bc614e");
const QByteArray kEk = hex("000102030405060708090a0b0c0d0e0f");
const QByteArray kAk = hex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf");

// A client and a "meter" sharing keys; the meter answers with its own title.
struct Pair {
    TCosem client;
    TCosem meter;
    // Suite 8 needs 32-byte keys, so each 16-byte key is doubled. The client starts at counter 5
    // and the meter at 100, each with 100 reserved. Each side names the other's title as its
    // server title, so what one ciphers the other can decipher.
    Pair(quint8 suite, quint8 sc)
    {
        const QByteArray ek = suite == 8 ? kEk + kEk : kEk;
        const QByteArray ak = suite == 8 ? kAk + kAk : kAk;
        client.SetSecurityContext(suite, sc, hex("564c543132333435"), ek, ak, 5);
        client.ReserveInvocationCounters(100);
        client.SetServerSystemTitle(kTitle);
        meter.SetSecurityContext(suite, sc, kTitle, ek, ak, 100);
        meter.ReserveInvocationCounters(100);
        meter.SetServerSystemTitle(hex("564c543132333435"));
    }
};

} // namespace

TEST(Axdr, Encodings)
{
    // For -1 at width 2, the value bytes are ffff after the type byte.
    EXPECT_EQ(EncodeSigned(-1, 2), hex("10ffff"));
    EXPECT_EQ(EncodeUnsigned(10, 4), hex("060000000a"));
    // At width 4 a type byte comes first, but at width 3 only the three value bytes are written.
    EXPECT_EQ(EncodeUnsigned(10, 3), hex("00000a"));
    // Lengths under 128 take one byte. 200 needs the 81 prefix and then c8.
    EXPECT_EQ(EncodeLength(200), hex("81c8"));
    EXPECT_EQ(EncodeLength(5), hex("05"));
    int pos = 0;
    quint32 length = 0;
    // With 82, two length bytes follow: 01 00 is 256, and pos ends after all three bytes.
    ASSERT_TRUE(DecodeLength(hex("820100"), pos, length));
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(pos, 3);
    pos = 0;
    // The same prefix with only one of its two length bytes present must fail.
    EXPECT_FALSE(DecodeLength(hex("8201"), pos, length));
    EXPECT_EQ(EncodeDateTime(0, QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3))),
              hex("090c07ea0c0d07010203ff800000"));
    EXPECT_EQ(ObisText(ObisFromText("1.0.1.8.0.255")), QStringLiteral("1.0.1.8.0.255"));
    // Five groups are not a full OBIS code, so the result is empty.
    EXPECT_TRUE(ObisFromText("1.0.1.8.0").isEmpty());
}

TEST(Axdr, GenericValuesAndGarbage)
{
    AxdrValue v;
    int pos = 0;
    // A structure of two values is shown in braces: {-2, 30}.
    ASSERT_TRUE(DecodeValue(hex("02020ffe161e"), pos, v));
    EXPECT_EQ(v.toText(), QStringLiteral("{-2, 30}"));
    pos = 0;
    ASSERT_TRUE(DecodeValue(hex("090c07ea0c0d07010203ff800000"), pos, v));
    EXPECT_EQ(v.toText(), QStringLiteral("2026-12-13 01:02:03"));
    // Each input is cut short, declares more than it holds, or starts with an unknown type, and
    // must be refused.
    for (const char *bad : {"01", "020511", "0905 4142", "ff", "0981", "060000"}) {
        pos = 0;
        EXPECT_FALSE(DecodeValue(hex(bad), pos, v)) << bad;
    }
}

TEST(Cosem, PlainRequests)
{
    TCosem c;
    // The Get names the class, the six OBIS bytes and the attribute. The second form takes
    // attribute 3 in place of 2.
    EXPECT_EQ(c.BuildGet(CosemObject::LogicalDeviceName), hex("c00141000100002a0000ff0200"));
    EXPECT_EQ(c.BuildGet(CosemObject::TariffEnergyScaler, 2), hex("c0014100030100010803ff0300"));
    // A shift of -30 seconds is sent as the 16-bit value ffe2, since 65536 - 30 = 65506 = 0xFFE2.
    c.SetShiftSeconds(-30);
    EXPECT_EQ(c.BuildAction(CosemObject::ShiftTime), hex("c30141 0008 0000010000ff 06 01 10ffe2"));
    c.SetAuthenticationReply(hex("0102"));
    // The HLS reply Action carries the authentication reply as a 2-byte octet string.
    EXPECT_EQ(c.BuildAction(CosemObject::HlsReply), hex("c301c1 000f 0000280000ff 01 01 09 02 0102"));
    EXPECT_EQ(c.BuildSet(CosemObject::ClockTime, hex("0900")), hex("c10141 0008 0000010000ff 02 00 0900"));
    // The generic target's class 3, OBIS code and attribute 2 replace a fixed object's.
    c.SetGenericTarget(3, ObisFromText("1.0.32.7.0.255"), 2);
    EXPECT_EQ(c.BuildGet(CosemObject::Generic), hex("c00141 0003 0100200700ff 02 00"));
}

// Each case gives the decoded number, or the result code of a refusal. The data-access-result case
// sets ResultCode to 4, and the other refusals leave it at 0.
TEST(Cosem, GetResponses)
{
    struct Case {
        const char *apdu;
        bool ok;
        double numeric;
        int resultCode;
    };
    const Case cases[] = {
        {"c401410005fffffffe", true, -2, 0},
        {"c4014100060000000a", true, 10, 0},
        {"c40141000f80", true, -128, 0},
        {"c401410010ff38", true, -200, 0},
        {"c4014100123039", true, 12345, 0},
        {"c4014100173fc00000", true, 1.5, 0},
        {"c40141000600", true, 0, 0}, // too short: no value, no crash
        {"c401410104", false, 0, 4},
        {"c5014100", false, 0, 0},
        {"c4", false, 0, 0},
        {"c40341", false, 0, 0},
    };
    for (const Case &c : cases) {
        TCosem cosem;
        // The Get is built first so the response's invoke id can be matched against it.
        cosem.BuildGet(CosemObject::RegisterValue);
        EXPECT_EQ(cosem.ParseGetResponse(hex(c.apdu), CosemObject::RegisterValue), c.ok) << c.apdu;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(cosem.NumericValue(), c.numeric) << c.apdu;
        }
        EXPECT_EQ(cosem.ResultCode, c.resultCode) << c.apdu;
    }
    TCosem cosem;
    cosem.BuildGet(CosemObject::RegisterScalerUnit);
    // Scaler -2 and unit 30 fill SignedValue and UnsignedValue, and ValueText receives the unit's
    // text.
    ASSERT_TRUE(cosem.ParseGetResponse(hex("c40141000202 0ffe 161e"), CosemObject::RegisterScalerUnit));
    EXPECT_EQ(cosem.SignedValue, -2);
    EXPECT_EQ(cosem.UnsignedValue, 30u);
    EXPECT_EQ(QString::fromUtf8(cosem.ValueText), QStringLiteral("Вт.ч."));
}

TEST(Cosem, BlocksAreJoined)
{
    TCosem c;
    c.BuildGet(CosemObject::LogicalDeviceName);
    // The first block declares a 6-byte octet string but holds only 2 of its bytes. The remaining
    // 4 arrive in the next block, and the joined value is ABCDEF.
    ASSERT_TRUE(c.ParseGetResponse(hex("c4024100 00000001 00 04 0906 4142"), CosemObject::LogicalDeviceName));
    EXPECT_TRUE(c.MoreBlocks);
    // The next request acknowledges block 1, the number taken from the last block received.
    EXPECT_EQ(c.BuildGetNext(c.BlockNumber), hex("c0024100000001"));
    ASSERT_TRUE(c.ParseGetResponse(hex("c4024101 00000002 00 04 43444546"), CosemObject::LogicalDeviceName));
    EXPECT_FALSE(c.MoreBlocks);
    EXPECT_EQ(c.ValueText, QByteArray("ABCDEF"));
    // a block that carries a data-access-result is a failure, not data
    EXPECT_FALSE(c.ParseGetResponse(hex("c4024101 00000003 01 03"), CosemObject::LogicalDeviceName));
    EXPECT_EQ(c.ResultCode, 3);
    // a raw-data length beyond the APDU
    EXPECT_FALSE(c.ParseGetResponse(hex("c4024101 00000003 00 20 4142"), CosemObject::LogicalDeviceName));
}

TEST(Ciphering, Suite0GreenBookGet)
{
    TCosem c;
    // The counter starts at 0x01234567 and is reserved up to 10 more. Each Cipher call uses the
    // current value and then raises it by one.
    c.SetSecurityContext(0, 0x30, kTitle, kEk, kAk, 0x01234567);
    c.ReserveInvocationCounters(10);
    c.CryptoLogEnabled = true;
    const QByteArray plain = hex("c0010000080000010000ff0200");
    EXPECT_EQ(c.Cipher(0xC0, plain), hex("c81e3001234567411312ff935a47566827c467bc7d825c3be4a77c3fcc056b6b"));
    EXPECT_EQ(c.InvocationCounter, 0x01234568u);
    // With the log on, the plain APDU is logged as spaced uppercase hex.
    EXPECT_TRUE(c.TakeCryptoLog().contains("C0 01 00 00 08"));
}

TEST(Ciphering, ModesRoundTripBothSuites)
{
    const QByteArray response = hex("c40141000906313233343536");
    const QByteArray request = hex("c00141000100002a0000ff0200");
    for (quint8 suite : {quint8(0), quint8(8)}) {
        for (quint8 sc : {quint8(0x10), quint8(0x20), quint8(0x30)}) {
            Pair p(suite, sc);
            const QByteArray sent = p.client.BuildGet(CosemObject::LogicalDeviceName);
            ASSERT_FALSE(sent.isEmpty());
            // Each ciphered Get starts with C8. Its third byte is the security byte, with 8 added
            // for suite 8 (0x30 becomes 0x38). Four bytes of counter 5 follow, and the client then
            // holds 6.
            EXPECT_EQ(quint8(sent.at(0)), 0xC8);
            EXPECT_EQ(quint8(sent.at(2)), suite == 8 ? sc + 8 : sc);
            EXPECT_EQ(sent.mid(3, 4), hex("00000005"));
            EXPECT_EQ(p.client.InvocationCounter, 6u);
            // authentication only sends the APDU in plain before the tag
            EXPECT_EQ(sent.contains(request), sc == 0x10);
            EXPECT_EQ(p.meter.Decipher(sent), request);

            const QByteArray answer = p.meter.Cipher(0xC4, response);
            ASSERT_TRUE(p.client.ParseGetResponse(answer, CosemObject::LogicalDeviceName)) << int(suite) << int(sc);
            EXPECT_EQ(p.client.ValueText, QByteArray("123456"));

            // one flipped bit of the body is refused wherever there is a tag
            QByteArray bad = answer;
            // Flipping a bit in byte 8 of the body must fail wherever bit 0x10 adds a tag. The
            // failure must be reported as BadTag.
            bad[8] = char(bad[8] ^ 0x01);
            if (sc & 0x10) {
                EXPECT_FALSE(p.client.ParseGetResponse(bad, CosemObject::LogicalDeviceName));
                EXPECT_EQ(p.client.LastCipherError, CipherError::BadTag);
            }
            // a plain response in a ciphered context is refused
            EXPECT_FALSE(p.client.ParseGetResponse(response, CosemObject::LogicalDeviceName));
            EXPECT_EQ(p.client.LastCipherError, CipherError::PlainRefused);
            // a body with another security byte is refused
            QByteArray other = answer;
            // XOR with 0x30 always changes the security byte: 0x10 becomes 0x20, 0x20 becomes
            // 0x10, and 0x30 becomes 0x00.
            other[2] = char(quint8(other[2]) ^ 0x30);
            EXPECT_FALSE(p.client.ParseGetResponse(other, CosemObject::LogicalDeviceName));
            EXPECT_EQ(p.client.LastCipherError, CipherError::WrongSecurity);
        }
    }
}

TEST(Ciphering, FailedProtectionSendsNothing)
{
    TCosem c;
    // Suite 3 has no protection, so the Get is not built and the cause is reported as
    // NoProtection.
    c.SetSecurityContext(3, 0x30, kTitle, kEk, kAk, 1); // no such suite
    EXPECT_TRUE(c.BuildGet(CosemObject::ClockTime).isEmpty());
    EXPECT_EQ(c.LastCipherError, CipherError::NoProtection);

    // the reservation is a hard limit
    TCosem r;
    r.SetSecurityContext(0, 0x30, kTitle, kEk, kAk, 10);
    // Reserving 2 from counter 10 sets the limit at 12, which is returned. Counters 10 and 11 are
    // used, and the third Get gets nothing.
    EXPECT_EQ(r.ReserveInvocationCounters(2), 12u);
    EXPECT_FALSE(r.BuildGet(CosemObject::ClockTime).isEmpty());
    EXPECT_FALSE(r.BuildGet(CosemObject::ClockTime).isEmpty());
    EXPECT_TRUE(r.BuildGet(CosemObject::ClockTime).isEmpty());
    // and the counter never wraps round
    TCosem w;
    w.SetSecurityContext(0, 0x30, kTitle, kEk, kAk, 0xFFFFFFFFu);
    EXPECT_TRUE(w.BuildGet(CosemObject::ClockTime).isEmpty());
}

TEST(Ciphering, HlsProofsBothSuites)
{
    const QByteArray ctos = hex("4b35366945783134724f46434b414f52");
    const QByteArray stoc = hex("503677524a323146614c6c6d7a6b6c36");
    for (quint8 suite : {quint8(0), quint8(8)}) {
        Pair p(suite, 0x30);
        // each side checks the other's proof
        const QByteArray clientProof = p.client.HlsReplyProof(stoc, ctos);
        ASSERT_EQ(clientProof.size(), 17);
        EXPECT_TRUE(p.meter.HlsCheckProof(hex("01000911") + clientProof, stoc, ctos)) << int(suite);
        const QByteArray meterProof = p.meter.HlsReplyProof(ctos, stoc);
        EXPECT_TRUE(p.client.HlsCheckProof(hex("01000911") + meterProof, ctos, stoc));
        QByteArray forged = meterProof;
        forged[10] = char(forged[10] ^ 1);
        EXPECT_FALSE(p.client.HlsCheckProof(hex("01000911") + forged, ctos, stoc));
        EXPECT_FALSE(p.client.HlsCheckProof(hex("01000911") + meterProof, stoc, ctos));
    }
}

TEST(Ciphering, NewSystemTitles)
{
    // A new title is 8 bytes, begins with VLT and keeps every byte between 32 and 127. Two calls
    // are expected to differ.
    const QByteArray a = NewSystemTitle();
    ASSERT_EQ(a.size(), 8);
    EXPECT_TRUE(a.startsWith("VLT"));
    for (char c : a)
        EXPECT_TRUE(quint8(c) >= 32 && quint8(c) <= 127);
    EXPECT_NE(a, NewSystemTitle());
}

TEST(Ciphering, ShortKeysAndTitlesAreZeroFilled)
{
    const QByteArray apdu = hex("c0014100080000010000ff0200");
    for (quint8 suite : {quint8(0), quint8(8)}) {
        // Short titles fill to 8 bytes and short keys to 16 or 32 bytes with zeros. Both objects
        // must then cipher identically.
        const int keySize = suite == 8 ? 32 : 16;
        TCosem shortOnes;
        shortOnes.SetSecurityContext(suite, 0x30, "ABC", hex("0102"), hex("0304"), 7);
        TCosem filled;
        filled.SetSecurityContext(suite, 0x30, QByteArray("ABC") + QByteArray(5, '\0'),
                                  hex("0102") + QByteArray(keySize - 2, '\0'), hex("0304") + QByteArray(keySize - 2, '\0'), 7);
        shortOnes.ReserveInvocationCounters(1);
        filled.ReserveInvocationCounters(1);
        const QByteArray sent = shortOnes.Cipher(0xC0, apdu);
        EXPECT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent, filled.Cipher(0xC0, apdu)) << int(suite);
    }
}

// Responses must answer the request: same invoke-id, blocks 1, 2, 3...
TEST(Cosem, ResponsesMustAnswerTheRequest)
{
    const struct {
        const char *name;
        QList<QByteArray> responses;
        bool ok;
    } cases[] = {
        {"normal", {hex("c401410009024142")}, true},
        {"another invoke-id", {hex("c401420009024142")}, false},
        {"blocks in order", {hex("c402410000000001000141"), hex("c402410100000002000142")}, true},
        {"blocks 7 then 3", {hex("c402410000000007000141"), hex("c402410100000003000142")}, false},
        {"second block repeated", {hex("c402410000000001000141"), hex("c402410100000001000142")}, false},
        {"block of another request", {hex("c402410000000001000141"), hex("c402420100000002000142")}, false},
    };
    // All responses must pass in order. The first failure ends the chain, so a bad second block
    // fails the whole case.
    for (const auto &c : cases) {
        TCosem cosem;
        cosem.BuildGet(CosemObject::LogicalDeviceName);
        bool ok = true;
        for (const QByteArray &r : c.responses)
            ok = ok && cosem.ParseGetResponse(r, CosemObject::LogicalDeviceName);
        EXPECT_EQ(ok, c.ok) << c.name;
    }
    TCosem set;
    set.BuildSet(CosemObject::ClockTime, hex("090c07e90102030405060700800000"));
    // A Set response with another invoke id is refused, even though it would match in every other
    // part.
    EXPECT_FALSE(set.ParseSetResponse(hex("c5014200"), CosemObject::ClockTime));
    EXPECT_TRUE(set.ParseSetResponse(hex("c5014100"), CosemObject::ClockTime));
}

TEST(Cosem, InputChecksAndPduSize)
{
    TCosem c;
    // Only exactly six bytes are accepted. Refused inputs leave DynamicObis as six zero bytes.
    EXPECT_FALSE(c.SetDynamicObis(hex("0000600100")));
    EXPECT_FALSE(c.SetDynamicObis(hex("0000600100ff00")));
    EXPECT_EQ(c.DynamicObis, QByteArray(6, '\0'));
    EXPECT_TRUE(c.SetDynamicObis(hex("0000601400ff")));
    // nothing larger than the meter takes is built
    c.MaxRequestPdu = 16;
    EXPECT_TRUE(c.BuildSet(CosemObject::DisplayNumbers, QByteArray(20, '\x11')).isEmpty());
    EXPECT_EQ(c.LastCipherError, CipherError::TooLarge);
    EXPECT_FALSE(c.BuildGet(CosemObject::ClockTime).isEmpty());
}
