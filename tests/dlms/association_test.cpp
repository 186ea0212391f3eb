// AARQ building, AARE checks and the HLS transform of mechanism 2.
#include "dlms/association.h"
#include "dlms/ber.h"
#include "dlms/cosem.h"

#include <gtest/gtest.h>

using namespace polvane::dlms;

namespace {

// QByteArray::fromHex skips any character that is not a hex digit, so the expected APDUs can be
// written as hex text.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// This is the initiate response that every AARE here carries in its user information. Its 14 bytes
// hold the conformance 0x00101D and the server PDU size 0x0400 that the parse tests read back.
// Taking left(13) of it gives a response one byte short.
const QByteArray kInitiateResponse = hex("0800065f1f040000101d04000007");

// Builds an AARE by patching single bytes of fixed templates. The context number replaces byte 10,
// the last byte of the first element. Result and diagnostic replace the last byte of their
// elements. The extra bytes go in before the user-information element, so optional elements keep
// their place. Every length is written as one byte.
QByteArray aare(int context, int result, int diagnostic, const QByteArray &extra, const QByteArray &user)
{
    QByteArray body = hex("a109060760857405080100");
    body[10] = char(context);
    body += hex("a203020100");
    body[body.size() - 1] = char(result);
    body += hex("a305a10302010e");
    body[body.size() - 1] = char(diagnostic);
    body += extra;
    // Wraps user twice with lengths that differ by two. For the 14-byte initiate response this
    // writes BE 10 04 0E and then the 14 bytes.
    body += '\xBE' + QByteArray(1, char(user.size() + 2)) + '\x04' + QByteArray(1, char(user.size())) + user;
    // The outer length counts only the body. Appending a byte afterwards, as the "length" case
    // does, leaves one byte that no length covers.
    return '\x61' + QByteArray(1, char(body.size())) + body;
}

} // namespace

// One association is reused across access levels and security settings. So each check also shows
// that the elements set by the latest SetAccess call replace the earlier ones.
TEST(Association, AarqForEachLevel)
{
    TDlmsAssociation a;
    a.SetAccess(1, 0, QByteArray("VLT12345"), 0);
    a.SetPassword("12345678");
    const QByteArray low = a.BuildAarq();
    // The second byte must equal the count of all bytes after the first two. For example, a
    // 100-byte AARQ must start 60 62.
    EXPECT_EQ(low.left(2), hex("60") + QByteArray(1, char(low.size() - 2)));
    EXPECT_TRUE(low.contains(hex("a109060760857405080101")));
    EXPECT_TRUE(low.contains(hex("a60a0408") + QByteArray("VLT12345")));
    // The mechanism element ends in 01 at level 1. Later checks expect 02 at level 2, 05 once a
    // security byte is set, and 08 with suite 8.
    EXPECT_TRUE(low.contains(hex("8a0207808b0760857405080201")));
    EXPECT_TRUE(low.contains(hex("ac0a8008") + QByteArray("12345678")));
    // Without a security byte, the AARQ ends with the plain initiate request inside the
    // user-information element.
    EXPECT_TRUE(low.endsWith(hex("be10040e01000000065f1f040000101dffff")));

    a.SetAccess(2, 0, QByteArray("VLT12345"), 0);
    a.SetPassword("secret");
    const QByteArray high = a.BuildAarq();
    EXPECT_TRUE(high.contains(hex("8b0760857405080202")));
    // The inner length 0x10 fixes the client challenge at 16 bytes, inside an 18-byte element.
    // Each challenge byte must be 32 or above.
    EXPECT_TRUE(high.contains(hex("ac128010") + a.ClientChallenge));
    for (char c : a.ClientChallenge)
        EXPECT_GE(quint8(c), 32);

    // A non-zero security byte moves the application context to the variant ending 03. The user
    // information then carries the ciphered initiate request set here, byte for byte, in place of
    // the plain one.
    a.SetAccess(2, 0, QByteArray("VLT12345"), 0x30);
    a.SetCipheredInitiateRequest(hex("2103300000"));
    const QByteArray gmac = a.BuildAarq();
    EXPECT_TRUE(gmac.contains(hex("a109060760857405080103")));
    EXPECT_TRUE(gmac.contains(hex("8b0760857405080205")));
    EXPECT_TRUE(gmac.endsWith(hex("be0704052103300000")));
    a.SetAccess(2, 8, QByteArray("VLT12345"), 0x30);
    EXPECT_TRUE(a.BuildAarq().contains(hex("8b0760857405080208")));
    // Level 7 is not accepted: AccessLevel falls back to 0.
    a.SetAccess(7, 0, {}, 0);
    EXPECT_EQ(a.AccessLevel, 0);
}

TEST(Association, AareChecks)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool ok;
        const char *status;
    };
    // An optional server-challenge element: outer length 18, inner length 16, then 16 bytes of
    // 'S'.
    const QByteArray challenge = hex("aa128010") + QByteArray(16, 'S');
    const Case cases[] = {
        {"accepted", aare(1, 0, 0, {}, kInitiateResponse), true, ""},
        // "authentication required" belongs to a challenge exchange, not to a password
        {"authentication required", aare(1, 0, 14, {}, kInitiateResponse), false, ""},
        {"another mechanism", aare(1, 0, 0, hex("88020780890760857405080202") + challenge, kInitiateResponse),
         false, ""},
        {"ciphered context proposed", aare(3, 0, 0, {}, kInitiateResponse), false, "используется криптозащита"},
        {"rejected", aare(1, 1, 13, {}, kInitiateResponse), false, ""},
        {"diagnostic", aare(1, 0, 1, {}, kInitiateResponse), false, ""},
        {"length", aare(1, 0, 0, {}, kInitiateResponse) + '\x00', false, ""},
        {"broken initiate response", aare(1, 0, 0, {}, kInitiateResponse.left(13)), false, ""},
        {"optional elements", aare(1, 0, 0, hex("88020780890760857405080201") + challenge, kInitiateResponse),
         true, ""},
        {"empty", QByteArray(), false, ""},
        {"garbage", hex("6105a1ff0000"), false, ""},
    };
    // Each case gets a fresh level-1 association with a password, so no challenge or status is
    // left over from an earlier case.
    for (const Case &c : cases) {
        TDlmsAssociation a;
        a.SetAccess(1, 0, "VLT12345", 0);
        a.SetPassword("1");
        // In these cases only the ciphered-context proposal fills CipherStatusText; every other
        // case must leave it empty.
        EXPECT_EQ(a.ParseAare(c.bytes), c.ok) << c.name;
        EXPECT_EQ(a.CipherStatusText, QString::fromUtf8(c.status)) << c.name;
    }
    TDlmsAssociation a;
    a.SetAccess(1, 0, "VLT12345", 0);
    a.SetPassword("1");
    ASSERT_TRUE(a.ParseAare(aare(1, 0, 0, {}, kInitiateResponse)));
    // After an accepted AARE, the conformance and the PDU size come from the initiate response
    // carried inside it.
    EXPECT_EQ(a.NegotiatedConformance, 0x00101Du);
    EXPECT_EQ(a.ServerMaxPdu, 0x0400);
    // Result 1 with diagnostic 13 is refused, and RefusalText then names the authentication
    // failure.
    EXPECT_FALSE(a.ParseAare(aare(1, 1, 13, {}, kInitiateResponse)));
    EXPECT_TRUE(a.RefusalText().contains(QStringLiteral("authentication-failure")));
}

TEST(Association, ChallengesAreChecked)
{
    TDlmsAssociation a;
    a.SetAccess(2, 0, "VLT12345", 0);
    a.SetPassword("secret");
    // a reflected challenge is refused, a missing one too at the HLS level
    EXPECT_FALSE(a.ParseAare(aare(1, 0, 14, hex("aa128010") + a.ClientChallenge, kInitiateResponse)));
    EXPECT_FALSE(a.ParseAare(aare(1, 0, 14, {}, kInitiateResponse)));
    const QByteArray stoc(16, 'Z');
    // Diagnostic 14 with a new 16-byte challenge is accepted, and the challenge is kept in
    // ServerChallenge for the HLS step that follows.
    ASSERT_TRUE(a.ParseAare(aare(1, 0, 14, hex("aa128010") + stoc, kInitiateResponse)));
    EXPECT_EQ(a.ServerChallenge, stoc);

    // ciphered: the title and a glo-initiateResponse that deciphers and
    // parses are required (junk after the tag 28 used to pass)
    const QByteArray ek = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray ak = hex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
    TCosem meter;
    // The meter starts at counter 7 under its own title. Counters must be reserved before Cipher
    // produces any output, so ten are reserved next.
    meter.SetSecurityContext(0, 0x30, "MTR00001", ek, ak, 7);
    meter.ReserveInvocationCounters(10);
    meter.SetServerSystemTitle("VLT12345");
    const QByteArray glo = meter.Cipher(0x20, kInitiateResponse);
    ASSERT_FALSE(glo.isEmpty());
    TCosem client;
    client.SetSecurityContext(0, 0x30, "VLT12345", ek, ak, 1);
    TDlmsAssociation c;
    c.SetAccess(1, 0, "VLT12345", 0x30);
    c.SetPassword("1");
    const QByteArray title = hex("a40a0408") + QByteArray("MTR00001");
    // With a client context, the responding title is stored both in RespondingTitle and as the
    // client's ServerSystemTitle. The PDU size is taken from the deciphered response.
    EXPECT_TRUE(c.ParseAare(aare(3, 0, 0, title, glo), &client));
    EXPECT_EQ(c.RespondingTitle, QByteArray("MTR00001"));
    EXPECT_EQ(client.ServerSystemTitle, QByteArray("MTR00001"));
    EXPECT_EQ(c.ServerMaxPdu, 0x0400);
    EXPECT_FALSE(c.ParseAare(aare(3, 0, 0, title, glo))); // nothing to decipher with
    EXPECT_FALSE(c.ParseAare(aare(3, 0, 0, title, hex("281f30")), &client));
    QByteArray altered = glo;
    // One flipped bit in the ciphered response must make it fail to decipher, which refuses the
    // whole AARE.
    altered[10] = char(altered[10] ^ 1);
    EXPECT_FALSE(c.ParseAare(aare(3, 0, 0, title, altered), &client));
    // Refused in turn: a missing responding title, a plain initiate response inside the ciphered
    // context, and the plain context while ciphering is configured. The last one also sets the
    // status text.
    EXPECT_FALSE(c.ParseAare(aare(3, 0, 0, {}, glo), &client));
    EXPECT_FALSE(c.ParseAare(aare(3, 0, 0, title, kInitiateResponse), &client));
    EXPECT_FALSE(c.ParseAare(aare(1, 0, 0, title, kInitiateResponse), &client));
    EXPECT_EQ(c.CipherStatusText, QStringLiteral("криптозащита не используется"));
}

// Only the first 16 password bytes count, a shorter password behaves as if padded with zero bytes,
// and the result is always 16 bytes here.
TEST(Association, HlsTransformUsesSixteenPasswordBytes)
{
    TDlmsAssociation a;
    a.Password = "0123456789ABCDEFtail";
    TDlmsAssociation b;
    b.Password = "0123456789ABCDEF";
    const QByteArray x = QByteArray(16, 'x');
    EXPECT_EQ(a.HlsTransform(x), b.HlsTransform(x));
    EXPECT_EQ(a.HlsTransform(x).size(), 16);
    TDlmsAssociation shorter;
    shorter.Password = "abc";
    TDlmsAssociation padded;
    padded.Password = QByteArray("abc") + QByteArray(13, '\0');
    EXPECT_EQ(shorter.HlsTransform(x), padded.HlsTransform(x));
    // the meter's f(CtoS) in the ACTION's return data, or in the whole response
    a.ClientChallenge = x;
    EXPECT_TRUE(a.CheckServerReply(hex("01000910") + a.HlsTransform(x)));
    EXPECT_TRUE(a.CheckServerReply(hex("c701c10001000910") + a.HlsTransform(x)));
    EXPECT_FALSE(a.CheckServerReply(hex("01000910") + b.HlsTransform(QByteArray(16, 'y'))));
}

// BER elements of the association APDUs: an element never reaches past its
// bytes or the given end, and a wrapped value is found only under its tag.
TEST(Ber, ElementsStayInsideTheirBounds)
{
    // An end of -1 lets the element run to the end of the bytes. Any other end is a limit the
    // element must not cross.
    const struct
    {
        const char *bytes;
        int end;
        bool taken;
        const char *content;
    } cases[] = {
        {"a60304014100", -1, true, "040141"},
        {"a603040141", 4, false, ""},   // the end cuts the element
        {"a605040141", -1, false, ""},  // length beyond the bytes
        {"a68104", -1, false, ""},      // long-form length cut short
        {"", -1, false, ""},
    };
    for (const auto &c : cases) {
        int pos = 0;
        quint8 tag = 0;
        QByteArray content;
        // On success, pos moves past the element. For a6 03 followed by three content bytes that
        // is 2 header bytes plus 3, so pos 5, and the trailing 00 is left unread.
        EXPECT_EQ(TakeBerElement(hex(c.bytes), pos, tag, content, c.end), c.taken) << c.bytes;
        if (c.taken) {
            EXPECT_EQ(tag, 0xA6);
            EXPECT_EQ(content, hex(c.content));
            EXPECT_EQ(pos, 5);
        }
    }
    // BerInnerValue unwraps one element. Given a tag, it returns the content only when the tag
    // matches. A declared length of 5 with no bytes after it yields an empty result.
    EXPECT_EQ(BerInnerValue(hex("040141")), hex("41"));
    EXPECT_EQ(BerInnerValue(hex("040141"), 0x04), hex("41"));
    EXPECT_TRUE(BerInnerValue(hex("040141"), 0x80).isEmpty());
    EXPECT_TRUE(BerInnerValue(hex("0405")).isEmpty());
}

TEST(Association, PduSizeAndRelease)
{
    TDlmsAssociation a;
    a.SetAccess(1, 0, "VLT12345", 0x30);
    // Without suite 8, the initiate request ends in ffff. Suite 8 ends it in 0400, which is 1024.
    EXPECT_TRUE(a.BuildInitiateRequest().endsWith(hex("ffff")));
    // suite 8 APDUs must fit the 1024-byte buffer of the cipher library
    a.SetAccess(1, 8, "VLT12345", 0x30);
    EXPECT_TRUE(a.BuildInitiateRequest().endsWith(hex("0400")));

    // The release request is a fixed five-byte APDU.
    EXPECT_EQ(TDlmsAssociation::BuildRlrq(), hex("6203800100"));
    int reason = -2;
    // The reason pointer receives the RLRE's reason, here 0, replacing the -2 placed there
    // beforehand.
    EXPECT_TRUE(TDlmsAssociation::ParseRlre(hex("6303800100"), nullptr, &reason));
    EXPECT_EQ(reason, 0);
    // An RLRE with no elements is accepted. Refused: the request tag 62, a non-zero reason, and a
    // stray byte after the reason element.
    EXPECT_TRUE(TDlmsAssociation::ParseRlre(hex("6300")));
    EXPECT_FALSE(TDlmsAssociation::ParseRlre(hex("6203800101")));
    EXPECT_FALSE(TDlmsAssociation::ParseRlre(hex("6303800101")));
    EXPECT_FALSE(TDlmsAssociation::ParseRlre(hex("630480010000")));

    // a ciphered RLRE carries a glo-initiateResponse that must decipher
    TCosem meter;
    meter.SetSecurityContext(0, 0x30, "MTR00001", QByteArray(16, 'e'), QByteArray(16, 'a'), 3);
    meter.ReserveInvocationCounters(5);
    const QByteArray glo = meter.Cipher(0x20, kInitiateResponse);
    // The outer length is written as 00 first and set once the whole size is known: size minus the
    // two header bytes.
    const QByteArray rlre = hex("6300") + hex("800100") + '\xBE' + char(glo.size() + 2) + '\x04' + char(glo.size()) + glo;
    QByteArray fixed = rlre;
    fixed[1] = char(rlre.size() - 2);
    TCosem client;
    client.SetSecurityContext(0, 0x30, "VLT12345", QByteArray(16, 'e'), QByteArray(16, 'a'), 1);
    client.SetServerSystemTitle("MTR00001");
    EXPECT_TRUE(TDlmsAssociation::ParseRlre(fixed, &client));
    // Flipping a bit in the last byte of the ciphered part must make deciphering fail, so the RLRE
    // is refused.
    fixed[fixed.size() - 1] = char(fixed[fixed.size() - 1] ^ 1);
    EXPECT_FALSE(TDlmsAssociation::ParseRlre(fixed, &client));
}
