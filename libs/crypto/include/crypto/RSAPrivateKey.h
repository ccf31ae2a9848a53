#pragma once

#include <QByteArray>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::crypto {

struct RSAKey;

/// An RSA private key read from an unencrypted PEM file (PKCS#1 or PKCS#8), which signs
/// (RSASSA-PKCS1-v1_5 over SHA-256) and decrypts (RSAES-OAEP with SHA-1, MGF1 with SHA-1 and an
/// empty label). Loaded completely by its constructor and never changed; used by one thread at a
/// time. A moved-from key may only be destroyed or assigned to.
class RSAPrivateKey
{
public:
    /// Throws std::runtime_error like RSAPublicKey's constructor; "Couldn't read RSA key" also
    /// for a key protected by a pass phrase, since none is ever supplied.
    explicit RSAPrivateKey(const boost::filesystem::path& path);
    RSAPrivateKey(RSAPrivateKey&& other) noexcept;
    RSAPrivateKey& operator=(RSAPrivateKey&& other) noexcept;
    RSAPrivateKey(const RSAPrivateKey&) = delete;
    RSAPrivateKey& operator=(const RSAPrivateKey&) = delete;
    ~RSAPrivateKey();

    /// The raw signature, as long as the modulus in bytes. Failures are logged on "Crypto" and
    /// thrown as std::runtime_error.
    QByteArray sign(const QByteArray& message);
    /// The plain text of an OAEP ciphertext made for this key; anything else is logged and
    /// thrown as std::runtime_error "Failed to decrypt RSA data".
    QByteArray decrypt(const QByteArray& ciphertext);

private:
    std::unique_ptr<RSAKey> m_key;
};

} // namespace zv::crypto
