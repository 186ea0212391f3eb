#pragma once

// One probe session with a meter: HDLC link, association (none, password,
// HLS, HLS-GMAC), reads and writes, and the release of the link.

#include "dlms/association.h"
#include "dlms/cosem.h"
#include "dlms/counterstore.h"
#include "dlms/exchange.h"
#include "dlms/hdlc.h"
#include "tools/dlmsprobe/link.h"

#include <QByteArray>
#include <QString>

namespace dlmsprobe {

struct SecuritySettings
{
    int level = 0;           // 0 none, 1 password, 2 HLS
    bool gmac = false;       // HLS with a security context
    QByteArray password;
    quint8 suite = 0;
    quint8 securityControl = 0; // 0, 0x10, 0x20, 0x30
    QByteArray encryptionKey;
    QByteArray authenticationKey;
    QByteArray systemTitle;
    quint32 invocationCounter = 1;
    quint32 counterLimit = 0; // first counter not reserved
    bool cryptoLog = false;   // the debug setting "CryptoLog"
};

struct AddressSettings
{
    int client = -1; // -1: by access level
    int upper = 1;
    int lower = 0;
    int size = 1;
};

class ProbeSession : public polvane::dlms::ExchangeHost
{
public:
    explicit ProbeSession(FrameLink &link);
    void setReplayGuard(polvane::dlms::ReplayGuard *guard) { m_cosem.Replay = guard; }
    QStringList takeWarnings() { return m_cosem.TakeWarnings(); }

    bool connect(const AddressSettings &address, QString *error);
    bool associate(const SecuritySettings &security, QString *error);
    // The A-XDR data of one attribute, all blocks joined.
    bool get(quint16 classId, const QByteArray &obis, quint8 attribute, QByteArray *data, QString *error);
    bool set(quint16 classId, const QByteArray &obis, quint8 attribute, const QByteArray &data, QString *error);
    // RLRQ when associated, then DISC, so that the meter takes the next SNRM
    // at once.
    void release();

    // ExchangeHost
    void sendFrame(const QByteArray &frame) override;
    void startAnswerTimer(int ms) override { m_timerMs = ms; }
    void stopAnswerTimer() override { m_timerMs = -1; }
    void exchangeFinished() override {}
    void frameReceived(const QByteArray &frame) override { m_link.traceFrame("<-", frame); }

    // False once an exchange failed on the link (no answer, a bad frame).
    bool linkUp() const { return m_exchange.state() != polvane::dlms::ClientExchange::State::Failed; }
    quint32 nextInvocationCounter() const { return m_cosem.InvocationCounter; }
    bool ciphered() const { return m_cosem.CipheredContext(); }

private:
    bool exchange(const QByteArray &apdu, QByteArray *response, QString *error);
    bool run(QString *error);
    bool exchangeWrapped(const QByteArray &apdu, QByteArray *response, QString *error);
    QString responseError(const QByteArray &response, const char *service) const;

    FrameLink &m_link;
    polvane::dlms::THdlcFrame m_hdlc;
    polvane::dlms::TCosem m_cosem;
    polvane::dlms::TDlmsAssociation m_association;
    polvane::dlms::ClientExchange m_exchange;
    int m_timerMs = -1;
    quint16 m_wrapperClient = 0;
    quint16 m_wrapperServer = 1;
    bool m_sendFailed = false;
    bool m_connected = false;
    bool m_associated = false;
};

QString DataAccessResultText(int code);

} // namespace dlmsprobe
