/*
 * Signs and decrypts through OpenSSL's EVP interface with the key its constructor loads. sign
 * takes a fresh digest context from makeEnvelope and decrypt creates its own key context, so
 * nothing carries over from one operation to the next. When an OpenSSL step in either method
 * fails, the thread's error queue is emptied before the failure is logged and thrown.
 */
#include "crypto/RSAPrivateKey.h"

#include "Envelope.h"
#include "RSAKey.h"

#include "crypto/LogAndThrow.h"

#include <logging/Logger.h>

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <fmt/format.h>

#include <stdexcept>

namespace zv::crypto {

namespace {

struct KeyContextDeleter
{
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// Ends every failure of decrypt with the same exception text, so a caller cannot tell bad padding
// from a failed setup; only the log keeps the returned value.
[[noreturn]] void failDecryption(std::string_view source, int line, int returned)
{
    ERR_clear_error();
    logAndThrow<std::runtime_error>(source, line, fmt::format("RSA_private_decrypt returned {}", returned),
                                    "Failed to decrypt RSA data");
}

} // namespace

// false reads a private key and also makes makeEnvelope prepare signing instead of verifying.
RSAPrivateKey::RSAPrivateKey(const boost::filesystem::path& path) : m_key(std::make_unique<RSAKey>(path, false)) {}

// Defaulted here and not in the header, where RSAKey is incomplete and unique_ptr could not delete
// it.
RSAPrivateKey::RSAPrivateKey(RSAPrivateKey&& other) noexcept = default;
RSAPrivateKey& RSAPrivateKey::operator=(RSAPrivateKey&& other) noexcept = default;
RSAPrivateKey::~RSAPrivateKey() = default;

QByteArray RSAPrivateKey::sign(const QByteArray& message)
{
    const DigestContext context = makeEnvelope(*m_key);

    int returned = EVP_DigestSignUpdate(context.get(), message.constData(), static_cast<size_t>(message.size()));
    if (returned != 1) {
        ERR_clear_error();
        logAndThrow<std::runtime_error>(ZV_HERE, fmt::format("EVP_DigestSignUpdate returned {}", returned),
                                        "Failed to sign message");
    }

    size_t length = 0;
    // Without a buffer this call only announces the length; the second one below signs.
    returned = EVP_DigestSignFinal(context.get(), nullptr, &length);
    if (returned != 1) {
        ERR_clear_error();
        logAndThrow<std::runtime_error>(ZV_HERE, fmt::format("EVP_DigestSignFinal returned {}", returned),
                                        "Failed to finish signing message");
    }

    QByteArray signature(static_cast<qsizetype>(length), '\0');
    returned = EVP_DigestSignFinal(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length);
    if (returned != 1) {
        ERR_clear_error();
        logAndThrow<std::runtime_error>(ZV_HERE, fmt::format("EVP_DigestSignFinal #2 returned {}", returned),
                                        "Failed to confirm signing message");
    }
    // The announced length is an upper bound; for RSA the signature fills it exactly.
    signature.truncate(static_cast<qsizetype>(length));
    return signature;
}

QByteArray RSAPrivateKey::decrypt(const QByteArray& ciphertext)
{
    const std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter> context(EVP_PKEY_CTX_new(m_key->m_key, nullptr));
    if (!context)
        failDecryption(ZV_HERE, -1);
    int returned = EVP_PKEY_decrypt_init(context.get());
    // Each step runs only if the one before returned 1, so returned keeps the first failure. The
    // order matters: the padding mode must be OAEP before its digests can be set.
    if (returned == 1)
        returned = EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING);
    // OAEP's own defaults, stated so that a change of OpenSSL's defaults cannot change the scheme:
    // SHA-1 for the label and for MGF1, and no label.
    if (returned == 1)
        returned = EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1());
    if (returned == 1)
        returned = EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1());
    if (returned != 1)
        failDecryption(ZV_HERE, returned);

    const auto* in = reinterpret_cast<const unsigned char*>(ciphertext.constData());
    const auto inLength = static_cast<size_t>(ciphertext.size());
    // Room for the whole modulus, whatever the ciphertext claims.
    QByteArray plain(static_cast<qsizetype>(EVP_PKEY_get_size(m_key->m_key)), '\0');
    // Goes in as the buffer's capacity and comes back as the size of the plain text. With a
    // 2048-bit key the buffer has 256 bytes, of which OAEP with SHA-1 can fill at most 214 (256 -
    // 2 * 20 - 2).
    size_t length = static_cast<size_t>(plain.size());
    returned = EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, in, inLength);
    if (returned != 1)
        failDecryption(ZV_HERE, returned);
    plain.truncate(static_cast<qsizetype>(length));
    return plain;
}

} // namespace zv::crypto
