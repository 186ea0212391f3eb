// Request frames and answer decoding, bytes in and bytes out.

#include "links/modem433/answers.h"
#include "links/modem433/answertable.h"
#include "links/modem433/engine.h"
#include "links/modem433/frames.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

using namespace polvane;
using namespace polvane::modem433;

namespace {

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Builds one frame from a fixed context: tag 251 (0xFB), channel 2 and a clock of 2000-01-01
// 00:01:40, which is 100 seconds into the meters' count. Dropping the last two bytes lets the
// tables hold only the length, the function and the data.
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

// A task whose every addressing field differs from the others.
TTask sampleTask()
{
    // Each field has its own value, so a byte taken from the wrong field shows in the hex.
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
    return t;
}

} // namespace

TEST(ModemFrames, ChecksumCoversTheBytesAfterTheLength)
{
    // The length byte counts the payload and the checksum but not itself: 2 payload bytes plus 2
    // checksum bytes give 04.
    const QByteArray f = sealFrame(hex("0000"));
    ASSERT_EQ(f.size(), 5);
    EXPECT_EQ(f.left(3), hex("040000"));
    const quint16 crc = crc16(hex("0000"));
    // The checksum is stored low byte first.
    EXPECT_EQ(quint8(f[3]), crc & 0xFF);
    EXPECT_EQ(quint8(f[4]), crc >> 8);
    EXPECT_EQ(crc16(QByteArray("123456789")), 0x4B37); // CRC-16/MODBUS check value
    EXPECT_TRUE(CorrectCheckSum(f));
    QByteArray broken = f;
    broken[4] = char(broken[4] ^ 1);
    EXPECT_FALSE(CorrectCheckSum(broken));
    // A single byte is too short to hold a checksum and is rejected.
    EXPECT_FALSE(CorrectCheckSum(hex("02")));
}

TEST(ModemFrames, FramesByStep)
{
    const TTask t = sampleTask();

    struct Case { int step; std::function<void(TTask &)> prep; const char *bytes; };
    // Examples of derived bytes: a pult of 70000 is 0x011170, written 70 11 01, then 03 (02 when
    // the pult is 0). A limit of 0 becomes FFFF, and 0x1234 becomes 34 12. Type KM.13 switches
    // step 51 to function 2A. ThreePhase turns step 70's register 40 into 50. The clock of step 31
    // is 100 + 2 = 102 = 0x66.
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
        // Each case works on a copy, so a prep change does not leak into later cases.
        TTask task = t;
        if (c.prep)
            c.prep(task);
        EXPECT_EQ(frameOf(c.step, task).toHex(), hex(c.bytes).toHex()) << "step " << c.step;
    }
    // Steps without a row in the table give an empty frame.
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
    // Step 26 with tag 250 and challenge 0x1234; the default task's zero fields come out as 00
    // bytes in front of tag FA.
    const QByteArray f = frameOf(26, t, 250, 0x1234);
    EXPECT_EQ(loggedHex(f + "xx").left(21), "0E 0E 00 00 00 00 FA ");
    // The password block is masked in the log. Its real six bytes, which start at offset 7 after
    // the length, function, index, group, mediator address, address and tag, must not appear.
    EXPECT_TRUE(loggedHex(f).contains("** ** ** ** ** **"));
    EXPECT_FALSE(loggedHex(f).contains(QString(hexBytes(f.mid(7, 6))).trimmed()));
}

TEST(ModemAnswers, Decoding)
{
    struct FloatCase { quint32 word; double value; };
    // The cases show the format: an exponent in the top byte (0x7F means 2^0), a sign bit next,
    // and a 23-bit fraction with a hidden leading one. For example, 0x81100000 is 2^2 × (1 +
    // 0x100000/0x800000) = 4.5, and the all-zero word is 0.
    for (const FloatCase &c : std::vector<FloatCase>{{0x00000000, 0.0}, {0x7F000000, 1.0}, {0x7F800000, -1.0},
                                                     {0x80000000, 2.0}, {0x7F400000, 1.5}, {0x81100000, 4.5}})
        EXPECT_DOUBLE_EQ(CountFloat(c.word), c.value) << std::hex << c.word;

    EXPECT_DOUBLE_EQ(GetPower(0xC8), -102.0);
    EXPECT_DOUBLE_EQ(GetPower(0x20), -58.0);
    EXPECT_EQ(SendDelayMs(12), 297);

    EXPECT_EQ(ErrorText(7, true, 2), "Ошибка: Таймаут Radio (Plc) 2 уровень");
    EXPECT_EQ(ErrorText(8, true), "Ошибка: Неверный Plc-адрес");
    // Code 8 has a text only when the flag is true; otherwise it falls back to the unknown-error
    // text, as code 99 does.
    EXPECT_EQ(ErrorText(8, false), "Неизвестная ошибка");
    EXPECT_EQ(ErrorText(99, true), "Неизвестная ошибка");

    EXPECT_EQ(LinkEngine::PortNumber("COM12"), 12);
    EXPECT_EQ(LinkEngine::PortNumber("Com3"), 3);
    // A name without a COM prefix gives port 1.
    EXPECT_EQ(LinkEngine::PortNumber("/dev/ttyS0"), 1);
    // Period code 9 means 15 minutes; code 5 stays 5.
    EXPECT_EQ(ProfileMinutes(9), 15);
    EXPECT_EQ(ProfileMinutes(5), 5);
    EXPECT_EQ(fromMeterTime(toMeterTime(QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3), Qt::LocalTime))),
              QDateTime(QDate(2026, 12, 13), QTime(1, 2, 3), Qt::LocalTime));
}

TEST(ModemAnswers, MeterAnswerMatchesTagAndGroup)
{
    // Address answer: L 06 FF group tag ...
    const QByteArray a = sealFrame(hex("06FF07FB010203"));
    // An address answer carries the group at byte 3 and the tag at byte 4; group -1 accepts any
    // group.
    EXPECT_TRUE(IsAnswer(a, 49, 0xFB, 7));
    EXPECT_TRUE(IsAnswer(a, 49, 0xFB, -1));
    EXPECT_FALSE(IsAnswer(a, 49, 0xFA, 7));
    EXPECT_FALSE(IsAnswer(a, 49, 0xFB, 8));
    // Number answer: L 02 FF tag(3) ...
    const QByteArray n = sealFrame(hex("02FFFB00000709"));
    // A number answer is matched by its three-byte tag FB 00 00 at bytes 3 to 5.
    EXPECT_TRUE(IsAnswer(n, 21, 0xFB, 7));
    EXPECT_FALSE(IsAnswer(n, 21, 0xFC, 7));
    EXPECT_TRUE(IsAnswer(sealFrame(hex("51FF00")), 209, 0, 0));
    // Two raw bytes with no valid checksum are not an answer.
    EXPECT_FALSE(IsAnswer(hex("0551"), 209, 0, 0));
}

TEST(ModemAnswers, TariffWalkAsksEachPresentTariffOnce)
{
    TTask t;
    t.tariff = 0x08; // billing bank, total
    std::vector<int> asked;
    const quint8 mask = 0x0B; // total, tariffs 1 and 3
    // Mask 0x0B has bits 0, 1 and 3 set: the total and tariffs 1 and 3. Each true call moves
    // t.tariff to the next present tariff and keeps the bank bit 0x08, giving 0x09 and then 0x0B.
    while (TariffWalk(t, mask))
        asked.push_back(t.tariff);
    EXPECT_EQ(asked, (std::vector<int>{0x09, 0x0B}));

    TTask only;
    EXPECT_FALSE(TariffWalk(only, 0x01)); // just the total
}

namespace {

// CRC-16/MODBUS written out bit by bit, apart from the code under test.
quint16 referenceCrc(const QByteArray &bytes)
{
    // Starts from 0xFFFF, feeds each byte low bit first with the reflected polynomial 0xA001, and
    // applies no final XOR.
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

// A literal frame "L fn ..." given without its checksum, with the checksum
// over bytes 1..L-2 appended low byte first.
QByteArray literal(const char *h)
{
    QByteArray f = QByteArray::fromHex(h);
    // For example, "040000" holds 3 bytes and L is 4, since the two checksum bytes added next
    // bring the size to 5.
    EXPECT_EQ(int(quint8(f[0])), f.size() + 1) << h; // L counts the checksum too
    const quint16 crc = referenceCrc(f.mid(1));
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

} // namespace

// Every row of the frame table: each step a row names, each form it gives.
// SN = 01 010203 0C0B0A FB0000, SA = 01 07 08 09 FB, C = 02, and
// PW = "ABCDEF" ^ number 0C0B0A ^ challenge 3412 = 79 5B 7D 5A 7A 5E.
TEST(ModemFrames, EveryRowOfTheFrameTable)
{
    // These fields are set so that every optional part of a frame carries a non-zero value. For
    // example, a pult of 70000 appears as 70 11 01, and a summer flag of 0x80 appears before the
    // 102-second clock.
    TTask t = sampleTask();
    t.summer = 0x80;
    t.pult = 70000;
    t.breaker_setting = 0x15;
    t.limit = 0x1234;
    t.period_profile = 9;
    t.mode_back = 0x101;
    const auto three = [](TTask &x) { x.possibility = ThreePhase; };
    const auto stateWord = [](TTask &x) { x.s_number = "000001 Велт KU.1"; };
    const auto noPult = [](TTask &x) { x.pult = 0; };
    const auto noLimit = [](TTask &x) { x.limit = 0; };

    struct Row
    {
        std::vector<int> steps;
        const char *bytes;
        std::function<void(TTask &)> prep = nullptr;
    };
    const std::vector<Row> rows = {
        {{1}, "070102000000"},
        {{2}, "040000"},
        {{3}, "040001"},
        {{4, 7, 14}, "040002"},
        {{5, 13, 15, 16}, "070102010207"},
        {{6}, "070102030200"},
        {{8}, "0701050C0B0A"},
        {{9}, "0801050C0B0A0A"},
        {{10}, "0801050C0B0A80"},
        {{17}, "070102010507"},
        {{19}, "0759FFFF0100"},
        {{21}, "0D02" "01" "010203" "0C0B0A" "FB0000"},
        {{22}, "0D04" "01" "010203" "0C0B0A" "FB0000"},
        {{23}, "1305" "01" "010203" "0C0B0A" "FB0000" "795B7D5A7A5E"},
        {{24}, "0F03" "01" "010203" "0C0B0A" "FB0000" "0709"},
        {{25, 29, 32, 35, 38, 41, 44, 61, 66}, "080C" "01070809FB"},
        {{26, 30, 33, 36, 39, 42, 45}, "0E0E" "01070809FB" "795B7D5A7A5E"},
        {{27}, "0957" "01070809FB" "0D"},
        {{28}, "0856" "01070809FB"},
        {{31}, "0D15" "01070809FB" "80" "66000000"},
        {{34}, "0C61" "01070809FB" "701101" "03"},
        {{34}, "0C61" "01070809FB" "000000" "02", noPult},
        {{37}, "0B1B" "01070809FB" "021915"},
        {{40}, "0A5D" "01070809FB" "3412"},
        {{40}, "0A5D" "01070809FB" "FFFF", noLimit},
        {{43}, "0B1B" "01070809FB" "020C09"},
        {{46}, "0B1B" "01070809FB" "023301"},
        {{47}, "0818" "01070809FB"},
        {{48, 52, 62}, "0814" "01070809FB"},
        {{49, 68}, "0806" "01070809FB"},
        {{50}, "0910" "01070809FB" "0A"},
        {{51}, "0A1A" "01070809FB" "0205"},
        {{51}, "082A" "01070809FB", stateWord},
        {{53}, "0A1A" "01070809FB" "020C"},
        {{54}, "0860" "01070809FB"},
        {{55, 63}, "0A1A" "01070809FB" "0204"},
        {{56, 64}, "0A1A" "01070809FB" "0207"},
        {{57, 65}, "0A1A" "01070809FB" "020A"},
        {{58}, "0A1A" "01070809FB" "0202"},
        {{59}, "0A1A" "01070809FB" "0206"},
        {{60}, "0A1A" "01070809FB" "0209"},
        {{67}, "0816" "01070809FB"},
        {{69}, "0852" "01070809FB"},
        {{70}, "0910" "01070809FB" "50", three},
        {{70}, "0910" "01070809FB" "40"},
        {{71}, "0910" "01070809FB" "52", three},
        {{71}, "0910" "01070809FB" "42"},
        {{72}, "0910" "01070809FB" "55", three},
        {{72}, "0910" "01070809FB" "45"},
        {{73}, "0910" "01070809FB" "60", three},
        {{74}, "0910" "01070809FB" "62", three},
        {{75}, "0910" "01070809FB" "65", three},
        {{76}, "0910" "01070809FB" "70", three},
        {{77}, "0910" "01070809FB" "72", three},
        {{78}, "0910" "01070809FB" "75", three},
        {{79}, "0910" "01070809FB" "80"},
        {{80}, "0910" "01070809FB" "81"},
        {{81}, "0910" "01070809FB" "84"},
        {{82}, "0910" "01070809FB" "92", three},
        {{82}, "0910" "01070809FB" "82"},
        {{83}, "0910" "01070809FB" "A2", three},
        {{84}, "0910" "01070809FB" "B2", three},
        {{85}, "080A" "01070809FB"},
        {{209}, "045AFF"},
    };
    // Every step a row names is recorded here, so the sweep below can demand an empty frame from
    // all the others.
    std::set<int> covered;
    for (const Row &row : rows) {
        for (const int step : row.steps) {
            TTask task = t;
            if (row.prep)
                row.prep(task);
            FrameContext ctx;
            ctx.step = step;
            ctx.addrAnswer = 251;
            ctx.channel = 2;
            // The challenge's low bytes 34 12 feed the password block in the rows that carry PW.
            ctx.work = 0xFFFF1234;
            ctx.now = QDateTime(QDate(2000, 1, 1), QTime(0, 1, 40), Qt::LocalTime);
            ctx.task = &task;
            const QByteArray expected = literal(row.bytes);
            EXPECT_EQ(buildFrame(ctx).toHex(' ').toStdString(), expected.toHex(' ').toStdString()) << "step " << step;
            covered.insert(step);
        }
    }
    // Every step of the table and nothing else has a frame.
    for (int step = 0; step <= 255; ++step) {
        if (covered.count(step))
            continue;
        // Only the step and the task are set here; an uncovered step must give no frame whatever
        // the context holds.
        FrameContext ctx;
        ctx.step = step;
        ctx.task = &t;
        EXPECT_TRUE(buildFrame(ctx).isEmpty()) << "step " << step;
    }
    // The rows name 82 distinct steps, some of them in several rows with different preps.
    EXPECT_EQ(covered.size(), 82u);
}

// The meters count seconds from 2000-01-01 00:00 as a wall clock: across a
// change to summer time the count follows the local date and time.
TEST(ModemTimeBase, WallClockAcrossSummerTime)
{
    // TZ is saved here and restored at the end, and tzset() makes the C library reread it.
    const QByteArray savedTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // The zone is in force: summer time is two hours ahead of UTC.
    ASSERT_EQ(QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::LocalTime).offsetFromUtc(), 7200);
    struct Case { QDate date; QTime time; };
    const Case cases[] = {
        {{2000, 1, 1}, {0, 0, 0}},
        {{2026, 3, 29}, {1, 59, 59}}, // the last second of winter time
        {{2026, 3, 29}, {3, 0, 0}},   // the first of summer time
        {{2026, 7, 15}, {12, 30, 5}},
        {{2026, 10, 25}, {4, 0, 0}},  // winter time again
        {{2026, 12, 13}, {10, 0, 0}},
    };
    for (const Case &c : cases) {
        // The count uses calendar days times 86400 plus the time of day and ignores the UTC
        // offset. Across the spring change, 01:59:59 and 03:00:00 are one real second apart but
        // 3601 apart in the count.
        const qint64 wall = QDate(2000, 1, 1).daysTo(c.date) * 86400 + c.time.msecsSinceStartOfDay() / 1000;
        const QDateTime local(c.date, c.time, Qt::LocalTime);
        EXPECT_EQ(qint64(toMeterTime(local)), wall) << qPrintable(local.toString(Qt::ISODate));
        EXPECT_EQ(fromMeterTime(quint32(wall)), local) << qPrintable(local.toString(Qt::ISODate));
    }
    // The clock frame of a summer afternoon carries the local time + 2 s.
    TTask task;
    FrameContext ctx;
    ctx.step = 31;
    ctx.task = &task;
    ctx.now = QDateTime(QDate(2026, 7, 15), QTime(12, 30, 5), Qt::LocalTime);
    // 12:30:05 is 45005 seconds into the day, and the frame adds 2 seconds.
    const quint32 expected = quint32(QDate(2000, 1, 1).daysTo(QDate(2026, 7, 15)) * 86400 + 45005 + 2);
    // Byte 8 is where the clock starts, after the length, function, index, group, mediator
    // address, address, tag and summer flag; it is read as 4 bytes, low byte first.
    EXPECT_EQ(le(buildFrame(ctx), 8, 4), expected);

    if (savedTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", savedTz);
    tzset();
}

// Answers written byte by byte from the offsets of the answer table, each
// decoded into a task as the table says.
TEST(ModemAnswers, LiteralAnswersByTheTable)
{
    const QDateTime now(QDate(2026, 12, 13), QTime(10, 0), Qt::LocalTime);
    struct Case
    {
        const char *name;
        int step;
        const char *bytes; // without the checksum
        std::function<void(TTask &)> prep;
        std::function<void(const TTask &, const Outcome &, quint32 work)> check;
    };
    // next(s) builds a check that the outcome moves on to step s.
    const auto next = [](int s) {
        return [s](const TTask &, const Outcome &o, quint32) {
            EXPECT_EQ(int(o.kind), int(Outcome::Kind::Next));
            EXPECT_EQ(o.step, s);
        };
    };
    // A Done outcome counts only when it carries no error.
    const auto isDone = [](const Outcome &o) { return o.kind == Outcome::Kind::Done && !o.error; };
    const std::vector<Case> cases = {
        // Number-addressed: L 02 FF tag(3) group address.
        {"own group and address", 21, "0902FFFB00000709", nullptr,
         [&](const TTask &, const Outcome &o, quint32) { EXPECT_TRUE(isDone(o)); }},
        {"other group and address", 21, "0902FFFB00000809", nullptr, next(22)},
        {"challenge by number", 22, "0B04FFFB000078563412", nullptr,
         [](const TTask &, const Outcome &o, quint32 work) {
             EXPECT_EQ(o.step, 23);
             // The bytes 78 56 34 12 are read low byte first; step 23 then sends the password
             // block made from this challenge.
             EXPECT_EQ(work, 0x12345678u);
         }},
        // Address-addressed: L fn FF group tag data.
        {"number read", 49, "0906FF07FB0C0B0A", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             EXPECT_FALSE(t.error);
         }},
        {"version", 85, "080AFF07FB0502", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             // The bytes 05 02 are read low byte first, giving 0x0205.
             EXPECT_EQ(t.version, 0x0205);
         }},
        {"challenge", 25, "0A0CFF07FB44332211", nullptr,
         [](const TTask &, const Outcome &o, quint32 work) {
             EXPECT_EQ(o.step, 26);
             // 44 33 22 11 read low byte first give 0x11223344, and step 26 follows.
             EXPECT_EQ(work, 0x11223344u);
         }},
        {"operating time", 66, "0A0CFF07FB88130000", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             // 88 13 00 00 is 0x1388, which is 5000.
             EXPECT_EQ(t.work, 5000u);
         }},
        // Register 0x01 = 1.5 (0x7F400000), mask 0x03: tariff 1 was the last.
        {"tariff register", 50, "0C10FF07FB0103" "0000407F", [](TTask &x) { x.tariff = 1; x.mask_tariff = 0x02; },
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             EXPECT_DOUBLE_EQ(t.values[1], 1.5);
         }},
        {"non-tariff, three-phase bank", 71, "0C10FF07FB5200" "00008080", [](TTask &x) { x.possibility = ThreePhase; },
         [&](const TTask &t, const Outcome &o, quint32) {
             // Register 52 of the three-phase bank continues to step 72.
             EXPECT_EQ(o.step, 72);
             EXPECT_DOUBLE_EQ(t.values[4], -2.0); // 0x80800000, low byte first
         }},
        // The electrical steps take the register's own length (here 13).
        {"electrical, longer answer", 79, "0D10FF07FB8000" "00000080" "00", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_EQ(o.step, 80);
             // The thirteenth byte is accepted; 00 00 00 80 read low byte first is 0x80000000,
             // which is 2.0.
             EXPECT_DOUBLE_EQ(t.values[0], 2.0);
         }},
        {"electrical by register", 82, "0C10FF07FB920000000080", [](TTask &x) { x.possibility = ThreePhase; },
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_EQ(o.step, 83);
             EXPECT_DOUBLE_EQ(t.values[4], 2.0);
         }},
        {"billing clock", 48, "0B14FF07FB0064000000", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             // 64 00 00 00 is 100 seconds, that is 00:01:40 on 2000-01-01. The decoder skips step
             // 49 and sets tariff 8 (billing bank, total) to begin the tariff walk.
             EXPECT_EQ(o.step, 50);
             EXPECT_EQ(t.d_t, QDateTime(QDate(2000, 1, 1), QTime(0, 1, 40), Qt::LocalTime));
             EXPECT_EQ(t.tariff, 8);
         }},
        {"no clock", 52, "0714FF07FB00", nullptr,
         [](const TTask &t, const Outcome &o, quint32) {
             EXPECT_EQ(o.step, 53);
             // A clock answer with a single data byte leaves shift_time at 2^31 - 1.
             EXPECT_EQ(t.shift_time, 2147483647);
         }},
        {"billing day in BCD", 47, "0818FF07FB2325", nullptr,
         [](const TTask &t, const Outcome &o, quint32) {
             EXPECT_EQ(o.step, 48);
             // The bytes 23 25 are read as decimal digits: 23 is the hour and 25 is the day.
             EXPECT_EQ(t.c_day, 25);
             EXPECT_EQ(t.c_hour, 23);
         }},
        {"profile period, no breaker", 53, "091AFF07FB020C09", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             // Period code 09 becomes 15 minutes, as with ProfileMinutes(9). breaker_state is -1
             // when the breaker was not read.
             EXPECT_EQ(t.period_profile, 15);
             EXPECT_EQ(t.breaker_state, -1);
         }},
        {"state word", 51, "0A2AFF07FB11000000", nullptr,
         [](const TTask &t, const Outcome &o, quint32) {
             EXPECT_EQ(o.step, 52);
             // 11 00 00 00 read low byte first is 17.
             EXPECT_EQ(t.status, 17);
         }},
        {"power 0x52", 69, "0952FF07FBD20401", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             // D2 04 01 read low byte first is 0x0104D2, which is 66770.
             EXPECT_EQ(t.power, 0x04D2 + 65536);
         }},
        {"breaker state", 54, "0A60FF07FB00000001", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             EXPECT_EQ(t.breaker_state, 1);
         }},
        {"display number", 58, "0B1AFF07FB0202701101", nullptr,
         [&](const TTask &t, const Outcome &o, quint32) {
             EXPECT_TRUE(isDone(o));
             // After 02 02 come the bytes 70 11 01, which make 0x011170, that is 70000.
             EXPECT_EQ(t.ddm[0], 70000);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray f = literal(c.bytes);
        ASSERT_TRUE(CorrectCheckSum(f));
        // Each case must first pass as a checked answer for tag 0xFB and group 7, the group the
        // task below carries.
        ASSERT_TRUE(IsAnswer(f, c.step, 0xFB, 7));
        TTask task;
        task.group = 7;
        task.address = 9;
        task.n_aim = 0x0A0B0C;
        if (c.prep)
            c.prep(task);
        quint32 work = 0;
        quint32 timeOn = 0;
        bool brk = false;
        // Fields in order: frame, step, task, challenge word, time on, now, break flag and
        // operator message.
        AnswerContext ctx{f, c.step, task, work, timeOn, now, brk, {}};
        const Outcome o = DecodeMeterAnswer(ctx);
        c.check(task, o, work);
    }

    // A number that differs from the stored one fails the meter and tells
    // the operator.
    TTask task;
    task.group = 7;
    task.address = 9;
    task.n_aim = 100001;
    quint32 work = 0, timeOn = 0;
    bool brk = false;
    // The answer's number 0C 0B 0A is 0x0A0B0C, which is 658188, not the stored 100001.
    const QByteArray f = literal("0906FF07FB0C0B0A");
    AnswerContext ctx{f, 49, task, work, timeOn, now, brk, {}};
    DecodeMeterAnswer(ctx);
    EXPECT_TRUE(task.error);
    EXPECT_TRUE(brk);
    EXPECT_TRUE(ctx.operatorMessage.startsWith("Номер счетчика 658188 не соответствует"));

    // The modem's direct reading: L 01 ? number(3) counter(4) counter(4) ... power(3).
    TTask direct;
    direct.n_aim = 0x0A0B0C;
    // The counters A0 86 01 00 and 40 42 0F 00 are 100000 and 1000000, each divided by 4000. The
    // power bytes 10 27 00 give 10000. 20 bytes plus 2 checksum bytes make 22.
    const QByteArray d = literal("150105" "0C0B0A" "A0860100" "40420F00" "000000" "102700");
    ASSERT_EQ(d.size(), 22);
    AnswerContext dctx{d, 8, direct, work, timeOn, now, brk, {}};
    const Outcome o = DecodeModemAcknowledgement(dctx);
    EXPECT_EQ(o.lamp, Outcome::Lamp::Good);
    EXPECT_DOUBLE_EQ(direct.values[0], 100000.0 / 4000.0);
    EXPECT_DOUBLE_EQ(direct.values[1], 1000000.0 / 4000.0);
    EXPECT_EQ(direct.power, 10000);
}
