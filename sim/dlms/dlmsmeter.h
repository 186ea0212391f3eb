#pragma once

// The server side of a DLMS/COSEM meter over HDLC: a secondary station that is
// fed the bytes a client sends and answers with the bytes the meter would
// send. No port and no timer, so a pty or TCP driver, a test or the 868 MHz
// modem simulator can wrap it.

#include "dlms/framing.h"
#include "dlms/wrapper.h"
#include "sim/dlms/servercipher.h"
#include "sim/dlms/meterconfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>

#include <functional>

namespace polvane::sim {

class DlmsMeterServer
{
public:
    explicit DlmsMeterServer(MeterConfig config);

    // Bytes received from the client; returns what the meter sends back
    // (possibly nothing). Each connection keeps its own receive buffer, so
    // that half a frame left by one client cannot spoil the next.
    QByteArray feed(const QByteArray &bytes, dlms::HdlcFrameSplitter &line);
    // The same with a buffer of the meter's own (tests, one client).
    QByteArray feed(const QByteArray &bytes) { return feed(bytes, m_line); }
    // The TCP wrapper transport: APDUs without HDLC.
    QByteArray feedWrapped(const QByteArray &bytes, dlms::WrapperSplitter &line);
    // One whole frame; the answer.
    QByteArray handleFrame(const QByteArray &frame);

    // The meter's own time source (tests fix it).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    QDateTime meterTime() const;
    const MeterConfig &config() const { return m_config; }
    bool connected() const { return m_connected; }
    // Frames taken and answered, for the simulator's log.
    int framesHandled() const { return m_frames; }

private:
    QByteArray frame(quint8 control, const QByteArray &info, bool segmented) const;
    QByteArray nextSegment();
    QByteArray unnumbered(quint8 control, const QByteArray &info = {}) const;

    QByteArray handleApdu(const QByteArray &apdu);
    QByteArray handleAarq(const QByteArray &apdu);
    QByteArray aare(int context, int result, int diagnostic, const QByteArray &stoc, const QByteArray &user) const;
    QByteArray handleGet(const QByteArray &apdu);
    QByteArray handleSet(const QByteArray &apdu);
    QByteArray handleAction(const QByteArray &apdu);
    QByteArray respond(quint8 plainTag, const QByteArray &apdu);
    QByteArray dataOf(const MeterObject &object) const;
    QByteArray objectList() const;
    void dropAssociation();

    MeterConfig m_config;
    std::function<QDateTime()> m_now;
    qint64 m_clockOffset = 0; // seconds the meter's clock is ahead of m_now

    // HDLC
    dlms::HdlcFrameSplitter m_line;
    QByteArray m_lastAnswer; // the last I-frame sent, for a repeated request
    QByteArray m_serverAddress;
    quint8 m_client = 0;
    bool m_connected = false;
    quint8 m_vs = 0;
    quint8 m_vr = 0;
    int m_txMax = 128;
    QByteArray m_inbound;
    QByteArray m_outbound;
    int m_frames = 0;

    // Association
    bool m_associated = false;
    bool m_authenticated = false;
    int m_level = 0; // 0 public, 1 reading (password), 2 configuration (HLS)
    quint8 m_mechanism = 0;
    QByteArray m_ctos;
    QByteArray m_stoc;
    ServerSecurity m_security;
    QHash<QByteArray, quint32> m_clientCounters; // last counter per client title
    QByteArray m_blockData;
    quint32 m_blockNumber = 0;
    quint8 m_blockInvoke = 0;
};

} // namespace polvane::sim
