#include "dlms/framing.h"

#include "dlms/hdlc.h"

namespace polvane::dlms {

namespace {

quint8 at(const QByteArray &b, int index)
{
    return quint8(b.at(index));
}

bool formatType3(const QByteArray &b)
{
    return b.size() < 2 || (at(b, 1) & 0xF0) == 0xA0;
}

// Reads one address from pos: bytes up to the one with bit 0 set.
bool takeAddress(const QByteArray &f, int &pos, int end, QByteArray &out)
{
    out.clear();
    while (pos < end && out.size() < 4) {
        const quint8 byte = at(f, pos++);
        out.append(char(byte));
        if (byte & 1)
            return true;
    }
    return false;
}

} // namespace

int HdlcFrameLength(const QByteArray &bytes)
{
    if (bytes.size() < 3)
        return 0;
    return (((at(bytes, 1) & 0x07) << 8) | at(bytes, 2)) + 2;
}

void HdlcFrameSplitter::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

void HdlcFrameSplitter::skipNoise()
{
    for (;;) {
        const int flag = int(m_buffer.indexOf('\x7E'));
        if (flag < 0) {
            m_dropped += int(m_buffer.size());
            m_buffer.clear();
            return;
        }
        m_dropped += flag;
        m_buffer.remove(0, flag);
        // a closing flag of the last frame, or a flag followed by noise
        if (m_buffer.size() >= 2 && (m_buffer.at(1) == '\x7E' || !formatType3(m_buffer))) {
            m_buffer.remove(0, 1);
            ++m_dropped;
            continue;
        }
        if ((m_buffer.size() >= 3 && HdlcFrameLength(m_buffer) < 9) || (m_checkHeader && !headerPlausible())) {
            m_buffer.remove(0, 1); // too short to be a frame, or noise
            ++m_dropped;
            continue;
        }
        return;
    }
}

// False once the header has arrived and its addresses or HCS show that the
// flag was not the start of a frame; true while it may still be one.
bool HdlcFrameSplitter::headerPlausible() const
{
    const int n = int(m_buffer.size());
    const int limit = qMin(n, HdlcFrameLength(m_buffer) - 1);
    int pos = 3;
    QByteArray address;
    for (int i = 0; i < 2; ++i) {
        if (!takeAddress(m_buffer, pos, limit, address))
            return address.size() < 4 && pos >= n; // may still end
    }
    if (pos + 3 > n)
        return true;
    return Crc16X25(m_buffer, 1, pos) == quint16(at(m_buffer, pos + 1) | (at(m_buffer, pos + 2) << 8));
}

QByteArray HdlcFrameSplitter::next()
{
    for (;;) {
        skipNoise();
        const int total = HdlcFrameLength(m_buffer);
        if (total == 0 || m_buffer.size() < total)
            return {};
        if (at(m_buffer, total - 1) != 0x7E) {
            // the length was noise that looked like a format field: resync
            // at the next flag
            m_buffer.remove(0, 1);
            ++m_dropped;
            continue;
        }
        const QByteArray frame = m_buffer.left(total);
        // the closing flag may open the next frame
        m_buffer.remove(0, total - 1);
        if (m_buffer.size() == 1)
            m_buffer.clear();
        return frame;
    }
}

QList<QByteArray> HdlcFrameSplitter::split(const QByteArray &bytes, QByteArray *rest)
{
    HdlcFrameSplitter s;
    s.m_checkHeader = false; // a capture shows damaged frames as they are
    s.append(bytes);
    QList<QByteArray> frames;
    for (QByteArray f = s.next(); !f.isEmpty(); f = s.next())
        frames << f;
    if (rest)
        *rest = s.pending();
    return frames;
}

int HdlcHeader::AddressValue(const QByteArray &encoded)
{
    int value = 0;
    for (char c : encoded)
        value = (value << 7) | (quint8(c) >> 1);
    return value;
}

HdlcHeaderStatus ParseHdlcHeader(const QByteArray &f, HdlcHeader &h)
{
    h = HdlcHeader();
    const int n = int(f.size());
    if (n < 3)
        return HdlcHeaderStatus::Incomplete;
    if (at(f, 0) != 0x7E || !formatType3(f))
        return HdlcHeaderStatus::NotAFrame;
    h.segmented = (at(f, 1) & 0x08) != 0;
    h.length = HdlcFrameLength(f) - 2;
    const int total = h.length + 2;
    if (total < n)
        return HdlcHeaderStatus::TooLong;
    if (total > n)
        return HdlcHeaderStatus::Incomplete;
    if (at(f, n - 1) != 0x7E)
        return HdlcHeaderStatus::NotAFrame;
    int pos = 3;
    const int end = n - 1;
    if (!takeAddress(f, pos, end, h.destination) || !takeAddress(f, pos, end, h.source))
        return HdlcHeaderStatus::NotAFrame;
    // control and HCS must fit before the closing flag
    if (pos + 3 > end)
        return HdlcHeaderStatus::NotAFrame;
    h.controlAt = pos;
    h.control = at(f, pos);
    h.hcsGood = Crc16X25(f, 1, pos) == quint16(at(f, pos + 1) | (at(f, pos + 2) << 8));
    const int infoAt = pos + 3;
    const int infoWithFcs = end - infoAt;
    h.fcsGood = true;
    if (infoWithFcs == 0)
        return HdlcHeaderStatus::Ok;
    if (infoWithFcs < 3)
        return HdlcHeaderStatus::NotAFrame;
    h.hasInformation = true;
    h.fcsGood = Crc16X25(f, 1, n - 4) == quint16(at(f, n - 3) | (at(f, n - 2) << 8));
    h.information = f.mid(infoAt, infoWithFcs - 2);
    return HdlcHeaderStatus::Ok;
}

} // namespace polvane::dlms
