/*
 * Turns bytes into spaced upper-case hex. After the first 0x60 byte, it overwrites with "**" the
 * value bytes of each AC L 80 L-2 run it finds. Byte k sits at text positions 3k and 3k+1.
 */
#include "dlms/logmask.h"

namespace polvane::dlms {

QString MaskedHex(const QByteArray &bytes)
{
    QByteArray text = bytes.toHex(' ').toUpper();
    // AARQ tag 60, then somewhere the authentication value AC L 80 L-2 <password>.
    const int aarq = int(bytes.indexOf(char(0x60)));
    if (aarq < 0)
        return QString::fromLatin1(text);
    // Scanning starts two bytes past the 0x60 tag, which skips its length byte.
    for (int i = aarq + 2; i + 3 < bytes.size(); ++i) {
        if (quint8(bytes[i]) != 0xAC || quint8(bytes[i + 2]) != 0x80)
            continue;
        const int outer = quint8(bytes[i + 1]);
        const int inner = quint8(bytes[i + 3]);
        if (outer != inner + 2)
            continue;
        const int from = i + 4;
        const int to = qMin(int(bytes.size()), from + inner);
        for (int k = from; k < to; ++k) {
            text[k * 3] = '*';
            text[k * 3 + 1] = '*';
        }
        i = to - 1;
    }
    return QString::fromLatin1(text);
}

} // namespace polvane::dlms
