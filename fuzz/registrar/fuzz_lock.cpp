// Any value in the lock row: the reader of the lock text must neither crash
// nor accept what it did not write. A text it accepts must read back the same
// after formatting.
#include "common/startup/restrictedmode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace restricted = polvane::restricted;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const restricted::ParsedLock parsed = restricted::ParseLockText(text);
    if (parsed.kind == restricted::LockKind::Digest) {
        if (parsed.lock.salt.size() != restricted::SaltSize || parsed.lock.digest.size() != restricted::DigestSize
            || parsed.lock.iterations < restricted::MinIterations
            || parsed.lock.iterations > restricted::MaxIterations)
            std::abort();
        const restricted::ParsedLock again = restricted::ParseLockText(restricted::FormatLockText(parsed.lock));
        if (again.kind != restricted::LockKind::Digest || again.lock.salt != parsed.lock.salt
            || again.lock.digest != parsed.lock.digest || again.lock.iterations != parsed.lock.iterations)
            std::abort();
    } else if (restricted::VerifyLock(text, QStringLiteral(" "))) {
        // An unverifiable value never lifts the lock.
        std::abort();
    }
    return 0;
}
