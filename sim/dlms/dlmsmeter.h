#pragma once

// The server side of a DLMS/COSEM meter over HDLC: a secondary station that is
// fed the bytes a client sends and answers with the bytes the meter would
// send. No port and no timer, so a pty or TCP driver, a test or the 868 MHz
// modem simulator can wrap it.

#include "dlms/cosem.h"
#include "sim/dlms/meterconfig.h"

#include <QByteArray>
#include <QDateTime>

#include <functional>

namespace polvane::sim {

class DlmsMeterServer
{
public:
    explicit DlmsMeterServer(MeterConfig config);

    // Bytes received from the client; returns what the meter sends back
    // (possibly nothing).
    QByteArray feed(const QByteArray &bytes);

    // The meter's own time source (tests fix it).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    QDateTime meterTime() const;
    const MeterConfig &config() const { return m_config; }
    bool connected() const { return m_connected; }
    // Frames taken and answered, for the simulator's log.
    int framesHandled() const { return m_frames; }

private:
    QByteArray handleFrame(const QByteArray &frame);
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
    void dropAssociation();

    MeterConfig m_config;
    std::function<QDateTime()> m_now;
    qint64 m_clockOffset = 0; // seconds the meter's clock is ahead of m_now

    // HDLC
    QByteArray m_input;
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
    dlms::TCosem m_cosem;
    QByteArray m_blockData;
    quint32 m_blockNumber = 0;
    quint8 m_blockInvoke = 0;
};

} // namespace polvane::sim
