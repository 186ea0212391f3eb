#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// Byte-string helpers of the radio protocols. Frames travel as QByteArray
// holding raw 8-bit bytes. Positions named "pos" are 1-based, as in the frame
// descriptions of the 433 MHz and 868 MHz links.
namespace polvane {

// CRC-16/MODBUS (reflected polynomial 0xA001, initial 0xFFFF, no final xor)
// over the whole string.
quint16 Crc16Modbus(const QByteArray &bytes);

// Appends the CRC-16/MODBUS of bytes[from..end] (from is 1-based), low byte
// first, and returns the result. A start beyond the end covers no bytes.
QByteArray AppendCrc(const QByteArray &bytes, int from = 1);

// True when the last two bytes hold the CRC of everything before them (low
// byte first); false for strings shorter than three bytes.
bool CheckCrc(const QByteArray &bytes);

QByteArray ReverseBytes(const QByteArray &bytes);

// count bytes (0..8), least significant first.
QByteArray IntToLittleBytes(quint64 value, int count);
// The inverse over the whole string; bytes beyond the eighth are ignored.
quint64 LittleBytesToInt(const QByteArray &bytes);

// True when the string has at least pos bytes and byte pos (1-based) equals value.
bool ByteAt(const QByteArray &bytes, int pos, quint8 value);

// Exactly length bytes: at most length bytes of text, the rest zero bytes.
QByteArray FixedBytes(const QByteArray &text, int length);

// "0A 1B" or "0A1B" -> bytes 0A 1B. The trimmed text is read in pairs; blanks
// between pairs are skipped. Any pair that is not hexadecimal (or a lone
// trailing digit) makes the whole result empty.
QByteArray HexToBytes(const QString &text);

// Each byte as two upper-case hex digits followed by the separator; the
// result is trimmed ("0A 1B" with the default separator).
QString BytesToHex(const QByteArray &bytes, const QString &separator = QStringLiteral(" "));

} // namespace polvane
