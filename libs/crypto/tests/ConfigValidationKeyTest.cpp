/*
 * Checks the configuration key against signatures made by the openssl program, an implementation
 * apart from this library's own code. The fixture redirects the public-keys folder to a temporary
 * one, and installKey decides which key lies there. signedByOpenssl builds a signed document;
 * configurationSignatureHolds takes it apart again and verifies it.
 */
#include <crypto/testing/TestKeys.h>

#include <crypto/ConfigValidationKey.h>

#include <definitions/sarnik/zv_paths.h>

#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>

namespace zv::crypto {
namespace {

using test::openssl;
using test::testKeys;
using zv::test::messageOf;
using zv::test::readFile;
using zv::test::TemporaryDir;

/// The configuration check as the microscope layer makes it: the last signature attribute's
/// value is Base64 of the signature of the document with that value emptied. Empty when the
/// document has no such attribute.
std::optional<bool> configurationSignatureHolds(const std::string& document)
{
    // [^] matches any character, line ends included. The first group is greedy and so runs up to
    // the last signature=" that fits; the third needs at least one character after the closing
    // quote.
    static const std::regex pattern("(^[^]+signature=\")([^\"]*)(\"[^]+$)", std::regex::ECMAScript);
    std::smatch parts;
    if (!std::regex_match(document, parts, pattern))
        return std::nullopt;
    // This decoding is lenient and skips foreign characters, so a text that is not Base64 still
    // yields some bytes, which then fail the verification.
    const QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(parts[2].str()));
    const QByteArray message = QByteArray::fromStdString(parts[1].str() + parts[3].str());
    return configValidationKey().verify(message, signature);
}

class ConfigValidationKey : public ::testing::Test
{
protected:
    // Must come before any key is loaded, since configValidationKey asks for the folder at each
    // call.
    void SetUp() override { tests::pushTestingPublicKeysPath(m_keysFolder); }

    void installKey(const std::filesystem::path& publicKey) const
    {
        // Overwriting lets a test exchange the key halfway through.
        std::filesystem::copy_file(publicKey, m_dir / "config_validation.pem",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    /// The document with its signature attribute filled by the openssl program: SHA-256,
    /// PKCS#1 v1.5, over the document with the attribute empty, in Base64.
    std::string signedByOpenssl(const std::string& before, const std::string& after,
                                const std::filesystem::path& privateKey) const
    {
        // Signs the two parts joined with nothing between them, the same text
        // configurationSignatureHolds rebuilds.
        const std::filesystem::path unsigned_ = m_dir.writeFile("unsigned.xml", before + after);
        const std::filesystem::path signature = m_dir / "signature.b64";
        const std::filesystem::path raw = m_dir / "signature.bin";
        openssl({"dgst", "-sha256", "-sign", privateKey.string(), "-out", raw.string(), unsigned_.string()});
        openssl({"base64", "-A", "-in", raw.string(), "-out", signature.string()});
        return before + readFile(signature) + after;
    }

    // Declared before m_keysFolder, whose initialiser reads its path.
    TemporaryDir m_dir;
    std::shared_ptr<boost::filesystem::path> m_keysFolder =
        std::make_shared<boost::filesystem::path>(m_dir.path().string());
};

// Ends with the opening quote of the value, and AFTER begins with the closing one, so a signature
// fits exactly between them.
const std::string BEFORE = "<?xml version=\"1.0\"?>\r\n<microscope serial=\"QB-0042\" model=\"Q1\">\r\n"
                           "  <arm turn=\"2000\"/>\r\n  <validation signature=\"";
const std::string AFTER = "\"/>\r\n</microscope>\r\n";

TEST_F(ConfigValidationKey, IsReadFromThePublicKeysFolder)
{
    const boost::filesystem::path expected = getPublicKeysPath() / "config_validation.pem";
    EXPECT_EQ(expected.string(), (m_dir / "config_validation.pem").string());
    // No key has been installed, so the error names the path that was tried.
    EXPECT_EQ(messageOf<std::runtime_error>([] { configValidationKey(); }), "No such file: " + expected.string());
}

TEST_F(ConfigValidationKey, ASignedConfigurationVerifiesAndAnAlteredOneDoesNot)
{
    installKey(testKeys().publicKey);
    const std::string document = signedByOpenssl(BEFORE, AFTER, testKeys().privatePkcs8);
    ASSERT_EQ(configurationSignatureHolds(document), std::optional<bool>(true));

    // Offset of the quote that closes the value. Five further on, past "/> and the line end, is
    // the < of the closing tag.
    const std::size_t valueEnd = document.size() - AFTER.size();
    auto changedAt = [&](std::size_t at) {
        std::string changed = document;
        // Always a real change: a '4' becomes '5', anything else becomes '4'.
        changed[at] = changed[at] == '4' ? '5' : '4';
        return changed;
    };
    // Each variant still matches the pattern, so the answer must be false and not nullopt. The
    // shortened value loses 8 Base64 characters: 344 become 336, which decode to 252 bytes instead
    // of the 256 of a 2048-bit signature.
    const struct
    {
        std::string what;
        std::string document;
    } cases[] = {
        {"a byte changed before the attribute", changedAt(50)},
        {"the first byte changed", changedAt(0)},
        {"a byte changed after the attribute", changedAt(valueEnd + 5)},
        {"the last byte changed", document.substr(0, document.size() - 1) + " "},
        {"an empty attribute value", BEFORE + AFTER},
        {"a value that is not Base64", BEFORE + "%%%not*base64%%%" + AFTER},
        {"the value cut short", document.substr(0, valueEnd - 8) + AFTER},
        {"another key's signature", signedByOpenssl(BEFORE, AFTER, testKeys().otherPrivate)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(configurationSignatureHolds(c.document), std::optional<bool>(false));
    }
}

TEST_F(ConfigValidationKey, IsLoadedAfreshAtEveryCall)
{
    installKey(testKeys().publicKey);
    const std::string document = signedByOpenssl(BEFORE, AFTER, testKeys().otherPrivate);
    // The same document fails and then passes once the other key is installed, which a cached key
    // would not allow.
    EXPECT_EQ(configurationSignatureHolds(document), std::optional<bool>(false));
    installKey(testKeys().otherPublic);
    EXPECT_EQ(configurationSignatureHolds(document), std::optional<bool>(true));
}

TEST_F(ConfigValidationKey, OnlyTheLastSignatureAttributeIsTheSignature)
{
    installKey(testKeys().publicKey);
    // The decoy attribute belongs to the signed text; taking it for the signature would make the
    // check fail.
    const std::string document =
        signedByOpenssl("<a signature=\"decoy\">" + BEFORE, AFTER + "<!-- end -->", testKeys().privatePkcs8);
    EXPECT_EQ(configurationSignatureHolds(document), std::optional<bool>(true));
}

TEST_F(ConfigValidationKey, DocumentsWithoutASignatureAttributeDoNotMatch)
{
    installKey(testKeys().publicKey);
    // nullopt means that nothing was verified, unlike false, which is a signature that was checked
    // and refused.
    EXPECT_EQ(configurationSignatureHolds("<microscope serial=\"QB-0042\"/>\n"), std::nullopt);
    EXPECT_EQ(configurationSignatureHolds(BEFORE + "abc\""), std::nullopt) << "nothing after the closing quote";
}

} // namespace
} // namespace zv::crypto
