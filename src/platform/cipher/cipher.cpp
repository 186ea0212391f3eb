/*
 * Wraps OpenSSL 3 for the suite's symmetric cryptography. A process-wide Library object loads the
 * default and GOST providers once, into the default library context, and the cipher, MAC and
 * digest helpers ask it first whether that load succeeded. Unpadded single-pass ciphers go through
 * runCipher and hashes through digest, while owning unique_ptr aliases free each OpenSSL object on
 * every return path. The suite-8 functions are built on the Kuznyechik primitives: a counter IV
 * made by encrypting the padded 12-byte IV, CTR encryption, then a CMAC cut to 12 bytes over the
 * security byte, the IV and the bytes sent. Failures come back as nullopt, or as an empty array
 * from randomBytes.
 */
#include "platform/cipher/cipher.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <memory>

namespace polvane::cipher {

namespace {

// Lists the provider files to try, in order: first <bin>/../lib/ossl-modules/gostprov.so (.dll on
// Windows), then gostprov beside the executable. Without a QCoreApplication there is no
// application folder, so the list is empty and only OpenSSL's own module folder is searched.
QStringList ownProviderPaths()
{
    if (!QCoreApplication::instance())
        return {};
    const QString bin = QCoreApplication::applicationDirPath();
    const QString suffix = QStringLiteral("/gostprov") +
#ifdef Q_OS_WIN
                           QStringLiteral(".dll");
#else
                           QStringLiteral(".so");
#endif
    return {bin + QStringLiteral("/../lib/ossl-modules") + suffix, bin + suffix};
}

// One library context for the process, with the default and GOST providers.
class Library
{
public:
    // A function-local static, so the providers are loaded on the first call, once even when
    // threads race, and stay loaded until the process ends. A failed load is never retried, so
    // error() keeps its message for the rest of the run.
    static const Library &instance()
    {
        static const Library lib;
        return lib;
    }

    // The global default context: the GOST provider fetches its own helper
    // ciphers (for the MAC) from there, so it cannot live in a private one.
    OSSL_LIB_CTX *context() const { return nullptr; }
    // True only when both providers loaded; fetchCipher, digest and kuznyechikCmac check it before
    // fetching anything.
    bool ready() const { return m_ready; }
    // Empty until a load fails; providerError hands it out.
    const QString &error() const { return m_error; }

private:
    Library()
    {
        // Loading a provider by hand turns off the automatic default one.
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        // Without the default provider AES cannot be fetched, so the GOST provider is not even
        // tried.
        if (!m_default) {
            m_error = QStringLiteral("OpenSSL: не загружается поставщик default");
            return;
        }
        // The provider comes from the program's own install location
        // (lib/ossl-modules beside bin, or the program's folder) or from the
        // module folder OpenSSL was built with -- never from a path that
        // only an environment variable names.
        QStringList tried;
        for (const QString &candidate : ownProviderPaths()) {
            // Files that do not exist are skipped and not recorded, so the error message lists
            // only paths that existed yet failed to load.
            if (!QFileInfo::exists(candidate))
                continue;
            tried << candidate;
            m_gost = OSSL_PROVIDER_load(m_ctx, QFile::encodeName(candidate).constData());
            // The first candidate that loads wins and later ones are not tried.
            if (m_gost)
                break;
        }
        if (!m_gost) {
            // Fallback: OpenSSL's compiled-in module folder becomes the search path and the
            // provider is loaded by its bare name from there.
            const char *modules = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
            if (modules && OSSL_PROVIDER_set_default_search_path(m_ctx, modules) == 1) {
                tried << QString::fromLocal8Bit(modules) + QStringLiteral("/gostprov");
                m_gost = OSSL_PROVIDER_load(m_ctx, "gostprov");
            }
        }
        if (!m_gost) {
            // Failed loads leave entries on OpenSSL's per-thread error queue; clearing them keeps
            // later, unrelated calls from reporting these stale errors.
            ERR_clear_error();
            m_error = QStringLiteral("OpenSSL: не загружается поставщик ГОСТ (искали %1); "
                                     "установите пакет libengine-gost-openssl")
                          .arg(tried.join(QStringLiteral(", ")));
            return;
        }
        // Reached only when both providers are loaded.
        m_ready = true;
    }

    // Stays null: OpenSSL takes a null library context as the default one, the same one context()
    // returns.
    OSSL_LIB_CTX *m_ctx = nullptr;
    // held for the life of the process
    OSSL_PROVIDER *m_default = nullptr;
    // Null when no candidate loaded; m_ready then stays false.
    OSSL_PROVIDER *m_gost = nullptr;
    bool m_ready = false;
    QString m_error;
};

// Deleters that let unique_ptr release each OpenSSL object on every early return.
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); } };
struct CipherFree { void operator()(EVP_CIPHER *c) const { EVP_CIPHER_free(c); } };
struct MacFree { void operator()(EVP_MAC *m) const { EVP_MAC_free(m); } };
struct MacCtxFree { void operator()(EVP_MAC_CTX *m) const { EVP_MAC_CTX_free(m); } };
struct MdFree { void operator()(EVP_MD *m) const { EVP_MD_free(m); } };
struct MdCtxFree { void operator()(EVP_MD_CTX *m) const { EVP_MD_CTX_free(m); } };

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;

// Null when the providers are not ready or no loaded provider offers the name; the fetch error is
// cleared, so callers only see the null.
Cipher fetchCipher(const char *name)
{
    const Library &lib = Library::instance();
    if (!lib.ready())
        return nullptr;
    Cipher c(EVP_CIPHER_fetch(lib.context(), name, nullptr));
    if (!c)
        ERR_clear_error();
    return c;
}

// Views the array as the unsigned bytes OpenSSL takes, without copying.
const unsigned char *bytes(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

// The writable form; data() detaches a shared array first, so writes land only in this one.
unsigned char *bytes(QByteArray &b)
{
    return reinterpret_cast<unsigned char *>(b.data());
}

// One pass of an unpadded cipher (ECB or a stream mode) over data.
std::optional<QByteArray> runCipher(const char *name, const QByteArray &key, const QByteArray &iv,
                                    const QByteArray &data, bool encrypt)
{
    // Key and IV lengths must match the cipher exactly. ECB modes report an IV length of 0, so
    // callers pass an empty IV for them.
    Cipher c = fetchCipher(name);
    if (!c || key.size() != EVP_CIPHER_get_key_length(c.get())
        || iv.size() != EVP_CIPHER_get_iv_length(c.get()))
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_CipherInit_ex2(ctx.get(), c.get(), bytes(key), iv.isEmpty() ? nullptr : bytes(iv),
                                    encrypt ? 1 : 0, nullptr))
        return std::nullopt;
    // Padding off: ECB input must be a whole number of blocks or Final fails, and the stream modes
    // return as many bytes as they take.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // 32 bytes of slack cover anything Update and Final may add; the result is then cut to n +
    // tail. For one 16-byte ECB block n is 16 and tail 0.
    QByteArray out(data.size() + 32, '\0');
    int n = 0;
    int tail = 0;
    if (!EVP_CipherUpdate(ctx.get(), bytes(out), &n, bytes(data), int(data.size()))
        || !EVP_CipherFinal_ex(ctx.get(), bytes(out) + n, &tail)) {
        ERR_clear_error();
        return std::nullopt;
    }
    out.resize(n + tail);
    return out;
}

// Hashes data in one pass with the named digest; the output starts at the digest's size and is cut
// to the length Final reports.
std::optional<QByteArray> digest(const char *name, const QByteArray &data)
{
    const Library &lib = Library::instance();
    if (!lib.ready())
        return std::nullopt;
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(lib.context(), name, nullptr));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!md || !ctx) {
        ERR_clear_error();
        return std::nullopt;
    }
    QByteArray out(EVP_MD_get_size(md.get()), '\0');
    unsigned int n = 0;
    if (!EVP_DigestInit_ex2(ctx.get(), md.get(), nullptr)
        || !EVP_DigestUpdate(ctx.get(), data.constData(), size_t(data.size()))
        || !EVP_DigestFinal_ex(ctx.get(), bytes(out), &n)) {
        ERR_clear_error();
        return std::nullopt;
    }
    out.resize(int(n));
    return out;
}

} // namespace

// Constructs the Library on the first call, so asking for the error also attempts the load.
QString providerError()
{
    return Library::instance().error();
}

bool equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    // Arrays of different lengths are unequal. Only the byte comparison runs in constant time; the
    // length check does not.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    // Takes bytes from OpenSSL's private generator. A count of 0 returns an empty array without
    // calling it.
    if (count > 0 && RAND_priv_bytes_ex(Library::instance().context(), bytes(out), size_t(count), 0) != 1) {
        ERR_clear_error();
        return {};
    }
    return out;
}

std::optional<QByteArray> pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations,
                                       int length)
{
    // The counts are checked before OpenSSL is called. This path uses SHA-256 directly and does
    // not wait on Library being ready.
    if (iterations < 1 || length < 1)
        return std::nullopt;
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                          reinterpret_cast<const unsigned char *>(salt.constData()), salt.size(), iterations,
                          EVP_sha256(), length, reinterpret_cast<unsigned char *>(out.data()))
        != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return out;
}

// The block size is checked here, the key size in runCipher, where AES-128-ECB needs 16 bytes.
std::optional<QByteArray> aes128Block(const QByteArray &key, const QByteArray &block)
{
    if (block.size() != 16)
        return std::nullopt;
    return runCipher("AES-128-ECB", key, {}, block, true);
}

std::optional<Sealed> aesGcmSeal(const QByteArray &key, const QByteArray &iv, const QByteArray &aad,
                                 const QByteArray &plain, int tagLength)
{
    if (key.size() != 16 || iv.size() != 12 || tagLength < 12 || tagLength > 16)
        return std::nullopt;
    Cipher c = fetchCipher("AES-128-GCM");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!c || !ctx || !EVP_EncryptInit_ex2(ctx.get(), c.get(), bytes(key), bytes(iv), nullptr))
        return std::nullopt;
    int n = 0;
    // Update with a null output buffer feeds GCM authenticated-only data; this must come before
    // any plaintext.
    if (!aad.isEmpty() && !EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), int(aad.size())))
        return std::nullopt;
    Sealed out;
    // GCM is a stream mode, so the ciphertext is exactly as long as the plaintext. An empty
    // plaintext skips Update and leaves a GMAC over the AAD.
    out.text.resize(plain.size());
    if (!plain.isEmpty() && !EVP_EncryptUpdate(ctx.get(), bytes(out.text), &n, bytes(plain), int(plain.size())))
        return std::nullopt;
    int tail = 0;
    // Final writes no bytes in GCM but still gets a 16-byte buffer; the tag can be read only after
    // Final.
    QByteArray scratch(16, '\0');
    out.tag.resize(16);
    if (!EVP_EncryptFinal_ex(ctx.get(), bytes(scratch), &tail)
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.tag.data()) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The full 16-byte tag is read and only its leading bytes are kept: tagLength 12 keeps bytes 0
    // to 11.
    out.tag.truncate(tagLength);
    return out;
}

std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &iv, const QByteArray &aad,
                                     const QByteArray &cipherText, const QByteArray &tag)
{
    // Recomputing and comparing in constant time also covers truncated tags,
    // which OpenSSL's own check would refuse.
    if (tag.size() < 12 || tag.size() > 16)
        return std::nullopt;
    Cipher c = fetchCipher("AES-128-GCM");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (key.size() != 16 || iv.size() != 12 || !c || !ctx
        || !EVP_DecryptInit_ex2(ctx.get(), c.get(), bytes(key), bytes(iv), nullptr))
        return std::nullopt;
    int n = 0;
    if (!aad.isEmpty() && !EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), int(aad.size())))
        return std::nullopt;
    // Decrypts without any tag check; the plaintext is returned only if the recomputed tag below
    // matches.
    QByteArray plain(cipherText.size(), '\0');
    if (!cipherText.isEmpty()
        && !EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(cipherText), int(cipherText.size())))
        return std::nullopt;
    // Seal the recovered plaintext again to get the expected tag.
    const auto again = aesGcmSeal(key, iv, aad, plain, int(tag.size()));
    // Compares tag.size() bytes, the length the reseal produced. A failed reseal or any differing
    // byte gives nullopt.
    if (!again || CRYPTO_memcmp(again->tag.constData(), tag.constData(), size_t(tag.size())) != 0)
        return std::nullopt;
    return plain;
}

// One 16-byte block through kuznyechik-ecb; runCipher demands the cipher's own key length.
std::optional<QByteArray> kuznyechikBlock(const QByteArray &key, const QByteArray &block)
{
    if (block.size() != 16)
        return std::nullopt;
    return runCipher("kuznyechik-ecb", key, {}, block, true);
}

std::optional<QByteArray> kuznyechikCtr(const QByteArray &key, const QByteArray &iv8, const QByteArray &data)
{
    // iv8 must have the IV length kuznyechik-ctr reports. CTR is its own inverse, so the suite-8
    // decryption uses this same call.
    return runCipher("kuznyechik-ctr", key, iv8, data, true);
}

std::optional<QByteArray> kuznyechikCmac(const QByteArray &key, const QByteArray &data)
{
    const Library &lib = Library::instance();
    if (!lib.ready() || key.size() != 32)
        return std::nullopt;
    // Fetched from the GOST provider. The key must be 32 bytes, and a 16-byte output is requested
    // through OSSL_MAC_PARAM_SIZE at init.
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(lib.context(), "kuznyechik-mac", nullptr));
    if (!mac) {
        ERR_clear_error();
        return std::nullopt;
    }
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    size_t size = 16;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    QByteArray out(16, '\0');
    size_t n = 0;
    if (!ctx || !EVP_MAC_init(ctx.get(), bytes(key), size_t(key.size()), params)
        || !EVP_MAC_update(ctx.get(), bytes(data), size_t(data.size()))
        || !EVP_MAC_final(ctx.get(), bytes(out), &n, size_t(out.size()))) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Cut to the length Final reports, which is at most 16.
    out.resize(int(n));
    return out;
}

std::optional<QByteArray> streebog512(const QByteArray &data)
{
    // Streebog-512 from the GOST provider: a 64-byte digest.
    return digest("md_gost12_512", data);
}

std::optional<QByteArray> streebog256(const QByteArray &data)
{
    // Streebog-256: a 32-byte digest.
    return digest("md_gost12_256", data);
}

// Suite 8 byte layout, in one place:
//   counter-mode IV (8 bytes) = first 8 bytes of Kuznyechik_EK(iv12 || 00 00 00 00),
//     so that the whole system title and invocation counter select the key stream;
//   MAC (12 bytes)            = first 12 bytes of CMAC_AK(SC+8 || iv12 || data as sent),
//     data as sent being the ciphertext when the APDU is encrypted (encrypt then MAC).
namespace {

std::optional<QByteArray> suite8CtrIv(const QByteArray &encKey, const QByteArray &iv12)
{
    // Any failure here (providers missing, a key that is not 32 bytes) makes the whole suite-8
    // operation fail.
    const auto block = kuznyechikBlock(encKey, iv12 + QByteArray(4, '\0'));
    if (!block)
        return std::nullopt;
    return block->left(8);
}

std::optional<QByteArray> suite8Mac(quint8 securityByte, const QByteArray &iv12, const QByteArray &authKey,
                                    const QByteArray &sent)
{
    // The security byte leads the MAC input, so a changed SC changes the MAC. For 0x38 the input
    // is 0x38, the 12 IV bytes, then the bytes sent.
    return kuzCmac12(authKey, QByteArray(1, char(securityByte)) + iv12 + sent);
}

} // namespace

std::optional<KuzResult> kuzCtrCmacEncrypt(quint8 securityByte, const QByteArray &iv,
                                           const QByteArray &authKey, const QByteArray &encKey,
                                           const QByteArray &data)
{
    // IVs other than 12 bytes and data over 1024 bytes are refused before any cryptography runs;
    // empty data is allowed.
    if (iv.size() != 12 || data.size() > 1024)
        return std::nullopt;
    KuzResult out;
    out.data = data;
    // 0x20 selects encryption and 0x10 the MAC: 0x18 gives the MAC only, 0x28 encryption only,
    // 0x38 both.
    if (securityByte & 0x20) {
        const auto ctrIv = suite8CtrIv(encKey, iv);
        const auto enc = ctrIv ? kuznyechikCtr(encKey, *ctrIv, data) : std::nullopt;
        if (!enc)
            return std::nullopt;
        out.data = *enc;
    }
    if (securityByte & 0x10) {
        // Runs after the encryption over out.data, so with 0x20 set it covers the ciphertext.
        const auto mac = suite8Mac(securityByte, iv, authKey, out.data);
        if (!mac)
            return std::nullopt;
        out.mac = *mac;
    }
    return out;
}

std::optional<QByteArray> kuzCtrCmacDecrypt(quint8 securityByte, const QByteArray &iv,
                                            const QByteArray &authKey, const QByteArray &encKey,
                                            const QByteArray &data, const QByteArray &mac)
{
    if (iv.size() != 12 || data.size() > 1024)
        return std::nullopt;
    // The MAC is checked over the received bytes before anything is decrypted, so a wrong MAC
    // yields no plaintext at all. The MAC must be exactly 12 bytes.
    if (securityByte & 0x10) {
        const auto expected = suite8Mac(securityByte, iv, authKey, data);
        if (!expected || mac.size() != 12
            || CRYPTO_memcmp(expected->constData(), mac.constData(), 12) != 0)
            return std::nullopt;
    }
    // Without 0x20 the data came in clear and is returned as is. With 0x28 no MAC check runs at
    // all.
    if (!(securityByte & 0x20))
        return data;
    const auto ctrIv = suite8CtrIv(encKey, iv);
    return ctrIv ? kuznyechikCtr(encKey, *ctrIv, data) : std::nullopt;
}

// The first 12 of the 16 CMAC bytes.
std::optional<QByteArray> kuzCmac12(const QByteArray &authKey, const QByteArray &data)
{
    const auto mac = kuznyechikCmac(authKey, data);
    if (!mac)
        return std::nullopt;
    return mac->left(12);
}

std::optional<QByteArray> hashGost(const QByteArray &state, const QString &password)
{
    QByteArray input = state;
    // Each UTF-16 code unit adds two bytes, low byte first: 'A' (0x0041) adds 41 00. The length of
    // the state is not checked here.
    for (const QChar ch : password) {
        const char16_t u = ch.unicode();
        input.append(char(u & 0xFF));
        input.append(char(u >> 8));
    }
    return streebog512(input);
}

} // namespace polvane::cipher
