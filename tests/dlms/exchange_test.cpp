// The frame splitter, the header parser and the sans-IO client exchange.
#include "dlms/exchange.h"
#include "dlms/framing.h"

#include <QList>

#include <gtest/gtest.h>

using namespace polvane::dlms;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Wraps an information field as a meter reply to the fixture's frame: destination 0x41 is client
// 0x20 shifted left with the end bit set, and the source is 0x03.
QByteArray serverFrame(quint8 control, const QByteArray &info, bool segmented = false)
{
    return WrapHdlcFrame(hex("41"), hex("03"), control, info, segmented);
}

// Records what the exchange does.
struct Recorder : ExchangeHost
{
    // Every frame handed to the transport, in order; lastControl reads the newest.
    QList<QByteArray> sent;
    // -1 means no answer timer is running: start stores the period and stop resets it to -1.
    int timerMs = -1;
    // Counts exchangeFinished calls, so a test can check that the host is told exactly once.
    int finished = 0;
    void sendFrame(const QByteArray &frame) override { sent << frame; }
    void startAnswerTimer(int ms) override { timerMs = ms; }
    void stopAnswerTimer() override { timerMs = -1; }
    void exchangeFinished() override { ++finished; }
};

struct Fixture
{
    THdlcFrame hdlc;
    Recorder host;
    // Declared after hdlc and host, so both are constructed before the exchange takes them,
    // because members are initialised in declaration order.
    ClientExchange exchange{hdlc, host};
    Fixture()
    {
        hdlc.ClientAddress = 0x20;
        hdlc.SetKind(HdlcKind::SetMode);
        hdlc.Build(); // addresses known, as after SNRM
    }
    quint8 lastControl() const
    {
        HdlcHeader h;
        // The parse status is ignored, and host.sent must not be empty because last() is called on
        // it.
        ParseHdlcHeader(host.sent.last(), h);
        return h.control;
    }
};

} // namespace

TEST(FrameSplitter, NoiseSeveralFramesAndCutFrames)
{
    // a is a UA without information and b is an I-frame with data; the cases glue, cut and pad
    // them to test resynchronising.
    const QByteArray a = serverFrame(0x73, {});
    const QByteArray b = serverFrame(0x30, hex("e6e700c4014100"));
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QList<QByteArray> frames;
        int pending;
    };
    // "shared flags" drops b's opening flag because a's closing flag can serve both, yet b must
    // still come out whole. "flag without a frame" keeps one flag pending as a possible start.
    // "false length" begins with a header claiming more bytes than follow, and the splitter must
    // still find a.
    const Case cases[] = {
        {"one frame", {a}, {a}, 0},
        {"noise before", {hex("00ff1234") + a}, {a}, 0},
        {"two in one chunk", {a + b}, {a, b}, 0},
        {"shared flags", {a + b.mid(1)}, {a, b}, 0},
        {"cut across chunks", {a.left(4), a.mid(4) + b.left(2), b.mid(2)}, {a, b}, 0},
        {"half a frame", {b.left(6)}, {}, 6},
        {"flag without a frame", {hex("7e7e7e")}, {}, 1},
        {"false length", {hex("7ea0ff00") + a}, {a}, 0},
    };
    for (const Case &c : cases) {
        HdlcFrameSplitter s;
        QList<QByteArray> got;
        for (const QByteArray &chunk : c.chunks) {
            s.append(chunk);
            // next() returns an empty array when no whole frame is left, so this loop drains every
            // frame that the chunk completed.
            for (QByteArray f = s.next(); !f.isEmpty(); f = s.next())
                got << f;
        }
        EXPECT_EQ(got, c.frames) << c.name;
        // pending() holds the bytes kept for a frame that is not yet complete.
        EXPECT_EQ(s.pending().size(), c.pending) << c.name;
    }
}

TEST(FrameSplitter, HeaderParts)
{
    const QByteArray f = WrapHdlcFrame(hex("0223"), hex("61"), 0x10, hex("e6e600c0"), true);
    HdlcHeader h;
    ASSERT_EQ(ParseHdlcHeader(f, h), HdlcHeaderStatus::Ok);
    EXPECT_TRUE(h.segmented);
    EXPECT_EQ(h.destination, hex("0223"));
    // Each address byte carries seven bits, and its low bit marks the last byte: 0x02 gives 1 and
    // 0x23 gives 17, combined as 1 << 7 | 17 = 145.
    EXPECT_EQ(HdlcHeader::AddressValue(h.destination), (1 << 7) | 17);
    EXPECT_EQ(h.source, hex("61"));
    EXPECT_EQ(h.control, 0x10);
    EXPECT_TRUE(h.hcsGood && h.fcsGood);
    EXPECT_EQ(h.information, hex("e6e600c0"));
    // One byte short is Incomplete, and an extra flag after the declared end is TooLong.
    EXPECT_EQ(ParseHdlcHeader(f.left(f.size() - 1), h), HdlcHeaderStatus::Incomplete);
    EXPECT_EQ(ParseHdlcHeader(f + '\x7E', h), HdlcHeaderStatus::TooLong);
    // addresses that never end
    EXPECT_EQ(ParseHdlcHeader(hex("7ea00b0202020202020202027e"), h), HdlcHeaderStatus::NotAFrame);
}

TEST(ClientExchange, NextStepOfEachResult)
{
    struct Case {
        int result;
        bool segmentedIn, reassembling;
        ExchangeStep step;
    };
    // Damaged or misaddressed frames lead to Wait, while FRMR, DM and a missing LLC header lead to
    // GiveUp.
    const Case cases[] = {
        {HdlcOk, false, false, ExchangeStep::Done},
        {HdlcOk, true, false, ExchangeStep::SegmentRequest},
        {HdlcSegmentAcknowledged, false, false, ExchangeStep::SendNextSegment},
        {HdlcPollAgain, false, false, ExchangeStep::Poll},
        // an RR during reassembly: the next segment has no LLC header, so
        // the request must stay a segment request (it used to become a poll)
        {HdlcPollAgain, false, true, ExchangeStep::SegmentRequest},
        {HdlcChecksum, false, false, ExchangeStep::Wait},
        {HdlcAddress, false, false, ExchangeStep::Wait},
        {HdlcRejected, false, false, ExchangeStep::GiveUp},
        {HdlcDisconnected, false, false, ExchangeStep::GiveUp},
        {HdlcNoLlc, false, false, ExchangeStep::GiveUp},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NextExchangeStep(c.result, c.segmentedIn, c.reassembling), c.step) << c.result;
}

TEST(ClientExchange, SegmentedAnswerWithAnAcknowledgementBetween)
{
    Fixture x;
    x.exchange.Request(hex("c001410001"));
    ASSERT_EQ(x.host.sent.size(), 1);
    // The request arms the answer timer before any reply arrives.
    EXPECT_GT(x.host.timerMs, 0);
    // first segment, then an RR (not ready), then the rest without LLC
    x.exchange.OnBytes(serverFrame(0x30, hex("e6e700c4014100090a"), true));
    EXPECT_EQ(x.lastControl(), 0x31); // RR N(R)=1
    // 0x31 from the meter is an RR with N(R)=1 and carries no data; the client must repeat its
    // segment request with the same control byte.
    x.exchange.OnBytes(serverFrame(0x31, {}));
    EXPECT_EQ(x.lastControl(), 0x31);
    EXPECT_EQ(x.hdlc.Kind, HdlcKind::SegmentRequest);
    const QByteArray rest = hex("30313233343536373839");
    // 0x32 carries N(S)=1, the next expected I-frame; its bytes have no LLC header and are
    // appended as they are.
    x.exchange.OnBytes(serverFrame(0x32, rest));
    ASSERT_EQ(x.exchange.state(), ClientExchange::State::Done);
    // The first segment contributes everything after its three LLC bytes.
    EXPECT_EQ(x.exchange.response(), hex("c4014100090a") + rest);
    EXPECT_EQ(x.host.finished, 1);
    // Finishing stops the timer, leaving -1, and calls exchangeFinished once.
    EXPECT_EQ(x.host.timerMs, -1);
}

TEST(ClientExchange, DamagedAnswerIsAskedForAgain)
{
    Fixture x;
    x.exchange.setRetries(2);
    x.exchange.Request(hex("c001410001"));
    const QByteArray good = serverFrame(0x30, hex("e6e700c40141000f01"));
    QByteArray damaged = good;
    // Flips a bit in the first of the two FCS bytes, since the frame ends with the FCS and the
    // closing flag; the header stays intact and only the frame check fails.
    damaged[damaged.size() - 3] = char(damaged[damaged.size() - 3] ^ 1);
    x.exchange.OnBytes(damaged);
    // The damaged frame is dropped without failing the exchange, which keeps waiting for the
    // timer.
    EXPECT_EQ(x.exchange.state(), ClientExchange::State::Running);
    // The timer expiry uses the one retry allowed here.
    x.exchange.OnTimer();
    ASSERT_EQ(x.host.sent.size(), 2);
    EXPECT_EQ(x.host.sent[1], x.host.sent[0]); // the same frame, same N(S)
    x.exchange.OnBytes(good);
    EXPECT_EQ(x.exchange.state(), ClientExchange::State::Done);
    EXPECT_EQ(x.exchange.response(), hex("c40141000f01"));
}

TEST(ClientExchange, GivesUpAndNamesWhy)
{
    {
        Fixture x;
        x.exchange.setRetries(1);
        x.exchange.Request(hex("c001410001"));
        // With one retry, the first expiry resends and the second ends the exchange; -1 is the
        // code for an exchange that got no reply.
        x.exchange.OnTimer();
        x.exchange.OnTimer();
        EXPECT_EQ(x.exchange.state(), ClientExchange::State::Failed);
        EXPECT_EQ(x.exchange.failureCode(), -1);
        EXPECT_EQ(x.host.sent.size(), 2);
    }
    {
        Fixture x;
        x.exchange.Request(hex("c001410001"));
        // Control 0x97 is an FRMR, and the exchange fails at once without waiting for the timer.
        x.exchange.OnBytes(serverFrame(0x97, hex("100000")));
        EXPECT_EQ(x.exchange.state(), ClientExchange::State::Failed);
        EXPECT_TRUE(x.exchange.failureText().contains(QLatin1String("FRMR")));
    }
    {
        // garbage in answer to SNRM is a link error, not silence
        Fixture x;
        x.exchange.setRetries(0);
        x.exchange.Connect();
        QByteArray ua = serverFrame(0x73, {});
        // Byte 5 is the control byte, after the flag, two format bytes and one byte per address;
        // flipping 0x40 means the reply is no longer a valid UA.
        ua[5] = char(ua[5] ^ 0x40);
        x.exchange.OnBytes(ua);
        // With no retries, the expiry fails with the last link error seen rather than the -1 that
        // means silence.
        x.exchange.OnTimer();
        EXPECT_EQ(x.exchange.failureCode(), HdlcNotAFrame);
        EXPECT_TRUE(x.exchange.failureText().contains(QStringLiteral("нет верного ответа")));
    }
    {
        // stale bytes before a repeated SNRM are dropped
        Fixture x;
        x.exchange.Connect();
        // Only the first seven bytes of an I-frame arrive, so they stay pending in the splitter.
        x.exchange.OnBytes(serverFrame(0x30, hex("e6e700c401")).left(7));
        x.exchange.OnTimer();
        // The repeated SNRM cleared those bytes, so the UA below is read as a frame of its own.
        EXPECT_TRUE(x.exchange.splitter().pending().isEmpty());
        x.exchange.OnBytes(serverFrame(0x73, {}));
        EXPECT_EQ(x.exchange.state(), ClientExchange::State::Done);
    }
}
