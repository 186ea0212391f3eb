/*
 * Turns meter keys between stored bytes and what the operator types or sees, and names the modes
 * and levels of the key register. Text and hex input both pass through limited(), which rejects a
 * key longer than the mode's limit with an error naming the field.
 */
#include "registrar/keys/keytext.h"

#include "common/vocab/bytes.h"
#include "common/vocab/cp1251.h"

namespace registrar::keys {

const QStringList &ModeNames()
{
    static const QStringList names = {
        QStringLiteral("нет шифрования"),
        QStringLiteral("AES аутентификация"),
        QStringLiteral("AES шифрование"),
        QStringLiteral("AES шифрование+аутентификация"),
        QStringLiteral("KUZN аутентификация"),
        QStringLiteral("KUN шифрование"),
        QStringLiteral("KUZN шифрование+аутентификация"),
    };
    return names;
}

QString ModeName(int mode)
{
    // A stored mode outside 0 to ModeCount-1 falls back to index 0 rather than failing.
    return mode >= 0 && mode < ModeCount ? ModeNames().at(mode) : ModeNames().at(0);
}

int KeyLimit(int mode)
{
    // Any mode of 4 or more gets 32 bytes, and a negative mode gets 16.
    return mode >= 4 ? 32 : 16;
}

QString LevelText(int level)
{
    return level == LevelHigh ? QStringLiteral("HLS") : QStringLiteral("LLS");
}

int LevelOf(const QString &text)
{
    return text == QLatin1String("HLS") ? LevelHigh : LevelLow;
}

namespace {

KeyInput limited(QByteArray bytes, int limit, const QString &name)
{
    // On error, bytes are empty, so callers tell a failure from an empty key by error alone.
    if (bytes.size() > limit)
        return {{}, QStringLiteral("%1 длиннее %2 байт").arg(name).arg(limit)};
    return {std::move(bytes), {}};
}

} // namespace

KeyInput KeyFromText(const QString &text, int limit, const QString &name)
{
    QString bad;
    const auto bytes = polvane::ToCp1251(text, &bad);
    if (!bytes)
        return {{}, QStringLiteral("%1: символ «%2» нельзя записать одним байтом").arg(name, bad)};
    return limited(*bytes, limit, name);
}

KeyInput KeyFromHex(const QString &hex, int limit, const QString &name)
{
    // Blank hex gives an empty key without error, while other text that decodes to nothing is an
    // error.
    if (hex.trimmed().isEmpty())
        return {{}, {}};
    const QByteArray bytes = polvane::HexToBytes(hex);
    if (bytes.isEmpty())
        return {{}, QStringLiteral("%1: ошибка в шестнадцатеричной записи").arg(name)};
    return limited(bytes, limit, name);
}

std::optional<QString> KeyAsText(const QByteArray &key)
{
    for (const char c : key) {
        const uchar b = uchar(c);
        // A single such byte sends the whole key to the hexadecimal view.
        if (b < 0x20 || b == 0x7F || b == 0x98)
            return std::nullopt;
    }
    return polvane::FromCp1251(key);
}

QString MaskedKey(const QByteArray &key)
{
    if (key.isEmpty())
        return {};
    return QStringLiteral("•••• %1 байт").arg(key.size());
}

} // namespace registrar::keys
