// Request frames and answer decoding, bytes in and bytes out.

#include "links/modem433/answers.h"
#include "links/modem433/engine.h"
#include "links/modem433/frames.h"

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::modem433;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

QByteArray frameOf(int step, const TTask &t, quint8 tag = 251, quint32 work = 0, int channel = 2)
{
    FrameContext ctx;
    ctx.step = step;
    ctx.addrAnswer = tag;
    ctx.channel = channel;
    ctx.work = work;
    ctx.now = QDateTime(QDate(2000, 1, 1), QTime(0, 1, 40), Qt::LocalTime);
    ctx.task = &t;
    const QByteArray f = buildFrame(ctx);
    return f.left(f.size() - 2); // without the checksum
}

} // namespace

TEST(ModemFrames, ChecksumCoversTheBytesAfterTheLength)
{
    const QByteArray f = sealFrame(hex("0000"));
    ASSERT_EQ(f.size(), 5);
    EXPECT_EQ(f.left(3), hex("040000"));
    const quint16 crc = crc16(hex("0000"));
    EXPECT_EQ(quint8(f[3]), crc & 0xFF);
    EXPECT_EQ(quint8(f[4]), crc >> 8);
    EXPECT_EQ(crc16(QByteArray("123456789")), 0x4B37); // CRC-16/MODBUS check value
    EXPECT_TRUE(CorrectCheckSum(f));
    QByteArray broken = f;
    broken[4] = char(broken[4] ^ 1);
    EXPECT_FALSE(CorrectCheckSum(broken));
    EXPECT_FALSE(CorrectCheckSum(hex("02")));
}

TEST(ModemFrames, FramesByStep)
{
    TTask t;
    t.index = 1;
    t.n_mediator = 0x030201;
    t.n_aim = 0x0A0B0C;
    t.group = 7;
    t.address = 9;
    t.address_mediator = 8;
    t.radio = 0x0D;
    t.tariff = 0x0A;
    t.password = "ABCDEFGH";

    struct Case { int step; std::function<void(TTask &)> prep; const char *bytes; };
    const std::vector<Case> cases = {
        {1, nullptr, "070102000000"},
        {2, nullptr, "040000"},
        {4, nullptr, "040002"},
        {6, nullptr, "070102030200"},
        {13, nullptr, "070102010207"},
        {8, nullptr, "0701050C0B0A"},
        {9, nullptr, "0801050C0B0A0A"},
        {10, nullptr, "0801050C0B0A80"},
        {17, nullptr, "070102010507"},
        {19, nullptr, "0759FFFF0100"},
        {209, nullptr, "045AFF"},
        {21, nullptr, "0D0201010203" "0C0B0A" "FB0000"},
        {24, nullptr, "0F0301010203" "0C0B0A" "FB0000" "0709"},
        {25, nullptr, "080C01070809FB"},
        {27, nullptr, "095701070809FB0D"},
        {34, [](TTask &x) { x.pult = 0; }, "0C6101070809FB00000002"},
        {34, [](TTask &x) { x.pult = 70000; }, "0C6101070809FB70110103"},
        {40, [](TTask &x) { x.limit = 0; }, "0A5D01070809FBFFFF"},
        {40, [](TTask &x) { x.limit = 0x1234; }, "0A5D01070809FB3412"},
        {43, [](TTask &x) { x.period_profile = 9; }, "0B1B01070809FB020C09"},
        {50, nullptr, "091001070809FB0A"},
        {51, [](TTask &x) { x.s_number = "000001 Велт KA.2"; }, "0A1A01070809FB0205"},
        {51, [](TTask &x) { x.s_number = "000001 Велт KM.13"; }, "082A01070809FB"},
        {70, [](TTask &x) { x.possibility = ThreePhase; }, "091001070809FB50"},
        {70, nullptr, "091001070809FB40"},
        {82, [](TTask &x) { x.possibility = ThreePhase; }, "091001070809FB92"},
        {82, nullptr, "091001070809FB82"},
        // The clock: seconds since 2000-01-01 (100) plus 2, low byte first.
        {31, [](TTask &x) { x.summer = 0x80; }, "0D1501070809FB8066000000"},
    };
    for (const Case &c : cases) {
        TTask task = t;
        if (c.prep)
            c.prep(task);
        EXPECT_EQ(frameOf(c.step, task).toHex(), hex(c.bytes).toHex()) << "step " << c.step;
    }
    EXPECT_TRUE(frameOf(11, t).isEmpty());
    EXPECT_TRUE(frameOf(0, t).isEmpty());
}

TEST(ModemFrames, PasswordBlockUsesSixCharactersNumberAndChallenge)
{
    // password "ABCDEFGH" -> "ABCDEF"; number bytes 0C 0B 0A into k and k+3;
    // challenge low bytes 34 12 into k, k+2, k+4.
    const QByteArray pw = pwBlock("ABCDEFGH", 0x0A0B0C, 0xFFFF1234);
    const quint8 expected[6] = {quint8(0x41 ^ 0x0C ^ 0x34), quint8(0x42 ^ 0x0B ^ 0x12), quint8(0x43 ^ 0x0A ^ 0x34),
                                quint8(0x44 ^ 0x0C ^ 0x12), quint8(0x45 ^ 0x0B ^ 0x34), quint8(0x46 ^ 0x0A ^ 0x12)};
    EXPECT_EQ(pw, QByteArray(reinterpret_cast<const char *>(expected), 6));
    EXPECT_EQ(pwBlock("", 0, 0), QByteArray(6, '\0'));

    TTask t;
    t.password = "secret";
    const QByteArray f = frameOf(26, t, 250, 0x1234);
    EXPECT_EQ(loggedHex(f + "xx").left(21), "0E 0E 00 00 00 00 FA ");
    EXPECT_TRUE(loggedHex(f).contains("** ** ** ** ** **"));
    EXPECT_FALSE(loggedHex(f).contains(QString(hexBytes(f.mid(7, 6))).trimmed()));
}

TEST(ModemAnswers, Decoding)
{
    struct FloatCase { quint32 word; double value; };
    for (const FloatCase &c : std::vector<FloatCase>{{0x00000000, 0.0}, {0x7F000000, 1.0}, {0x7F800000, -1.0},
                                                     {0x80000000, 2.0}, {0x7F400000, 1.5}, {0x81100000, 4.5}})
        EXPECT_DOUBLE_EQ(CountFloat(c.word), c.value) << std::hex << c.word;

    EXPECT_DOUBLE_EQ(GetPower(0xC8), -102.0);
    EXPECT_DOUBLE_EQ(GetPower(0x20), -58.0);
    EXPECT_EQ(SendDelayMs(12), 297);

    EXPECT_EQ(ErrorText(7, true, 2), "Ошибка: Таймаут Radio (Plc) 2 уровень");
    EXPECT_EQ(ErrorText(8, true), "Ошибка: Неверный Plc-адрес");
    EXPECT_EQ(ErrorText(8, false), "Неизвестная ошибка");
    EXPECT_EQ(ErrorText(99, true), "Неизвестная ошибка");

    EXPECT_EQ(LinkEngine::PortNumber("COM12"), 12);
    EXPECT_EQ(LinkEngine::PortNumber("Com3"), 3);
    EXPECT_EQ(LinkEngine::PortNumber("/dev/ttyS0"), 1);
    EXPECT_EQ(ProfileMinutes(9), 15);
    EXPECT_EQ(ProfileMinutes(5), 5);
    EXPECT_EQ(fromMeterTime(toMeterTime(QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3), Qt::LocalTime))),
              QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3), Qt::LocalTime));
}

TEST(ModemAnswers, MeterAnswerMatchesTagAndGroup)
{
    // Address answer: L 06 FF group tag ...
    const QByteArray a = sealFrame(hex("06FF07FB010203"));
    EXPECT_TRUE(IsAnswer(a, 49, 0xFB, 7));
    EXPECT_TRUE(IsAnswer(a, 49, 0xFB, -1));
    EXPECT_FALSE(IsAnswer(a, 49, 0xFA, 7));
    EXPECT_FALSE(IsAnswer(a, 49, 0xFB, 8));
    // Number answer: L 02 FF tag(3) ...
    const QByteArray n = sealFrame(hex("02FFFB00000709"));
    EXPECT_TRUE(IsAnswer(n, 21, 0xFB, 7));
    EXPECT_FALSE(IsAnswer(n, 21, 0xFC, 7));
    EXPECT_TRUE(IsAnswer(sealFrame(hex("51FF00")), 209, 0, 0));
    EXPECT_FALSE(IsAnswer(hex("0551"), 209, 0, 0));
}

TEST(ModemAnswers, TariffWalkAsksEachPresentTariffOnce)
{
    TTask t;
    t.tariff = 0x08; // billing bank, total
    std::vector<int> asked;
    const quint8 mask = 0x0B; // total, tariffs 1 and 3
    while (TariffWalk(t, mask))
        asked.push_back(t.tariff);
    EXPECT_EQ(asked, (std::vector<int>{0x09, 0x0B}));

    TTask only;
    EXPECT_FALSE(TariffWalk(only, 0x01)); // just the total
}
