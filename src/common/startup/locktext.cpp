/*
 * Builds, parses and checks the supervisor lock text without touching the store. ParseLockText
 * classifies a stored value; for the scheme's four '$'-separated fields it checks the iteration
 * range and decodes salt and digest to their exact sizes. FormatLockText joins the same fields
 * back together. MakeLock derives a PBKDF2-SHA256 digest over a fresh random salt, and VerifyLock
 * derives it again from a parsed lock and compares the two in constant time. Both derive through
 * PasswordBytes.
 */
#include "common/startup/restrictedmode.h"

#include "platform/cipher/cipher.h"

#include <QRegularExpression>
#include <QStringList>

// The lock text and its digest; no store here (the fuzz target builds this alone).
namespace polvane::restricted {

QString LockName()
{
    return QStringLiteral("Режим");
}

QString LockScheme()
{
    return QStringLiteral("pbkdf2-sha256");
}

namespace {

std::optional<QByteArray> decodeBase64(const QString &text, int size)
{
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]+={0,2}$"));
    // Base64 of size bytes takes 4 * ceil(size / 3) characters: 24 for a 16-byte salt, 44 for a
    // 32-byte digest. Longer text is refused before decoding, and the pattern allows only the
    // alphabet plus up to two '='.
    if (text.isEmpty() || text.size() > 4 * ((size + 2) / 3) || !base64.match(text).hasMatch())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoded length must match exactly: 24 characters that decode to 18 bytes are refused as
    // a salt.
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

ParsedLock ParseLockText(const QString &text)
{
    ParsedLock parsed;
    static const QRegularExpression legacy(QStringLiteral("^[0-9A-Fa-f]{16}$"));
    // Checked first: 16 hexadecimal digits are Legacy, and nothing more is read from them.
    if (legacy.match(text).hasMatch()) {
        parsed.kind = LockKind::Legacy;
        return parsed;
    }
    const QStringList parts = text.split(QLatin1Char('$'));
    // A missing or extra '$' changes the field count and gives Garbage.
    if (parts.size() != 4 || parts[0] != LockScheme())
        return parsed;
    // At most 8 digits keeps toInt() inside int range before the range check; 99999999 parses and
    // then fails against MaxIterations.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,8}$"));
    if (!digits.match(parts[1]).hasMatch())
        return parsed;
    const int iterations = parts[1].toInt();
    if (iterations < MinIterations || iterations > MaxIterations)
        return parsed;
    const auto salt = decodeBase64(parts[2], SaltSize);
    const auto digest = decodeBase64(parts[3], DigestSize);
    if (!salt || !digest)
        return parsed;
    parsed.kind = LockKind::Digest;
    parsed.lock = {iterations, *salt, *digest};
    return parsed;
}

QString FormatLockText(const LockDigest &lock)
{
    // The same four fields in the same order that ParseLockText expects, so a lock from MakeLock
    // parses back as Digest.
    return QStringList{LockScheme(), QString::number(lock.iterations), QString::fromLatin1(lock.salt.toBase64()),
                       QString::fromLatin1(lock.digest.toBase64())}
        .join(QLatin1Char('$'));
}

QByteArray PasswordBytes(const QString &password)
{
    // An empty password becomes one space, so "" and " " give the same bytes and lift the same
    // lock.
    return password.isEmpty() ? QByteArray(" ") : password.toUtf8();
}

std::optional<LockDigest> MakeLock(const QString &password, int iterations)
{
    if (iterations < MinIterations || iterations > MaxIterations)
        return std::nullopt;
    LockDigest lock;
    lock.iterations = iterations;
    lock.salt = cipher::randomBytes(SaltSize);
    // A salt shorter than SaltSize from randomBytes counts as failure, and no lock is made.
    if (lock.salt.size() != SaltSize)
        return std::nullopt;
    const auto digest = cipher::pbkdf2Sha256(PasswordBytes(password), lock.salt, iterations, DigestSize);
    if (!digest)
        return std::nullopt;
    lock.digest = *digest;
    return lock;
}

bool VerifyLock(const QString &storedText, const QString &password)
{
    const ParsedLock parsed = ParseLockText(storedText);
    if (parsed.kind != LockKind::Digest)
        return false;
    const auto digest =
        cipher::pbkdf2Sha256(PasswordBytes(password), parsed.lock.salt, parsed.lock.iterations, DigestSize);
    // False when the derivation fails; otherwise the digests are compared in constant time.
    return digest && cipher::equalConstantTime(*digest, parsed.lock.digest);
}

} // namespace polvane::restricted
