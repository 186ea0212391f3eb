// Frames of the 868 MHz radio modem, bytes in and bytes out.

#include "common/vocab/bytes.h"
#include "links/radio868/frames.h"

#include <gtest/gtest.h>

using namespace polvane;
using namespace polvane::radio868;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// Every field is filled, so each step in the table finds its inputs.
BodyContext context(int step)
{
    BodyContext c;
    c.step = step;
    c.query = 0x21;
    c.segmentByte = SegmentByte(3, 2); // 12
    c.route = 1;
    c.index = 1;                       // two hops
    c.source = 0x00010203;
    c.destination = 0x0A0B0C0D;
    // Read as numbers, these lines are 0x00010203, 0x1F4 and 0x0A0B0C0D: the source, one relay and
    // the destination, just as the step 10 body shows them.
    c.routeLines = {QStringLiteral("66051"), QStringLiteral("500"), QStringLiteral("168496141")};
    c.toSegment = 0x01020304;
    c.findSeconds = 20;
    c.findRemoteSeconds = 3;
    c.telemetrySeconds = 60;
    c.radioCheck = 10;
    c.indRead = 5;
    // 123456 is 0x0001E240, the tail of the step 7 body.
    c.writeNumber = 123456;
    c.info = hex("7EA00A");
    c.radioWait = 1;
    return c;
}

} // namespace

TEST(Radio868Frames, BodiesOfEveryStep)
{
    struct Case { int step; int choice; const char *body; int waitMs; quint8 command; };
    // Steps 1 to 7 have a header that is zero except for its last byte. Steps 10, 11, 13, 14, 16
    // and 30 start with the segment byte 0C. Every remote header ends in the query 0x21, followed
    // by the source address and then step data: telemetry seconds 60 as 003C in step 14, indRead 5
    // as 05 in step 16, and the info bytes 7EA00A in step 30.
    const Case cases[] = {
        {1, 0, "0000000000", 300, 0},
        {2, 0, "0000000001", 300, 0},
        {3, 0, "0000000002", 300, 0},
        {4, 0, "0000000003", 300, 0},
        {5, 0, "0000000005", 300, 0},
        {6, 0, "0000000004", 300, 0},
        {7, 0, "0000000006" "0001E240", 300, 0},
        {10, 0, "0C01020121" "00010203" "000001F4" "0A0B0C0D", 600, 1},
        {11, 0, "0C01020321" "00010203" "0A0B0C0D" "01020304", 600, 3},
        {11, 1, "0001000321" "00010203" "01020304" "0C", 300, 3},
        {12, 0, "0000000421" "00010203" "00000000" "0190", 0, 5},
        {13, 0, "0C01020721" "00010203" "0A0B0C0D", 600, 7},
        {14, 0, "0C01020421" "00010203" "0A0B0C0D" "003C", 600, 4},
        {16, 0, "0C01020721" "00010203" "0A0B0C0D" "05", 600, 7},
        {17, 0, "0000010821" "00010203" "0A0B0C0D" "3C", 300, 8},
        {19, 0, "0000010821" "00010203" "0A0B0C0D", 300, 8},
        {20, 0, "0000010921" "00010203" "0A0B0C0D" "09", 600, 9},
        {30, 0, "0C01020221" "00010203" "0A0B0C0D" "7EA00A", 1600, 2},
    };
    for (const Case &c : cases) {
        BodyContext ctx = context(c.step);
        // addChoice only changes step 11 here; with 1, the body takes the second form listed,
        // which ends in the segment byte 0C.
        ctx.addChoice = c.choice;
        const Body b = BuildBody(ctx);
        // The step number labels any failure below.
        SCOPED_TRACE(c.step);
        ASSERT_TRUE(b.valid);
        EXPECT_EQ(b.bytes.toHex().toUpper(), QByteArray(c.body));
        EXPECT_EQ(b.waitMs, c.waitMs);
        EXPECT_EQ(b.waitCommand, c.command);
    }
    // the route takes its target from the memo's last line
    EXPECT_EQ(BuildBody(context(10)).destination, 0x0A0B0C0Du);
    EXPECT_EQ(BuildBody(context(10)).repeat, 2);
}

TEST(Radio868Frames, SealAndQueryWrap)
{
    // Sealing prefixes the body length, 05 for five bytes, and appends two check bytes: 1 + 5 + 2
    // = 8.
    const QByteArray f = SealFrame(hex("0000000001"));
    EXPECT_EQ(f.left(6), hex("050000000001"));
    EXPECT_TRUE(CheckCrc(f));
    EXPECT_EQ(f.size(), 8);
    // NextQuery counts 1 to 255 and wraps to 1, never to 0, and 0 itself also goes to 1.
    EXPECT_EQ(NextQuery(254), 255);
    EXPECT_EQ(NextQuery(255), 1);
    EXPECT_EQ(NextQuery(0), 1);
    // data too long for the length byte is refused
    BodyContext ctx = context(30);
    // The step 30 body holds 13 bytes before the info, so 250 more make 263, beyond what one
    // length byte can state.
    ctx.info = QByteArray(250, 'x');
    EXPECT_FALSE(BuildBody(ctx).valid);
    // A 256-byte body cannot be sealed either and gives an empty frame.
    EXPECT_TRUE(SealFrame(QByteArray(256, 'x')).isEmpty());
}

TEST(Radio868Frames, RouteMemoMustHoldTwoToSixteenNumbers)
{
    // One line, 17 lines, a zero and a non-number are each refused.
    for (const QStringList &memo : {QStringList{"5"}, QStringList(17, "5"), QStringList{"5", "0"},
                                    QStringList{"5", "x"}}) {
        BodyContext ctx = context(10);
        ctx.routeLines = memo;
        EXPECT_FALSE(BuildBody(ctx).valid) << memo.join(',').toStdString();
    }
    BodyContext ctx = context(10);
    // Sixteen lines is the most accepted.
    ctx.routeLines = QStringList(16, "7");
    EXPECT_TRUE(BuildBody(ctx).valid);
}

TEST(Radio868Frames, TruncateReadSkipsForeignStarts)
{
    // Segment 0C, route 1 and 0x20 in byte 3 fit the asked step, so this start is not cut.
    const QByteArray good = hex("0E0C0120");
    EXPECT_FALSE(TruncateRead(good, 30, 0x0C, 1));
    EXPECT_FALSE(TruncateRead(hex("0E0C"), 30, 0x0C, 1)); // too short to judge
    EXPECT_TRUE(TruncateRead(hex("0E0D0120"), 30, 0x0C, 1)); // other segment
    EXPECT_FALSE(TruncateRead(hex("0E0D0120"), 12, 0x0C, 1)); // search takes every segment
    EXPECT_FALSE(TruncateRead(hex("0E0D0120"), 21, 0x0C, 1)); // and the beacon phase
    EXPECT_TRUE(TruncateRead(hex("0E0C0220"), 30, 0x0C, 1)); // other route
    EXPECT_TRUE(TruncateRead(hex("0E0C0121"), 30, 0x0C, 1)); // hops left
    // The length byte 01 declares one body byte, so the frame is 1 + 1 + 2 = 4 bytes and the
    // trailing CC waits. 05 with only one byte behind it is not yet a whole frame.
    EXPECT_EQ(FrontFrame(hex("0100AABBCC")), hex("0100AABB"));
    EXPECT_TRUE(FrontFrame(hex("0500AA")).isEmpty());
}

TEST(Radio868Frames, AnswerCheckAndErrorCodes)
{
    const QByteArray M = BigEndian(7), D = BigEndian(9);
    auto answer = [&](quint8 command, const QByteArray &data) {
        // An answer is 0C 01 20, the command, the query 0x21, then D (9), M (7) and the data, all
        // sealed.
        return SealFrame(QByteArray::fromHex("0C0120") + char(command) + char(0x21) + D + M + data);
    };
    EXPECT_EQ(CheckAnswer(answer(2, "x"), 2).id, 0);
    const AnswerCheck other = CheckAnswer(answer(3, "x"), 2);
    EXPECT_EQ(other.id, 1);
    EXPECT_EQ(other.error, QStringLiteral("неожиданный код отклика"));
    // A mismatched command is not counted either.
    EXPECT_FALSE(other.counted);
    struct Case { int code; int id; const char *text; };
    const Case cases[] = {
        {1, 2, "неизвестная функция"}, {2, 2, "неверная длина запроса"}, {3, 3, "ошибка контрольной суммы"},
        {4, 2, "неверные данные запроса"}, {5, 2, "память защищена"}, {6, 2, "доступ запрещен"},
        {7, 3, "таймаут в RF-сети"}, {8, 2, "неверный RF-адрес"}, {9, 2, "устройство не готово"},
        {42, 2, "неизвестная ошибка 42"},
    };
    for (const Case &c : cases) {
        // 0x82 is command 2 with the high bit set and carries an error code in its first data
        // byte. The checksum and RF-timeout codes get id 3, the other codes id 2, and the unknown
        // 42 gets a text with its number.
        const AnswerCheck r = CheckAnswer(answer(0x82, QByteArray(1, char(c.code))), 2);
        EXPECT_EQ(r.id, c.id) << c.code;
        EXPECT_EQ(r.error, QString::fromUtf8(c.text));
        EXPECT_TRUE(r.counted);
        // a local command carries its code in byte 6
        const AnswerCheck local = CheckAnswer(SealFrame(QByteArray::fromHex("00000080") + char(c.code)), 0);
        EXPECT_EQ(local.error, QString::fromUtf8(c.text));
    }
    // an error answer too short to hold its code
    const AnswerCheck cut = CheckAnswer(SealFrame(hex("0C01208221")), 2);
    EXPECT_EQ(cut.id, 1);
    EXPECT_EQ(cut.error, QStringLiteral("нераспознанная ошибка"));
    // Fits checks the query and the two addresses in the order D then M, so a swapped pair or
    // another query fails.
    EXPECT_TRUE(Fits(answer(2, "x"), 0x21, 9, 7));
    EXPECT_FALSE(Fits(answer(2, "x"), 0x22, 9, 7));
    EXPECT_FALSE(Fits(answer(2, "x"), 0x21, 7, 9));
    // Only the data after the header and the two addresses comes back, without the check bytes.
    EXPECT_EQ(InformationData(answer(2, hex("7EA0"))), hex("7EA0"));
}

TEST(Radio868Frames, TablesReadFromAnswers)
{
    const QByteArray head = hex("0C0120") ;
    // search answer: number, segment 3 channel 2, version 17
    const FindRow f = SearchAnswer(SealFrame(hex("0C00000521") + BigEndian(1234) + BigEndian(7) + hex("11")));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.number, 1234u);
    EXPECT_EQ(f.segment, 3);
    EXPECT_EQ(f.channel, 2);
    EXPECT_EQ(f.version, 17);
    // Without the trailing version byte, the answer is rejected.
    EXPECT_FALSE(SearchAnswer(SealFrame(hex("0C00000521") + BigEndian(1234) + BigEndian(7))).ok);
    // remote table entry (L = 21)
    const QByteArray remote = SealFrame(hex("0C01200721") + BigEndian(9) + BigEndian(7) + hex("05") + BigEndian(4321)
                                        + hex("0C") + hex("FF") + hex("03"));
    const FindRow r = RemoteTableAnswer(remote);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.number, 4321u);
    EXPECT_EQ(r.version, 3);
    EXPECT_EQ(r.rssi, 49);
    EXPECT_FALSE(RemoteTableAnswer(SealFrame(hex("0C01200721") + BigEndian(9) + BigEndian(7))).ok);
    // telemetry (L = 42) and one that is not
    QByteArray tele = hex("0001010821") + BigEndian(9) + BigEndian(7) + hex("3C") + BigEndian(1600, 2) + BigEndian(10, 2);
    for (quint32 i = 1; i <= 6; ++i)
        tele += BigEndian(i * 100);
    const TelemetryRow t = TelemetryAnswer(SealFrame(tele));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.constant, 1600);
    EXPECT_EQ(t.divider, 10);
    EXPECT_EQ(t.period, 60);
    EXPECT_EQ(t.energy[5], 600u);
    // One byte short, 41, yields no row.
    EXPECT_FALSE(TelemetryAnswer(SealFrame(tele.left(tele.size() - 1))).ok);
}

TEST(Radio868Frames, ListeningDecoderRows)
{
    // The decoder keeps unused bytes between append calls and returns one row per whole frame.
    ListenDecoder d;
    const QByteArray info = SealFrame(hex("0C01020221") + BigEndian(7) + BigEndian(9) + hex("7EA0"));
    const QByteArray route = SealFrame(hex("0C01020121") + BigEndian(7) + BigEndian(500) + BigEndian(9));
    const QByteArray search = SealFrame(hex("0000000521") + BigEndian(1234) + BigEndian(7) + hex("11"));
    const QByteArray local = SealFrame(hex("0000000001"));
    // a local frame (command 0) makes no row; its remainder waits for the
    // listening timer to drop it
    EXPECT_TRUE(d.append(local).isEmpty());
    d.clear();
    // noise, two frames in one read, one split
    QList<QStringList> rows = d.append(hex("0102") + info + route + search.left(5));
    ASSERT_EQ(rows.size(), 2);
    // Column 3 is compared with itself, so it is left unchecked; columns 0 and 1 hold 9 and 7, and
    // column 8 holds the data as spaced hex.
    EXPECT_EQ(rows[0], (QStringList{"9", "7", "0->2", rows[0][3], "33", "1", "3", "2", "7E A0"}));
    EXPECT_EQ(rows[1][0], QString()); // a route going out has no addressed pair
    // A route row lists its numbers in decimal, each followed by a space.
    EXPECT_EQ(rows[1][8], QStringLiteral("7 500 9 "));
    EXPECT_TRUE(d.pending());
    // The rest of the search frame completes it, so one row comes out and nothing stays pending;
    // column 8 shows version 17.
    rows = d.append(search.mid(5));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][6], QStringLiteral("0"));
    EXPECT_EQ(rows[0][8], QStringLiteral("17"));
    EXPECT_FALSE(d.pending());
    // a frame with a wrong checksum is passed over
    QByteArray bad = info;
    // Flipping the low bit of the last check byte spoils the checksum.
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 1);
    EXPECT_TRUE(d.append(bad).isEmpty());
    // remote table rows by their length
    const QByteArray entry = SealFrame(hex("0C01200721") + BigEndian(9) + BigEndian(7) + hex("05") + BigEndian(4321)
                                       + hex("0C") + hex("FF") + hex("03"));
    // Row is static and turns a single frame into a row without any decoder state.
    EXPECT_EQ(ListenDecoder::Row(entry)[8], QStringLiteral("5: 4321; 3; 2; 49; 3"));
}

TEST(Radio868Frames, PasswordsAreMaskedInLogs)
{
    // an AARQ with a low-level password "ABCD" inside an HDLC frame inside the radio frame
    const QByteArray aarq = hex("601DA109060760857405080101") + hex("8A0207808B0760857405080201") + hex("AC0680")
                            + QByteArray("\x04" "ABCD", 5);
    const QByteArray radio = SealFrame(hex("0C01020221") + BigEndian(7) + BigEndian(9) + hex("7EA0") + aarq);
    // LoggedHex shows the frame as spaced hex, with the four bytes after AC 06 80 04 replaced by
    // stars.
    const QString shown = LoggedHex(radio);
    EXPECT_FALSE(shown.contains(QStringLiteral("41 42 43 44")));
    EXPECT_TRUE(shown.contains(QStringLiteral("AC 06 80 04 ** ** ** **")));
    ListenDecoder d;
    const QList<QStringList> rows = d.append(radio);
    ASSERT_EQ(rows.size(), 1);
    // The listening row's data column hides them as well.
    EXPECT_FALSE(rows[0][8].contains(QStringLiteral("41 42")));
}
