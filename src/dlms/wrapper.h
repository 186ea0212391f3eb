#pragma once

// The TCP wrapper transport of DLMS/COSEM (IEC 62056-47): each APDU behind
// an 8-byte header: version 1, source and destination wrapper port (the
// client SAP and the server's logical device), length.

#include <QByteArray>

namespace polvane::dlms {

QByteArray WrapApdu(quint16 source, quint16 destination, const QByteArray &apdu);

struct WrapperFrame
{
    quint16 source = 0;
    quint16 destination = 0;
    QByteArray apdu;
};

// Collects wrapper frames from a byte stream. A header that is not version 1
// makes the stream unusable (there is no flag to find the next frame by).
class WrapperSplitter
{
public:
    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    // The next whole frame; false while none is complete or the stream is broken.
    bool next(WrapperFrame &frame);
    bool broken() const { return m_broken; }
    void clear()
    {
        m_buffer.clear();
        m_broken = false;
    }

private:
    QByteArray m_buffer;
    bool m_broken = false;
};

} // namespace polvane::dlms
