/*
 * Turns captured bytes into indented text lines. decode picks a path from the first bytes: HDLC
 * frames starting with 7E, wrapper frames starting with 00 01, or a bare APDU. Frames are checked,
 * and their information fields are joined across segmented frames in m_segments; each complete
 * APDU then goes to describeApdu, which dispatches on its tag. System titles seen in an AARQ or
 * AARE are kept and used to decipher later ciphered APDUs, so related captures are decoded in
 * order on one decoder. Failed checks add to m_faults.
 */
#include "tools/dlmsprobe/describe.h"

#include "dlms/axdr.h"
#include "dlms/ber.h"
#include "dlms/cosem.h"
#include "dlms/framing.h"
#include "dlms/hdlc.h"
#include "tools/dlmsprobe/session.h"

namespace dlmsprobe {

using namespace polvane::dlms;

namespace {

quint8 at(const QByteArray &b, int i)
{
    return quint8(b.at(i));
}

QString hexText(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

QString indent(int depth)
{
    return QString(depth * 2, QLatin1Char(' '));
}

QString controlText(quint8 c)
{
    if ((c & 1) == 0)
        return QStringLiteral("I N(S)=%1 N(R)=%2").arg((c >> 1) & 7).arg(c >> 5);
    if ((c & 3) == 1) {
        const char *names[] = {"RR", "RNR", "REJ", "SREJ"};
        return QStringLiteral("%1 N(R)=%2").arg(QLatin1String(names[(c >> 2) & 3])).arg(c >> 5);
    }
    switch (c & 0xEF) {
    case 0x83: return QStringLiteral("SNRM");
    case 0x43: return QStringLiteral("DISC");
    case 0x63: return QStringLiteral("UA");
    case 0x0F: return QStringLiteral("DM");
    case 0x87: return QStringLiteral("FRMR");
    case 0x03: return QStringLiteral("UI");
    default: return QStringLiteral("U %1").arg(c, 2, 16, QLatin1Char('0'));
    }
}

// Decodes one A-XDR value from the start of data; any bytes after that value are not reported.
QString valueText(const QByteArray &data)
{
    AxdrValue v;
    int pos = 0;
    if (!DecodeValue(data, pos, v))
        return QStringLiteral("(undecodable) ") + hexText(data);
    return v.toText();
}

// The descriptor at pos is two bytes of class, six bytes of OBIS code and one byte of attribute or
// method, so nine bytes must remain.
QString descriptor(const QByteArray &a, int pos)
{
    if (a.size() < pos + 9)
        return QStringLiteral("(short)");
    return QStringLiteral("class %1, %2, attribute/method %3")
        .arg(BytesToInteger(a.mid(pos, 2)))
        .arg(ObisText(a.mid(pos + 2, 6)))
        .arg(at(a, pos + 8));
}

} // namespace

QStringList CaptureDecoder::decode(const QByteArray &bytes)
{
    // An empty argument gives one line and is not counted as a fault.
    if (bytes.isEmpty())
        return {QStringLiteral("(no bytes)")};
    if (at(bytes, 0) == 0x7E)
        return describeFrames(bytes);
    // the TCP wrapper: version 1, source and destination port, length
    if (bytes.size() >= 8 && at(bytes, 0) == 0x00 && at(bytes, 1) == 0x01) {
        QStringList out;
        QByteArray rest = bytes;
        // One argument may hold several wrapper frames back to back, each an eight-byte header
        // followed by length bytes of APDU. The walk stops at the first frame that does not fit.
        while (!rest.isEmpty()) {
            if (rest.size() < 8 || at(rest, 0) != 0x00 || at(rest, 1) != 0x01) {
                out << QStringLiteral("not a wrapper frame: ") + hexText(rest.left(32));
                ++m_faults;
                break;
            }
            const int length = int(BytesToInteger(rest.mid(6, 2)));
            out << QStringLiteral("wrapper from port %1 to port %2, length %3")
                       .arg(BytesToInteger(rest.mid(2, 2)))
                       .arg(BytesToInteger(rest.mid(4, 2)))
                       .arg(length);
            if (rest.size() < 8 + length) {
                out << QStringLiteral("  incomplete wrapper frame: %1 of %2 bytes").arg(rest.size() - 8).arg(length);
                ++m_faults;
                break;
            }
            // The wrapper's APDU is described one level deeper, under its header line.
            out << describeApdu(rest.mid(8, length), 1);
            rest.remove(0, 8 + length);
        }
        return out;
    }
    // Anything that is neither HDLC nor a wrapper is taken as an APDU with no framing.
    return describeApdu(bytes);
}

QStringList CaptureDecoder::describeFrames(const QByteArray &all)
{
    QStringList out;
    QByteArray rest;
    // rest receives the bytes after the last complete frame.
    const QList<QByteArray> frames = HdlcFrameSplitter::split(all, &rest);
    for (const QByteArray &f : frames) {
        HdlcHeader h;
        if (ParseHdlcHeader(f, h) != HdlcHeaderStatus::Ok) {
            out << QStringLiteral("not an HDLC frame: ") + hexText(f.left(32));
            ++m_faults;
            continue;
        }
        QString line = QStringLiteral("HDLC %1, to %2, from %3, length %4%5, HCS %6")
                           .arg(controlText(h.control), hexText(h.destination), hexText(h.source))
                           .arg(h.length)
                           .arg(h.segmented ? QStringLiteral(", segmented") : QString())
                           .arg(h.hcsGood ? QStringLiteral("ok") : QStringLiteral("bad"));
        if (h.hasInformation)
            line += h.fcsGood ? QStringLiteral(", FCS ok") : QStringLiteral(", FCS bad");
        out << line;
        // A frame that fails either check only gets its header line; its information is not added
        // to the segments.
        if (!h.hcsGood || !h.fcsGood) {
            ++m_faults;
            continue;
        }
        const QByteArray &info = h.information;
        // A frame with no information field, such as a supervisory frame, ends with its header
        // line.
        if (info.isEmpty())
            continue;
        // SNRM and UA carry link parameters rather than an APDU, so they are shown as hex and kept
        // out of the segments.
        if ((h.control & 0xEF) == 0x83 || (h.control & 0xEF) == 0x63) {
            out << QStringLiteral("  parameters: ") + hexText(info);
            continue;
        }
        // Segments accumulate across frames, and across calls to decode, until a frame without the
        // segmented bit completes the APDU.
        m_segments.append(info);
        if (h.segmented)
            continue;
        QByteArray apdu = m_segments;
        m_segments.clear();
        // A three-byte prefix of either form is stripped before the APDU is described.
        if (apdu.startsWith(QByteArray("\xE6\xE6\x00", 3)) || apdu.startsWith(QByteArray("\xE6\xE7\x00", 3)))
            apdu = apdu.mid(3);
        for (const QString &l : describeApdu(apdu, 1))
            out << l;
    }
    // Leftover bytes after the last frame, or no frame found at all, count as a fault.
    if (!rest.isEmpty()) {
        out << QStringLiteral("incomplete HDLC frame (%1 bytes): ").arg(rest.size()) + hexText(rest.left(32));
        ++m_faults;
    } else if (frames.isEmpty()) {
        out << QStringLiteral("no HDLC frame in ") + hexText(all.left(32));
        ++m_faults;
    }
    return out;
}

QList<BerElement> CaptureDecoder::elements(const QByteArray &a, const QString &pad, QStringList &out)
{
    bool ok = false;
    // The first byte is passed as the outer tag. When ok is false, the elements read so far are
    // still returned and described.
    const QList<BerElement> list = BerApduElements(a, at(a, 0), &ok);
    if (!ok) {
        out << pad + QStringLiteral("(length does not match, or a broken element)");
        ++m_faults;
    }
    return list;
}

QStringList CaptureDecoder::describeAssociation(const QByteArray &a, int depth)
{
    const QString pad = indent(depth + 1);
    QStringList out;
    // Tag 0x60 is named AARQ; the only other tag routed here, 0x61, is named AARE.
    out << indent(depth) + (at(a, 0) == 0x60 ? QStringLiteral("AARQ") : QStringLiteral("AARE"));
    // Stays -1 until a mechanism element is seen; the 0xAC check below uses whatever value has
    // been seen so far.
    int mechanism = -1;
    QByteArray user;
    for (const auto &[tag, content] : elements(a, pad, out)) {
        switch (tag) {
        case 0xA1:
            // Shows the last byte of the context name, or -1 when it is empty; a trailing 3 is
            // marked as ciphered.
            out << pad + QStringLiteral("application context %1").arg(content.isEmpty() ? -1 : at(content, content.size() - 1))
                + (content.endsWith('\x03') ? QStringLiteral(" (ciphered)") : QString());
            break;
        case 0xA2:
            out << pad + QStringLiteral("result %1").arg(BerInnerValue(content).isEmpty() ? -1 : at(BerInnerValue(content), 0));
            break;
        case 0xA3:
            if (content.size() >= 2)
                out << pad + QStringLiteral("diagnostic %1 %2")
                                 .arg(at(content, 0) == 0xA1 ? QStringLiteral("acse-service-user")
                                                             : QStringLiteral("acse-service-provider"))
                                 .arg(BerInnerValue(content.mid(2)).isEmpty() ? -1 : at(BerInnerValue(content.mid(2)), 0));
            break;
        case 0xA4:
        case 0xA6: {
            const QByteArray title = BerInnerValue(content);
            (tag == 0xA6 ? m_clientTitle : m_serverTitle) = title;
            out << pad + QStringLiteral("%1 system title %2")
                             .arg(tag == 0xA6 ? QStringLiteral("calling") : QStringLiteral("responding"), hexText(title));
            break;
        }
        case 0x8B:
        case 0x89:
            // Both mechanism tags take the last byte of their content as the number shown.
            mechanism = content.isEmpty() ? -1 : at(content, content.size() - 1);
            out << pad + QStringLiteral("mechanism %1").arg(mechanism);
            break;
        case 0xAC:
        case 0xAA: {
            const QByteArray value = BerInnerValue(content);
            // a password (mechanism 1) stays hidden; challenges are not secrets
            if (tag == 0xAC && mechanism == 1)
                out << pad + QStringLiteral("password: %1 bytes (not shown)").arg(value.size());
            else
                out << pad + QStringLiteral("challenge %1").arg(hexText(value));
            break;
        }
        case 0xBE:
            // User information is only stored here and is described after all the other elements,
            // two levels deeper.
            user = BerInnerValue(content);
            break;
        default:
            break;
        }
    }
    if (!user.isEmpty()) {
        out << pad + QStringLiteral("user information:");
        out << describeApdu(user, depth + 2);
    }
    return out;
}

QStringList CaptureDecoder::decipher(const QByteArray &apdu, const QByteArray &title, int depth)
{
    QStringList out;
    // The length follows the tag byte. It must cover exactly the rest of the APDU and hold at
    // least the security byte and the four-byte invocation counter.
    int pos = 1;
    quint32 length = 0;
    if (!DecodeLength(apdu, pos, length) || length != quint32(apdu.size() - pos) || length < 5) {
        out << indent(depth) + QStringLiteral("(ciphered APDU with a wrong length)");
        ++m_faults;
        return out;
    }
    const quint8 wireSc = at(apdu, pos);
    // Bit 3 of the security byte selects suite 8, otherwise suite 0; the upper nibble is the
    // security control. For example, 0x38 gives suite 8 and control 30.
    const quint8 suite = (wireSc & 0x08) ? 8 : 0;
    const quint8 sc = wireSc & 0xF0;
    out << indent(depth) + QStringLiteral("ciphered (glo-) tag %1, suite %2, security control %3, invocation counter %4")
                               .arg(at(apdu, 0), 2, 16, QLatin1Char('0'))
                               .arg(suite)
                               .arg(sc, 2, 16, QLatin1Char('0'))
                               .arg(BytesToInteger(apdu.mid(pos + 1, 4)));
    // Without an encryption key or a title, only the header line is given, and this does not count
    // as a fault.
    if (m_keys.encryptionKey.isEmpty() || title.isEmpty()) {
        out << indent(depth + 1) + QStringLiteral("(give --ek, --ak and --title to decipher)");
        return out;
    }
    TCosem cosem;
    cosem.SetSecurityContext(suite, sc, {}, m_keys.encryptionKey, m_keys.authenticationKey, 0);
    cosem.SetServerSystemTitle(title);
    const QByteArray plain = cosem.Decipher(apdu);
    // An empty result is a fault; a bad tag gets its own message, distinct from other failures.
    if (plain.isEmpty()) {
        ++m_faults;
        out << indent(depth + 1)
                   + (cosem.LastCipherError == CipherError::BadTag ? QStringLiteral("bad tag: wrong keys or title, or altered")
                                                                   : QStringLiteral("cannot be deciphered"));
        return out;
    }
    out << indent(depth + 1) + QStringLiteral("plain: ") + hexText(plain);
    // The plain APDU is described again one level deeper, so a ciphered APDU nested inside it is
    // handled the same way.
    out << describeApdu(plain, depth + 1);
    return out;
}

QStringList CaptureDecoder::describeRelease(const QByteArray &a, int depth)
{
    const QString pad = indent(depth + 1);
    QStringList out{indent(depth) + (at(a, 0) == 0x62 ? QStringLiteral("RLRQ (release request)")
                                                      : QStringLiteral("RLRE (release response)"))};
    for (const auto &[tag, content] : elements(a, pad, out)) {
        // A reason is shown only when its content is exactly one byte.
        if (tag == 0x80 && content.size() == 1) {
            out << pad + QStringLiteral("reason %1").arg(at(content, 0));
        } else if (tag == 0xBE) {
            out << pad + QStringLiteral("user information:");
            out << describeApdu(BerInnerValue(content), depth + 2);
        }
    }
    return out;
}

// Short-name referencing: ReadRequest (05) and ReadResponse (0C), a
// sequence of variable accesses by base name, or of data / access errors.
QStringList CaptureDecoder::describeShortName(const QByteArray &a, int depth, bool request)
{
    const QString pad = indent(depth);
    QStringList out{pad + (request ? QStringLiteral("read-request (short names)") : QStringLiteral("read-response (short names)"))};
    // After the tag comes a length-coded count of entries, followed by the entries themselves.
    int pos = 1;
    quint32 count = 0;
    if (!DecodeLength(a, pos, count)) {
        out << pad + QStringLiteral("  (cut short)");
        ++m_faults;
        return out;
    }
    for (quint32 i = 0; i < count; ++i) {
        if (pos >= a.size()) {
            out << pad + QStringLiteral("  (cut short)");
            ++m_faults;
            return out;
        }
        const quint8 choice = at(a, pos++);
        // A request entry is read only as choice 2 with a two-byte base name; any other choice
        // ends the walk as a fault.
        if (request) {
            if (choice != 2 || pos + 2 > a.size()) {
                out << pad + QStringLiteral("  variable access %1 (not decoded)").arg(choice);
                ++m_faults;
                return out;
            }
            out << pad + QStringLiteral("  base name %1").arg(BytesToInteger(a.mid(pos, 2)), 4, 16, QLatin1Char('0'));
            pos += 2;
        } else if (choice == 0) {
            AxdrValue v;
            if (!DecodeValue(a, pos, v)) {
                out << pad + QStringLiteral("  (undecodable data)");
                ++m_faults;
                return out;
            }
            out << pad + QStringLiteral("  data: ") + v.toText();
        } else {
            if (pos >= a.size()) {
                out << pad + QStringLiteral("  (cut short)");
                ++m_faults;
                return out;
            }
            out << pad + QStringLiteral("  data-access-error: ") + DataAccessResultText(at(a, pos++));
        }
    }
    // Bytes after the counted entries are reported and counted as a fault.
    if (pos != a.size()) {
        out << pad + QStringLiteral("  (%1 bytes left over)").arg(a.size() - pos);
        ++m_faults;
    }
    return out;
}

QStringList CaptureDecoder::describeApdu(const QByteArray &a, int depth)
{
    const QString pad = indent(depth);
    if (a.isEmpty())
        return {pad + QStringLiteral("(empty APDU)")};
    const quint8 tag = at(a, 0);
    const int n = int(a.size());
    switch (tag) {
    case 0x60:
    case 0x61:
        return describeAssociation(a, depth);
    case 0x62:
    case 0x63:
        return describeRelease(a, depth);
    case 0x05:
        return describeShortName(a, depth, true);
    case 0x0C:
        return describeShortName(a, depth, false);
    case 0x01:
        return {pad + QStringLiteral("InitiateRequest ") + hexText(a)};
    case 0x08: {
        TDlmsAssociation parsed;
        if (parsed.ParseInitiateResponse(a))
            return {pad + QStringLiteral("InitiateResponse: version %1, conformance %2, max PDU %3")
                              .arg(parsed.NegotiatedVersion)
                              .arg(parsed.NegotiatedConformance, 6, 16, QLatin1Char('0'))
                              .arg(parsed.ServerMaxPdu)};
        ++m_faults;
        return {pad + QStringLiteral("InitiateResponse (malformed) ") + hexText(a)};
    }
    case 0x0E:
        return {pad + QStringLiteral("confirmedServiceError ") + hexText(a)};
    case 0xD8:
        return {pad + QStringLiteral("exception-response ") + hexText(a)};
    // An explicit --title wins for every ciphered tag. Otherwise tags 0x21, C8, C9 and CB use the
    // client's title from the AARQ, and tags 0x28, CC, CD and CF use the server's title from the
    // AARE.
    case 0x21:
        return decipher(a, m_keys.systemTitle.isEmpty() ? m_clientTitle : m_keys.systemTitle, depth);
    case 0x28:
        return decipher(a, m_keys.systemTitle.isEmpty() ? m_serverTitle : m_keys.systemTitle, depth);
    case 0xC8:
    case 0xC9:
    case 0xCB:
        return decipher(a, m_keys.systemTitle.isEmpty() ? m_clientTitle : m_keys.systemTitle, depth);
    case 0xCC:
    case 0xCD:
    case 0xCF:
        return decipher(a, m_keys.systemTitle.isEmpty() ? m_serverTitle : m_keys.systemTitle, depth);
    case 0xC0:
        // When the second byte is 2 and at least seven bytes are present, the APDU is read as a
        // next-block request with a four-byte block number from byte 3. Otherwise it is read as a
        // plain get with its descriptor at byte 3.
        if (n >= 3 && at(a, 1) == 2 && n >= 7)
            return {pad + QStringLiteral("get-request-next, block %1").arg(BytesToInteger(a.mid(3, 4)))};
        return {pad + QStringLiteral("get-request: ") + descriptor(a, 3)};
    case 0xC1:
        return {pad + QStringLiteral("set-request: ") + descriptor(a, 3),
                pad + QStringLiteral("  value: ") + (n > 13 ? valueText(a.mid(13)) : QString())};
    case 0xC3:
        return {pad + QStringLiteral("action-request: ") + descriptor(a, 3)};
    case 0xC4:
        // For type 1, a 0 in byte 3 means data follows, and anything else means byte 4 is an
        // access result. For type 2 with at least ten bytes, byte 3 marks the last block, bytes
        // 4–7 give the block number, and the bytes after the first ten are counted as data.
        if (n >= 4 && at(a, 1) == 1) {
            if (at(a, 3) == 0)
                return {pad + QStringLiteral("get-response: ") + valueText(a.mid(4))};
            return {pad + QStringLiteral("get-response: ") + (n >= 5 ? DataAccessResultText(at(a, 4)) : QString())};
        }
        if (n >= 10 && at(a, 1) == 2)
            return {pad + QStringLiteral("get-response with block %1%2, %3 bytes")
                              .arg(BytesToInteger(a.mid(4, 4)))
                              .arg(at(a, 3) ? QStringLiteral(" (last)") : QString())
                              .arg(n - 10)};
        ++m_faults;
        return {pad + QStringLiteral("get-response (malformed) ") + hexText(a)};
    case 0xC5:
        return {pad + QStringLiteral("set-response: ") + (n >= 4 ? DataAccessResultText(at(a, 3)) : QString())};
    case 0xC7:
        // The result is shown as -1 when byte 3 is missing; data, when present, is decoded from
        // byte 6.
        return {pad + QStringLiteral("action-response: result %1%2")
                          .arg(n >= 4 ? at(a, 3) : -1)
                          .arg(n > 6 ? QStringLiteral(", data ") + valueText(a.mid(6)) : QString())};
    default:
        // Unknown tags are shown, cut to 32 bytes, but are not counted as faults.
        return {pad + QStringLiteral("unknown APDU ") + hexText(a.left(32))};
    }
}

} // namespace dlmsprobe
