#pragma once

// Block ciphers, MACs and hashes of the metering stack, all taken from
// OpenSSL 3: AES from the default provider, Kuznyechik and Streebog from the
// GOST provider. Both are loaded into OpenSSL's default library context on
// first use.

#include <QByteArray>
#include <QString>

#include <optional>

namespace polvane::cipher {

// Empty when both providers are loaded; otherwise a message that says what
// is missing. Every GOST operation fails while this is not empty.
QString providerError();

// Bytes from OpenSSL's cryptographic random generator; empty on failure.
QByteArray randomBytes(int count);

// Compares in time independent of where the bytes differ (tags, proofs).
bool equalConstantTime(const QByteArray &a, const QByteArray &b);

// PBKDF2-HMAC-SHA256 (RFC 8018) of a password: length bytes of key, or
// nullopt when OpenSSL refuses (iterations below 1, length below 1).
std::optional<QByteArray> pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                                       int length = 32);

// AES-128 encryption of one 16-byte block (key and block must be 16 bytes).
std::optional<QByteArray> aes128Block(const QByteArray &key, const QByteArray &block);

struct Sealed {
    QByteArray text; // ciphertext, as long as the plaintext
    QByteArray tag;
};

// AES-128-GCM with a 96-bit IV (NIST SP 800-38D). With an empty plaintext it
// is GMAC over the additional data. tagLength 12..16.
std::optional<Sealed> aesGcmSeal(const QByteArray &key, const QByteArray &iv, const QByteArray &aad,
                                 const QByteArray &plain, int tagLength = 16);
// nullopt when the tag does not match (or the arguments are wrong).
std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &iv, const QByteArray &aad,
                                     const QByteArray &cipherText, const QByteArray &tag);

// Kuznyechik (GOST R 34.12-2015): one block, 32-byte key.
std::optional<QByteArray> kuznyechikBlock(const QByteArray &key, const QByteArray &block);
// Counter mode of GOST R 34.13-2015: 8-byte IV, the counter block is IV || 0^64.
std::optional<QByteArray> kuznyechikCtr(const QByteArray &key, const QByteArray &iv8, const QByteArray &data);
// CMAC of GOST R 34.13-2015, full 16 bytes (callers truncate).
std::optional<QByteArray> kuznyechikCmac(const QByteArray &key, const QByteArray &data);

// Streebog (GOST R 34.11-2012, RFC 6986).
std::optional<QByteArray> streebog512(const QByteArray &data);
std::optional<QByteArray> streebog256(const QByteArray &data);

// --- Operations of the meter cipher library ---------------------------------

// Suite-8 protection of one APDU body. securityByte is SC + 8 (0x18, 0x28,
// 0x38); iv is the sender's system title and invocation counter (12 bytes);
// keys are 32 bytes.
struct KuzResult {
    QByteArray data; // encrypted when securityByte has 0x20, else unchanged
    QByteArray mac;  // 12 bytes when securityByte has 0x10, else empty
};
std::optional<KuzResult> kuzCtrCmacEncrypt(quint8 securityByte, const QByteArray &iv,
                                           const QByteArray &authKey, const QByteArray &encKey,
                                           const QByteArray &data);
// nullopt when the MAC is wrong or the arguments are.
std::optional<QByteArray> kuzCtrCmacDecrypt(quint8 securityByte, const QByteArray &iv,
                                            const QByteArray &authKey, const QByteArray &encKey,
                                            const QByteArray &data, const QByteArray &mac);
// The 12-byte CMAC used by the suite-8 HLS proofs.
std::optional<QByteArray> kuzCmac12(const QByteArray &authKey, const QByteArray &data);

// The restricted-mode password hash: a 64-byte state (callers pre-fill it)
// replaced by Streebog-512 over the old state followed by the password's
// UTF-16 code units, low byte first. Returns the new state.
std::optional<QByteArray> hashGost(const QByteArray &state, const QString &password);

} // namespace polvane::cipher
