/*
 * Reads BER tag-length-value elements of the association APDUs using the A-XDR length decoder.
 * BerApduElements checks the outer tag and exact length, then splits the contents with
 * TakeBerElement. BerInnerValue unwraps the single element at the start of a content.
 */
#include "dlms/ber.h"

#include "dlms/axdr.h"

namespace polvane::dlms {

bool TakeBerElement(const QByteArray &bytes, int &pos, quint8 &tag, QByteArray &content, int end)
{
    if (end < 0 || end > bytes.size())
        end = int(bytes.size());
    if (pos < 0 || pos >= end)
        return false;
    tag = quint8(bytes.at(pos++));
    quint32 length = 0;
    // pos > end catches a length field that itself ran past end. The content must then fit before
    // end, not merely inside the buffer.
    if (!DecodeLength(bytes, pos, length) || pos > end || length > quint32(end - pos))
        return false;
    content = bytes.mid(pos, int(length));
    pos += int(length);
    return true;
}

QByteArray BerInnerValue(const QByteArray &content, int wanted)
{
    int pos = 0;
    quint8 tag = 0;
    QByteArray value;
    if (!TakeBerElement(content, pos, tag, value) || (wanted >= 0 && tag != wanted))
        return {};
    return value;
}

QList<BerElement> BerApduElements(const QByteArray &apdu, quint8 tag, bool *ok)
{
    *ok = false;
    QList<BerElement> out;
    if (apdu.size() < 2 || quint8(apdu.at(0)) != tag)
        return out;
    int pos = 1;
    quint32 length = 0;
    // The outer length must equal the bytes left exactly, so trailing or missing bytes fail.
    if (!DecodeLength(apdu, pos, length) || length != quint32(apdu.size() - pos))
        return out;
    while (pos < apdu.size()) {
        BerElement e;
        if (!TakeBerElement(apdu, pos, e.tag, e.content))
            return out;
        out << e;
    }
    *ok = true;
    return out;
}

} // namespace polvane::dlms
