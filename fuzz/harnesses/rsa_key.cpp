// PEM key files, read as the cryptography library reads them: the first byte picks the public or
// the private key reader, the rest is the file. A file that holds no RSA key of that kind fails
// with std::runtime_error; a key read serves its operations, which refuse what does not fit
// without crashing.

#include "FuzzSupport.h"

#include <crypto/RSAPrivateKey.h>
#include <crypto/RSAPublicKey.h>

#include <boost/filesystem/path.hpp>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

/// The readers take a path: each input goes through one file of this process.
const std::filesystem::path& keyFile()
{
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zv-fuzz-rsa-key-" + std::to_string(getpid()) + ".pem");
    return file;
}

const QByteArray MESSAGE("<configuration signature=\"\"/>");

void readPublic(const QByteArray& file)
{
    std::optional<zv::crypto::RSAPublicKey> key;
    try {
        key.emplace(boost::filesystem::path(keyFile().string()));
    } catch (const std::runtime_error&) {
        return;
    }
    zv::fuzz::check(!key->verify(MESSAGE, file), "the file taken for a signature");
    zv::fuzz::check(!key->verify(MESSAGE, QByteArray()), "an empty signature");
}

void readPrivate(const QByteArray& file)
{
    std::optional<zv::crypto::RSAPrivateKey> key;
    try {
        key.emplace(boost::filesystem::path(keyFile().string()));
    } catch (const std::runtime_error&) {
        return;
    }
    try {
        const QByteArray signature = key->sign(MESSAGE);
        zv::fuzz::check(!signature.isEmpty(), "an empty signature");
        (void)key->decrypt(signature);
    } catch (const std::runtime_error&) {
        // A key whose numbers do not fit together fails to sign; a signature is no ciphertext.
    }
    try {
        (void)key->decrypt(file);
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    {
        std::ofstream stream(keyFile(), std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
        zv::fuzz::check(stream.good(), "the key file written");
    }
    zv::fuzz::pickReader(data, size, {&readPublic, &readPrivate});
    std::error_code ignored;
    std::filesystem::remove(keyFile(), ignored);
    return 0;
}
