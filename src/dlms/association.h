#pragma once

// The DLMS/COSEM application association of the client: AARQ, AARE, the
// xDLMS InitiateRequest/Response and the HLS transform of mechanism 2.

#include <QByteArray>
#include <QString>

namespace polvane::dlms {

struct TCosem;

struct TDlmsAssociation
{
    quint32 ProposedConformance = 0x00101D;
    quint32 NegotiatedConformance = 0;
    quint8 NegotiatedVersion = 0;
    quint16 ServerMaxPdu = 0;
    int AccessLevel = 0;
    quint8 MechanismId = 0;
    quint8 SecurityByte = 0;
    quint8 SuiteByte = 0;
    QByteArray Password;
    QByteArray ClientChallenge;
    QByteArray ServerChallenge;
    QByteArray CallingTitle;
    QByteArray RespondingTitle;
    QByteArray CipheredInitiateResponse;
    QByteArray CipheredInitiateRequest;
    QString CipherStatusText;
    // HLS-GMAC (mechanism 5, or the suite's) without ciphering the APDUs.
    bool Gmac = false;

    // What the last AARE said, for messages (-1: not present).
    int AssociationResult = -1;
    int DiagnosticSource = -1; // 1 acse-service-user, 2 acse-service-provider
    int Diagnostic = -1;
    // A confirmedServiceError (0E ...) carried as user information.
    QByteArray ServiceError;

    void SetConformance(quint32 value);
    void SetAccess(int level, quint8 suite, const QByteArray &systemTitle, quint8 securityByte);
    // Stores the password and draws a new client challenge (16 bytes with
    // codes 32..255 from the cryptographic random source). False when the
    // random source failed; the challenge is then empty.
    bool SetPassword(const QByteArray &password);
    void SetCipheredInitiateRequest(const QByteArray &bytes) { CipheredInitiateRequest = bytes; }

    QByteArray BuildInitiateRequest() const;
    bool ParseInitiateResponse(const QByteArray &bytes);
    QByteArray BuildAarq();
    // With a security context the ciphered InitiateResponse is deciphered
    // with cosem (which gets the meter's system title) and must parse.
    bool ParseAare(const QByteArray &bytes, TCosem *cosem = nullptr);
    // client-max-receive-pdu-size proposed: 65535, or 1024 when suite 8
    // protects the session (the cipher library's buffer).
    quint16 ProposedMaxPdu() const;
    // The authentication mechanism of the access level (0, 1, 2, 5 or 8).
    quint8 Mechanism() const;

    // Release of the association: RLRQ with reason normal; the RLRE must
    // answer it (reason normal or none). A ciphered RLRE's user information
    // is deciphered with cosem.
    static QByteArray BuildRlrq();
    static bool ParseRlre(const QByteArray &bytes, TCosem *cosem = nullptr, int *reason = nullptr);

    QByteArray HlsTransform(const QByteArray &challenge) const;
    bool CheckServerReply(const QByteArray &returnData) const;

    QByteArray RespondingTitleOf() const { return RespondingTitle; }
    QByteArray ClientChallengeOf() const { return ClientChallenge; }
    QByteArray ServerChallengeOf() const { return ServerChallenge; }

    // A readable reason for a refused association (empty when accepted).
    QString RefusalText() const;
};

// 16 characters with codes 32..255 from the cryptographic random source
// (challenges); empty when the source failed.
QByteArray RandomChallenge(int length = 16);

} // namespace polvane::dlms
