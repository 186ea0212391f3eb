/*
 * Frames APDUs behind an 8-byte big-endian header and splits a received stream back into frames.
 * next keeps partial data buffered until the whole frame has arrived. Example: source 0x10,
 * destination 1 and a 3-byte APDU give 00 01 00 10 00 01 00 03 before the APDU.
 */
#include "dlms/wrapper.h"

namespace polvane::dlms {

namespace {

quint16 be16(const QByteArray &b, int at)
{
    return quint16((quint8(b.at(at)) << 8) | quint8(b.at(at + 1)));
}

void appendBe16(QByteArray &b, quint16 v)
{
    b.append(char(v >> 8));
    b.append(char(v & 0xFF));
}

} // namespace

QByteArray WrapApdu(quint16 source, quint16 destination, const QByteArray &apdu)
{
    QByteArray out;
    appendBe16(out, 1);
    appendBe16(out, source);
    appendBe16(out, destination);
    appendBe16(out, quint16(apdu.size()));
    return out + apdu;
}

bool WrapperSplitter::next(WrapperFrame &frame)
{
    if (m_broken || m_buffer.size() < 8)
        return false;
    // The stream stays broken until clear().
    if (be16(m_buffer, 0) != 1) {
        m_broken = true;
        return false;
    }
    const int length = be16(m_buffer, 6);
    if (m_buffer.size() < 8 + length)
        return false;
    frame.source = be16(m_buffer, 2);
    frame.destination = be16(m_buffer, 4);
    frame.apdu = m_buffer.mid(8, length);
    m_buffer.remove(0, 8 + length);
    return true;
}

} // namespace polvane::dlms
