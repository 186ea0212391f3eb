#pragma once

// Traces never show a password: the calling-authentication-value of an
// AARQ (the low-level password) is printed as "**" per byte, wherever the
// AARQ sits in the bytes (inside an HDLC frame or a radio frame).

#include <QByteArray>
#include <QString>

namespace polvane::dlms {

// Hexadecimal with blanks, the password bytes of any AARQ in bytes as "**".
QString MaskedHex(const QByteArray &bytes);

} // namespace polvane::dlms
