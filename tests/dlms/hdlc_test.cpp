// HDLC frames of the client: building, segmentation, negotiation and parse results.
#include "dlms/hdlc.h"

#include <QVector>

#include <gtest/gtest.h>

using namespace polvane::dlms;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A server frame to the client: addresses as the meter sends them.
QByteArray serverFrame(quint8 control, const QByteArray &info, bool segmented = false, quint8 client = 0x20,
                       const QByteArray &server = QByteArray(1, '\x03'))
{
    // The client address is shifted left with the end bit set: 0x20 becomes 0x41.
    return WrapHdlcFrame(QByteArray(1, char((client << 1) | 1)), server, control, info, segmented);
}

THdlcFrame client()
{
    // The other fields keep their defaults, and the replies here are sent from server 0x03, which
    // those defaults accept.
    THdlcFrame f;
    f.ClientAddress = 0x20;
    return f;
}

} // namespace

TEST(Hdlc, CrcAndAddresses)
{
    // 0x906E is the standard CRC-16/X-25 check value over "123456789".
    EXPECT_EQ(Crc16X25(QByteArray("123456789")), 0x906E);
    // The one-byte form holds only the upper address: 1 << 1 | 1 = 0x03.
    EXPECT_EQ(EncodeServerAddress(1, 0, 1), hex("03"));
    EXPECT_EQ(EncodeServerAddress(1, 17, 2), hex("0223"));
    // In the four-byte form both 14-bit parts are split into 7-bit groups shifted left, with the
    // end bit only on the last byte. The upper 0x3FFF gives 127 and 127, so 0xFE 0xFE; the lower
    // 0x1234 gives 36 and 52, so 0x48 and 0x69.
    EXPECT_EQ(EncodeServerAddress(0x3FFF, 0x1234, 4), hex("fefe4869"));
    // Client addresses take one byte: 0x30 << 1 | 1 = 0x61.
    EXPECT_EQ(EncodeClientAddress(0x30), hex("61"));
}

TEST(Hdlc, BuildRefusesBadAddressesAndKind)
{
    struct Case {
        int size, upper, lower, client;
        HdlcKind kind;
        int result;
    };
    // Each refused case tests one limit: the address size, the upper or lower address, the client
    // address or the kind. A refused build must leave FrameBytes as it was.
    const Case cases[] = {
        {1, 1, 0, 0x20, HdlcKind::SetMode, HdlcBuilt},
        {1, 128, 0, 0x20, HdlcKind::SetMode, HdlcBadServerAddress},
        {2, 1, 200, 0x20, HdlcKind::SetMode, HdlcBadServerAddress},
        {2, 1, 15, 0x20, HdlcKind::SetMode, HdlcBadServerAddress},
        {4, 0x4000, 16, 0x20, HdlcKind::SetMode, HdlcBadServerAddress},
        {3, 1, 16, 0x20, HdlcKind::SetMode, HdlcBadServerAddress},
        {1, 5, 0, 0x20, HdlcKind::SetMode, HdlcBadServerAddress},
        {1, 1, 0, 1, HdlcKind::SetMode, HdlcBadClientAddress},
        {1, 1, 0, 0x20, HdlcKind::None, HdlcBadCommand},
    };
    for (const Case &c : cases) {
        THdlcFrame f;
        f.ServerAddressSize = c.size;
        f.UpperAddress = c.upper;
        f.LowerAddress = c.lower;
        f.ClientAddress = quint8(c.client);
        f.Kind = c.kind;
        f.FrameBytes = "old";
        EXPECT_EQ(f.Build(), c.result) << c.size << " " << c.upper << " " << c.lower;
        if (c.result != HdlcBuilt) {
            EXPECT_EQ(f.FrameBytes, QByteArray("old"));
        }
    }
    THdlcFrame f;
    f.ClientAddress = 0x30;
    f.UpperAddress = 200;
    // The error text shows both address parts, here the default 0 and the upper 200.
    EXPECT_EQ(f.BuildErrorText(f.Build()), QStringLiteral("Неверный адрес счетчика: 0-200"));
}

TEST(Hdlc, InformationFrameLayout)
{
    THdlcFrame f = client();
    // Ten request bytes plus the three-byte LLC header give a 13-byte information field.
    f.PrepareRequest(hex("c00141000100002a0000"));
    ASSERT_EQ(f.Build(), HdlcBuilt);
    const QByteArray frame = f.Frame();
    EXPECT_EQ(frame.left(3), hex("7ea016"));
    // 24 bytes are two flags, two format bytes, one byte each for server, client and control, two
    // HCS, 13 information bytes and two FCS; the length 0x16 = 22 leaves out the flags.
    EXPECT_EQ(frame.size(), 24);
    EXPECT_EQ(frame.mid(3, 3), hex("034110")); // server, client, I-frame V(R)=0 V(S)=0
    // The information starts at offset 8, after the two HCS bytes, with the request LLC header.
    EXPECT_EQ(frame.mid(8, 3), hex("e6e600"));
    EXPECT_EQ(quint8(frame.back()), 0x7E);
}

TEST(Hdlc, SegmentedRequestWaitsForEachAcknowledgement)
{
    THdlcFrame f = client();
    // 297 bytes plus the LLC header make 300, which a 128-byte limit cuts into 128, 128 and 44.
    f.PrepareRequest(QByteArray(297, '\x55'));
    ASSERT_EQ(f.Build(), HdlcBuilt);
    QVector<int> sizes;
    QVector<bool> segmentBits;
    for (int i = 0; i < 3; ++i) {
        const QByteArray frame = f.Frame();
        // 11 is the overhead of each frame: flags, format, addresses, control, HCS and FCS.
        sizes << int(frame.size()) - 11;
        // Bit 0x08 of the first format byte is the segmentation bit, set on every segment but the
        // last.
        segmentBits << ((quint8(frame.at(1)) & 0x08) != 0);
        if (!f.SegmentedOut)
            break;
        // the meter acknowledges with RR, N(R) = next V(S)
        const quint8 rr = quint8(((f.SendSequence + 1) & 7) << 5 | 0x11);
        EXPECT_EQ(f.Parse(serverFrame(rr, {})), HdlcSegmentAcknowledged);
        // Acknowledgements carry no data, so the receive sequence stays 0.
        EXPECT_EQ(f.ReceiveSequence, 0);
        // The next segment is built only after the acknowledgement has been parsed.
        f.BuildNextSegment();
    }
    EXPECT_EQ(sizes, (QVector<int>{128, 128, 44}));
    EXPECT_EQ(segmentBits, (QVector<bool>{true, true, false}));
    // N(S) sits in bits 1 to 3 beside the poll bit 0x10: 2 << 1 | 0x10 = 0x14.
    EXPECT_EQ(quint8(f.Frame().at(5)), 0x14); // third I-frame carries N(S) 2
}

TEST(Hdlc, NegotiationAndSnrm)
{
    THdlcFrame f = client();
    ASSERT_EQ(f.Build(), HdlcBuilt);
    // Nine bytes: flag, two format bytes, two addresses, control, a two-byte check sequence and
    // the closing flag.
    EXPECT_EQ(f.Frame().size(), 9); // SNRM without information after Reset
    // 0x93 is SNRM with the poll bit set.
    EXPECT_EQ(quint8(f.Frame().at(5)), 0x93);
    // UA with the P/F bit set, 2-byte values and window sizes
    EXPECT_EQ(f.Parse(serverFrame(0x73, hex("8180110502004006020100070400000001080101"))), HdlcOk);
    // The UA offers parameter 05 as the two bytes 0x0040, so the client lowers its information
    // length to 64.
    EXPECT_EQ(f.MaxInformationLength, 64);
    ASSERT_EQ(f.Build(), HdlcBuilt);
    // The next SNRM proposes 64 for both directions, one byte each: group 81 80, length 6, then 05
    // 01 40 and 06 01 40.
    EXPECT_EQ(f.Frame().mid(8, 9), hex("818006050140060140"));
    // a UA without information restores 128 and both sequence numbers
    f.SendSequence = 3;
    f.ReceiveSequence = 5;
    // 0x63 is a UA without the final bit, and an empty UA brings back the defaults.
    EXPECT_EQ(f.Parse(serverFrame(0x63, {})), HdlcOk);
    EXPECT_EQ(f.MaxInformationLength, 128);
    EXPECT_EQ(f.SendSequence, 0);
    EXPECT_EQ(f.ReceiveSequence, 0);
}

TEST(Hdlc, ParseResults)
{
    const QByteArray reply = hex("e6e700c401410009074142434445464748").left(17);
    struct Case {
        const char *name;
        QByteArray bytes;
        int result;
    };
    const QByteArray good = serverFrame(0x30, reply);
    QByteArray badFcs = good;
    // Byte size-3 is the first FCS byte, and byte 6 is the first HCS byte.
    badFcs[good.size() - 3] = char(badFcs[good.size() - 3] ^ 1);
    QByteArray badHcs = good;
    badHcs[6] = char(badHcs[6] ^ 1);
    QByteArray notFlag = good;
    notFlag[0] = 0x7F;
    QByteArray otherFormat = good;
    // 0x90 replaces the format type in the high nibble, so the frame is no longer of the expected
    // format.
    otherFormat[1] = char(0x90);
    // "other client" addresses the reply to 0x30 and "other server" sends it from 0x05. 0x32
    // carries N(S)=1 where 0 is expected. 0x1F, 0x97, 0x35 and 0x31 are DM, FRMR, RNR and RR, and
    // a UA is unexpected while an I-frame request is outstanding.
    const Case cases[] = {
        {"accepted", good, HdlcOk},
        {"short", good.left(8), HdlcIncomplete},
        {"partial", good.left(good.size() - 1), HdlcIncomplete},
        {"one byte too many", good + '\x7E', HdlcTooLong},
        {"no flag", notFlag, HdlcNotAFrame},
        {"format type", otherFormat, HdlcNotAFrame},
        {"fcs", badFcs, HdlcChecksum},
        {"hcs", badHcs, HdlcChecksum},
        {"other client", serverFrame(0x30, reply, false, 0x30), HdlcAddress},
        {"other server", serverFrame(0x30, reply, false, 0x20, hex("05")), HdlcAddress},
        {"no LLC", serverFrame(0x30, hex("c401410009")), HdlcNoLlc},
        {"sequence", serverFrame(0x32, reply), HdlcSequence},
        {"DM", serverFrame(0x1F, {}), HdlcDisconnected},
        {"FRMR", serverFrame(0x97, hex("000000")), HdlcRejected},
        {"RNR", serverFrame(0x35, {}), HdlcBusy},
        {"RR without data", serverFrame(0x31, {}), HdlcPollAgain},
        {"UA to an I-frame", serverFrame(0x73, {}), HdlcUnexpected},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh frame, so one parse cannot change the next.
        THdlcFrame f = client();
        f.PrepareRequest(hex("c001410001"));
        ASSERT_EQ(f.Build(), HdlcBuilt);
        EXPECT_EQ(f.Parse(c.bytes), c.result) << c.name;
    }
    THdlcFrame f = client();
    f.PrepareRequest(hex("c001410001"));
    f.Build();
    ASSERT_EQ(f.Parse(good), HdlcOk);
    // The APDU leaves out the three LLC bytes.
    EXPECT_EQ(f.ReceivedApdu(), reply.mid(3));
    EXPECT_EQ(f.ReceiveSequence, 1);
    // An accepted I-frame answer advances both counters to 1.
    EXPECT_EQ(f.SendSequence, 1);
    EXPECT_EQ(THdlcFrame::ResultText(HdlcChecksum), QStringLiteral("Прием: ошибка контрольной суммы"));
    // An unknown result code falls back to "(?) " followed by the number.
    EXPECT_EQ(THdlcFrame::ResultText(42), QStringLiteral("(?) 42"));
}

TEST(Hdlc, SegmentedAnswerIsReassembled)
{
    THdlcFrame f = client();
    f.PrepareRequest(hex("c001410001"));
    f.Build();
    // A segmented first answer sets SegmentedIn and keeps the APDU received so far.
    ASSERT_EQ(f.Parse(serverFrame(0x30, hex("e6e700c40141000910"), true)), HdlcOk);
    EXPECT_TRUE(f.SegmentedIn);
    f.BuildSegmentRequest();
    // The segment request is an RR with N(R)=1 and the poll bit set.
    EXPECT_EQ(quint8(f.Frame().at(5)), 0x31);
    // later segments carry no LLC header and are appended whole
    ASSERT_EQ(f.Parse(serverFrame(0x32, hex("e6e7"), false)), HdlcOk);
    // With the segment bit off in this frame, reassembly ends.
    EXPECT_FALSE(f.SegmentedIn);
    EXPECT_EQ(f.ReceivedApdu(), hex("c40141000910e6e7"));
}

// A damaged frame changes nothing of the link state: the meter's intact
// repeat is still taken (it used to be refused as out of sequence), and a
// damaged RR does not move V(S).
TEST(Hdlc, DamagedFramesLeaveTheSequenceAlone)
{
    const QByteArray reply = hex("e6e700c401410009024142");
    const QByteArray good = serverFrame(0x30, reply);
    QByteArray badFcs = good;
    badFcs[good.size() - 3] = char(badFcs[good.size() - 3] ^ 1);
    QByteArray badInfo = good;
    // Byte 10 lies in the information field, so only the FCS covers it.
    badInfo[10] = char(badInfo[10] ^ 1);
    for (const QByteArray &damaged : {badFcs, badInfo}) {
        THdlcFrame f = client();
        f.PrepareRequest(hex("c001410001"));
        f.Build();
        EXPECT_EQ(f.Parse(damaged), HdlcChecksum);
        EXPECT_EQ(f.ReceiveSequence, 0);
        EXPECT_EQ(f.SendSequence, 0);
        EXPECT_EQ(f.Parse(good), HdlcOk);
        EXPECT_EQ(f.ReceivedApdu(), reply.mid(3));
        EXPECT_EQ(f.ReceiveSequence, 1);
    }
    // an I-frame without the response LLC header is not taken either
    THdlcFrame f = client();
    f.PrepareRequest(hex("c001410001"));
    f.Build();
    // A frame refused for a missing LLC header leaves V(R) at 0, so the good one afterwards still
    // matches N(S)=0.
    EXPECT_EQ(f.Parse(serverFrame(0x30, hex("c401410009"))), HdlcNoLlc);
    EXPECT_EQ(f.ReceiveSequence, 0);
    EXPECT_EQ(f.Parse(good), HdlcOk);
}

TEST(Hdlc, DisconnectAnsweredWithUaOrDm)
{
    for (quint8 answer : {quint8(0x73), quint8(0x1F)}) {
        THdlcFrame f = client();
        f.BuildDisconnect();
        // After a disconnect request, UA (0x73) and DM (0x1F) are both a normal answer.
        EXPECT_EQ(f.Parse(serverFrame(answer, {})), HdlcOk) << int(answer);
    }
    // a DM to anything else still means the meter went away
    THdlcFrame f = client();
    f.PrepareRequest(hex("c001410001"));
    f.Build();
    // A DM answering an I-frame request is reported as HdlcDisconnected instead.
    EXPECT_EQ(f.Parse(serverFrame(0x1F, {})), HdlcDisconnected);
}
