#pragma once

// A-XDR encodings of DLMS/COSEM data (IEC 62056-5-3); integers big-endian.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

namespace polvane::dlms {

QByteArray EncodeUnsigned(quint64 value, int n);
QByteArray EncodeSigned(qint64 value, int n);
// Octet-string 09 0C with a date-time; deviation "not specified".
QByteArray EncodeDateTime(quint8 clockStatus, const QDateTime &moment);
// The 12 bytes of a COSEM date-time, without the octet-string header.
QByteArray DateTimeBytes(const QDateTime &moment, quint8 clockStatus = 0, qint16 deviation = qint16(0x8000));
QByteArray EncodeLength(quint32 n);
// Reads a length at pos (0-based) and advances pos; false when the bytes end
// before the length does or it does not fit 32 bits.
bool DecodeLength(const QByteArray &bytes, int &pos, quint32 &length);
int ValueSize(quint8 tag);
QByteArray WrapOctetString(const QByteArray &bytes);
quint64 BytesToInteger(const QByteArray &bytes);
QByteArray IntegerToBytes(quint64 value, int n);

// OBIS code "A.B.C.D.E.F" <-> 6 bytes; empty when the text is not one.
QByteArray ObisFromText(const QString &text);
QString ObisText(const QByteArray &obis);

// "YYYY-MM-DD HH:MM:SS" of a 12-byte COSEM date-time; empty when not one.
QString DateTimeIso(const QByteArray &value);

// One decoded A-XDR value, as a tree for arrays and structures.
struct AxdrValue
{
    quint8 tag = 0;
    QByteArray content;          // the value's own bytes (after tag and length)
    QVector<AxdrValue> elements; // arrays and structures

    bool isInteger() const;
    qint64 toInteger() const;    // integers and enums, sign applied
    double toReal() const;       // integers and floats
    // Human-readable text: numbers, text or hex of strings, date-times as
    // "YYYY-MM-DD HH:MM:SS", {a, b} for structures and arrays.
    QString toText() const;
};

// Decodes one value at pos and advances pos. False on any malformed or
// truncated input (pos is then undefined). Nesting is limited.
bool DecodeValue(const QByteArray &bytes, int &pos, AxdrValue &value, int depth = 0);

} // namespace polvane::dlms
