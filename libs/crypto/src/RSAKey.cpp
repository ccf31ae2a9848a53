#include "RSAKey.h"

#include <foundation/FileUtils.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QFile>

#include <boost/filesystem/operations.hpp>

#include <memory>
#include <stdexcept>

namespace zv::crypto {

namespace {

struct BioDeleter
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};

/// No pass phrase is ever supplied. Without a callback of its own OpenSSL would ask for one on
/// the terminal and block the caller on a protected key; this refuses instead.
int noPassPhrase(char*, int, int, void*)
{
    return -1;
}

} // namespace

RSAKey::RSAKey(const boost::filesystem::path& path, bool isPublic) : m_isPublic(isPublic)
{
    boost::system::error_code error;
    if (!boost::filesystem::exists(path, error))
        throw std::runtime_error("No such file: " + path.string());

    QFile file;
    openFile(file, path, QIODevice::ReadOnly);
    const QByteArray text = file.readAll();

    // A length of -1 reads up to the first NUL byte; QByteArray's data always ends with one.
    const std::unique_ptr<BIO, BioDeleter> stream(BIO_new_mem_buf(text.constData(), -1));
    if (!stream)
        throw std::runtime_error("Couldn't prepare key");

    EVP_PKEY* key = isPublic ? PEM_read_bio_PUBKEY(stream.get(), nullptr, &noPassPhrase, nullptr)
                             : PEM_read_bio_PrivateKey(stream.get(), nullptr, &noPassPhrase, nullptr);
    // Both readers accept any key type; only plain RSA keys sign and decrypt as this library does.
    if (key && EVP_PKEY_is_a(key, "RSA") != 1) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    if (!key) {
        ERR_clear_error(); // the parser's complaints are no business of the thread's next OpenSSL call
        throw std::runtime_error("Couldn't read RSA key");
    }
    m_key = key;
}

RSAKey::~RSAKey()
{
    EVP_PKEY_free(m_key);
}

} // namespace zv::crypto
