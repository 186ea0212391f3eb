#pragma once

// The one place where HDLC frames are cut out of a byte stream and where a
// frame's header is taken apart. The client link, the simulated meter, the
// capture decoder and the session engine all go through these.

#include <QByteArray>
#include <QList>

namespace polvane::dlms {

// Bytes a complete frame starting at the first byte of bytes takes (its
// frame length plus both flags), or 0 while the format field has not arrived.
int HdlcFrameLength(const QByteArray &bytes);

// Collects the bytes of a link and hands out whole frames. Noise before an
// opening flag is dropped, several frames in one chunk are split and a frame
// cut across chunks is kept until the rest arrives.
class HdlcFrameSplitter
{
public:
    // Adds received bytes; take the frames with next().
    void append(const QByteArray &bytes);
    // The next complete frame (from its opening flag to its closing flag), or
    // empty while none is complete.
    QByteArray next();
    // Forgets everything held (a new connection, or a retry of SNRM).
    void clear()
    {
        m_dropped += int(m_buffer.size());
        m_buffer.clear();
    }
    // Bytes held that do not yet make a frame.
    const QByteArray &pending() const { return m_buffer; }
    // Bytes dropped as noise (or cleared) so far.
    int dropped() const { return m_dropped; }

    // Splits one captured byte string: the complete frames, and in rest what
    // is left over (an incomplete frame).
    static QList<QByteArray> split(const QByteArray &bytes, QByteArray *rest = nullptr);

private:
    void skipNoise();
    bool headerPlausible() const;

    QByteArray m_buffer;
    int m_dropped = 0;
    bool m_checkHeader = true;
};

// What the header of one frame says. Addresses are read by the HDLC rule
// (bit 0 marks the last address byte), at most 4 bytes each.
struct HdlcHeader
{
    bool segmented = false;
    int length = 0;           // the format field's frame length
    QByteArray destination;   // encoded
    QByteArray source;        // encoded
    quint8 control = 0;
    bool hcsGood = false;
    bool hasInformation = false;
    bool fcsGood = false;     // true as well when there is no information
    QByteArray information;   // without the FCS
    int controlAt = 0;        // index of the control byte in the frame

    static int AddressValue(const QByteArray &encoded); // the 7-bit groups joined
};

enum class HdlcHeaderStatus {
    Ok,
    Incomplete,   // fewer bytes than the format field announces
    TooLong,      // more bytes than the format field announces
    NotAFrame,    // no flags, not format type 3, or addresses that do not end
};

// Takes a whole frame (flags included) apart. Checksums are reported, not
// judged: the caller decides what a bad HCS or FCS means.
HdlcHeaderStatus ParseHdlcHeader(const QByteArray &frame, HdlcHeader &header);

} // namespace polvane::dlms
