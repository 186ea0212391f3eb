// Key entry: any text typed as characters or as hexadecimal must either be
// refused with a reason or give bytes that read back the same way; the key
// conversion of older stores goes through the same code page.
#include "common/vocab/bytes.h"
#include "common/vocab/cp1251.h"
#include "registrar/keys/keytext.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace keys = registrar::keys;
    if (size < 1)
        return 0;
    const int mode = data[0] % keys::ModeCount;
    const int limit = keys::KeyLimit(mode);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const QString name = QStringLiteral("Ключ");

    const keys::KeyInput typed = keys::KeyFromText(text, limit, name);
    if (typed.error.isEmpty()) {
        if (typed.bytes.size() > limit || typed.bytes.size() != text.toUcs4().size())
            std::abort();
        if (polvane::FromCp1251(typed.bytes).size() != typed.bytes.size())
            std::abort();
    } else if (!typed.bytes.isEmpty()) {
        std::abort();
    }

    const keys::KeyInput hex = keys::KeyFromHex(text, limit, name);
    if (hex.error.isEmpty()) {
        if (hex.bytes.size() > limit)
            std::abort();
        const keys::KeyInput again = keys::KeyFromHex(polvane::BytesToHex(hex.bytes), limit, name);
        if (!again.error.isEmpty() || again.bytes != hex.bytes)
            std::abort();
        // A key that shows as text reads back as the same bytes.
        if (const auto shown = keys::KeyAsText(hex.bytes)) {
            const keys::KeyInput back = keys::KeyFromText(*shown, limit, name);
            if (!back.error.isEmpty() || back.bytes != hex.bytes)
                std::abort();
        }
        if (keys::MaskedKey(hex.bytes).contains(polvane::BytesToHex(hex.bytes)) && !hex.bytes.isEmpty())
            std::abort(); // the mask never shows the key
    }
    return 0;
}
