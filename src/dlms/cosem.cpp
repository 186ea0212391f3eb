/*
 * Builds the get, set and action request APDUs of TCosem for a fixed table of objects and parses
 * the matching responses into value fields. When a ciphered security context is set, requests are
 * wrapped before sending and responses are deciphered before parsing. Each request stores its
 * invoke-id for the response check. Ciphering draws invocation counters from a reservation:
 * SetSecurityContext clears the limit, so ReserveInvocationCounters must run before any ciphered
 * request or HLS proof. Received counters pass the replay store when one is set. Block transfer
 * keeps FirstBlock and BlockNumber across BuildGet, ParseGetResponse and BuildGetNext.
 */
#include "dlms/cosem.h"

#include "common/vocab/bytes.h"
#include "dlms/axdr.h"
#include "dlms/counterstore.h"
#include "dlms/decoding.h"
#include "platform/cipher/cipher.h"

#include <cstring>

namespace polvane::dlms {

namespace {

quint8 at(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

// One table row: the class, attribute and OBIS address of a CosemObject. Target fills in the OBIS
// of rows that have none.
struct ObjectRow {
    CosemObject object;
    quint16 classId;
    const char *obis; // nullptr: dynamic
    quint8 attribute;
};

const ObjectRow kObjects[] = {
    {CosemObject::HlsReply, 15, "\x00\x00\x28\x00\x00\xFF", 1},
    {CosemObject::LogicalDeviceName, 1, "\x00\x00\x2A\x00\x00\xFF", 2},
    {CosemObject::VersionNumber, 1, "\x00\x00\x60\x01\x02\xFF", 2},
    {CosemObject::OperatingTime, 3, "\x00\x00\x60\x08\x00\xFF", 2},
    {CosemObject::StatusWord, 1, "\x00\x00\x60\x05\x02\xFF", 2},
    {CosemObject::ActivationDate, 1, "\x00\x00\x60\x02\x0D\xFF", 2},
    {CosemObject::CalendarDate, 1, "\x00\x00\x60\x02\x07\xFF", 2},
    {CosemObject::ClockTime, 8, "\x00\x00\x01\x00\x00\xFF", 2},
    {CosemObject::TimeZone, 8, "\x00\x00\x01\x00\x00\xFF", 3},
    {CosemObject::ShiftTime, 8, "\x00\x00\x01\x00\x00\xFF", 6},
    {CosemObject::ProfilePeriod, 1, "\x01\x00\x00\x08\x04\xFF", 2},
    {CosemObject::DisplayNumbers, 1, "\x00\x00\x60\x01\x05\xFF", 2},
    {CosemObject::TamperEntry, 1, nullptr, 2},
    {CosemObject::BreakerState, 70, "\x00\x00\x60\x03\x0A\xFF", 2},
    {CosemObject::LimiterMonitoredValue, 71, nullptr, 2},
    {CosemObject::MonitoredScalerUnit, 3, nullptr, 3},
    {CosemObject::LimiterThreshold, 71, nullptr, 3},
    {CosemObject::LimiterMinOverDuration, 71, nullptr, 6},
    {CosemObject::TariffEnergyValue, 3, nullptr, 2},
    {CosemObject::TariffEnergyScaler, 3, nullptr, 3},
    {CosemObject::RegisterValue, 3, nullptr, 2},
    {CosemObject::RegisterScalerUnit, 3, nullptr, 3},
};

bool isScalerUnit(CosemObject object)
{
    return object == CosemObject::MonitoredScalerUnit || object == CosemObject::TariffEnergyScaler
           || object == CosemObject::RegisterScalerUnit;
}

QByteArray hexLine(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper();
}

// Counter-mode half of GCM: without a tag, sealing and opening are the same
// key stream, so the "seal" of a ciphertext is its plaintext.
std::optional<QByteArray> gcmStream(const QByteArray &key, const QByteArray &iv, const QByteArray &data)
{
    const auto sealed = cipher::aesGcmSeal(key, iv, {}, data, 12);
    if (!sealed)
        return std::nullopt;
    return sealed->text;
}

} // namespace

// Starts with the three letters and adds five random characters. A byte below 192 maps to 32 +
// byte % 96, so byte 100 gives 36. The outer loop draws again until 8 bytes are collected, and an
// empty draw returns empty.
QByteArray NewSystemTitle()
{
    QByteArray title("VLT");
    while (title.size() < 8) {
        const QByteArray pool = cipher::randomBytes(16);
        if (pool.isEmpty())
            return {};
        for (char c : pool) {
            // 96 codes from 32 to 127; rejection keeps them equally likely
            if (quint8(c) < 192 && title.size() < 8)
                title.append(char(32 + quint8(c) % 96));
        }
    }
    return title;
}

// FixedBytes sizes the key to 32 bytes for suite 8 and 16 bytes for any other suite.
QByteArray SuiteKey(const QByteArray &key, quint8 suite)
{
    return FixedBytes(key, suite == 8 ? 32 : 16);
}

// Takes either a whole action response, whose 4-byte head starting 0xC7 is dropped, or just its
// tail, then drops an optional 01 00. For C7 01 41 00 01 00 09 11 followed by 17 bytes, the result
// is those 17 bytes. Anything that does not end in a complete octet string gives empty.
QByteArray ActionReturnOctets(const QByteArray &returnData)
{
    QByteArray d = returnData;
    if (d.size() >= 4 && at(d, 0) == 0xC7)
        d = d.mid(4);
    if (d.size() >= 2 && at(d, 0) == 0x01 && at(d, 1) == 0x00)
        d = d.mid(2);
    if (d.isEmpty() || at(d, 0) != 0x09)
        return {};
    int pos = 1;
    quint32 length = 0;
    if (!DecodeLength(d, pos, length) || length > quint32(d.size() - pos))
        return {};
    return d.mid(pos, int(length));
}

// A real value wins over a negative one, and a negative one over an unsigned one; decodeValue sets
// these flags per type.
double TCosem::NumericValue() const
{
    if (IsReal)
        return RealValue;
    if (IsNegative)
        return double(SignedValue);
    return double(UnsignedValue);
}

// SecurityControl 0 makes the exchange plain until SetSecurityContext installs a context.
void TCosem::BeginExchange()
{
    EnergyGroup = 1;
    TariffBase = 0;
    SecurityControl = 0;
}

// CounterLimit 0 makes nextCounter refuse, so nothing ciphered can be sent until
// ReserveInvocationCounters sets a limit.
void TCosem::SetSecurityContext(quint8 suite, quint8 securityControl, const QByteArray &clientTitle,
                                const QByteArray &encryptionKey, const QByteArray &authenticationKey,
                                quint32 invocationCounter)
{
    SecuritySuite = suite;
    SecurityControl = securityControl;
    ClientSystemTitle = clientTitle;
    EncryptionKey = encryptionKey;
    AuthenticationKey = authenticationKey;
    InvocationCounter = invocationCounter;
    // a limit left from the previous meter must not carry over
    CounterLimit = 0;
    CryptoLog.clear();
}

bool TCosem::SetDynamicObis(const QByteArray &obis)
{
    if (obis.size() != 6)
        return false;
    DynamicObis = obis;
    return true;
}

QStringList TCosem::TakeWarnings()
{
    QStringList w = Warnings;
    Warnings.clear();
    return w;
}

// An empty APDU here means a failed build. MaxRequestPdu 0 means no server limit.
bool TCosem::sizeFits(const QByteArray &apdu)
{
    if (apdu.isEmpty())
        return false;
    // suite 8 protects at most the 1024-byte buffer of the cipher library
    const bool tooLarge = (MaxRequestPdu != 0 && quint32(apdu.size()) > MaxRequestPdu)
                          || (CipheredContext() && SecuritySuite == 8 && apdu.size() > 1024);
    if (tooLarge) {
        LastCipherError = CipherError::TooLarge;
        return false;
    }
    return true;
}

// Only the low four bits are compared, so a request with 0x41 matches a response byte of 0xC1.
// Every caller checks for at least 4 bytes before calling.
bool TCosem::checkResponseHead(const QByteArray &a)
{
    // the invoke-id of the response must be the request's
    if (a.size() >= 3 && (at(a, 2) & 0x0F) != (m_requestInvokeId & 0x0F)) {
        LastCipherError = CipherError::WrongInvokeId;
        return false;
    }
    return true;
}

// Without a replay store every counter is accepted. A store's warning is kept even when the
// counter passes, and a refusal sets Replayed.
bool TCosem::acceptServerCounter(quint32 counter, bool proof)
{
    if (!Replay)
        return true;
    QString warning;
    const bool ok = Replay->check(ServerSystemTitle, counter, &warning, proof);
    if (!warning.isEmpty())
        Warnings << warning;
    if (!ok)
        LastCipherError = CipherError::Replayed;
    return ok;
}

void TCosem::SetGenericTarget(quint16 classId, const QByteArray &obis, quint8 attribute)
{
    GenericClass = classId;
    GenericObis = FixedBytes(obis, 6);
    GenericAttribute = attribute;
}

// Caps the limit at 0xFFFFFFFF. With InvocationCounter 100 and count 10 the limit is 110, which
// allows counters 100..109.
quint32 TCosem::ReserveInvocationCounters(quint32 count)
{
    const quint64 limit = qMin<quint64>(quint64(InvocationCounter) + count, 0xFFFFFFFFull);
    CounterLimit = quint32(limit);
    return CounterLimit;
}

// Only security bytes 0x10, 0x20 and 0x30 count as ciphered; 0 or any other value means plain
// APDUs.
bool TCosem::CipheredContext() const
{
    return SecurityControl == 0x10 || SecurityControl == 0x20 || SecurityControl == 0x30;
}

QByteArray TCosem::TakeCryptoLog()
{
    const QByteArray log = CryptoLog;
    CryptoLog.clear();
    return log;
}

// For rows without OBIS, tariff objects build 01 00 EnergyGroup 08 (TariffBase + IndexArgument +
// 1) FF, and the others take DynamicObis. EnergyGroup 1, TariffBase 0 and index 2 give 01 00 01 08
// 03 FF. An object missing from the table leaves the outputs untouched.
void TCosem::Target(CosemObject object, quint16 &classId, QByteArray &obis, quint8 &attribute) const
{
    if (object == CosemObject::Generic) {
        classId = GenericClass;
        obis = GenericObis;
        attribute = GenericAttribute;
        return;
    }
    for (const ObjectRow &row : kObjects) {
        if (row.object != object)
            continue;
        classId = row.classId;
        attribute = row.attribute;
        if (row.obis) {
            obis = QByteArray(row.obis, 6);
        } else if (object == CosemObject::TariffEnergyValue || object == CosemObject::TariffEnergyScaler) {
            obis = QByteArray("\x01\x00", 2);
            obis.append(char(EnergyGroup));
            obis.append('\x08');
            obis.append(char(TariffBase + IndexArgument + 1));
            obis.append('\xFF');
        } else {
            obis = DynamicObis;
        }
        return;
    }
}

// Sets the defaults before each request: type 1, invoke-id and priority 0x41, an access selection
// of one zero byte and no parameters.
void TCosem::resetRequest()
{
    GetRequestType = 1;
    SetRequestType = 1;
    ActionRequestType = 1;
    InvokeIdAndPriority = 0x41;
    ClassId = 0;
    AttributeDescriptor.clear();
    AccessSelection = QByteArray(1, '\0');
    AccessParameters.clear();
}

// The descriptor is the OBIS bytes then the attribute. HlsReply appends AuthenticationReply as an
// octet string with a one-byte length and switches to 0xC1. ShiftTime appends 2 signed bytes
// clamped to the 16-bit range, so 40000 seconds becomes 32767.
void TCosem::fillDescriptor(CosemObject object)
{
    QByteArray obis;
    quint8 attribute = 0;
    Target(object, ClassId, obis, attribute);
    AttributeDescriptor = obis;
    AttributeDescriptor.append(char(attribute));
    if (object == CosemObject::HlsReply) {
        InvokeIdAndPriority = 0xC1;
        AttributeDescriptor.append("\x01\x09", 2);
        AttributeDescriptor.append(char(AuthenticationReply.size()));
        AttributeDescriptor.append(AuthenticationReply);
    } else if (object == CosemObject::ShiftTime) {
        AttributeDescriptor.append('\x01');
        AttributeDescriptor.append(EncodeSigned(qBound(-32768, ShiftSeconds, 32767), 2));
    }
}

// Lays out the tag, request type, invoke-id, 2-byte class, descriptor, access selection and
// parameters. Setting FirstBlock makes any following block transfer start at block 1. Returns
// empty when sizeFits refuses or ciphering fails, and LastCipherError says which.
QByteArray TCosem::BuildGet(CosemObject object, qint32 index)
{
    resetRequest();
    ValueText.clear();
    FirstBlock = true;
    // Target reads IndexArgument for tariff OBIS codes; BuildSet and BuildAction keep the value
    // from the last BuildGet.
    IndexArgument = index;
    fillDescriptor(object);
    QByteArray apdu("\xC0", 1);
    apdu.append(char(GetRequestType));
    apdu.append(char(InvokeIdAndPriority));
    apdu.append(IntegerToBytes(ClassId, 2));
    apdu.append(AttributeDescriptor);
    apdu.append(AccessSelection);
    apdu.append(AccessParameters);
    m_requestInvokeId = InvokeIdAndPriority;
    return sizeFits(apdu) ? Cipher(0xC0, apdu) : QByteArray();
}

// Asks for the block after blockNumber with the last request's invoke-id, and skips sizeFits.
QByteArray TCosem::BuildGetNext(quint32 blockNumber)
{
    QByteArray apdu("\xC0\x02", 2);
    apdu.append(char(InvokeIdAndPriority));
    apdu.append(IntegerToBytes(blockNumber, 4));
    m_requestInvokeId = InvokeIdAndPriority;
    return Cipher(0xC0, apdu);
}

// data must already be an encoded value; it follows the access selection byte.
QByteArray TCosem::BuildSet(CosemObject object, const QByteArray &data)
{
    resetRequest();
    ValueText.clear();
    fillDescriptor(object);
    QByteArray apdu("\xC1", 1);
    apdu.append(char(SetRequestType));
    apdu.append(char(InvokeIdAndPriority));
    apdu.append(IntegerToBytes(ClassId, 2));
    apdu.append(AttributeDescriptor);
    apdu.append(AccessSelection);
    apdu.append(data);
    m_requestInvokeId = InvokeIdAndPriority;
    return sizeFits(apdu) ? Cipher(0xC1, apdu) : QByteArray();
}

QByteArray TCosem::BuildAction(CosemObject object)
{
    resetRequest();
    fillDescriptor(object);
    QByteArray apdu("\xC3", 1);
    apdu.append(char(ActionRequestType));
    apdu.append(char(InvokeIdAndPriority));
    apdu.append(IntegerToBytes(ClassId, 2));
    apdu.append(AttributeDescriptor);
    m_requestInvokeId = InvokeIdAndPriority;
    return sizeFits(apdu) ? Cipher(0xC3, apdu) : QByteArray();
}

// Plain responses are refused in a ciphered context. A type 1 response has the result at byte 3
// and data from byte 4. A type 2 block has the last-block flag at byte 3 and the block number at
// bytes 4..7. A choice byte at 8 is followed by either a result code or a length and raw data, and
// successive chunks are joined in RawData.
bool TCosem::ParseGetResponse(const QByteArray &apdu, CosemObject object)
{
    MoreBlocks = false;
    ResultCode = 0;
    LastCipherError = CipherError::None;
    QByteArray a = apdu;
    if (!a.isEmpty() && at(a, 0) == 0xCC) {
        a = Decipher(a);
    } else if (CipheredContext()) {
        LastCipherError = CipherError::PlainRefused;
        return false;
    }
    if (a.size() < 4 || at(a, 0) != 0xC4)
        return false;
    if (!checkResponseHead(a))
        return false;
    bool ok = false;
    if (at(a, 1) == 1) {
        ok = at(a, 3) == 0;
        if (!ok && a.size() >= 5)
            ResultCode = at(a, 4);
        RawData = a.mid(4);
    } else if (at(a, 1) == 2) {
        if (a.size() < 10)
            return false;
        // With FirstBlock set only block 1 is accepted; after block 3 only block 4 is.
        const quint32 block = quint32(BytesToInteger(a.mid(4, 4)));
        // blocks run 1, 2, 3 ...: anything else would join foreign data
        if (block != (FirstBlock ? 1u : BlockNumber + 1)) {
            LastCipherError = CipherError::BlockOrder;
            MoreBlocks = false;
            return false;
        }
        // A 0 here means more blocks follow, and the caller continues with
        // BuildGetNext(BlockNumber).
        MoreBlocks = at(a, 3) == 0;
        BlockNumber = block;
        if (at(a, 8) != 0) {
            // the block carries a data-access-result instead of raw data
            ResultCode = at(a, 9);
            MoreBlocks = false;
            return false;
        }
        int pos = 9;
        quint32 length = 0;
        if (!DecodeLength(a, pos, length) || length > quint32(a.size() - pos))
            return false;
        RawLength = length;
        const QByteArray chunk = a.mid(pos, int(length));
        if (FirstBlock)
            RawData = chunk;
        else
            RawData.append(chunk);
        FirstBlock = false;
        ok = true;
    } else {
        return false;
    }
    // For a block transfer, decodeValue runs on the data joined so far.
    DataType = RawData.isEmpty() ? 0 : at(RawData, 0);
    if (ok)
        decodeValue(object);
    return ok;
}

// Fields a case does not write keep their earlier values. IsNegative and IsReal, read through
// NumericValue, therefore tell which field is current.
void TCosem::decodeValue(CosemObject object)
{
    const QByteArray &r = RawData;
    const int n = int(r.size());
    if (isScalerUnit(object)) {
        // Reads a two-element structure: 02 02 0F FD 16 1E gives SignedValue -3, UnsignedValue 30
        // and ValueText from UnitName(30).
        if (n >= 2 && at(r, 0) == 0x02 && at(r, 1) == 0x02) {
            IsNegative = false;
            IsReal = false;
            if (n >= 4 && at(r, 2) == 0x0F)
                SignedValue = qint8(at(r, 3));
            if (n >= 6 && at(r, 4) == 0x16) {
                UnsignedValue = at(r, 5);
                ValueText = UnitName(at(r, 5)).toUtf8();
            }
        }
        return;
    }
    if (n == 0)
        return;
    const quint8 tag = at(r, 0);
    const QByteArray v = r.mid(1);
    auto integer = [&](int size) -> bool {
        IsNegative = false;
        IsReal = false;
        return v.size() >= size;
    };
    switch (tag) {
    case 3:
        if (!v.isEmpty())
            BooleanValue = at(v, 0) != 0;
        break;
    case 5:
        if (integer(4)) {
            const qint32 s = qint32(quint32(BytesToInteger(v.left(4))));
            SignedValue = s;
            if (s < 0)
                IsNegative = true;
            else
                UnsignedValue = quint64(s);
        }
        break;
    case 6:
        if (integer(4)) {
            UnsignedValue = BytesToInteger(v.left(4));
            SignedValue = qint32(quint32(UnsignedValue));
        }
        break;
    case 9: {
        int pos = 1;
        quint32 length = 0;
        if (DecodeLength(r, pos, length) && length <= quint32(n - pos))
            ValueText = r.mid(pos, int(length));
        break;
    }
    case 15:
    case 16: {
        const int size = tag == 15 ? 1 : 2;
        if (integer(size)) {
            const quint64 u = BytesToInteger(v.left(size));
            // Two's complement by hand: tag 15 with FE gives 254 - 256 = -2.
            const quint64 half = tag == 15 ? 0x80 : 0x8000;
            if (u >= half) {
                SignedValue = qint64(u) - qint64(half * 2);
                IsNegative = true;
            } else {
                SignedValue = qint64(u);
                UnsignedValue = u;
            }
        }
        break;
    }
    case 17:
    case 22:
    case 18: {
        const int size = tag == 18 ? 2 : 1;
        if (integer(size)) {
            UnsignedValue = BytesToInteger(v.left(size));
            SignedValue = qint64(UnsignedValue);
        }
        break;
    }
    case 20:
        if (integer(8)) {
            UnsignedValue = BytesToInteger(v.left(8));
            SignedValue = qint64(UnsignedValue);
            IsNegative = true;
        }
        break;
    case 21:
        if (integer(8)) {
            UnsignedValue = BytesToInteger(v.left(8));
            SignedValue = qint32(quint32(UnsignedValue & 0xFFFFFFFFu));
        }
        break;
    case 23:
        if (v.size() >= 4) {
            const quint32 bits = quint32(BytesToInteger(v.left(4)));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            RealValue = double(f);
            IsReal = true;
        }
        break;
    case 25:
        if (v.size() >= 12)
            ValueText = v.left(12);
        break;
    default:
        ValueText = r;
        break;
    }
}

bool TCosem::ParseSetResponse(const QByteArray &apdu, CosemObject)
{
    ResultCode = 0;
    LastCipherError = CipherError::None;
    QByteArray a = apdu;
    if (!a.isEmpty() && at(a, 0) == 0xCD) {
        a = Decipher(a);
    } else if (CipheredContext()) {
        LastCipherError = CipherError::PlainRefused;
        return false;
    }
    if (a.size() < 4 || at(a, 0) != 0xC5 || at(a, 1) != 0x01 || !checkResponseHead(a))
        return false;
    ResultCode = at(a, 3);
    return ResultCode == 0;
}

bool TCosem::ParseActionResponse(const QByteArray &apdu, CosemObject)
{
    ResultCode = 0;
    LastCipherError = CipherError::None;
    QByteArray a = apdu;
    if (!a.isEmpty() && at(a, 0) == 0xCF) {
        a = Decipher(a);
    } else if (CipheredContext()) {
        LastCipherError = CipherError::PlainRefused;
        return false;
    }
    if (a.size() < 4 || at(a, 0) != 0xC7 || at(a, 1) != 0x01 || !checkResponseHead(a))
        return false;
    if (at(a, 3) != 0) {
        ResultCode = at(a, 3);
        return false;
    }
    ValueText = a.mid(4);
    return true;
}

bool TCosem::nextCounter(quint32 &counter)
{
    counter = InvocationCounter;
    // Never reuse a counter: stop at the end of the reservation or the range.
    if (counter >= CounterLimit || counter == 0xFFFFFFFFu)
        return false;
    // The counter is spent before protect runs, so it is not reused even when protection then
    // fails.
    ++InvocationCounter;
    return true;
}

// Returns the security byte, the 4-byte counter and the protected APDU, with a 12-byte IV of title
// plus counter. Suite 8 sends sc + 8, so 0x30 becomes 0x38. In suite 0, 0x10 tags sc || AK || APDU
// and sends the APDU in clear. 0x20 encrypts without a tag. 0x30 encrypts with sc || AK as
// associated data and appends the 12-byte tag. Other suites or bytes give empty.
QByteArray TCosem::protect(quint8 sc, const QByteArray &systemTitle, quint32 counter, const QByteArray &apdu)
{
    // a missing key would cipher with zero bytes: refuse
    if (EncryptionKey.isEmpty() || AuthenticationKey.isEmpty())
        return {};
    const QByteArray iv = FixedBytes(systemTitle, 8) + IntegerToBytes(counter, 4);
    const quint8 wireSc = SecuritySuite == 8 ? quint8(sc + 8) : sc;
    QByteArray body(1, char(wireSc));
    body.append(IntegerToBytes(counter, 4));
    if (SecuritySuite == 0) {
        const QByteArray ek = SuiteKey(EncryptionKey, 0);
        const QByteArray ak = SuiteKey(AuthenticationKey, 0);
        const QByteArray scAk = QByteArray(1, char(sc)) + ak;
        if (sc == 0x10) {
            const auto sealed = cipher::aesGcmSeal(ek, iv, scAk + apdu, {}, 12);
            return sealed ? body + apdu + sealed->tag : QByteArray();
        }
        if (sc == 0x20) {
            const auto text = gcmStream(ek, iv, apdu);
            return text ? body + *text : QByteArray();
        }
        if (sc == 0x30) {
            const auto sealed = cipher::aesGcmSeal(ek, iv, scAk, apdu, 12);
            return sealed ? body + sealed->text + sealed->tag : QByteArray();
        }
        return {};
    }
    if (SecuritySuite == 8) {
        const auto r = cipher::kuzCtrCmacEncrypt(wireSc, iv, SuiteKey(AuthenticationKey, 8),
                                                 SuiteKey(EncryptionKey, 8), apdu);
        return r ? body + r->data + r->mac : QByteArray();
    }
    return {};
}

// The output is tag plainTag + 8, an A-XDR length and the body, so 0xC0 goes out as 0xC8. The
// length covers the body exactly, as Decipher requires.
QByteArray TCosem::Cipher(quint8 plainTag, const QByteArray &apdu)
{
    LastCipherError = CipherError::None;
    if (!CipheredContext())
        return apdu;
    if (EncryptionKey.isEmpty() || AuthenticationKey.isEmpty()) {
        LastCipherError = CipherError::NoKey;
        return {};
    }
    if (CryptoLogEnabled)
        CryptoLog += " Send decrypto: " + hexLine(apdu) + '\n';
    quint32 counter = 0;
    const QByteArray body = nextCounter(counter) ? protect(SecurityControl, ClientSystemTitle, counter, apdu)
                                                 : QByteArray();
    if (body.isEmpty()) {
        // Never fall back to sending the plain APDU inside the wrapper.
        LastCipherError = CipherError::NoProtection;
        return {};
    }
    QByteArray out(1, char(plainTag + 8));
    out.append(EncodeLength(quint32(body.size())));
    out.append(body);
    return out;
}

// Presetting Malformed makes each early return report it. The body must hold this context's wire
// security byte, the 4-byte server counter and the data. The IV pairs the server's title with that
// counter. When bit 0x10 is set the last 12 bytes are the tag. With 0x10 alone the data is already
// plain and only its tag is recomputed and compared.
QByteArray TCosem::Decipher(const QByteArray &apdu)
{
    LastCipherError = CipherError::Malformed;
    if (apdu.size() < 3)
        return {};
    int pos = 1;
    quint32 length = 0;
    if (!DecodeLength(apdu, pos, length) || length != quint32(apdu.size() - pos) || length < 5)
        return {};
    const QByteArray body = apdu.mid(pos);
    const quint8 sc = SecurityControl;
    const quint8 wireSc = SecuritySuite == 8 ? quint8(sc + 8) : sc;
    if (!CipheredContext() || at(body, 0) != wireSc) {
        LastCipherError = CipherError::WrongSecurity;
        return {};
    }
    if (EncryptionKey.isEmpty() || AuthenticationKey.isEmpty()) {
        LastCipherError = CipherError::NoKey;
        return {};
    }
    const QByteArray iv = FixedBytes(ServerSystemTitle, 8) + body.mid(1, 4);
    QByteArray data = body.mid(5);
    const bool tagged = sc & 0x10;
    if (tagged && data.size() < 12)
        return {};
    const QByteArray tag = tagged ? data.right(12) : QByteArray();
    if (tagged)
        data.chop(12);

    std::optional<QByteArray> plain;
    if (SecuritySuite == 0) {
        const QByteArray ek = SuiteKey(EncryptionKey, 0);
        const QByteArray scAk = QByteArray(1, char(sc)) + SuiteKey(AuthenticationKey, 0);
        if (sc == 0x10) {
            const auto sealed = cipher::aesGcmSeal(ek, iv, scAk + data, {}, 12);
            if (sealed && cipher::equalConstantTime(sealed->tag, tag))
                plain = data;
        } else if (sc == 0x20) {
            plain = gcmStream(ek, iv, data);
        } else {
            plain = cipher::aesGcmOpen(ek, iv, scAk, data, tag);
        }
    } else if (SecuritySuite == 8) {
        plain = cipher::kuzCtrCmacDecrypt(wireSc, iv, SuiteKey(AuthenticationKey, 8),
                                          SuiteKey(EncryptionKey, 8), data, tag);
    }
    if (!plain) {
        LastCipherError = tagged ? CipherError::BadTag : CipherError::NoProtection;
        return {};
    }
    LastCipherError = CipherError::None;
    // The server counter reaches the replay check only after verification or, for 0x20, after
    // deciphering.
    if (!acceptServerCounter(quint32(BytesToInteger(body.mid(1, 4)))))
        return {};
    if (CryptoLogEnabled)
        CryptoLog += " Receive decrypto: " + hexLine(*plain) + '\n';
    return *plain;
}

// HLS proofs with a security context.
//
// Suite 0 (mechanism 5, HLS-GMAC): f(challenge) = 0x10 || IC || the first 12
// bytes of the GMAC with key EK and IV = sender's system title || IC over
// 0x10 || AK || challenge. IC is the sender's invocation counter, taken from
// its reservation like any other ciphered APDU. Checked against the published
// suite-0 vectors.
//
// Suite 8 (mechanism 8): f = 0x18 || IC || CMAC12(AK, M), with
//   client proof  M = client title (8) || IC (4, big-endian) || 0x18 || StoC || CtoS
//   meter proof   M = meter title (8) || meter's IC (4)     || 0x18 || CtoS || StoC
// IC is the program's stored invocation counter (counter_gcm), used once like
// any other counter. This layout is this system's reading of the mechanism
// and awaits confirmation on a real meter.
QByteArray TCosem::HlsReplyProof(const QByteArray &serverChallenge, const QByteArray &clientChallenge)
{
    // Forcing 0x10 makes Cipher produce a tagged but unencrypted wrap of the server challenge and
    // consume one reserved counter. The first 5 and last 12 bytes of its body form the 17-byte
    // proof. The real SecurityControl is restored before any return, and the 0x00 wrapper tag is
    // discarded.
    if (SecuritySuite == 0) {
        const quint8 saved = SecurityControl;
        SecurityControl = 0x10;
        const QByteArray wrapped = Cipher(0x00, serverChallenge);
        SecurityControl = saved;
        if (wrapped.isEmpty())
            return {};
        int pos = 1;
        quint32 length = 0;
        DecodeLength(wrapped, pos, length);
        const QByteArray body = wrapped.mid(pos);
        return body.left(5) + body.right(12);
    }
    if (SecuritySuite == 8) {
        quint32 counter = 0;
        if (!nextCounter(counter))
            return {};
        const QByteArray m = FixedBytes(ClientSystemTitle, 8) + IntegerToBytes(counter, 4) + '\x18'
                             + serverChallenge + clientChallenge;
        const auto mac = cipher::kuzCmac12(SuiteKey(AuthenticationKey, 8), m);
        if (!mac)
            return {};
        return '\x18' + IntegerToBytes(counter, 4) + *mac;
    }
    return {};
}

// The proof must be 17 bytes: security byte, the meter's 4-byte counter and a 12-byte tag. The
// expected tag is recomputed with the meter's title and counter and compared in constant time. A
// security byte that does not match the suite fails.
bool TCosem::HlsCheckProof(const QByteArray &returnData, const QByteArray &clientChallenge,
                           const QByteArray &serverChallenge)
{
    const QByteArray proof = ActionReturnOctets(returnData);
    if (proof.size() != 17)
        return false;
    if (EncryptionKey.isEmpty() || AuthenticationKey.isEmpty())
        return false;
    const QByteArray counter = proof.mid(1, 4);
    const QByteArray tag = proof.mid(5);
    bool good = false;
    if (SecuritySuite == 0 && at(proof, 0) == 0x10) {
        const QByteArray iv = FixedBytes(ServerSystemTitle, 8) + counter;
        const QByteArray aad = QByteArray(1, '\x10') + SuiteKey(AuthenticationKey, 0) + clientChallenge;
        const auto sealed = cipher::aesGcmSeal(SuiteKey(EncryptionKey, 0), iv, aad, {}, 12);
        good = sealed && cipher::equalConstantTime(sealed->tag, tag);
    } else if (SecuritySuite == 8 && at(proof, 0) == 0x18) {
        const QByteArray m = FixedBytes(ServerSystemTitle, 8) + counter + '\x18' + clientChallenge + serverChallenge;
        const auto mac = cipher::kuzCmac12(SuiteKey(AuthenticationKey, 8), m);
        good = mac && cipher::equalConstantTime(*mac, tag);
    }
    // only a proof that checked may move the meter's counter on
    return good && acceptServerCounter(quint32(BytesToInteger(counter)), true);
}

} // namespace polvane::dlms
