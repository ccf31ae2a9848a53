/*
 * Checks how a configuration document is signed and verified, starting from a golden document
 * whose signature attribute is empty. The signing helper produces a signed text, which is then
 * verified directly and also through the XML reader, where a bad signature appears as a flag on
 * the record and not as an exception. The openssl tool serves as a second opinion, and altered or
 * truncated texts mark the limits of the search for the attribute.
 */
#include <devices/testing/ConfigurationFixture.h>

#include <devices/ConfigurationXml.h>

#include <crypto/testing/TestKeys.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::LogCapture;

class ConfigurationSignature : public test::ConfigurationFixture
{
protected:
    // Read afresh for each test and const, so tests edit copies.
    const std::string m_golden = test::readFile(test::goldenPath("configuration_format11.xml"));
};

TEST_F(ConfigurationSignature, SignedGoldenIsValidAndOpensslAgrees)
{
    const std::string document = signDocument(m_golden);
    EXPECT_TRUE(verifyConfigurationSignature(document));
    const Configuration c = configFromXml(document);
    EXPECT_TRUE(c.signature.valid);
    EXPECT_FALSE(c.signature.value.empty());
    EXPECT_NE(document.find("signature=\"" + c.signature.value + "\""), std::string::npos);

    // The independent check: the document with the value emptied is what the key signed.
    const std::filesystem::path data = m_dir.writeFile("blank.xml", m_golden);
    // The trailing newline completes the line for openssl's line-oriented base64 decoder.
    const std::filesystem::path text = m_dir.writeFile("value.b64", c.signature.value + "\n");
    const std::filesystem::path raw = m_dir / "value.bin";
    crypto::test::openssl({"base64", "-d", "-in", text.string(), "-out", raw.string()});
    const std::string verdict =
        crypto::test::openssl({"dgst", "-sha256", "-verify", crypto::test::testKeys().publicKey.string(), "-signature",
                               raw.string(), data.string()});
    EXPECT_EQ(verdict, "Verified OK\n");
}

TEST_F(ConfigurationSignature, CasesOfTheSignatureCheck)
{
    const std::string document = signDocument(m_golden);
    const std::size_t serialAt = document.find("QB-00");

    // One changed character leaves the XML readable: the record still loads, with the altered
    // serial, and just the valid flag tells the difference.
    std::string changed = document;
    changed[serialAt] = 'X';
    const Configuration altered = configFromXml(changed);
    EXPECT_FALSE(altered.signature.valid);
    EXPECT_EQ(altered.serial, "XB-00-11-22-33-44-55-66");

    {
        SCOPED_TRACE("no signature");
        std::string unsigned_ = m_golden;
        // 13 is the length of the attribute including its leading space: 1 + 9 for the name + 1
        // for the equals sign + 2 quotes.
        unsigned_.erase(unsigned_.find(" signature=\"\""), 13);
        LogCapture log;
        const Configuration c = configFromXml(unsigned_);
        EXPECT_FALSE(c.signature.valid);
        EXPECT_EQ(c.signature.value, "");
        EXPECT_TRUE(log.contains("No signature found", spdlog::level::info));
    }
    {
        SCOPED_TRACE("two occurrences: the last is the signature, only it is blanked");
        std::string twice = m_golden;
        // The root gets a fixed value and the later note gets the real signature. The record then
        // reports the root's value while valid refers to the note's, so the two fields can concern
        // different attributes.
        twice.replace(twice.find("signature=\"\""), 12, "signature=\"bm90IGl0\"");
        twice.insert(twice.rfind("</Morvane>"), "\t<note signature=\"\"/>\n");
        const std::string signedTwice = signDocument(twice);
        EXPECT_TRUE(verifyConfigurationSignature(signedTwice));
        const Configuration c = configFromXml(signedTwice);
        EXPECT_TRUE(c.signature.valid);
        EXPECT_EQ(c.signature.value, "bm90IGl0");
    }
    {
        SCOPED_TRACE("line breaks inside the value are skipped by the decoder");
        std::string broken = document;
        // The search text is 11 characters long, so an offset of 20 puts the break after the ninth
        // character of the value.
        broken.insert(document.find("signature=\"") + 20, "\r\n");
        EXPECT_TRUE(verifyConfigurationSignature(broken));
    }

    // logsMissing separates two kinds of failure: no usable attribute, which is logged, and an
    // attribute that was found but does not verify. To be found, it needs at least one character
    // before it and one after its closing quote.
    const struct
    {
        const char* what;
        std::string text;
        bool logsMissing;
    } unverified[] = {
        {"empty value", m_golden, false},
        {"nothing after the quote", "<a signature=\"abc\"", true},
        {"nothing before", "signature=\"abc\"/>", true},
        {"no closing quote", "<a signature=\"abc/>", true},
        {"empty text", "", true},
        {"an earlier complete one counts when the last is cut", "<a signature=\"QUJD\"/><b signature=\"x", false},
    };
    for (const auto& c : unverified) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_FALSE(verifyConfigurationSignature(c.text));
        EXPECT_EQ(log.contains("No signature found", spdlog::level::info), c.logsMissing);
    }
}

TEST_F(ConfigurationSignature, LargeDocumentsAreCheckedWithoutExhaustingTheStack)
{
    std::string large = m_golden;
    std::string padding;
    // Each line is 117 bytes, so the loop stops after 8963 lines, at 1048671 bytes. A matcher that
    // recursed once per character would run out of stack on that.
    while (padding.size() < (1u << 20))
        padding += "\t<note text=\"" + std::string(100, 'p') + "\"/>\n";
    large.insert(large.rfind("</Morvane>"), padding);
    const std::string document = signDocument(large);
    EXPECT_TRUE(verifyConfigurationSignature(document));
    EXPECT_TRUE(configFromXml(document).signature.valid);
}

TEST_F(ConfigurationSignature, MissingKeyFailsTheReadOfASignedDocument)
{
    // The golden's signature value is empty, yet the absent key still makes the read throw instead
    // of returning a record marked invalid.
    std::filesystem::remove(m_dir.path() / "keys" / "config_validation.pem");
    EXPECT_THROW(configFromXml(m_golden), std::runtime_error);
}

} // namespace
} // namespace zv
