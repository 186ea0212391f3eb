#include "tools/dlmsprobe/session.h"

#include "dlms/axdr.h"
#include "dlms/wrapper.h"

#include <QDeadlineTimer>

#include <cstdio>

namespace dlmsprobe {

using namespace polvane::dlms;

QString DataAccessResultText(int code)
{
    static const char *const names[] = {"success", "hardware-fault", "temporary-failure", "read-write-denied",
                                        "object-undefined", "", "", "", "", "object-class-inconsistent", "",
                                        "object-unavailable", "type-unmatched", "scope-of-access-violated",
                                        "data-block-unavailable", "long-get-aborted", "no-long-get-in-progress",
                                        "long-set-aborted", "no-long-set-in-progress", "data-block-number-invalid"};
    QString name = code >= 0 && code < int(sizeof names / sizeof names[0]) ? QString::fromLatin1(names[code]) : QString();
    if (name.isEmpty())
        name = code == 250 ? QStringLiteral("other-reason") : QStringLiteral("?");
    return QStringLiteral("%1 (%2)").arg(name).arg(code);
}

namespace {

QString cipherErrorText(CipherError e)
{
    switch (e) {
    case CipherError::None:
        return {};
    case CipherError::NoProtection:
        return QStringLiteral("the request could not be protected (keys, suite or invocation counter)");
    case CipherError::WrongSecurity:
        return QStringLiteral("the response uses another security control byte");
    case CipherError::BadTag:
        return QStringLiteral("bad tag: the response failed authentication");
    case CipherError::PlainRefused:
        return QStringLiteral("an unciphered response in a ciphered association was refused");
    case CipherError::Malformed:
        return QStringLiteral("the ciphered response is malformed");
    case CipherError::NoKey:
        return QStringLiteral("the security mode has no keys");
    case CipherError::TooLarge:
        return QStringLiteral("the request is larger than the meter takes (max PDU)");
    case CipherError::Replayed:
        return QStringLiteral("the meter repeats an old invocation counter (refused as a replay)");
    case CipherError::WrongInvokeId:
        return QStringLiteral("the response answers another request (invoke-id)");
    case CipherError::BlockOrder:
        return QStringLiteral("a data block came out of order");
    }
    return {};
}

} // namespace

ProbeSession::ProbeSession(FrameLink &link)
    : m_link(link)
    , m_exchange(m_hdlc, *this)
{
    m_exchange.setAnswerTimeout(link.timeoutMs());
}

void ProbeSession::sendFrame(const QByteArray &frame)
{
    if (!m_link.send(frame))
        m_sendFailed = true;
}

// Drives the exchange until it ends: the bytes of the link in, the answer
// timer as a deadline.
bool ProbeSession::run(QString *error)
{
    m_sendFailed = false;
    while (m_exchange.state() == ClientExchange::State::Running) {
        if (m_sendFailed) {
            *error = QStringLiteral("the link did not take the frame");
            return false;
        }
        const QByteArray bytes = m_link.receive(qMax(1, m_timerMs));
        if (bytes.isEmpty())
            m_exchange.OnTimer();
        else
            m_exchange.OnBytes(bytes);
    }
    if (m_exchange.state() == ClientExchange::State::Failed) {
        *error = m_exchange.failureText();
        if (m_exchange.failureCode() == HdlcDisconnected)
            m_connected = false;
        return false;
    }
    return true;
}

bool ProbeSession::exchangeWrapped(const QByteArray &apdu, QByteArray *response, QString *error)
{
    if (!m_link.send(WrapApdu(m_wrapperClient, m_wrapperServer, apdu))) {
        *error = QStringLiteral("the link did not take the frame");
        return false;
    }
    WrapperSplitter splitter;
    QDeadlineTimer deadline(m_link.timeoutMs());
    WrapperFrame frame;
    while (!splitter.next(frame)) {
        if (splitter.broken()) {
            *error = QStringLiteral("link error: the answer is not a wrapper frame");
            return false;
        }
        const QByteArray bytes = m_link.receive(int(qMax<qint64>(1, deadline.remainingTime())));
        if (bytes.isEmpty() && deadline.hasExpired()) {
            *error = QStringLiteral("no answer from the meter");
            return false;
        }
        splitter.append(bytes);
    }
    m_link.traceFrame("<-", WrapApdu(frame.source, frame.destination, frame.apdu));
    if (frame.source != m_wrapperServer || frame.destination != m_wrapperClient) {
        *error = QStringLiteral("link error: the answer is addressed to wrapper port %1 from %2")
                     .arg(frame.destination)
                     .arg(frame.source);
        return false;
    }
    *response = frame.apdu;
    return true;
}

bool ProbeSession::connect(const AddressSettings &address, QString *error)
{
    if (m_link.wrapper()) {
        // no link layer: the wrapper ports are the client SAP and the
        // logical device
        m_wrapperClient = quint16(address.client);
        m_wrapperServer = quint16(address.upper);
        m_connected = true;
        return true;
    }
    m_hdlc.Reset();
    m_hdlc.ClientAddress = quint8(address.client);
    m_hdlc.UpperAddress = address.upper;
    m_hdlc.LowerAddress = address.lower;
    m_hdlc.ServerAddressSize = address.size;
    m_exchange.Connect();
    if (!run(error)) {
        const int code = m_exchange.failureCode();
        if (code == HdlcDisconnected)
            *error = QStringLiteral("connection refused: the meter answered SNRM with DM");
        else if (code > 0 && code != HdlcBadServerAddress && code != HdlcBadClientAddress && code != HdlcBadCommand)
            *error = QStringLiteral("link error: the answer to SNRM is not a valid UA (%1)").arg(*error);
        return false;
    }
    m_connected = true;
    return true;
}

bool ProbeSession::exchange(const QByteArray &apdu, QByteArray *response, QString *error)
{
    if (m_link.wrapper())
        return exchangeWrapped(apdu, response, error);
    m_exchange.Request(apdu);
    if (!run(error))
        return false;
    *response = m_exchange.response();
    return true;
}

bool ProbeSession::associate(const SecuritySettings &s, QString *error)
{
    m_association.SetConformance(0x00101D);
    m_association.SetAccess(s.level, s.suite, s.systemTitle, s.securityControl);
    m_association.Gmac = s.gmac;
    if (!m_association.SetPassword(s.level == 1 || (s.level == 2 && !s.gmac) ? s.password : QByteArray())) {
        *error = QStringLiteral("the random source failed");
        return false;
    }
    m_cosem.BeginExchange();
    m_cosem.SetSecurityContext(s.suite, s.securityControl, s.systemTitle, s.encryptionKey, s.authenticationKey,
                               s.invocationCounter);
    m_cosem.CounterLimit = s.counterLimit;
    m_cosem.CryptoLogEnabled = s.cryptoLog;
    if (s.level == 1)
        m_link.setSecret(s.password);
    if (s.securityControl != 0) {
        const QByteArray glo = m_cosem.Cipher(0x19, m_association.BuildInitiateRequest());
        if (glo.isEmpty()) {
            *error = cipherErrorText(m_cosem.LastCipherError);
            return false;
        }
        m_association.SetCipheredInitiateRequest(glo);
    }
    const QByteArray aarq = m_association.BuildAarq();
    // a password request goes in one frame: meters do not take a segmented AARQ
    if (s.level == 1 && aarq.size() + 3 > m_hdlc.MaxInformationLength) {
        *error = QStringLiteral("the password is too long for one AARQ (%1 bytes; the meter takes %2 bytes a frame)")
                     .arg(s.password.size())
                     .arg(m_hdlc.MaxInformationLength);
        return false;
    }
    QByteArray aare;
    if (!exchange(aarq, &aare, error))
        return false;
    const bool accepted = m_association.ParseAare(aare, &m_cosem);
    m_link.setSecret({});
    if (!accepted) {
        QString why = m_association.RefusalText();
        if (m_association.AssociationResult == 0) {
            why = QStringLiteral("the AARE does not fit the request");
            if (m_association.AccessLevel == 2 && m_association.ServerChallenge.isEmpty())
                why += QStringLiteral(" (no challenge)");
            else if (!m_association.ServerChallenge.isEmpty()
                     && m_association.ServerChallenge == m_association.ClientChallenge)
                why += QStringLiteral(" (the challenge was reflected)");
        }
        if (!m_association.CipherStatusText.isEmpty())
            why = QStringLiteral("refused context: ") + m_association.CipherStatusText;
        else if (m_association.Diagnostic == 13)
            why = QStringLiteral("wrong password: ") + why;
        else if (m_association.AssociationResult != 0 && s.securityControl != 0)
            why += QStringLiteral(" (the keys, the suite or the security mode may be wrong)");
        else if (m_association.AssociationResult == 0 && s.securityControl != 0
                 && m_cosem.LastCipherError != CipherError::None)
            why = QStringLiteral("the ciphered InitiateResponse is not valid: ")
                  + cipherErrorText(m_cosem.LastCipherError);
        *error = QStringLiteral("association refused: ") + why;
        return false;
    }
    m_associated = true;
    m_cosem.MaxRequestPdu = m_association.ServerMaxPdu;
    if (s.gmac)
        m_cosem.SetServerSystemTitle(m_association.RespondingTitle);
    if (s.level != 2)
        return true;

    const QByteArray stoc = m_association.ServerChallenge;
    const QByteArray ctos = m_association.ClientChallenge;
    const QByteArray proof = s.gmac ? m_cosem.HlsReplyProof(stoc, ctos) : m_association.HlsTransform(stoc);
    if (proof.isEmpty()) {
        *error = QStringLiteral("the HLS proof could not be computed");
        return false;
    }
    m_cosem.SetAuthenticationReply(proof);
    const QByteArray request = m_cosem.BuildAction(CosemObject::HlsReply);
    if (request.isEmpty()) {
        *error = cipherErrorText(m_cosem.LastCipherError);
        return false;
    }
    QByteArray response;
    if (!exchange(request, &response, error))
        return false;
    if (!m_cosem.ParseActionResponse(response, CosemObject::HlsReply)) {
        *error = QStringLiteral("HLS refused: ") + responseError(response, "action");
        return false;
    }
    if (ActionReturnOctets(m_cosem.ValueText).isEmpty()) {
        *error = QStringLiteral("HLS failed: the meter sent no proof");
        return false;
    }
    const bool good = s.gmac ? m_cosem.HlsCheckProof(m_cosem.ValueText, ctos, stoc)
                             : m_association.CheckServerReply(m_cosem.ValueText);
    if (!good && m_cosem.LastCipherError == CipherError::Replayed) {
        *error = QStringLiteral("HLS failed: the meter's proof repeats an old invocation counter");
        return false;
    }
    if (!good) {
        *error = QStringLiteral("HLS failed: the meter's proof is wrong (bad tag or other key)");
        return false;
    }
    return true;
}

QString ProbeSession::responseError(const QByteArray &response, const char *service) const
{
    const QString cipher = cipherErrorText(m_cosem.LastCipherError);
    if (!cipher.isEmpty())
        return cipher;
    if (m_cosem.ResultCode != 0)
        return QString::fromLatin1(service) == QLatin1String("action")
                   ? QStringLiteral("action-result %1").arg(m_cosem.ResultCode)
                   : DataAccessResultText(m_cosem.ResultCode);
    if (!response.isEmpty() && quint8(response.at(0)) == 0xD8)
        return QStringLiteral("exception response %1").arg(QString::fromLatin1(response.toHex(' ')));
    if (!response.isEmpty() && quint8(response.at(0)) == 0x0E)
        return QStringLiteral("confirmed service error %1").arg(QString::fromLatin1(response.toHex(' ')));
    return QStringLiteral("unexpected response %1").arg(QString::fromLatin1(response.left(16).toHex(' ')));
}

bool ProbeSession::get(quint16 classId, const QByteArray &obis, quint8 attribute, QByteArray *data, QString *error)
{
    m_cosem.SetGenericTarget(classId, obis, attribute);
    QByteArray request = m_cosem.BuildGet(CosemObject::Generic);
    for (int blocks = 0;; ++blocks) {
        if (request.isEmpty()) {
            *error = cipherErrorText(m_cosem.LastCipherError);
            return false;
        }
        QByteArray response;
        if (!exchange(request, &response, error))
            return false;
        for (const QString &w : m_cosem.TakeWarnings())
            std::fprintf(stderr, "polvane-dlms: warning: %s\n", qPrintable(w));
        if (!m_cosem.ParseGetResponse(response, CosemObject::Generic)) {
            *error = responseError(response, "get");
            return false;
        }
        if (!m_cosem.MoreBlocks)
            break;
        if (blocks > 10000) {
            *error = QStringLiteral("too many blocks");
            return false;
        }
        request = m_cosem.BuildGetNext(m_cosem.BlockNumber);
    }
    *data = m_cosem.RawData;
    return true;
}

bool ProbeSession::set(quint16 classId, const QByteArray &obis, quint8 attribute, const QByteArray &data,
                       QString *error)
{
    m_cosem.SetGenericTarget(classId, obis, attribute);
    const QByteArray request = m_cosem.BuildSet(CosemObject::Generic, data);
    if (request.isEmpty()) {
        *error = cipherErrorText(m_cosem.LastCipherError);
        return false;
    }
    QByteArray response;
    if (!exchange(request, &response, error))
        return false;
    if (!m_cosem.ParseSetResponse(response, CosemObject::Generic)) {
        *error = responseError(response, "set");
        return false;
    }
    return true;
}

void ProbeSession::release()
{
    if (!m_connected)
        return;
    if (m_associated) {
        m_associated = false;
        QByteArray rlre;
        QString ignored;
        if (exchange(TDlmsAssociation::BuildRlrq(), &rlre, &ignored) && !TDlmsAssociation::ParseRlre(rlre, &m_cosem))
            std::fprintf(stderr, "polvane-dlms: the meter did not confirm the release\n");
    }
    m_connected = false;
    if (m_link.wrapper())
        return;
    m_exchange.Disconnect();
    QString ignored;
    run(&ignored);
}

} // namespace dlmsprobe
