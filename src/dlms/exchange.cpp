/*
 * Runs one client exchange over a THdlcFrame: Connect, Request and Disconnect reset the
 * per-exchange counters in begin, build the first frame and send it with the answer timer running.
 * Received bytes are split into frames, and take parses each one and, through NextExchangeStep,
 * ignores it, finishes, or builds and sends the next segment, segment request or poll. OnTimer
 * sends the same frame again until the retries are used up, then fails with the best reason it has
 * seen. Every ending goes through finish, which stops the timer and tells the host; after that
 * OnBytes and OnTimer do nothing until the next exchange begins.
 */
#include "dlms/exchange.h"

namespace polvane::dlms {

ExchangeStep NextExchangeStep(int result, bool segmentedIn, bool reassembling)
{
    // Ok with the segmentation bit set means more answer segments follow; any result not listed
    // here, such as a sequence error, FRMR or DM, ends the exchange.
    switch (result) {
    case HdlcOk:
        return segmentedIn ? ExchangeStep::SegmentRequest : ExchangeStep::Done;
    case HdlcSegmentAcknowledged:
        return ExchangeStep::SendNextSegment;
    case HdlcPollAgain:
    case HdlcBusy:
        // during reassembly the next segment comes without an LLC header: the
        // request must stay a segment request
        return reassembling ? ExchangeStep::SegmentRequest : ExchangeStep::Poll;
    case HdlcChecksum:
    case HdlcAddress:
    case HdlcNotAFrame:
    case HdlcIncomplete:
        // damaged on the way or meant for another station: the answer timer
        // sends the request again
        return ExchangeStep::Wait;
    default:
        return ExchangeStep::GiveUp;
    }
}

ClientExchange::ClientExchange(THdlcFrame &hdlc, ExchangeHost &host)
    : m_hdlc(hdlc)
    , m_host(host)
{
}

void ClientExchange::begin()
{
    m_state = State::Running;
    m_response.clear();
    m_failureCode = 0;
    m_failureText.clear();
    m_sends = 0;
    m_polls = 0;
    m_lastIgnored = 0;
    m_droppedBefore = m_splitter.dropped();
}

void ClientExchange::Connect()
{
    begin();
    m_hdlc.SetKind(HdlcKind::SetMode);
    m_splitter.clear();
    buildAndSend();
}

void ClientExchange::Request(const QByteArray &apdu)
{
    begin();
    m_hdlc.PrepareRequest(apdu);
    buildAndSend();
}

void ClientExchange::Disconnect()
{
    begin();
    m_hdlc.SetKind(HdlcKind::Disconnect);
    buildAndSend();
}

void ClientExchange::buildAndSend()
{
    const int built = m_hdlc.Build();
    if (built != HdlcBuilt)
        fail(built, m_hdlc.BuildErrorText(built));
    else
        send();
}

void ClientExchange::send()
{
    ++m_sends;
    m_host.sendFrame(m_hdlc.Frame());
    if (m_state == State::Running)
        m_host.startAnswerTimer(m_timeoutMs);
}

void ClientExchange::OnBytes(const QByteArray &bytes)
{
    m_splitter.append(bytes);
    // Frames stop being taken as soon as the exchange ends; whatever follows stays in the
    // splitter.
    while (m_state == State::Running) {
        const QByteArray frame = m_splitter.next();
        if (frame.isEmpty())
            break;
        m_host.frameReceived(frame);
        take(frame);
    }
}

void ClientExchange::OnTimer()
{
    if (m_state != State::Running)
        return;
    // The first send counts too: with two retries the frame goes out three times, and the third
    // timeout fails the exchange.
    if (m_sends > m_retries) {
        // The reason comes from the best evidence at hand: an ignored frame first, then bytes that
        // made no frame (dropped plus still pending), else silence with code -1.
        if (m_lastIgnored != 0)
            fail(m_lastIgnored, QStringLiteral("нет верного ответа счетчика: %1").arg(THdlcFrame::ResultText(m_lastIgnored)));
        else if (m_splitter.dropped() > m_droppedBefore || !m_splitter.pending().isEmpty())
            fail(HdlcNotAFrame, QStringLiteral("нет верного ответа счетчика: %1 байт, не составляющих кадра")
                                    .arg(m_splitter.dropped() - m_droppedBefore + m_splitter.pending().size()));
        else
            fail(-1, QStringLiteral("счетчик не отвечает"));
        return;
    }
    // The same frame again: an I-frame keeps its N(S), so a meter that took
    // it sends its answer again instead of acting twice.
    if (m_hdlc.Kind == HdlcKind::SetMode)
        m_splitter.clear();
    send();
}

void ClientExchange::take(const QByteArray &frame)
{
    const bool reassembling = m_hdlc.Kind == HdlcKind::SegmentRequest;
    const int result = m_hdlc.Parse(frame);
    switch (NextExchangeStep(result, m_hdlc.SegmentedIn, reassembling)) {
    case ExchangeStep::Wait:
        m_lastIgnored = result;
        return;
    case ExchangeStep::Done:
        m_response = m_hdlc.ReceivedApdu();
        finish(State::Done);
        return;
    case ExchangeStep::SendNextSegment:
        m_hdlc.BuildNextSegment();
        break;
    case ExchangeStep::SegmentRequest:
        // Only busy or poll-again answers count against kMaxPolls, so an answer may have any
        // number of good segments.
        if (result != HdlcOk && ++m_polls > kMaxPolls) {
            fail(result, QStringLiteral("счетчик не отвечает (только подтверждения)"));
            return;
        }
        m_hdlc.BuildSegmentRequest();
        break;
    case ExchangeStep::Poll:
        // m_polls is reset only in begin, so the sixth poll of one exchange fails it.
        if (++m_polls > kMaxPolls) {
            fail(result, QStringLiteral("счетчик не отвечает (только подтверждения)"));
            return;
        }
        m_hdlc.BuildPoll();
        break;
    case ExchangeStep::GiveUp: {
        QString text = THdlcFrame::ResultText(result);
        if (result == HdlcRejected)
            text = QStringLiteral("счетчик отверг кадр (FRMR)");
        else if (result == HdlcDisconnected)
            text = QStringLiteral("счетчик отключен (DM)");
        fail(result, text);
        return;
    }
    }
    // Progress was made, so the retry count starts over for the new frame.
    m_sends = 0;
    send();
}

void ClientExchange::finish(State state)
{
    m_state = state;
    m_host.stopAnswerTimer();
    m_host.exchangeFinished();
}

void ClientExchange::fail(int code, const QString &text)
{
    m_failureCode = code;
    m_failureText = text;
    finish(State::Failed);
}

} // namespace polvane::dlms
