// The simulated meter's own ciphering against the published suite-0 example
// and against the client's, so that a mistake shared by both sides shows.
#include "dlms/cosem.h"
#include "sim/dlms/servercipher.h"

#include <gtest/gtest.h>

using namespace polvane;

namespace {

// Turns hex text into bytes; every string passed here is an even run of hex digits.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds a new suite-0 context on each call, with own and client title equal and the counter at
// 0x01234567. One copy can protect a frame, and another copy built the same way can open it.
sim::ServerSecurity greenBook()
{
    sim::ServerSecurity s;
    s.suite = 0;
    s.securityControl = 0x30;
    s.encryptionKey = hex("000102030405060708090a0b0c0d0e0f");
    s.authenticationKey = hex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
    s.ownTitle = hex("4d4d4d0000bc614e");
    s.clientTitle = hex("4d4d4d0000bc614e");
    s.counter = 0x01234567;
    return s;
}

} // namespace

TEST(ServerCipher, PublishedSuite0Example)
{
    sim::ServerSecurity s = greenBook();
    const QByteArray glo = hex("c81e3001234567411312ff935a47566827c467bc7d825c3be4a77c3fcc056b6b");
    // One protect call must give the fixed 32-byte frame and move the counter on by exactly one,
    // from 0x01234567 to 0x01234568.
    EXPECT_EQ(sim::ServerProtect(s, 0xC0, hex("c0010000080000010000ff0200")), glo);
    EXPECT_EQ(s.counter, 0x01234568u);
    sim::ServerSecurity in = greenBook();
    EXPECT_EQ(sim::ServerUnprotect(in, glo).value_or(QByteArray()), hex("c0010000080000010000ff0200"));
    // the same counter a second time is a replay
    EXPECT_FALSE(sim::ServerUnprotect(in, glo));
    // Flips the low bit of byte 20 and opens the frame with a new context, so a refusal can only
    // come from the changed byte and not from the replay check above.
    QByteArray altered = glo;
    altered[20] = char(altered[20] ^ 1);
    sim::ServerSecurity fresh = greenBook();
    EXPECT_FALSE(sim::ServerUnprotect(fresh, altered));
}

// Runs suites 0 and 8 against security bytes 0x10, 0x20 and 0x30, six combinations in all. Suite 8
// doubles each key to 32 bytes while suite 0 keeps 16, and each side's own title is the other
// side's peer title.
TEST(ServerCipher, AgreesWithTheClientOnEveryMode)
{
    for (quint8 suite : {quint8(0), quint8(8)}) {
        for (quint8 sc : {quint8(0x10), quint8(0x20), quint8(0x30)}) {
            const QByteArray ek = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f").repeated(suite == 8 ? 2 : 1);
            const QByteArray ak = QByteArray::fromHex("d0d1d2d3d4d5d6d7d8d9dadbdcdddedf").repeated(suite == 8 ? 2 : 1);
            sim::ServerSecurity meter;
            meter.suite = suite;
            meter.securityControl = sc;
            meter.encryptionKey = ek;
            meter.authenticationKey = ak;
            meter.ownTitle = "MTR00001";
            meter.clientTitle = "VLT12345";
            meter.counter = 40;
            dlms::TCosem client;
            client.SetSecurityContext(suite, sc, "VLT12345", ek, ak, 7);
            client.ReserveInvocationCounters(10);
            client.SetServerSystemTitle("MTR00001");
            const QByteArray request = client.BuildGet(dlms::CosemObject::ClockTime);
            const auto opened = sim::ServerUnprotect(meter, request);
            ASSERT_TRUE(opened) << int(suite) << " " << int(sc);
            EXPECT_EQ(opened->left(3), hex("c00141"));
            // The meter protects its reply with its own counter; the client must open it and take
            // the two bytes 0102 as the value.
            const QByteArray answer = sim::ServerProtect(meter, 0xC4, hex("c401410009020102"));
            EXPECT_TRUE(client.ParseGetResponse(answer, dlms::CosemObject::ClockTime)) << int(suite) << " " << int(sc);
            EXPECT_EQ(client.ValueText, hex("0102"));
            // the HLS proofs each way
            const QByteArray ctos(16, 'c');
            const QByteArray stoc(16, 's');
            const QByteArray meterProof = sim::ServerProof(meter, ctos, stoc);
            EXPECT_TRUE(client.HlsCheckProof(hex("01000911") + meterProof, ctos, stoc));
            const QByteArray clientProof = client.HlsReplyProof(stoc, ctos);
            EXPECT_TRUE(sim::ServerCheckProof(meter, clientProof, stoc, ctos));
            // Swapping the two challenges must fail, so the proof depends on their order and not
            // only on their content.
            EXPECT_FALSE(sim::ServerCheckProof(meter, clientProof, ctos, stoc));
        }
    }
}
