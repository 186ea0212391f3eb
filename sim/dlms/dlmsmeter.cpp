/*
 * Simulates a DLMS/COSEM meter that turns client bytes into reply bytes. Input comes through feed,
 * which splits HDLC frames and passes them through handleFrame's link layer (connection, sequence
 * numbers, segmentation, resending), or through feedWrapped, which takes wrapper frames for
 * upperAddress. Both paths end in handleApdu, which hands association requests to handleAarq and,
 * once associated, opens ciphered APDUs and routes get, set and action requests, with respond
 * ciphering the replies again when security is active. State kept across calls includes the
 * sequence counters, pending outbound bytes, association level and authentication, the
 * block-transfer buffer and a clock offset over m_now.
 */
#include "sim/dlms/dlmsmeter.h"

#include "common/vocab/bytes.h"
#include "dlms/association.h"
#include "dlms/axdr.h"
#include "dlms/ber.h"
#include "dlms/cosem.h"
#include "dlms/hdlc.h"
#include "platform/cipher/cipher.h"

#include <algorithm>

namespace polvane::sim {

using namespace polvane::dlms;

namespace {

// Reads a byte as unsigned, so values above 0x7F compare with the hex constants as written.
quint8 at(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

const QByteArray kRequestLlc("\xE6\xE6\x00", 3);
const QByteArray kResponseLlc("\xE6\xE7\x00", 3);
const QByteArray kContextPrefix("\x06\x07\x60\x85\x74\x05\x08\x01", 8);
const QByteArray kClockObis("\x00\x00\x01\x00\x00\xFF", 6);
const QByteArray kAssociationObis("\x00\x00\x28\x00\x00\xFF", 6);

// Nests tag, encoded length and content; aare wraps values twice, as in withLength('\xBE',
// withLength('\x04', user)).
QByteArray withLength(char tag, const QByteArray &content)
{
    return QByteArray(1, tag) + EncodeLength(quint32(content.size())) + content;
}

} // namespace

// m_now defaults to the system clock; meterTime adds m_clockOffset to it, so setting the clock
// only changes the offset. The invocation counter starts from the configuration, and
// dropAssociation carries it on.
DlmsMeterServer::DlmsMeterServer(MeterConfig config)
    : m_config(std::move(config))
    , m_now([] { return QDateTime::currentDateTime(); })
{
    m_serverAddress = EncodeServerAddress(m_config.upperAddress, m_config.lowerAddress, m_config.addressSize);
    m_security.counter = m_config.invocationCounter;
}

QDateTime DlmsMeterServer::meterTime() const
{
    return m_now().addSecs(m_clockOffset);
}

// line keeps partial frames between calls, so bytes may arrive in any chunking; every complete
// frame is answered in order and the replies are concatenated.
QByteArray DlmsMeterServer::feed(const QByteArray &bytes, HdlcFrameSplitter &line)
{
    line.append(bytes);
    QByteArray out;
    for (QByteArray f = line.next(); !f.isEmpty(); f = line.next())
        out.append(handleFrame(f));
    return out;
}

// Frames for another destination are counted but not answered. Each accepted frame's source
// becomes m_client, and replies are wrapped with source and destination swapped.
QByteArray DlmsMeterServer::feedWrapped(const QByteArray &bytes, WrapperSplitter &line)
{
    line.append(bytes);
    QByteArray out;
    WrapperFrame f;
    while (line.next(f)) {
        ++m_frames;
        if (f.destination != quint16(m_config.upperAddress))
            continue;
        m_client = quint8(f.source);
        const QByteArray response = handleApdu(f.apdu);
        if (!response.isEmpty())
            out.append(WrapApdu(f.destination, f.source, response));
    }
    return out;
}

QByteArray DlmsMeterServer::frame(quint8 control, const QByteArray &info, bool segmented) const
{
    return WrapHdlcFrame(EncodeClientAddress(m_client), m_serverAddress, control, info, segmented);
}

QByteArray DlmsMeterServer::unnumbered(quint8 control, const QByteArray &info) const
{
    return frame(control, info, false);
}

// Sends at most m_txMax bytes of m_outbound as one I-frame: the control byte holds m_vr in bits 5
// to 7, bit 0x10 set and m_vs in bits 1 to 3, so m_vr 2 with m_vs 1 gives 0x52. The segmentation
// flag stays set while bytes remain, and the frame is kept in m_lastAnswer for resending.
QByteArray DlmsMeterServer::nextSegment()
{
    const QByteArray chunk = m_outbound.left(m_txMax);
    m_outbound.remove(0, chunk.size());
    const quint8 control = quint8((m_vr << 5) | 0x10 | (m_vs << 1));
    m_vs = quint8((m_vs + 1) & 7);
    m_lastAnswer = frame(control, chunk, !m_outbound.isEmpty());
    return m_lastAnswer;
}

QByteArray DlmsMeterServer::handleFrame(const QByteArray &f)
{
    HdlcHeader h;
    // Frames with a bad header or checksum, with another destination or with a client address
    // longer than one byte are dropped without any reply.
    if (ParseHdlcHeader(f, h) != HdlcHeaderStatus::Ok || h.destination != m_serverAddress || h.source.size() != 1
        || !h.hcsGood || !h.fcsGood)
        return {};
    const quint8 client = quint8(HdlcHeader::AddressValue(h.source));
    const QByteArray &info = h.information;
    ++m_frames;
    const quint8 c = h.control;
    const bool segmented = h.segmented;

    if ((c & 0x01) == 0) { // I-frame
        if (!m_connected || client != m_client)
            return unnumbered(0x1F);
        if (((c >> 1) & 7) != m_vr) {
            // the client did not get our answer and sends its request again
            if (((c >> 1) & 7) == ((m_vr + 7) & 7) && !m_lastAnswer.isEmpty())
                return m_lastAnswer;
            // Any other unexpected number gets a bare acknowledgement of m_vr: with m_vr 3, a
            // repeated number 2 gets the stored answer, while number 5 gets control 0x71.
            return frame(quint8((m_vr << 5) | 0x11), {}, false);
        }
        // m_vr advances only on an in-order frame. Segments gather in m_inbound, each one
        // acknowledged with an empty frame, until a frame without the segmentation flag completes
        // the request.
        m_vr = quint8((m_vr + 1) & 7);
        m_inbound.append(info);
        if (segmented)
            return frame(quint8((m_vr << 5) | 0x11), {}, false);
        const QByteArray request = m_inbound;
        m_inbound.clear();
        // A request without the request LLC prefix is acknowledged but not answered; the prefix is
        // stripped before handleApdu.
        const QByteArray response = request.startsWith(kRequestLlc) ? handleApdu(request.mid(3)) : QByteArray();
        if (response.isEmpty())
            return frame(quint8((m_vr << 5) | 0x11), {}, false);
        // The first segment leaves now; each further one leaves when the client sends an RR.
        m_outbound = kResponseLlc + response;
        return nextSegment();
    }
    if ((c & 0x03) == 0x01) { // RR, RNR
        if (!m_connected || client != m_client)
            return unnumbered(0x1F);
        // an RR that does not acknowledge our last I-frame: it was lost
        if (((c >> 5) & 7) != m_vs && !m_lastAnswer.isEmpty())
            return m_lastAnswer;
        if (!m_outbound.isEmpty())
            return nextSegment();
        return frame(quint8((m_vr << 5) | 0x11), {}, false);
    }
    // Clearing bit 0x10 lets each command be recognised whether or not that bit is set.
    switch (c & 0xEF) {
    case 0x83: { // SNRM
        m_client = client;
        // Send size starts at the smaller of maxInformation and 128, receive size at
        // maxInformation; a parameter block beginning 81 80 may change them, never beyond
        // maxInformation. With maxInformation 256, a client value of 512 under id 6 gives m_txMax
        // 256.
        m_txMax = qMin(m_config.maxInformation, 128);
        int rxMax = m_config.maxInformation;
        if (info.size() >= 3 && at(info, 0) == 0x81 && at(info, 1) == 0x80) {
            int p = 3;
            // Each parameter is id, length and value; parsing stops once fewer than two bytes
            // remain, a value running past the end is shortened by mid, and a zero value changes
            // nothing.
            while (p + 2 <= info.size()) {
                const int id = at(info, p);
                const int len = at(info, p + 1);
                const quint64 value = BytesToInteger(info.mid(p + 2, len));
                if (id == 6 && value > 0)
                    m_txMax = int(qMin<quint64>(value, quint64(m_config.maxInformation)));
                if (id == 5 && value > 0)
                    rxMax = int(qMin<quint64>(value, quint64(m_config.maxInformation)));
                p += 2 + len;
            }
        }
        // An SNRM resets the whole link, even for a client already connected, and drops any
        // association.
        m_connected = true;
        m_vs = 0;
        m_vr = 0;
        m_inbound.clear();
        m_outbound.clear();
        m_lastAnswer.clear();
        dropAssociation();
        // m_txMax goes out under id 5 and rxMax under id 6, the opposite ids from those read
        // above. With the fixed values under ids 7 and 8, params is always 20 bytes, so its length
        // fits the single byte before it.
        QByteArray params("\x05\x02", 2);
        params += IntegerToBytes(quint64(m_txMax), 2);
        params += QByteArray("\x06\x02", 2) + IntegerToBytes(quint64(rxMax), 2);
        params += QByteArray("\x07\x04\x00\x00\x00\x01\x08\x04\x00\x00\x00\x01", 12);
        return unnumbered(0x73, QByteArray("\x81\x80", 2) + char(params.size()) + params);
    }
    case 0x43: // DISC
        if (!m_connected || client != m_client)
            return unnumbered(0x1F);
        // Disconnecting also ends the association.
        m_connected = false;
        dropAssociation();
        return unnumbered(0x73);
    default:
        // Any other command gets a 0x97 frame echoing the control byte, the current sequence
        // numbers and a final 01.
        return unnumbered(0x97, QByteArray(1, char(c)) + char((m_vs << 1) | (m_vr << 5)) + '\x01');
    }
}

// Called on SNRM, DISC, a release request and every AARQ, so a refused AARQ also leaves the meter
// unassociated. m_clientCounters, m_clockOffset and written object values are not touched, so all
// three span associations.
void DlmsMeterServer::dropAssociation()
{
    m_associated = false;
    m_authenticated = false;
    m_level = 0;
    m_mechanism = 0;
    m_ctos.clear();
    m_stoc.clear();
    m_blockData.clear();
    // the meter's counter runs on across associations
    ServerSecurity fresh;
    fresh.counter = m_security.counter;
    m_security = fresh;
}

QByteArray DlmsMeterServer::handleApdu(const QByteArray &apdu)
{
    if (apdu.isEmpty())
        return {};
    const quint8 tag = at(apdu, 0);
    if (tag == 0x60)
        return handleAarq(apdu);
    // A release is answered even without an association, always with the same fixed bytes.
    if (tag == 0x62) {
        dropAssociation();
        return QByteArray("\x63\x03\x80\x01\x00", 5);
    }
    // Before association, every APDU other than these two is ignored without a reply.
    if (!m_associated)
        return {};
    QByteArray plain = apdu;
    // These tags are ciphered and are opened with the association's keys; the client counter then
    // held is stored under the client's title, so a later AARQ from that title starts from it.
    if (tag == 0xC8 || tag == 0xC9 || tag == 0xCB) {
        const auto opened = ServerUnprotect(m_security, apdu);
        if (!opened || opened->isEmpty())
            return {}; // a meter stays silent on a frame it cannot authenticate
        plain = *opened;
        m_clientCounters.insert(m_security.clientTitle, m_security.clientCounter);
    } else if (m_security.active()) {
        return {};
    }
    switch (at(plain, 0)) {
    case 0xC0:
        return handleGet(plain);
    case 0xC1:
        return handleSet(plain);
    case 0xC3:
        return handleAction(plain);
    default:
        return QByteArray("\xD8\x01\x02", 3); // exception: service not supported
    }
}

// result 0 accepts and anything else refuses. An accepted ciphered context, or mechanism 5 or
// above, adds the system title; a challenge adds the mechanism name and stoc; user carries the
// initiate response.
QByteArray DlmsMeterServer::aare(int context, int result, int diagnostic, const QByteArray &stoc,
                                 const QByteArray &user) const
{
    QByteArray body("\xA1\x09", 2);
    body += kContextPrefix + char(context);
    body += QByteArray("\xA2\x03\x02\x01", 4) + char(result);
    body += QByteArray("\xA3\x05\xA1\x03\x02\x01", 6) + char(diagnostic);
    if ((context == 3 || m_mechanism >= 5) && result == 0)
        body += QByteArray("\xA4\x0A\x04\x08", 4) + FixedBytes(m_config.systemTitle, 8);
    if (!stoc.isEmpty()) {
        body += QByteArray("\x88\x02\x07\x80\x89\x07\x60\x85\x74\x05\x08\x02", 12) + char(m_mechanism);
        body += withLength('\xAA', withLength('\x80', stoc));
    }
    if (!user.isEmpty())
        body += withLength('\xBE', withLength('\x04', user));
    return withLength('\x61', body);
}

QByteArray DlmsMeterServer::handleAarq(const QByteArray &a)
{
    dropAssociation();
    bool ok = false;
    const QList<BerElement> elements = BerApduElements(a, 0x60, &ok);
    if (!ok)
        return {};
    int context = -1;
    int mechanism = 0;
    QByteArray title;
    QByteArray authentication;
    QByteArray xdlms;
    // Only the tags used here are read; an application context of another length or prefix leaves
    // context at -1, which is refused below.
    for (const auto &[tag, content] : elements) {
        switch (tag) {
        case 0xA1:
            if (content.size() == 9 && content.left(8) == kContextPrefix)
                context = at(content, 8);
            break;
        case 0xA6:
            title = BerInnerValue(content);
            break;
        case 0x8B:
            // The mechanism is the last byte of a seven-byte mechanism name.
            if (content.size() == 7)
                mechanism = at(content, 6);
            break;
        case 0xAC:
            authentication = BerInnerValue(content);
            break;
        case 0xBE:
            xdlms = BerInnerValue(content);
            break;
        default:
            break;
        }
    }
    // Refusals are tried in this order: ciphered context without keys, plain context when a cipher
    // is required, unknown context, then mechanism 0 from any client other than 0x10. For example,
    // client 0x20 asking for mechanism 0 in context 1 gets result 1 with diagnostic 12.
    const bool haveKeys = !m_config.encryptionKey.isEmpty();
    if (context == 3 && !haveKeys)
        return aare(1, 1, 2, {}, {});
    if (context == 1 && m_config.requireCipher)
        return aare(3, 1, 2, {}, {});
    if (context != 1 && context != 3)
        return aare(1, 1, 2, {}, {});
    if (mechanism == 0 && m_client != 0x10)
        return aare(context, 1, 12, {}, {});
    // Mechanisms 5 and 8 need keys and a matching suite: 5 only with suite 0, 8 only with suite 8.
    const bool knownMechanism = mechanism == 0 || mechanism == 1 || mechanism == 2
                                || (mechanism == 5 && m_config.suite == 0 && haveKeys)
                                || (mechanism == 8 && m_config.suite == 8 && haveKeys);
    if (!knownMechanism)
        return aare(context, 1, 11, {}, {});

    QByteArray initiate = xdlms;
    m_security.suite = m_config.suite;
    m_security.encryptionKey = m_config.encryptionKey;
    m_security.authenticationKey = m_config.authenticationKey;
    m_security.ownTitle = m_config.systemTitle;
    m_security.clientTitle = title;
    // a client title seen before keeps its counter: a replayed AARQ is refused
    if (const auto seen = m_clientCounters.find(title); seen != m_clientCounters.end()) {
        m_security.clientCounter = seen.value();
        m_security.clientCounterSeen = true;
    }
    // Clears the securityControl that the ciphered branch may have set before a refusal is built.
    auto refuse = [this, context](int diagnostic) {
        m_security.securityControl = 0;
        return aare(context, 1, diagnostic, {}, {});
    };
    if (context == 3) {
        // A ciphered AARQ needs an eight-byte client title and user information starting with
        // 0x21.
        if (xdlms.size() < 3 || at(xdlms, 0) != 0x21 || title.size() != 8)
            return refuse(1);
        int p = 1;
        quint32 bodyLength = 0;
        if (!DecodeLength(xdlms, p, bodyLength) || p >= xdlms.size())
            return refuse(1);
        const quint8 wireSc = at(xdlms, p);
        // The security control byte follows the length; with suite 8 it is read 8 lower, so wire
        // value 0x38 counts as 0x30. Only 0x10, 0x20 and 0x30 pass.
        m_security.securityControl = m_config.suite == 8 ? quint8(wireSc - 8) : wireSc;
        if (m_security.securityControl != 0x10 && m_security.securityControl != 0x20
            && m_security.securityControl != 0x30)
            return refuse(1);
        const auto opened = ServerUnprotect(m_security, xdlms);
        if (!opened)
            return refuse(1);
        initiate = *opened;
        m_clientCounters.insert(title, m_security.clientCounter);
    }
    // Whether ciphered or plain, the initiate request must start with 0x01.
    if (initiate.isEmpty() || at(initiate, 0) != 0x01)
        return refuse(1);
    if (mechanism == 1 && !cipher::equalConstantTime(authentication, m_config.lowPassword))
        return refuse(13);
    m_mechanism = quint8(mechanism);
    QByteArray stoc;
    // Mechanisms 2 and above need a client challenge of at least 8 bytes, kept in m_ctos; the
    // server answers with 16 random bytes, and m_authenticated stays false until the action on the
    // association object succeeds.
    if (mechanism >= 2) {
        if (authentication.size() < 8)
            return refuse(13);
        m_ctos = authentication;
        m_stoc = RandomChallenge(16);
        stoc = m_stoc;
    }
    m_associated = true;
    // Mechanism 0 gives level 0, mechanism 1 level 1, and 2, 5 or 8 level 2; set and clock actions
    // check this level.
    m_level = mechanism == 0 ? 0 : (mechanism == 1 ? 1 : 2);
    m_authenticated = mechanism < 2;
    // maxPdu is inserted as two bytes after the first ten fixed bytes.
    QByteArray response("\x08\x00\x06\x5F\x1F\x04\x00\x00\x10\x1D", 10);
    response += IntegerToBytes(quint64(m_config.maxPdu), 2);
    response += QByteArray("\x00\x07", 2);
    // In the ciphered context the initiate response is protected; diagnostic 14 accompanies a
    // pending challenge.
    const QByteArray user = context == 3 ? ServerProtect(m_security, 0x20, response) : response;
    return aare(context, 0, mechanism >= 2 ? 14 : 0, stoc, user);
}

// A clock is read from meterTime on every request, with the same two-byte prefix handleSet
// expects, instead of from stored data.
QByteArray DlmsMeterServer::dataOf(const MeterObject &object) const
{
    if (object.clock)
        return QByteArray("\x09\x0C", 2) + DateTimeBytes(meterTime(), 0);
    return object.data;
}

// object_list of the association (class 15, attribute 2): class, version,
// logical name and access rights of every object, readable attributes only.
QByteArray DlmsMeterServer::objectList() const
{
    struct Entry {
        quint16 classId;
        QByteArray obis;
        QList<quint8> attributes;
    };
    // The association object comes first, with attributes 1 and 2. Objects of the same class and
    // logical name merge into one entry, and a new entry always lists attribute 1: two class 3
    // objects with one OBIS and attributes 2 and 3 give one entry listing 1, 2, 3.
    QList<Entry> entries{{15, kAssociationObis, {1, 2}}};
    for (const MeterObject &o : m_config.objects) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&o](const Entry &e) { return e.classId == o.classId && e.obis == o.obis; });
        if (it == entries.end())
            entries.append({o.classId, o.obis, {1, o.attribute}});
        else if (!it->attributes.contains(o.attribute))
            it->attributes.append(o.attribute);
    }
    // An array of four-element structures: class id, version (1 for the association, otherwise 0),
    // logical name and access rights, with a fixed access entry per attribute and an empty array
    // after.
    QByteArray out("\x01", 1);
    out += EncodeLength(quint32(entries.size()));
    for (const Entry &e : entries) {
        out += QByteArray("\x02\x04\x12", 3) + IntegerToBytes(e.classId, 2);
        out += QByteArray("\x11", 1) + char(e.classId == 15 ? 1 : 0);
        out += QByteArray("\x09\x06", 2) + e.obis;
        out += QByteArray("\x02\x02\x01", 3) + EncodeLength(quint32(e.attributes.size()));
        for (quint8 a : e.attributes)
            out += QByteArray("\x02\x03\x0F", 3) + char(a) + QByteArray("\x16\x01\x00", 3);
        out += QByteArray("\x01\x00", 2);
    }
    return out;
}

// Replies are protected exactly when the association's security is active; plainTag names the
// unciphered service.
QByteArray DlmsMeterServer::respond(quint8 plainTag, const QByteArray &apdu)
{
    return m_security.active() ? ServerProtect(m_security, plainTag, apdu) : apdu;
}

QByteArray DlmsMeterServer::handleGet(const QByteArray &p)
{
    if (p.size() < 3)
        return {};
    const char invoke = p.at(2);
    // what fits in one APDU, leaving room for the ciphering header and tag
    const int room = m_config.maxPdu - 32;
    // The block number rises before each send, so the first block is number 1; the last-block flag
    // is set once m_blockData is empty.
    auto nextBlock = [this, invoke, room]() {
        const QByteArray chunk = m_blockData.left(room);
        m_blockData.remove(0, chunk.size());
        ++m_blockNumber;
        QByteArray r("\xC4\x02", 2);
        r += invoke;
        r += char(m_blockData.isEmpty() ? 1 : 0);
        r += IntegerToBytes(m_blockNumber, 4);
        r += '\x00';
        r += EncodeLength(quint32(chunk.size())) + chunk;
        return respond(0xC4, r);
    };
    const QByteArray head = QByteArray("\xC4\x01", 2) + invoke;
    // A next-block request must name the block just sent; otherwise, or when no transfer is
    // pending, it gets an error and the state stays unchanged.
    if (at(p, 1) == 2) {
        if (p.size() < 7 || m_blockData.isEmpty() || BytesToInteger(p.mid(3, 4)) != m_blockNumber)
            return respond(0xC4, head + QByteArray("\x01\x0F", 2));
        return nextBlock();
    }
    // Only a normal get with the full 13-byte descriptor is served.
    if (at(p, 1) != 1 || p.size() < 13)
        return respond(0xC4, head + QByteArray("\x01\x0C", 2));
    // After a mechanism 2 or higher association, every get is refused until the challenge action
    // succeeds.
    if (!m_authenticated)
        return respond(0xC4, head + QByteArray("\x01\x03", 2));
    const quint16 classId = quint16(BytesToInteger(p.mid(3, 2)));
    if (classId == 15 && p.mid(5, 6) == kAssociationObis && at(p, 11) == 2) {
        const QByteArray list = objectList();
        // The 4 covers the three-byte head and the result byte.
        if (list.size() + 4 <= room)
            return respond(0xC4, head + '\x00' + list);
        // A value too large for one APDU starts a block transfer, replacing any transfer left
        // unfinished.
        m_blockData = list;
        m_blockNumber = 0;
        return nextBlock();
    }
    const MeterObject *object = m_config.find(classId, p.mid(5, 6), at(p, 11));
    if (!object)
        return respond(0xC4, head + QByteArray("\x01\x04", 2));
    const QByteArray data = dataOf(*object);
    if (data.size() + 4 <= room)
        return respond(0xC4, head + '\x00' + data);
    m_blockData = data;
    m_blockNumber = 0;
    return nextBlock();
}

QByteArray DlmsMeterServer::handleSet(const QByteArray &p)
{
    if (p.size() < 3)
        return {};
    const QByteArray head = QByteArray("\xC5\x01", 2) + p.at(2);
    // The value begins after byte 12, so at least one value byte is required.
    if (at(p, 1) != 1 || p.size() < 14)
        return respond(0xC5, head + '\x0C');
    const quint16 classId = quint16(BytesToInteger(p.mid(3, 2)));
    const QByteArray obis = p.mid(5, 6);
    const quint8 attribute = at(p, 11);
    const QByteArray data = p.mid(13);
    // Writing the clock needs level 2 and authentication, and exactly 14 bytes. Only the offset
    // from m_now is stored: a value one hour ahead of m_now gives m_clockOffset 3600.
    if (classId == 8 && obis == kClockObis && attribute == 2) {
        if (m_level < 2 || !m_authenticated)
            return respond(0xC5, head + '\x03');
        if (data.size() != 14 || at(data, 0) != 0x09 || at(data, 1) != 0x0C)
            return respond(0xC5, head + '\x0C');
        const QString iso = DateTimeIso(data.mid(2));
        const QDateTime wanted = QDateTime::fromString(iso, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!wanted.isValid())
            return respond(0xC5, head + '\x0C');
        m_clockOffset = m_now().secsTo(wanted);
        return respond(0xC5, head + '\x00');
    }
    // the configuration level may write any value the meter holds, in its own type
    for (MeterObject &o : m_config.objects) {
        if (o.classId != classId || o.obis != obis || o.attribute != attribute)
            continue;
        // Clock objects cannot be written through this path.
        if (m_level < 2 || !m_authenticated || o.clock)
            return respond(0xC5, head + '\x03');
        // Only the first byte is compared: a value starting 0x12 cannot replace one starting 0x06.
        if (data.isEmpty() || o.data.isEmpty() || at(data, 0) != at(o.data, 0))
            return respond(0xC5, head + '\x0C');
        // The new value is stored in m_config, so later reads see it in every association.
        o.data = data;
        return respond(0xC5, head + '\x00');
    }
    return respond(0xC5, head + '\x04');
}

QByteArray DlmsMeterServer::handleAction(const QByteArray &p)
{
    if (p.size() < 3)
        return {};
    const QByteArray head = QByteArray("\xC7\x01", 2) + p.at(2);
    if (at(p, 1) != 1 || p.size() < 13)
        return respond(0xC7, head + '\x0C');
    const quint16 classId = quint16(BytesToInteger(p.mid(3, 2)));
    const QByteArray obis = p.mid(5, 6);
    const quint8 method = at(p, 11);
    // The parameter starts at byte 13; a request with nothing after byte 12 gets an empty
    // parameter.
    const QByteArray parameter = p.size() > 13 ? p.mid(13) : QByteArray();
    if (classId == 15 && obis == kAssociationObis && method == 1) {
        // The challenge answer is allowed only at level 2 before authentication; a second attempt
        // after success is refused.
        if (m_level < 2 || m_authenticated)
            return respond(0xC7, head + '\x03');
        bool good = false;
        QByteArray proof;
        // For mechanism 2 the client must return stoc enciphered with the high password as a
        // 16-byte AES key, and the proof is ctos enciphered the same way; mechanisms 5 and 8 use
        // the security context instead.
        if (m_mechanism == 2) {
            const QByteArray key = FixedBytes(m_config.highPassword, 16);
            const auto expected = cipher::aes128Block(key, FixedBytes(m_stoc, 16));
            good = expected && cipher::equalConstantTime(ActionReturnOctets(parameter), *expected);
            if (good)
                proof = cipher::aes128Block(key, FixedBytes(m_ctos, 16)).value_or(QByteArray());
        } else {
            good = ServerCheckProof(m_security, ActionReturnOctets(parameter), m_stoc, m_ctos);
            if (good)
                proof = ServerProof(m_security, m_ctos, m_stoc);
        }
        // A failed answer leaves m_authenticated false, so the client may try again within the
        // same association.
        if (!good || proof.isEmpty())
            return respond(0xC7, head + '\x03');
        m_authenticated = true;
        return respond(0xC7, head + QByteArray("\x00\x01\x00", 3) + WrapOctetString(proof));
    }
    if (classId == 8 && obis == kClockObis && method == 6) {
        // a small shift is allowed at the reading level too (clock adjustment)
        if (m_level < 1 || !m_associated || (m_level == 2 && !m_authenticated))
            return respond(0xC7, head + '\x03');
        if (parameter.size() != 3 || at(parameter, 0) != 0x10)
            return respond(0xC7, head + '\x0C');
        m_clockOffset += qint16(BytesToInteger(parameter.mid(1, 2)));
        return respond(0xC7, head + '\x00');
    }
    // Methods on any other object are refused with the same code get uses for an unknown object.
    return respond(0xC7, head + '\x04');
}

} // namespace polvane::sim
