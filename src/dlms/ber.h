#pragma once

// BER elements of the association APDUs (AARQ, AARE, RLRQ): tag, length,
// contents. Lengths are read as A-XDR lengths (short or long form).

#include <QByteArray>
#include <QList>

namespace polvane::dlms {

// Reads the element at pos (before end; -1: the end of bytes) and advances
// pos past it. False when the bytes end before the element does.
bool TakeBerElement(const QByteArray &bytes, int &pos, quint8 &tag, QByteArray &content, int end = -1);

// The contents of the element that starts content (a wrapped value such as
// A6 { 04 <title> }); empty when there is none or its tag is not wanted
// (wanted -1: any tag).
QByteArray BerInnerValue(const QByteArray &content, int wanted = -1);

struct BerElement
{
    quint8 tag = 0;
    QByteArray content;
};

// The elements of an association APDU (AARQ, AARE, RLRQ, RLRE): the first
// byte must be tag, the length must cover the rest exactly. Elements that
// could be read come out even when a later one is broken; ok says whether
// the whole APDU was read.
QList<BerElement> BerApduElements(const QByteArray &apdu, quint8 tag, bool *ok);

} // namespace polvane::dlms
