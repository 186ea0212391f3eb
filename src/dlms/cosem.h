#pragma once

// The COSEM application layer of the client: requests for the objects of a
// fixed table (GET, SET, ACTION, logical-name referencing), global ciphering
// of those requests with the security context, and the decoding of the
// responses into a few typed value fields.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace polvane::dlms {

enum class CosemObject {
    HlsReply,
    LogicalDeviceName,
    VersionNumber,
    OperatingTime,
    StatusWord,
    ActivationDate,
    CalendarDate,
    ClockTime,
    TimeZone,
    ShiftTime,
    ProfilePeriod,
    DisplayNumbers,
    TamperEntry,
    BreakerState,
    LimiterMonitoredValue,
    MonitoredScalerUnit,
    LimiterThreshold,
    LimiterMinOverDuration,
    TariffEnergyValue,
    TariffEnergyScaler,
    RegisterValue,
    RegisterScalerUnit,
    // Any class, logical name and attribute, set with SetGenericTarget.
    Generic,
};

// Why the last ciphering or deciphering failed.
enum class CipherError {
    None,
    NoProtection,   // the cipher layer failed, or the counter reservation is used up
    WrongSecurity,  // the response's security byte is not the session's
    BadTag,         // the authentication tag or MAC is wrong
    PlainRefused,   // a plain response while a ciphered context is active
    Malformed,      // too short or wrong length
    NoKey,          // a security mode without its keys
    TooLarge,       // the request is larger than the meter takes
    Replayed,       // the meter's invocation counter did not grow (refused)
    WrongInvokeId,  // the response answers another request
    BlockOrder,     // a datablock out of order
};

class ReplayGuard;

struct TCosem
{
    QByteArray AuthenticationReply;
    quint8 GetRequestType = 1;
    quint8 SetRequestType = 1;
    quint8 ActionRequestType = 1;
    quint8 InvokeIdAndPriority = 0x41;
    quint16 ClassId = 0;
    QByteArray AttributeDescriptor;
    QByteArray AccessSelection = QByteArray(1, '\0');
    QByteArray AccessParameters;
    QByteArray ValueText;
    qint64 SignedValue = 0;
    quint64 UnsignedValue = 0;
    bool BooleanValue = false;
    double RealValue = 0;
    quint8 DataType = 0;
    bool IsReal = false;
    bool MoreBlocks = false;
    bool FirstBlock = true;
    quint32 BlockNumber = 0;
    quint32 RawLength = 0;
    quint8 ResultCode = 0;
    qint32 IndexArgument = 0;
    QByteArray DynamicObis = QByteArray(6, '\0');
    QByteArray RawData;
    bool IsNegative = false;
    qint32 ShiftSeconds = 0;
    quint8 EnergyGroup = 1;
    quint8 TariffBase = 0;
    quint8 SecurityControl = 0;
    quint8 SecuritySuite = 0;
    quint32 InvocationCounter = 0;
    QByteArray AuthenticationKey;
    QByteArray EncryptionKey;
    QByteArray ClientSystemTitle;
    QByteArray ServerSystemTitle;
    QByteArray CryptoLog;

    // Generic target (class, logical name, attribute) of CosemObject::Generic.
    quint16 GenericClass = 0;
    QByteArray GenericObis;
    quint8 GenericAttribute = 0;
    // Invocation counters below this value may be used: nothing is ciphered
    // without a reservation (0), see CounterStore.
    quint32 CounterLimit = 0;
    // Largest APDU the meter takes (server-max-receive-pdu-size; 0 unknown).
    quint32 MaxRequestPdu = 0;
    // Plain APDUs go to CryptoLog only when the debug setting "CryptoLog" is on.
    bool CryptoLogEnabled = false;
    // Watches the meter's invocation counter (none: no check).
    ReplayGuard *Replay = nullptr;
    // Warning lines since the last TakeWarnings (replayed counters).
    QStringList Warnings;
    CipherError LastCipherError = CipherError::None;

    double NumericValue() const;

    void BeginExchange();
    void SetSecurityContext(quint8 suite, quint8 securityControl, const QByteArray &clientTitle,
                            const QByteArray &encryptionKey, const QByteArray &authenticationKey,
                            quint32 invocationCounter);
    void SetSecurityControl(quint8 sc) { SecurityControl = sc; }
    void SetServerSystemTitle(const QByteArray &title) { ServerSystemTitle = title; }
    QByteArray ServerSystemTitleOf() const { return ServerSystemTitle; }
    void SetAuthenticationReply(const QByteArray &reply) { AuthenticationReply = reply; }
    // False (and DynamicObis unchanged) unless obis is exactly 6 bytes.
    bool SetDynamicObis(const QByteArray &obis);
    void SetShiftSeconds(qint32 seconds) { ShiftSeconds = seconds; }
    void SetGenericTarget(quint16 classId, const QByteArray &obis, quint8 attribute);

    // Reserves count invocation counters from the current one and returns
    // the first counter after the reservation: the caller stores it before
    // sending, so that a restart after a crash never reuses a counter.
    quint32 ReserveInvocationCounters(quint32 count);

    // Requests; an empty result means the protection failed and nothing may
    // be sent (LastCipherError says why).
    QByteArray BuildGet(CosemObject object, qint32 index = 0);
    // get-request-next for the block after blockNumber.
    QByteArray BuildGetNext(quint32 blockNumber);
    QByteArray BuildSet(CosemObject object, const QByteArray &data);
    QByteArray BuildAction(CosemObject object);

    bool ParseGetResponse(const QByteArray &apdu, CosemObject object);
    bool ParseSetResponse(const QByteArray &apdu, CosemObject object);
    bool ParseActionResponse(const QByteArray &apdu, CosemObject object);

    QByteArray ValueTextOf() const { return ValueText; }
    qint64 SignedValueOf() const { return SignedValue; }
    quint64 UnsignedValueOf() const { return UnsignedValue; }
    bool BooleanValueOf() const { return BooleanValue; }
    quint8 DataTypeOf() const { return DataType; }
    quint32 InvocationCounterOf() const { return InvocationCounter; }
    QByteArray TakeCryptoLog();
    QStringList TakeWarnings();

    // Global ciphering: tag + 8, length, protected body. Plain tags 0xC0,
    // 0xC1, 0xC3, 0x19 (InitiateRequest) and 0x00 (HLS proof). Returns the
    // APDU unchanged without a security context and empty on failure.
    QByteArray Cipher(quint8 plainTag, const QByteArray &apdu);
    // The plain APDU of a glo- APDU; empty on any failure (LastCipherError).
    QByteArray Decipher(const QByteArray &apdu);
    bool CipheredContext() const;

    // HLS with a security context (mechanism 5 for suite 0, 8 for suite 8).
    QByteArray HlsReplyProof(const QByteArray &serverChallenge, const QByteArray &clientChallenge);
    bool HlsCheckProof(const QByteArray &returnData, const QByteArray &clientChallenge,
                       const QByteArray &serverChallenge);

    // Logical name, class and attribute that a table object addresses.
    void Target(CosemObject object, quint16 &classId, QByteArray &obis, quint8 &attribute) const;

private:
    void resetRequest();
    void fillDescriptor(CosemObject object);
    void decodeValue(CosemObject object);
    QByteArray protect(quint8 sc, const QByteArray &systemTitle, quint32 counter, const QByteArray &apdu);
    bool nextCounter(quint32 &counter);
    bool sizeFits(const QByteArray &apdu);
    bool checkResponseHead(const QByteArray &apdu);
    bool acceptServerCounter(quint32 counter, bool proof = false);
    quint8 m_requestInvokeId = 0x41;
};

// The octet string of an ACTION's return data (01 00 09 len ... as in
// ValueText, or the whole action response); empty when there is none.
QByteArray ActionReturnOctets(const QByteArray &returnData);

// A new system title of the program: "VLT" and five characters with codes
// 32..127 from the cryptographic random source (empty when it failed).
QByteArray NewSystemTitle();
// Above this invocation counter a session ends by taking a new system title
// and starting again at 1, long before the counter could wrap.
constexpr quint32 kCounterRenewLimit = 0xFFFF7000u;

// Keys as the suites use them: suite 0 the first 16 bytes, suite 8 the first
// 32, zero-filled.
QByteArray SuiteKey(const QByteArray &key, quint8 suite);

} // namespace polvane::dlms
