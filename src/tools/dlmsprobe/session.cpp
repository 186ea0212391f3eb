/*
 * ProbeSession runs one meter conversation over a FrameLink. For HDLC, a ClientExchange is fed
 * link bytes and timer ticks by run(). For the wrapper transport, exchangeWrapped sends one APDU
 * and collects the answer. The order of calls is connect, then associate, then any get and set
 * calls, then release. m_connected and m_associated record what release must undo. Building,
 * ciphering and parsing APDUs is left to m_cosem and m_association, and their failures become
 * readable text through cipherErrorText, responseError and DataAccessResultText.
 */
#include "tools/dlmsprobe/session.h"

#include "dlms/axdr.h"
#include "dlms/wrapper.h"

#include <QDeadlineTimer>

#include <cstdio>

namespace dlmsprobe {

using namespace polvane::dlms;

// Names index the table by code, and gaps are empty strings. An empty or out-of-range name becomes
// "?", except 250. Examples: 3 gives "read-write-denied (3)", 5 gives "? (5)" and 250 gives
// "other-reason (250)".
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

// None maps to an empty string. responseError relies on that to mean there is no cipher fault to
// report.
QString cipherErrorText(CipherError e)
{
    switch (e) {
    case CipherError::None:
        return {};
    case CipherError::NoProtection:
        return QStringLiteral("запрос не удалось защитить (ключи, набор или счетчик вызовов)");
    case CipherError::WrongSecurity:
        return QStringLiteral("ответ защищен другим байтом безопасности");
    case CipherError::BadTag:
        return QStringLiteral("неверный тег: ответ не прошел проверку подлинности");
    case CipherError::PlainRefused:
        return QStringLiteral("незашифрованный ответ в зашифрованной ассоциации отвергнут");
    case CipherError::Malformed:
        return QStringLiteral("зашифрованный ответ искажен");
    case CipherError::NoKey:
        return QStringLiteral("для режима защиты не заданы ключи");
    case CipherError::TooLarge:
        return QStringLiteral("запрос больше, чем принимает счетчик (max PDU)");
    case CipherError::Replayed:
        return QStringLiteral("счетчик повторил старый счетчик вызовов (отвергнуто как повтор)");
    case CipherError::WrongInvokeId:
        return QStringLiteral("ответ относится к другому запросу (invoke-id)");
    case CipherError::BlockOrder:
        return QStringLiteral("блок данных пришел не по порядку");
    }
    return {};
}

} // namespace

ProbeSession::ProbeSession(FrameLink &link)
    : m_link(link)
    , m_exchange(m_hdlc, *this)
{
    // Each HDLC answer gets the same time limit as the link.
    m_exchange.setAnswerTimeout(link.timeoutMs());
}

// A failed send only sets a flag. run() checks it on its next turn and ends the exchange with an
// error instead of waiting for an answer.
void ProbeSession::sendFrame(const QByteArray &frame)
{
    if (!m_link.send(frame))
        m_sendFailed = true;
}

// Drives the exchange until it ends: the bytes of the link in, the answer
// timer as a deadline.
bool ProbeSession::run(QString *error)
{
    // The flag is cleared first so that a failure from an earlier exchange does not abort this
    // one.
    m_sendFailed = false;
    while (m_exchange.state() == ClientExchange::State::Running) {
        if (m_sendFailed) {
            *error = QStringLiteral("канал не принял кадр");
            return false;
        }
        // An empty receive means the wait ran out, so the exchange gets a timer tick. qMax keeps
        // the wait at least 1 ms when m_timerMs is 0 or less.
        const QByteArray bytes = m_link.receive(qMax(1, m_timerMs));
        if (bytes.isEmpty())
            m_exchange.OnTimer();
        else
            m_exchange.OnBytes(bytes);
    }
    if (m_exchange.state() == ClientExchange::State::Failed) {
        *error = m_exchange.failureText();
        // A disconnect reported by the meter clears m_connected, so release() does not try to
        // close a link that is already closed.
        if (m_exchange.failureCode() == HdlcDisconnected)
            m_connected = false;
        return false;
    }
    return true;
}

// One APDU goes out in a wrapper frame. The whole answer must arrive within one link timeout: the
// deadline is set once and each wait uses only the time left. An empty read before the deadline
// just loops again.
bool ProbeSession::exchangeWrapped(const QByteArray &apdu, QByteArray *response, QString *error)
{
    if (!m_link.send(WrapApdu(m_wrapperClient, m_wrapperServer, apdu))) {
        *error = QStringLiteral("канал не принял кадр");
        return false;
    }
    WrapperSplitter splitter;
    QDeadlineTimer deadline(m_link.timeoutMs());
    WrapperFrame frame;
    while (!splitter.next(frame)) {
        if (splitter.broken()) {
            *error = QStringLiteral("ошибка канала: ответ не является кадром wrapper");
            return false;
        }
        const QByteArray bytes = m_link.receive(int(qMax<qint64>(1, deadline.remainingTime())));
        if (bytes.isEmpty() && deadline.hasExpired()) {
            *error = QStringLiteral("счетчик не отвечает");
            return false;
        }
        splitter.append(bytes);
    }
    // The answer is wrapped again only for the trace, so the trace shows it in the same form as
    // outgoing frames.
    m_link.traceFrame("<-", WrapApdu(frame.source, frame.destination, frame.apdu));
    // The answer must come from our server port to our client port. A frame with the ports swapped
    // or different is rejected rather than taken as ours.
    if (frame.source != m_wrapperServer || frame.destination != m_wrapperClient) {
        *error = QStringLiteral("ошибка канала: ответ адресован порту wrapper %1 от %2")
                     .arg(frame.destination)
                     .arg(frame.source);
        return false;
    }
    *response = frame.apdu;
    return true;
}

bool ProbeSession::connect(const AddressSettings &address, QString *error)
{
    // No handshake is needed: the ports are only stored, and the first exchange is the AARQ.
    if (m_link.wrapper()) {
        // no link layer: the wrapper ports are the client SAP and the
        // logical device
        m_wrapperClient = quint16(address.client);
        m_wrapperServer = quint16(address.upper);
        m_connected = true;
        return true;
    }
    // Reset clears any earlier HDLC state before the new addresses are set. run() then drives the
    // connect to its end.
    m_hdlc.Reset();
    m_hdlc.ClientAddress = quint8(address.client);
    m_hdlc.UpperAddress = address.upper;
    m_hdlc.LowerAddress = address.lower;
    m_hdlc.ServerAddressSize = address.size;
    m_exchange.Connect();
    if (!run(error)) {
        const int code = m_exchange.failureCode();
        // A DM answer and malformed UA answers get specific texts. Address and command errors, and
        // codes of 0 or less, keep the text from run().
        if (code == HdlcDisconnected)
            *error = QStringLiteral("соединение отвергнуто: счетчик ответил на SNRM кадром DM");
        else if (code > 0 && code != HdlcBadServerAddress && code != HdlcBadClientAddress && code != HdlcBadCommand)
            *error = QStringLiteral("ошибка канала: ответ на SNRM не является верным UA (%1)").arg(*error);
        return false;
    }
    m_connected = true;
    return true;
}

bool ProbeSession::exchange(const QByteArray &apdu, QByteArray *response, QString *error)
{
    // plain APDUs of the ciphered ones, when the debug setting allows
    const QByteArray log = m_cosem.TakeCryptoLog();
    // TakeCryptoLog is called before every exchange, so the log is drained even when nothing is
    // printed. It reaches stderr only with --trace.
    if (m_link.tracing() && !log.isEmpty())
        std::fputs(log.constData(), stderr);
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
    // The access settings and the password are set before the AARQ is built. A false return from
    // SetPassword is reported as a failure of the random source.
    m_association.SetConformance(0x00101D);
    m_association.SetAccess(s.level, s.suite, s.systemTitle, s.securityControl);
    m_association.Gmac = s.gmac;
    if (!m_association.SetPassword(s.level == 1 || (s.level == 2 && !s.gmac) ? s.password : QByteArray())) {
        *error = QStringLiteral("отказ источника случайных чисел");
        return false;
    }
    // The security context, including the starting invocation counter and its limit, must be in
    // place before the first ciphered APDU is built.
    m_cosem.BeginExchange();
    m_cosem.SetSecurityContext(s.suite, s.securityControl, s.systemTitle, s.encryptionKey, s.authenticationKey,
                               s.invocationCounter);
    m_cosem.CounterLimit = s.counterLimit;
    m_cosem.CryptoLogEnabled = s.cryptoLog;
    // At the low level the AARQ carries the password itself, so the trace masks it until the AARE
    // has been parsed.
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
        *error = QStringLiteral("пароль слишком длинный для одного AARQ (%1 байт; счетчик принимает %2 байт в кадре)")
                     .arg(s.password.size())
                     .arg(m_hdlc.MaxInformationLength);
        return false;
    }
    QByteArray aare;
    if (!exchange(aarq, &aare, error))
        return false;
    // The "why" messages are tried in order, and a later one can replace an earlier one. A cipher
    // status text beats everything else, and diagnostic 13 adds the wrong-password prefix. Result
    // 0 with acceptance false means the AARE did not match the request.
    const bool accepted = m_association.ParseAare(aare, &m_cosem);
    m_link.setSecret({});
    if (!accepted) {
        QString why = m_association.RefusalText();
        if (m_association.AssociationResult == 0) {
            why = QStringLiteral("AARE не соответствует запросу");
            if (m_association.AccessLevel == 2 && m_association.ServerChallenge.isEmpty())
                why += QStringLiteral(" (нет запроса счетчика)");
            else if (!m_association.ServerChallenge.isEmpty()
                     && m_association.ServerChallenge == m_association.ClientChallenge)
                why += QStringLiteral(" (счетчик вернул наш запрос)");
        }
        if (!m_association.CipherStatusText.isEmpty())
            why = QStringLiteral("отвергнут контекст: ") + m_association.CipherStatusText;
        else if (m_association.Diagnostic == 13)
            why = QStringLiteral("неверный пароль: ") + why;
        else if (m_association.AssociationResult != 0 && s.securityControl != 0)
            why += QStringLiteral(" (возможно, неверны ключи, набор или режим защиты)");
        else if (m_association.AssociationResult == 0 && s.securityControl != 0
                 && m_cosem.LastCipherError != CipherError::None)
            why = QStringLiteral("зашифрованный InitiateResponse неверен: ")
                  + cipherErrorText(m_cosem.LastCipherError);
        *error = QStringLiteral("ассоциация отвергнута: ") + why;
        return false;
    }
    m_associated = true;
    // From here on, requests are limited to the meter's PDU size. With GMAC, the meter's title is
    // needed to check its proof.
    m_cosem.MaxRequestPdu = m_association.ServerMaxPdu;
    if (s.gmac)
        m_cosem.SetServerSystemTitle(m_association.RespondingTitle);
    if (s.level != 2)
        return true;

    const QByteArray stoc = m_association.ServerChallenge;
    const QByteArray ctos = m_association.ClientChallenge;
    // The client proves knowledge of the key by transforming the meter's challenge: with GMAC from
    // both challenges, otherwise from the password. The proof is sent as an action, and the
    // meter's reply must pass the matching check against our own challenge.
    const QByteArray proof = s.gmac ? m_cosem.HlsReplyProof(stoc, ctos) : m_association.HlsTransform(stoc);
    if (proof.isEmpty()) {
        *error = QStringLiteral("ответ HLS не удалось вычислить");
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
        *error = QStringLiteral("HLS отвергнут: ") + responseError(response, "action");
        return false;
    }
    if (ActionReturnOctets(m_cosem.ValueText).isEmpty()) {
        *error = QStringLiteral("HLS не пройден: счетчик не прислал своего ответа");
        return false;
    }
    const bool good = s.gmac ? m_cosem.HlsCheckProof(m_cosem.ValueText, ctos, stoc)
                             : m_association.CheckServerReply(m_cosem.ValueText);
    // A replayed counter gets its own message, so it is not mistaken for a wrong key.
    if (!good && m_cosem.LastCipherError == CipherError::Replayed) {
        *error = QStringLiteral("HLS не пройден: ответ счетчика повторяет старый счетчик вызовов");
        return false;
    }
    if (!good) {
        *error = QStringLiteral("HLS не пройден: ответ счетчика неверен (неверный тег или другой ключ)");
        return false;
    }
    return true;
}

// Causes are tried in order: a cipher fault, then a result code, then an exception or
// service-error APDU (first byte 0xD8 or 0x0E, dumped in full), and last any other answer, of
// which only 16 bytes are shown.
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
        return QStringLiteral("exception-response %1").arg(QString::fromLatin1(response.toHex(' ')));
    if (!response.isEmpty() && quint8(response.at(0)) == 0x0E)
        return QStringLiteral("confirmed-service-error %1").arg(QString::fromLatin1(response.toHex(' ')));
    return QStringLiteral("неожиданный ответ %1").arg(QString::fromLatin1(response.left(16).toHex(' ')));
}

// The first get names the target. While the response announces more blocks, the next request asks
// for the following block. The value is taken from RawData after the last block. Warnings are
// printed for every response, including block responses.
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
            std::fprintf(stderr, "polvane-dlms: предупреждение: %s\n", qPrintable(w));
        if (!m_cosem.ParseGetResponse(response, CosemObject::Generic)) {
            *error = responseError(response, "get");
            return false;
        }
        if (!m_cosem.MoreBlocks)
            break;
        // The test runs after each response that still has more blocks. The 10002nd such response
        // ends the read with an error, so a meter cannot keep it going forever.
        if (blocks > 10000) {
            *error = QStringLiteral("слишком много блоков");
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
    // A set sends its data in one request, and a refusal is explained by responseError.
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

// An association is released only once: m_associated is cleared before the RLRQ goes out. A failed
// RLRQ exchange is ignored silently; only an RLRE that does not confirm the release is reported.
// On HDLC a disconnect follows and its errors are ignored; the wrapper transport has no link to
// close.
void ProbeSession::release()
{
    if (!m_connected)
        return;
    if (m_associated) {
        m_associated = false;
        QByteArray rlre;
        QString ignored;
        if (exchange(TDlmsAssociation::BuildRlrq(), &rlre, &ignored) && !TDlmsAssociation::ParseRlre(rlre, &m_cosem))
            std::fprintf(stderr, "polvane-dlms: счетчик не подтвердил завершение ассоциации\n");
    }
    m_connected = false;
    if (m_link.wrapper())
        return;
    m_exchange.Disconnect();
    QString ignored;
    run(&ignored);
}

} // namespace dlmsprobe
