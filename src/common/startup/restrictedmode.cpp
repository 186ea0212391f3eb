#include "common/startup/restrictedmode.h"

#include "common/store/store.h"
#include "platform/cipher/cipher.h"

#include <QRegularExpression>
#include <QStringList>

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
    if (text.isEmpty() || text.size() > 4 * ((size + 2) / 3) || !base64.match(text).hasMatch())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != size)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

ParsedLock ParseLockText(const QString &text)
{
    ParsedLock parsed;
    static const QRegularExpression legacy(QStringLiteral("^[0-9A-Fa-f]{16}$"));
    if (legacy.match(text).hasMatch()) {
        parsed.kind = LockKind::Legacy;
        return parsed;
    }
    const QStringList parts = text.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != LockScheme())
        return parsed;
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
    return QStringList{LockScheme(), QString::number(lock.iterations), QString::fromLatin1(lock.salt.toBase64()),
                       QString::fromLatin1(lock.digest.toBase64())}
        .join(QLatin1Char('$'));
}

QByteArray PasswordBytes(const QString &password)
{
    return password.isEmpty() ? QByteArray(" ") : password.toUtf8();
}

std::optional<LockDigest> MakeLock(const QString &password, int iterations)
{
    if (iterations < MinIterations || iterations > MaxIterations)
        return std::nullopt;
    LockDigest lock;
    lock.iterations = iterations;
    lock.salt = cipher::randomBytes(SaltSize);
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
    return digest && cipher::equalConstantTime(*digest, parsed.lock.digest);
}

std::optional<QString> ReadLock(Store &store, bool *ok)
{
    bool good = false;
    const auto row = store.selectOne(QStringLiteral("SELECT system_value FROM system_info WHERE system_id = :system_id"),
                                     {{QStringLiteral("system_id"), LockSystemId}}, &good);
    if (ok)
        *ok = good;
    if (!good || !row)
        return std::nullopt;
    return row->value(0).toString();
}

namespace {

bool fail(Store &store, QString *error)
{
    if (error)
        *error = store.lastError();
    return false;
}

} // namespace

bool WriteLock(Store &store, const QString &text, QString *error)
{
    StoreTransaction tx(store);
    if (!tx.isActive())
        return fail(store, error);
    const StoreParams id{{QStringLiteral("system_id"), LockSystemId}};
    if (!store.exec(QStringLiteral("DELETE FROM system_info WHERE system_id = :system_id"), id))
        return fail(store, error);
    if (!store.exec(QStringLiteral("INSERT INTO system_info(system_id,system_name,system_value)\n"
                                   "VALUES(:system_id,:system_name,:system_value)"),
                    {{QStringLiteral("system_id"), LockSystemId},
                     {QStringLiteral("system_name"), LockName()},
                     {QStringLiteral("system_value"), text}}))
        return fail(store, error);
    return tx.commit() || fail(store, error);
}

bool RemoveLock(Store &store, QString *error)
{
    if (!store.exec(QStringLiteral("DELETE FROM system_info WHERE system_id = :system_id"),
                    {{QStringLiteral("system_id"), LockSystemId}}))
        return fail(store, error);
    return true;
}

bool Relock(Store &store, const QString &text, QString *error)
{
    if (!store.exec(QStringLiteral("UPDATE system_info SET system_value = :system_value WHERE system_id = :system_id"),
                    {{QStringLiteral("system_value"), text}, {QStringLiteral("system_id"), LockSystemId}}))
        return fail(store, error);
    if (store.rowsAffected() < 1) {
        if (error)
            *error = QStringLiteral("Режим ограниченной функциональности не установлен.");
        return false;
    }
    return true;
}

} // namespace polvane::restricted
