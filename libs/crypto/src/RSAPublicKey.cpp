/*
 * Checks signatures with a public key loaded by the constructor. Each verify takes a new digest
 * context from makeEnvelope, so calls do not affect one another.
 */
#include "crypto/RSAPublicKey.h"

#include "Envelope.h"
#include "RSAKey.h"

#include <openssl/err.h>

namespace zv::crypto {

// true reads a public key and makes makeEnvelope prepare verifying.
RSAPublicKey::RSAPublicKey(const boost::filesystem::path& path) : m_key(std::make_unique<RSAKey>(path, true)) {}

RSAPublicKey::RSAPublicKey(RSAPublicKey&& other) noexcept = default;
RSAPublicKey& RSAPublicKey::operator=(RSAPublicKey&& other) noexcept = default;
RSAPublicKey::~RSAPublicKey() = default;

bool RSAPublicKey::verify(const QByteArray& message, const QByteArray& signature) const
{
    const DigestContext context = makeEnvelope(*m_key);
    // 0 is a mismatch, a negative value a malformed signature: both are a plain "no".
    const bool valid =
        EVP_DigestVerifyUpdate(context.get(), message.constData(), static_cast<size_t>(message.size())) == 1
        && EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                 static_cast<size_t>(signature.size()))
               == 1;
    // A rejected signature can leave entries in this thread's OpenSSL error queue, where a later
    // call would find them.
    if (!valid)
        ERR_clear_error();
    return valid;
}

} // namespace zv::crypto
