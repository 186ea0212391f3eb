#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace polvane {
class Store;
}

// The supervisor's lock: the row of system_info with system_id 2, named
// "Режим". Its value is the lock text, a salted password digest:
//
//     pbkdf2-sha256$<iterations>$<salt, base64>$<digest, base64>
//
// 16 random salt bytes, a 32-byte digest. The lock is set exactly when the
// row exists; a value that does not read as a lock text (an old 16-digit
// digest, garbage) still locks, but no password lifts it: Migrator's
// --relock gives it a new password.
namespace polvane::restricted {

constexpr int LockSystemId = 2;
constexpr int DefaultIterations = 600000;
constexpr int MinIterations = 100000;
constexpr int MaxIterations = 10000000;
constexpr int SaltSize = 16;
constexpr int DigestSize = 32;

QString LockName();   // "Режим"
QString LockScheme(); // "pbkdf2-sha256"

struct LockDigest
{
    int iterations = DefaultIterations;
    QByteArray salt;
    QByteArray digest;
};

enum class LockKind {
    Digest,  // a lock text this program can verify
    Legacy,  // 16 hexadecimal digits of the old digest: unverifiable
    Garbage, // anything else: unverifiable
};

struct ParsedLock
{
    LockKind kind = LockKind::Garbage;
    LockDigest lock; // only for LockKind::Digest
};

// Reads a stored value. Never throws or reads outside the text; an
// iteration count outside MinIterations..MaxIterations, a salt or digest of
// the wrong size, or stray characters make it Garbage.
ParsedLock ParseLockText(const QString &text);
QString FormatLockText(const LockDigest &lock);

// An empty password counts as a single blank, so both lift the same lock.
QByteArray PasswordBytes(const QString &password);

// A new lock for a password: fresh random salt, the given iteration count
// (refused outside the allowed range). Slow by design: derive it off the
// window's thread.
std::optional<LockDigest> MakeLock(const QString &password, int iterations = DefaultIterations);
// True when the password lifts the stored value; false for unverifiable values.
bool VerifyLock(const QString &storedText, const QString &password);

// The stored value; nullopt when there is no lock row (or the read failed: *ok false).
std::optional<QString> ReadLock(Store &store, bool *ok = nullptr);
// Replaces any lock row by one holding text, in one transaction.
bool WriteLock(Store &store, const QString &text, QString *error = nullptr);
// Deletes the lock row.
bool RemoveLock(Store &store, QString *error = nullptr);
// Replaces the value of an existing lock row in one statement; never adds or
// removes the row (fails when there is no lock).
bool Relock(Store &store, const QString &text, QString *error = nullptr);

} // namespace polvane::restricted
