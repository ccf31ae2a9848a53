#pragma once

#include <QByteArray>

#include <boost/filesystem/path.hpp>

#include <memory>

namespace zv::crypto {

struct RSAKey;

/// An RSA public key read from a PEM file (SubjectPublicKeyInfo), which checks RSASSA-PKCS1-v1_5
/// signatures over SHA-256. Loaded completely by its constructor and never changed; used by one
/// thread at a time. A moved-from key may only be destroyed or assigned to.
class RSAPublicKey
{
public:
    /// Throws std::runtime_error: "No such file: <path>", zv::openFile's errors, "Couldn't prepare
    /// key", or "Couldn't read RSA key" when the file holds no RSA public key.
    explicit RSAPublicKey(const boost::filesystem::path& path);
    RSAPublicKey(RSAPublicKey&& other) noexcept;
    RSAPublicKey& operator=(RSAPublicKey&& other) noexcept;
    RSAPublicKey(const RSAPublicKey&) = delete;
    RSAPublicKey& operator=(const RSAPublicKey&) = delete;
    ~RSAPublicKey();

    /// True when signature is this key's signature of message. A wrong, damaged or empty
    /// signature gives false; throws only when the operation cannot be prepared.
    bool verify(const QByteArray& message, const QByteArray& signature) const;

private:
    std::unique_ptr<RSAKey> m_key;
};

} // namespace zv::crypto
