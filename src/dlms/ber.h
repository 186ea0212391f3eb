#pragma once

// BER elements of the association APDUs (AARQ, AARE, RLRQ): tag, length,
// contents. Lengths are read as A-XDR lengths (short or long form).

#include <QByteArray>

namespace polvane::dlms {

// Reads the element at pos (before end; -1: the end of bytes) and advances
// pos past it. False when the bytes end before the element does.
bool TakeBerElement(const QByteArray &bytes, int &pos, quint8 &tag, QByteArray &content, int end = -1);

// The contents of the element that starts content (a wrapped value such as
// A6 { 04 <title> }); empty when there is none or its tag is not wanted
// (wanted -1: any tag).
QByteArray BerInnerValue(const QByteArray &content, int wanted = -1);

} // namespace polvane::dlms
