#pragma once

// The client side of the HDLC exchange without input or output: events in
// (received bytes, the answer timer), actions out through ExchangeHost. It
// turns every THdlcFrame parse result into the next step: send the next
// request segment, ask for the next answer segment, poll, send again, or give
// up. The field probe drives it with a blocking loop, the 868 MHz session
// with its radio link.

#include "dlms/framing.h"
#include "dlms/hdlc.h"

#include <QByteArray>
#include <QString>

namespace polvane::dlms {

class ExchangeHost
{
public:
    virtual ~ExchangeHost() = default;
    virtual void sendFrame(const QByteArray &frame) = 0;
    // One timer: the time the meter has for its answer.
    virtual void startAnswerTimer(int ms) = 0;
    virtual void stopAnswerTimer() = 0;
    // The exchange is over; ClientExchange::state() says how.
    virtual void exchangeFinished() = 0;
    // Frames taken from the link, for a trace (may be left alone).
    virtual void frameReceived(const QByteArray &frame) { Q_UNUSED(frame); }
};

// What comes after a parse result.
enum class ExchangeStep {
    Wait,            // nothing to send: a damaged or foreign frame, wait on
    Done,            // the answer is complete
    SendNextSegment, // the meter took a request segment
    SegmentRequest,  // ask for the next segment of the answer
    Poll,            // the meter has not answered yet
    GiveUp,          // the exchange failed
};

// The step after parse result of a frame. reassembling: an answer is being
// put together from segments (the last frame sent was a segment request).
ExchangeStep NextExchangeStep(int parseResult, bool segmentedIn, bool reassembling);

class ClientExchange
{
public:
    enum class State { Idle, Running, Done, Failed };

    ClientExchange(THdlcFrame &hdlc, ExchangeHost &host);

    void setAnswerTimeout(int ms) { m_timeoutMs = ms; }
    // Sends of the same frame after the first, when no answer comes.
    void setRetries(int retries) { m_retries = retries; }

    // SNRM; the receive buffer is emptied before each try so that stale half
    // frames cannot glue onto the answer.
    void Connect();
    // One APDU; its answer APDU is response() when Done.
    void Request(const QByteArray &apdu);
    // DISC; a UA or a DM (already disconnected) ends it.
    void Disconnect();

    void OnBytes(const QByteArray &bytes);
    void OnTimer();

    State state() const { return m_state; }
    QByteArray response() const { return m_response; }
    // The THdlcFrame parse result (or build result) of a failure, or -1 when
    // the meter did not answer.
    int failureCode() const { return m_failureCode; }
    QString failureText() const { return m_failureText; }
    // Several exchanges end in a pair of wire frames only: for tests.
    const HdlcFrameSplitter &splitter() const { return m_splitter; }

private:
    void begin();
    void buildAndSend();
    void send();
    void take(const QByteArray &frame);
    void finish(State state);
    void fail(int code, const QString &text);

    THdlcFrame &m_hdlc;
    ExchangeHost &m_host;
    HdlcFrameSplitter m_splitter;
    State m_state = State::Idle;
    QByteArray m_response;
    int m_failureCode = 0;
    QString m_failureText;
    int m_timeoutMs = 3000;
    int m_retries = 2;
    int m_sends = 0;
    int m_polls = 0;
    int m_lastIgnored = 0; // parse result of the last frame passed over
    int m_droppedBefore = 0; // noise count of the splitter when the exchange began
    static constexpr int kMaxPolls = 5;
};

} // namespace polvane::dlms
