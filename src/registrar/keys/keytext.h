#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Meter keys as the operator types them: characters (one byte each by the
// 1251 code page) or hexadecimal byte values; and how they are shown.
namespace registrar::keys {

constexpr int LevelLow = 1;  // "LLS"
constexpr int LevelHigh = 2; // "HLS"
constexpr int ModeCount = 7;
constexpr int MaxKeyBytes = 32; // the Kuznyechik suite takes 32 bytes

// The seven mode texts, index = mode_crypto.
const QStringList &ModeNames();
// Mode text for a stored value; "нет шифрования" for anything unknown.
QString ModeName(int mode);
// Key length limit of a mode: 16 bytes for modes 0 to 3, 32 for 4 to 6.
int KeyLimit(int mode);
QString LevelText(int level);
// "HLS" is level 2, any other text 1.
int LevelOf(const QString &text);

// What the operator typed, read as key bytes.
struct KeyInput
{
    QByteArray bytes;
    QString error; // empty when the text is a key
};
// Characters, one byte each by the 1251 code page.
KeyInput KeyFromText(const QString &text, int limit, const QString &name);
// Hexadecimal pairs ("61 62 63" or "616263").
KeyInput KeyFromHex(const QString &hex, int limit, const QString &name);
// Characters of a key when every byte is a typeable character of the code
// page; nullopt for a key that only hexadecimal can show.
std::optional<QString> KeyAsText(const QByteArray &key);
// What a hidden key shows: its byte count only (empty for no key).
QString MaskedKey(const QByteArray &key);

} // namespace registrar::keys
