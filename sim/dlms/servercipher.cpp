/*
 * Protects and unprotects APDUs and makes and checks the authentication proof for the meter side,
 * using a ServerSecurity that holds the keys, both system titles, the meter's own counter and the
 * last client counter accepted. Suite 0 uses AES-GCM with 16-byte keys, and suite 8 uses the kuz
 * CTR/CMAC calls with 32-byte keys. In both suites the IV is a title padded to 8 bytes followed by
 * a 4-byte counter. Protecting a message or making a proof uses the meter's counter and advances
 * it, while unprotecting rejects any client counter not above the last one accepted.
 */
#include "sim/dlms/servercipher.h"

#include "platform/cipher/cipher.h"

namespace polvane::sim {

namespace {

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}

quint32 fromBe32(const QByteArray &b)
{
    quint32 v = 0;
    for (int i = 0; i < 4 && i < b.size(); ++i)
        v = (v << 8) | quint8(b.at(i));
    return v;
}

// Truncates or zero-pads to n bytes, so a short key or title still gives a full-size key or IV.
QByteArray sized(const QByteArray &b, int n)
{
    QByteArray out = b.left(n);
    out.append(QByteArray(n - int(out.size()), '\0'));
    return out;
}

QByteArray ek(const ServerSecurity &s)
{
    return sized(s.encryptionKey, s.suite == 8 ? 32 : 16);
}

QByteArray ak(const ServerSecurity &s)
{
    return sized(s.authenticationKey, s.suite == 8 ? 32 : 16);
}

// A-XDR length: short form, or 0x81/0x82 and the bytes.
QByteArray lengthBytes(int n)
{
    if (n < 0x80)
        return QByteArray(1, char(n));
    if (n < 0x100)
        return QByteArray("\x81", 1) + char(n);
    return QByteArray("\x82", 1) + char(n >> 8) + char(n & 0xFF);
}

bool readLength(const QByteArray &b, int &pos, int &n)
{
    if (pos >= b.size())
        return false;
    const int first = quint8(b.at(pos++));
    if (first < 0x80) {
        n = first;
        return true;
    }
    const int count = first & 0x7F;
    // Only one or two length bytes are accepted, enough for every length that lengthBytes writes.
    if (count < 1 || count > 2 || pos + count > b.size())
        return false;
    n = 0;
    for (int i = 0; i < count; ++i)
        n = (n << 8) | quint8(b.at(pos++));
    return true;
}

} // namespace

QByteArray ServerProtect(ServerSecurity &s, quint8 plainTag, const QByteArray &apdu)
{
    // An empty result tells the caller that protection failed or is off.
    if (!s.active() || s.encryptionKey.isEmpty() || s.authenticationKey.isEmpty())
        return {};
    // The current value is used and then the counter advances, so no two answers share an IV.
    const quint32 counter = s.counter++;
    const QByteArray iv = sized(s.ownTitle, 8) + be32(counter);
    const quint8 sc = s.securityControl;
    QByteArray body = QByteArray(1, char(s.wireByte(sc))) + be32(counter);
    if (s.suite == 0) {
        const QByteArray aad = QByteArray(1, char(sc)) + ak(s);
        // For authentication only, the APDU goes into the authenticated data and is sent in clear,
        // followed by the 12-byte tag.
        if (sc == 0x10) {
            const auto g = cipher::aesGcmSeal(ek(s), iv, aad + apdu, {}, 12);
            if (!g)
                return {};
            body += apdu + g->tag;
        } else {
            // For 0x30 the tag covers the control byte and the authentication key; for encryption
            // only, no tag is appended.
            const auto g = cipher::aesGcmSeal(ek(s), iv, sc == 0x30 ? aad : QByteArray(), apdu, 12);
            if (!g)
                return {};
            body += g->text + (sc == 0x30 ? g->tag : QByteArray());
        }
    } else {
        const auto k = cipher::kuzCtrCmacEncrypt(s.wireByte(sc), iv, ak(s), ek(s), apdu);
        if (!k)
            return {};
        body += k->data + k->mac;
    }
    // The protected tag is the plain tag plus 8; for example, 0xC4 becomes 0xCC.
    return QByteArray(1, char(plainTag + 8)) + lengthBytes(int(body.size())) + body;
}

std::optional<QByteArray> ServerUnprotect(ServerSecurity &s, const QByteArray &glo)
{
    if (!s.active() || s.encryptionKey.isEmpty() || glo.size() < 3)
        return std::nullopt;
    int pos = 1;
    int n = 0;
    // The length must cover exactly the rest of the message, which has to hold at least the
    // control byte and the 4-byte counter.
    if (!readLength(glo, pos, n) || n != glo.size() - pos || n < 5)
        return std::nullopt;
    const QByteArray body = glo.mid(pos);
    const quint8 sc = s.securityControl;
    if (quint8(body.at(0)) != s.wireByte(sc))
        return std::nullopt;
    const quint32 counter = fromBe32(body.mid(1, 4));
    // a meter takes each of the client's counters once
    if (s.clientCounterSeen && counter <= s.clientCounter)
        return std::nullopt;
    const QByteArray iv = sized(s.clientTitle, 8) + be32(counter);
    QByteArray data = body.mid(5);
    // Every control value with bit 0x10 set carries a 12-byte tag at the end.
    const bool tagged = sc & 0x10;
    if (tagged && data.size() < 12)
        return std::nullopt;
    const QByteArray tag = tagged ? data.right(12) : QByteArray();
    if (tagged)
        data.chop(12);
    std::optional<QByteArray> plain;
    if (s.suite == 0) {
        const QByteArray aad = QByteArray(1, char(sc)) + ak(s);
        if (sc == 0x10) {
            const auto g = cipher::aesGcmSeal(ek(s), iv, aad + data, {}, 12);
            if (g && cipher::equalConstantTime(g->tag, tag))
                plain = data;
        } else if (sc == 0x20) {
            // GCM encryption is counter mode, so sealing the ciphertext again gives back the plain
            // text; no tag is involved.
            const auto g = cipher::aesGcmSeal(ek(s), iv, {}, data, 12);
            if (g)
                plain = g->text;
        } else {
            plain = cipher::aesGcmOpen(ek(s), iv, aad, data, tag);
        }
    } else {
        plain = cipher::kuzCtrCmacDecrypt(s.wireByte(sc), iv, ak(s), ek(s), data, tag);
    }
    // The counter is recorded only after the text decrypts or verifies, so a message that fails
    // does not use up a counter.
    if (plain) {
        s.clientCounter = counter;
        s.clientCounterSeen = true;
    }
    return plain;
}

QByteArray ServerProof(ServerSecurity &s, const QByteArray &challenge, const QByteArray &otherChallenge)
{
    // The proof uses up one of the meter's own counters, just like a protected APDU.
    const quint32 counter = s.counter++;
    if (s.suite == 0) {
        const QByteArray iv = sized(s.ownTitle, 8) + be32(counter);
        const auto g = cipher::aesGcmSeal(ek(s), iv, QByteArray(1, '\x10') + ak(s) + challenge, {}, 12);
        return g ? QByteArray(1, '\x10') + be32(counter) + g->tag : QByteArray();
    }
    // Suite 8 binds both challenges into the MAC, whereas suite 0 uses only the first one.
    const QByteArray m = sized(s.ownTitle, 8) + be32(counter) + '\x18' + challenge + otherChallenge;
    const auto mac = cipher::kuzCmac12(ak(s), m);
    return mac ? QByteArray(1, '\x18') + be32(counter) + *mac : QByteArray();
}

bool ServerCheckProof(const ServerSecurity &s, const QByteArray &proof, const QByteArray &challenge,
                      const QByteArray &otherChallenge)
{
    // Seventeen bytes: one control byte, a 4-byte counter and a 12-byte tag.
    if (proof.size() != 17)
        return false;
    const QByteArray counter = proof.mid(1, 4);
    const QByteArray tag = proof.mid(5);
    if (s.suite == 0) {
        if (quint8(proof.at(0)) != 0x10)
            return false;
        // The client's proof is checked with the counter it carries; it is not compared with the
        // recorded client counter, and nothing in s is changed.
        const QByteArray iv = sized(s.clientTitle, 8) + counter;
        const auto g = cipher::aesGcmSeal(ek(s), iv, QByteArray(1, '\x10') + ak(s) + challenge, {}, 12);
        return g && cipher::equalConstantTime(g->tag, tag);
    }
    if (quint8(proof.at(0)) != 0x18)
        return false;
    const QByteArray m = sized(s.clientTitle, 8) + counter + '\x18' + challenge + otherChallenge;
    const auto mac = cipher::kuzCmac12(ak(s), m);
    return mac && cipher::equalConstantTime(*mac, tag);
}

} // namespace polvane::sim
