#pragma once

#include <openssl/types.h>

#include <boost/filesystem/path.hpp>

namespace zv::crypto {

/// The key material behind RSAPublicKey and RSAPrivateKey: one reference to an OpenSSL key
/// object, held from construction to destruction.
struct RSAKey
{
    /// Reads the first suitable PEM block of the file at path: an RSA public key
    /// (SubjectPublicKeyInfo) when isPublic, else an unencrypted RSA private key (PKCS#1 or
    /// PKCS#8). Throws std::runtime_error, releasing whatever it had allocated.
    RSAKey(const boost::filesystem::path& path, bool isPublic);
    RSAKey(const RSAKey&) = delete;
    RSAKey& operator=(const RSAKey&) = delete;
    virtual ~RSAKey();

    /// Read as a public key: also selects verifying (public) or signing (private) in makeEnvelope.
    const bool m_isPublic;
    EVP_PKEY* m_key = nullptr;
};

} // namespace zv::crypto
