/*
 * Builds and parses the messages that set up and release an association with a DLMS meter.
 * SetAccess, SetPassword and SetConformance fill the fields that BuildAarq reads. ParseAare checks
 * the reply and stores the result, diagnostic, server challenge, responding title and negotiated
 * values, deciphering through the given TCosem when a security byte is set. CheckServerReply then
 * checks the meter's HLS answer, and RefusalText describes a failed attempt.
 */
#include "dlms/association.h"

#include "common/vocab/bytes.h"
#include "dlms/axdr.h"
#include "dlms/ber.h"
#include "dlms/cosem.h"
#include "platform/cipher/cipher.h"

namespace polvane::dlms {

namespace {

quint8 at(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

// Each prefix is followed by one more byte, the context byte (1 or 3) or the mechanism id.
// ParseAare compares the reply against the same sequences.
const QByteArray kContextPrefix("\x06\x07\x60\x85\x74\x05\x08\x01", 8);
const QByteArray kMechanismPrefix("\x60\x85\x74\x05\x08\x02", 6);

} // namespace

QByteArray RandomChallenge(int length)
{
    QByteArray out;
    // Each round draws length * 2 random bytes and keeps those below 224, shifted into 32..255,
    // until length bytes are kept. A failed draw gives an empty result, and so does length 0.
    while (out.size() < length) {
        const QByteArray pool = cipher::randomBytes(length * 2);
        if (pool.isEmpty())
            return {};
        for (char c : pool) {
            // rejection keeps the 224 codes equally likely
            if (quint8(c) < 224 && out.size() < length)
                out.append(char(32 + quint8(c)));
        }
    }
    return out;
}

void TDlmsAssociation::SetConformance(quint32 value)
{
    ProposedConformance = value;
    // Cleared so that it only ever holds what a later InitiateResponse grants for this proposal.
    NegotiatedConformance = 0;
}

void TDlmsAssociation::SetAccess(int level, quint8 suite, const QByteArray &systemTitle, quint8 securityByte)
{
    // Levels outside 0..2 fall back to 0. For level 0, Mechanism gives 0 and BuildAarq sends no
    // authentication fields.
    AccessLevel = (level < 0 || level > 2) ? 0 : level;
    SuiteByte = suite;
    CallingTitle = systemTitle;
    SecurityByte = securityByte;
}

bool TDlmsAssociation::SetPassword(const QByteArray &password)
{
    Password = password;
    // Each password gets a fresh 16-byte challenge. The result is false only when the random
    // source fails; BuildAarq at level 2 would then send an empty value.
    ClientChallenge = RandomChallenge(16);
    return !ClientChallenge.isEmpty();
}

QByteArray TDlmsAssociation::BuildInitiateRequest() const
{
    // Nine fixed bytes, then three conformance bytes and two max-PDU bytes, 14 bytes in all.
    QByteArray r("\x01\x00\x00\x00\x06\x5F\x1F\x04\x00", 9);
    r.append(IntegerToBytes(ProposedConformance, 3));
    r.append(IntegerToBytes(ProposedMaxPdu(), 2));
    return r;
}

quint16 TDlmsAssociation::ProposedMaxPdu() const
{
    return SecurityByte != 0 && SuiteByte == 8 ? 1024 : 0xFFFF;
}

QByteArray TDlmsAssociation::BuildRlrq()
{
    return QByteArray("\x62\x03\x80\x01\x00", 5);
}

bool TDlmsAssociation::ParseRlre(const QByteArray &b, TCosem *cosem, int *reason)
{
    // *reason stays -1 on any parse failure, and also when the reply has no reason element.
    if (reason)
        *reason = -1;
    bool ok = false;
    const QList<BerElement> elements = BerApduElements(b, 0x63, &ok);
    if (!ok)
        return false;
    int why = -1;
    for (const auto &[tag, content] : elements) {
        if (tag == 0x80) {
            if (content.size() != 1)
                return false;
            why = at(content, 0);
        } else if (tag == 0xBE) {
            const QByteArray user = BerInnerValue(content, 0x04);
            if (user.isEmpty())
                return false;
            // A ciphered InitiateResponse is deciphered and parsed into a throwaway object. Only
            // whether it parses counts; this object's negotiated values are left as they are.
            if (at(user, 0) == 0x28) {
                if (!cosem)
                    return false;
                TDlmsAssociation parsed;
                if (!parsed.ParseInitiateResponse(cosem->Decipher(user)))
                    return false;
            }
        }
    }
    if (reason)
        *reason = why;
    return why == -1 || why == 0;
}

bool TDlmsAssociation::ParseInitiateResponse(const QByteArray &b)
{
    // 08, negotiated-quality-of-service (00, or 01 and a byte), version,
    // 5F 1F 04 00 and three conformance bytes, max PDU size, VAA name 00 07.
    if (b.size() < 2 || at(b, 0) != 0x08)
        return false;
    int pos = 2;
    // A 01 quality-of-service byte adds one byte, so a valid response is 14 bytes long after 00
    // and 15 after 01.
    if (at(b, 1) == 0x01)
        pos = 3;
    else if (at(b, 1) != 0x00)
        return false;
    if (b.size() != pos + 12)
        return false;
    // These fields are written before the last check, so even a false result can leave them
    // changed.
    NegotiatedVersion = at(b, pos);
    if (b.mid(pos + 1, 4) != QByteArray("\x5F\x1F\x04\x00", 4))
        return false;
    NegotiatedConformance = quint32(BytesToInteger(b.mid(pos + 5, 3)));
    ServerMaxPdu = quint16(BytesToInteger(b.mid(pos + 8, 2)));
    return b.mid(pos + 10, 2) == QByteArray("\x00\x07", 2);
}

quint8 TDlmsAssociation::Mechanism() const
{
    switch (AccessLevel) {
    case 1:
        return 1;
    case 2:
        // Level 2 uses mechanism 2 only when there is no security byte and Gmac is unset.
        // Otherwise it uses the suite byte, or 5 when that is zero.
        return SecurityByte == 0 && !Gmac ? 2 : (SuiteByte != 0 ? SuiteByte : 5);
    default:
        return 0;
    }
}

QByteArray TDlmsAssociation::BuildAarq()
{
    // Stored because ParseAare checks the meter's mechanism name against this id; ParseAare also
    // recomputes it from the same settings.
    MechanismId = Mechanism();
    QByteArray body("\xA1\x09", 2);
    body.append(kContextPrefix);
    body.append(SecurityByte != 0 ? '\x03' : '\x01');
    body.append("\xA6\x0A\x04\x08", 4);
    body.append(FixedBytes(CallingTitle, 8));
    if (AccessLevel == 1 || AccessLevel == 2) {
        body.append("\x8A\x02\x07\x80\x8B\x07", 6);
        body.append(kMechanismPrefix);
        body.append(char(MechanismId));
        // Level 1 sends the password itself; level 2 sends the challenge made by SetPassword.
        const QByteArray value = AccessLevel == 1 ? Password : ClientChallenge;
        body.append('\xAC');
        body.append(EncodeLength(quint32(value.size() + 2)));
        body.append('\x80');
        body.append(EncodeLength(quint32(value.size())));
        body.append(value);
    }
    // With a security byte set, CipheredInitiateRequest must already hold the ciphered request;
    // nothing here builds it.
    const QByteArray xdlms = SecurityByte != 0 ? CipheredInitiateRequest : BuildInitiateRequest();
    body.append('\xBE');
    body.append(EncodeLength(quint32(xdlms.size() + 2)));
    body.append('\x04');
    body.append(EncodeLength(quint32(xdlms.size())));
    body.append(xdlms);
    return '\x60' + EncodeLength(quint32(body.size())) + body;
}

bool TDlmsAssociation::ParseAare(const QByteArray &b, TCosem *cosem)
{
    // Every reply field is reset first, so RefusalText sees only this reply's values, even when
    // parsing stops early.
    CipherStatusText.clear();
    AssociationResult = -1;
    DiagnosticSource = -1;
    Diagnostic = -1;
    ServiceError.clear();
    ServerChallenge.clear();
    bool ok = false;
    const QList<BerElement> elements = BerApduElements(b, 0x61, &ok);
    if (!ok || b.size() < 3)
        return false;

    int context = -1;
    QByteArray title;
    QByteArray userInformation;
    bool titlePresent = false;
    QByteArray mechanismName;
    for (const auto &[tag, content] : elements) {
        switch (tag) {
        case 0xA1: // application-context-name
            if (content.size() == 9 && content.left(8) == kContextPrefix)
                context = at(content, 8);
            break;
        case 0xA2: { // result
            const QByteArray v = BerInnerValue(content, 0x02);
            if (v.size() == 1)
                AssociationResult = at(v, 0);
            break;
        }
        case 0xA3: // result-source-diagnostic
            // An A1 or A2 wrapper gives source 1 or 2, which RefusalText reports as a user or a
            // service-provider diagnostic. The inner integer follows the wrapper's two header
            // bytes.
            if (content.size() >= 2 && (at(content, 0) == 0xA1 || at(content, 0) == 0xA2)) {
                const QByteArray v = BerInnerValue(content.mid(2), 0x02);
                if (v.size() == 1) {
                    DiagnosticSource = at(content, 0) - 0xA0;
                    Diagnostic = at(v, 0);
                }
            }
            break;
        case 0xA4: // responding-AP-title
            title = BerInnerValue(content, 0x04);
            // Only an 8-byte title counts as present; a title of any other size is neither stored
            // nor accepted for Gmac or ciphering.
            titlePresent = title.size() == 8;
            break;
        case 0x89: // responding mechanism name
            mechanismName = content;
            break;
        case 0xAA: // responding-authentication-value
            ServerChallenge = BerInnerValue(content, 0x80);
            break;
        case 0xBE: // user-information
            userInformation = BerInnerValue(content, 0x04);
            break;
        default: // responder requirements, mechanism name, AE qualifiers...
            break;
        }
    }
    // A reply starting with 0E is kept in ServiceError. The parse below still fails, because it
    // needs 28 or 08 as the first byte.
    if (!userInformation.isEmpty() && at(userInformation, 0) == 0x0E)
        ServiceError = userInformation;

    const int sent = SecurityByte != 0 ? 3 : 1;
    // A context other than the one sent fails. When it is 3 or 1, the stored text tells whether
    // the meter expects ciphering.
    if (context != sent) {
        if (context == 3)
            CipherStatusText = QStringLiteral("используется криптозащита");
        else if (context == 1)
            CipherStatusText = QStringLiteral("криптозащита не используется");
        return false;
    }
    if (AssociationResult != 0)
        return false;
    // "authentication required" belongs to a challenge exchange only
    MechanismId = Mechanism();
    const bool challenge = MechanismId >= 2;
    // With MechanismId 0 or 1, diagnostic 14 fails like any other nonzero user diagnostic.
    if (DiagnosticSource == 1 && Diagnostic != 0 && !(Diagnostic == 14 && challenge))
        return false;
    if (!mechanismName.isEmpty() && mechanismName != kMechanismPrefix + char(MechanismId))
        return false;
    // Service-provider diagnostics 0 and 1 are accepted; any other value fails.
    if (DiagnosticSource == 2 && Diagnostic != 0 && Diagnostic != 1)
        return false;
    // A reflected challenge proves nothing; a missing one leaves the HLS
    // proof without the meter's randomness.
    if (!ServerChallenge.isEmpty() && ServerChallenge == ClientChallenge)
        return false;
    if (AccessLevel == 2 && ServerChallenge.isEmpty())
        return false;

    if (titlePresent)
        RespondingTitle = title;
    if (Gmac && !titlePresent)
        return false; // the meter's proof is made with its title
    if (SecurityByte != 0) {
        if (userInformation.isEmpty() || at(userInformation, 0) != 0x28 || !titlePresent || !cosem)
            return false;
        CipheredInitiateResponse = userInformation;
        // The meter's title is handed to cosem before its user information is deciphered.
        cosem->SetServerSystemTitle(RespondingTitle);
        const QByteArray initiate = cosem->Decipher(userInformation);
        return !initiate.isEmpty() && ParseInitiateResponse(initiate);
    }
    return ParseInitiateResponse(userInformation);
}

QByteArray TDlmsAssociation::HlsTransform(const QByteArray &challenge) const
{
    // Password and challenge are each cut or zero-padded to 16 bytes. The challenge is encrypted
    // as one AES-128 block keyed with the password, and a failed cipher call gives an empty
    // result.
    const auto block = cipher::aes128Block(FixedBytes(Password, 16), FixedBytes(challenge, 16));
    return block ? *block : QByteArray();
}

bool TDlmsAssociation::CheckServerReply(const QByteArray &returnData) const
{
    const QByteArray reply = ActionReturnOctets(returnData);
    const QByteArray expected = HlsTransform(ClientChallenge);
    // The reply must have the challenge's length (16 from SetPassword) and equal the transform.
    // equalConstantTime does the byte comparison.
    return reply.size() == ClientChallenge.size() && !expected.isEmpty()
           && cipher::equalConstantTime(reply, expected);
}

QString TDlmsAssociation::RefusalText() const
{
    if (!CipherStatusText.isEmpty())
        return CipherStatusText;
    QString text;
    switch (AssociationResult) {
    case 0:
        text = QStringLiteral("accepted");
        break;
    case 1:
        text = QStringLiteral("rejected-permanent");
        break;
    case 2:
        text = QStringLiteral("rejected-transient");
        break;
    default:
        text = QStringLiteral("нет результата ассоциации");
        break;
    }
    if (DiagnosticSource == 1) {
        static const char *const names[] = {
            "null", "no-reason-given", "application-context-name-not-supported", "", "", "", "", "", "", "",
            "", "authentication-mechanism-name-not-recognised", "authentication-mechanism-name-required",
            "authentication-failure", "authentication-required"};
        // Indices with an empty name and values outside 0..14 show "?". Example: result 1, source
        // 1 and diagnostic 13 give "rejected-permanent, диагностика 13 (authentication-failure)".
        const QString name = Diagnostic >= 0 && Diagnostic <= 14 ? QString::fromLatin1(names[Diagnostic]) : QString();
        text += QStringLiteral(", диагностика %1 (%2)").arg(Diagnostic).arg(name.isEmpty() ? QStringLiteral("?") : name);
    } else if (DiagnosticSource == 2) {
        text += QStringLiteral(", диагностика поставщика службы %1").arg(Diagnostic);
    }
    return text;
}

} // namespace polvane::dlms
