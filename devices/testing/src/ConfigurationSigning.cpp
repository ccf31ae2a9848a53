/*
 * Signs configuration documents with the test keys through the openssl program, and lays out the
 * matching public key in a folder for the code that validates them. The document, the raw
 * signature and its base64 text pass through fixed file names in the work folder, so concurrent
 * calls need different folders.
 */
#include <devices/testing/ConfigurationSigning.h>

#include <crypto/testing/TestKeys.h>
#include <testsupport/TemporaryDir.h>

#include <fstream>
#include <stdexcept>

namespace zv::test {

std::filesystem::path writeTestPublicKeys(const std::filesystem::path& folder)
{
    const std::filesystem::path keys = folder / "keys";
    std::filesystem::create_directories(keys);
    std::filesystem::copy_file(crypto::test::testKeys().publicKey, keys / "config_validation.pem",
                               std::filesystem::copy_options::overwrite_existing);
    return keys;
}

std::string signConfigurationDocument(const std::string& document, const std::filesystem::path& workFolder,
                                      const std::string& marker)
{
    // The last occurrence counts, so the same text earlier in the document is left alone.
    const std::size_t at = document.rfind(marker);
    if (at == std::string::npos)
        throw std::invalid_argument("no " + marker + " in the document to sign");
    std::filesystem::create_directories(workFolder);
    const std::filesystem::path data = workFolder / "to_sign.xml";
    const std::filesystem::path raw = workFolder / "signature.bin";
    const std::filesystem::path text = workFolder / "signature.b64";
    // A signature left from an earlier call would otherwise pass the empty check below if openssl
    // wrote nothing.
    std::filesystem::remove(raw);
    std::filesystem::remove(text);
    {
        // Binary mode keeps line ends as they are in the string, so the signed bytes are the
        // document's own.
        std::ofstream out(data, std::ios::binary | std::ios::trunc);
        out << document;
        if (!out.flush())
            throw std::runtime_error("cannot write " + data.string());
    }
    crypto::test::openssl({"dgst", "-sha256", "-sign", crypto::test::testKeys().privatePkcs8.string(), "-out",
                           raw.string(), data.string()});
    crypto::test::openssl({"base64", "-A", "-in", raw.string(), "-out", text.string()});
    const std::string signature = readFile(text);
    if (signature.empty())
        throw std::runtime_error("the openssl program made no signature of " + data.string());
    std::string signedDocument = document;
    // Inserts before the marker's last character. A 12-character marker such as signature="" found
    // at 40 puts the text at 51, between the quotes. The signature covers the document as it was
    // before this insertion.
    signedDocument.insert(at + marker.size() - 1, signature);
    return signedDocument;
}

} // namespace zv::test
