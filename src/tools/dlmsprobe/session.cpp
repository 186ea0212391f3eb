#include "tools/dlmsprobe/session.h"

#include "dlms/axdr.h"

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
    }
    return {};
}

} // namespace

bool ProbeSession::sendBuilt(QString *error)
{
    if (!m_link.send(m_hdlc.Frame())) {
        *error = QStringLiteral("the link did not take the frame");
        return false;
    }
    return true;
}

bool ProbeSession::connect(const AddressSettings &address, QString *error)
{
    m_hdlc.Reset();
    m_hdlc.ClientAddress = quint8(address.client);
    m_hdlc.UpperAddress = address.upper;
    m_hdlc.LowerAddress = address.lower;
    m_hdlc.ServerAddressSize = address.size;
    m_hdlc.SetKind(HdlcKind::SetMode);
    const int built = m_hdlc.Build();
    if (built != HdlcBuilt) {
        *error = m_hdlc.BuildErrorText(built);
        return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!sendBuilt(error))
            return false;
        const QByteArray frame = m_link.receiveFrame();
        if (frame.isEmpty())
            continue;
        const int result = m_hdlc.Parse(frame);
        if (result == HdlcOk) {
            m_connected = true;
            return true;
        }
        *error = QStringLiteral("connection refused: %1").arg(THdlcFrame::ResultText(result));
        return false;
    }
    *error = QStringLiteral("no answer from the meter");
    return false;
}

bool ProbeSession::exchange(const QByteArray &apdu, QByteArray *response, QString *error)
{
    m_hdlc.PrepareRequest(apdu);
    const int built = m_hdlc.Build();
    if (built != HdlcBuilt) {
        *error = m_hdlc.BuildErrorText(built);
        return false;
    }
    if (!sendBuilt(error))
        return false;
    int polls = 0;
    for (;;) {
        const QByteArray frame = m_link.receiveFrame();
        if (frame.isEmpty()) {
            *error = QStringLiteral("no answer from the meter");
            return false;
        }
        const int result = m_hdlc.Parse(frame);
        switch (result) {
        case HdlcOk:
            if (!m_hdlc.SegmentedIn) {
                *response = m_hdlc.ReceivedApdu();
                return true;
            }
            m_hdlc.BuildSegmentRequest();
            break;
        case HdlcSegmentAcknowledged:
            m_hdlc.BuildNextSegment();
            break;
        case HdlcPollAgain:
            if (++polls > 3) {
                *error = QStringLiteral("no answer from the meter (only acknowledgements)");
                return false;
            }
            m_hdlc.BuildPoll();
            break;
        default:
            *error = QStringLiteral("bad frame: %1").arg(result == HdlcIncomplete
                                                               ? QStringLiteral("frame length does not fit")
                                                               : THdlcFrame::ResultText(result));
            if (result == HdlcDisconnected)
                m_connected = false;
            return false;
        }
        if (!sendBuilt(error))
            return false;
    }
}

bool ProbeSession::associate(const SecuritySettings &s, QString *error)
{
    m_association.SetConformance(0x00101D);
    m_association.SetAccess(s.level, s.suite, s.systemTitle, s.securityControl);
    if (!m_association.SetPassword(s.level == 1 || (s.level == 2 && !s.gmac) ? s.password : QByteArray())) {
        *error = QStringLiteral("the random source failed");
        return false;
    }
    m_cosem.BeginExchange();
    m_cosem.SetSecurityContext(s.suite, s.securityControl, s.systemTitle, s.encryptionKey, s.authenticationKey,
                               s.invocationCounter);
    if (s.securityControl != 0) {
        const QByteArray glo = m_cosem.Cipher(0x19, m_association.BuildInitiateRequest());
        if (glo.isEmpty()) {
            *error = cipherErrorText(m_cosem.LastCipherError);
            return false;
        }
        m_association.SetCipheredInitiateRequest(glo);
    }
    QByteArray aare;
    if (!exchange(m_association.BuildAarq(), &aare, error))
        return false;
    if (!m_association.ParseAare(aare)) {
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
        *error = QStringLiteral("association refused: ") + why;
        return false;
    }
    if (s.securityControl != 0) {
        m_cosem.SetServerSystemTitle(m_association.RespondingTitle);
        const QByteArray initiate = m_cosem.Decipher(m_association.CipheredInitiateResponse);
        if (initiate.isEmpty() || !m_association.ParseInitiateResponse(initiate)) {
            const QString why = cipherErrorText(m_cosem.LastCipherError);
            *error = QStringLiteral("the ciphered InitiateResponse is not valid")
                     + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
            return false;
        }
    }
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
    const bool good = s.gmac ? m_cosem.HlsCheckProof(m_cosem.ValueText, ctos, stoc)
                             : m_association.CheckServerReply(m_cosem.ValueText);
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
    m_connected = false;
    m_hdlc.BuildDisconnect();
    if (!m_link.send(m_hdlc.Frame()))
        return;
    const QByteArray frame = m_link.receiveFrame();
    if (!frame.isEmpty())
        m_hdlc.Parse(frame);
}

} // namespace dlmsprobe
