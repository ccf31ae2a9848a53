#include <crypto/testing/TestKeys.h>

#include <crypto/RSAPrivateKey.h>
#include <crypto/RSAPublicKey.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::crypto {
namespace {

using test::openssl;
using test::testKeys;
using zv::test::messageOf;
using zv::test::readFile;
using zv::test::TemporaryDir;

boost::filesystem::path native(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

QByteArray bytesOf(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

const QByteArray MESSAGE("<configuration serial=\"QB-0042\">\r\n  <stage speed=\"3\"/>\r\n</configuration>\n");

// --- loading -------------------------------------------------------------------------------

TEST(RSAKeyLoading, BothPrivateKeyFormsLoadAndSignForTheirPublicKey)
{
    const RSAPublicKey publicKey(native(testKeys().publicKey));
    const struct
    {
        std::filesystem::path file;
        std::string header;
    } forms[] = {
        {testKeys().privatePkcs8, "-----BEGIN PRIVATE KEY-----"},
        {testKeys().privatePkcs1, "-----BEGIN RSA PRIVATE KEY-----"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.header);
        ASSERT_EQ(readFile(form.file).rfind(form.header, 0), 0u) << "the fixture made another form";
        RSAPrivateKey privateKey(native(form.file));
        EXPECT_TRUE(publicKey.verify(MESSAGE, privateKey.sign(MESSAGE)));
    }
}

TEST(RSAKeyLoading, FilesWithoutAKeyOfTheExpectedKindAreRefused)
{
    const TemporaryDir dir;
    const std::string publicPem = readFile(testKeys().publicKey);
    std::string damaged = publicPem;
    damaged[damaged.size() / 2] = '*';
    const std::filesystem::path ecPrivate = dir / "ec_private.pem";
    const std::filesystem::path ecPublic = dir / "ec_public.pem";
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ecPrivate.string()});
    openssl({"pkey", "-in", ecPrivate.string(), "-pubout", "-out", ecPublic.string()});

    const struct
    {
        std::string what;
        std::filesystem::path file;
        bool asPublic;
    } cases[] = {
        {"a private key where a public one is expected", testKeys().privatePkcs8, true},
        {"a PKCS#1 private key where a public one is expected", testKeys().privatePkcs1, true},
        {"a public key where a private one is expected", testKeys().publicKey, false},
        {"an EC public key", ecPublic, true},
        {"an EC private key", ecPrivate, false},
        {"a character outside Base64", dir.writeFile("damaged.pem", damaged), true},
        {"an empty file", dir.writeFile("empty.pem", ""), true},
        {"no PEM block", dir.writeFile("text.pem", "not a key\n"), false},
        {"a key after a NUL byte", dir.writeFile("nul.pem", std::string("\n\0\n", 3) + publicPem), true},
        {"a public key cut short", dir.writeFile("cut.pem", publicPem.substr(0, publicPem.size() - 40)), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const boost::filesystem::path file = native(c.file);
        const std::string message = c.asPublic ? messageOf<std::runtime_error>([&] { RSAPublicKey key(file); })
                                               : messageOf<std::runtime_error>([&] { RSAPrivateKey key(file); });
        EXPECT_EQ(message, "Couldn't read RSA key");
    }
}

TEST(RSAKeyLoading, AMissingFileIsNamed)
{
    const TemporaryDir dir;
    const boost::filesystem::path missing = native(dir / "absent.pem");
    EXPECT_EQ(messageOf<std::runtime_error>([&] { RSAPublicKey key(missing); }), "No such file: " + missing.string());
    EXPECT_EQ(messageOf<std::runtime_error>([&] { RSAPrivateKey key(missing); }), "No such file: " + missing.string());
}

TEST(RSAKeyLoading, AnEntryThatCannotBeOpenedFailsAsTheFileOpenerSays)
{
    // A folder: present, yet no file to open, even for root.
    const TemporaryDir dir;
    const boost::filesystem::path folder = native(dir.path());
    zv::test::LogCapture log;
    EXPECT_EQ(messageOf<std::runtime_error>([&] { RSAPublicKey key(folder); }),
              "Could not open file: " + folder.string());
    EXPECT_TRUE(log.contains("Could not open file: ", spdlog::level::err));
}

TEST(RSAKeyLoading, TheFirstPublicKeyBlockIsFoundBehindOtherBlocks)
{
    const TemporaryDir dir;
    const std::filesystem::path file =
        dir.writeFile("bundle.pem", "comment line\n" + readFile(testKeys().otherPrivate)
                                        + readFile(testKeys().publicKey) + readFile(testKeys().otherPublic));
    const RSAPublicKey key(native(file));
    RSAPrivateKey signer(native(testKeys().privatePkcs8));
    EXPECT_TRUE(key.verify(MESSAGE, signer.sign(MESSAGE)));
}

TEST(RSAKeyLoading, AKeyBehindAPassPhraseIsRefusedWithoutAskingTheTerminal)
{
    const TemporaryDir dir;
    const std::filesystem::path encrypted = dir / "encrypted.pem";
    openssl({"pkey", "-in", testKeys().privatePkcs8.string(), "-aes256", "-passout", "pass:secret", "-out",
             encrypted.string()});
    const boost::filesystem::path file = native(encrypted);
    // Loaded in a process whose controlling terminal nobody types into: a reader that asked for
    // the pass phrase would wait there until the time-out. The loader leads a session of its
    // own, so the first terminal it opens becomes its controlling one.
    zv::test::PeerProcess loader([&] {
        const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
            return 10;
        if (::open(::ptsname(terminal), O_RDWR) < 0)
            return 11;
        const std::string message = messageOf<std::runtime_error>([&] { RSAPrivateKey key(file); });
        return message == "Couldn't read RSA key" ? 0 : 12;
    });
    const zv::test::ChildOutcome outcome = loader.wait(std::chrono::seconds(20));
    EXPECT_FALSE(outcome.timedOut) << "the reader waited for a pass phrase";
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.exitCode << " " << outcome.output;
}

TEST(RSAKeyLoading, APkcs1PublicKeyBlockAlsoLoads)
{
    // OpenSSL 3's public-key reader takes either form of an RSA public key.
    const TemporaryDir dir;
    const std::filesystem::path file = dir / "rsa_public_pkcs1.pem";
    openssl({"rsa", "-pubin", "-in", testKeys().publicKey.string(), "-RSAPublicKey_out", "-out", file.string()});
    ASSERT_EQ(readFile(file).rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);
    RSAPrivateKey signer(native(testKeys().privatePkcs8));
    EXPECT_TRUE(RSAPublicKey(native(file)).verify(MESSAGE, signer.sign(MESSAGE)));
}

// --- signing and verifying -----------------------------------------------------------------

TEST(RSASignature, IsAsLongAsTheModulusAndVerifies)
{
    const struct
    {
        std::filesystem::path privateKey;
        std::filesystem::path publicKey;
        int length;
    } sizes[] = {
        {testKeys().privatePkcs8, testKeys().publicKey, 256},
        {testKeys().smallPrivate, testKeys().smallPublic, 128},
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.length);
        RSAPrivateKey privateKey(native(size.privateKey));
        const RSAPublicKey publicKey(native(size.publicKey));
        for (const QByteArray& message : {MESSAGE, QByteArray(), QByteArray(100000, '\x7f')}) {
            const QByteArray signature = privateKey.sign(message);
            EXPECT_EQ(signature.size(), size.length);
            EXPECT_TRUE(publicKey.verify(message, signature));
        }
    }
}

TEST(RSASignature, OursVerifiesWithOpensslAndMatchesTheirs)
{
    const TemporaryDir dir;
    const std::filesystem::path message = dir.writeFile("message.xml", MESSAGE.toStdString());
    RSAPrivateKey privateKey(native(testKeys().privatePkcs8));
    const QByteArray ours = privateKey.sign(MESSAGE);
    const std::filesystem::path oursFile = dir.writeFile("ours.sig", ours.toStdString());

    const std::string verdict = openssl({"dgst", "-sha256", "-verify", testKeys().publicKey.string(), "-signature",
                                         oursFile.string(), message.string()});
    EXPECT_NE(verdict.find("Verified OK"), std::string::npos) << verdict;

    // PKCS#1 v1.5 signatures are deterministic: the same key and message give the same bytes.
    const std::filesystem::path theirsFile = dir / "theirs.sig";
    openssl(
        {"dgst", "-sha256", "-sign", testKeys().privatePkcs1.string(), "-out", theirsFile.string(), message.string()});
    const QByteArray theirs = bytesOf(readFile(theirsFile));
    EXPECT_EQ(theirs, ours);
    EXPECT_TRUE(RSAPublicKey(native(testKeys().publicKey)).verify(MESSAGE, theirs));
}

TEST(RSASignature, AnAlteredPairVerifiesFalse)
{
    RSAPrivateKey privateKey(native(testKeys().privatePkcs8));
    RSAPrivateKey otherKey(native(testKeys().otherPrivate));
    const RSAPublicKey publicKey(native(testKeys().publicKey));
    const QByteArray signature = privateKey.sign(MESSAGE);
    auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    const struct
    {
        std::string what;
        QByteArray message;
        QByteArray signature;
    } cases[] = {
        {"first signature byte changed", MESSAGE, flipped(signature, 0)},
        {"middle signature byte changed", MESSAGE, flipped(signature, 128)},
        {"last signature byte changed", MESSAGE, flipped(signature, 255)},
        {"message byte changed", flipped(MESSAGE, 10), signature},
        {"message extended", MESSAGE + " ", signature},
        {"empty signature", MESSAGE, QByteArray()},
        {"truncated signature", MESSAGE, signature.left(255)},
        {"signature with a byte more", MESSAGE, signature + '\0'},
        {"signature of another key", MESSAGE, otherKey.sign(MESSAGE)},
        {"Base64 text of the signature", MESSAGE, signature.toBase64()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zv::test::LogCapture log;
        EXPECT_FALSE(publicKey.verify(c.message, c.signature));
        EXPECT_FALSE(publicKey.verify(c.message, c.signature)) << "a second call";
        EXPECT_TRUE(log.lines().empty()) << "verify logs nothing";
    }
    EXPECT_TRUE(publicKey.verify(MESSAGE, signature)) << "the key still serves after refusals";
}

TEST(RSASignature, MovedKeysKeepWorking)
{
    RSAPrivateKey privateKey(native(testKeys().privatePkcs8));
    RSAPrivateKey movedPrivate(std::move(privateKey));
    RSAPrivateKey assignedPrivate(native(testKeys().otherPrivate));
    assignedPrivate = std::move(movedPrivate);
    const QByteArray signature = assignedPrivate.sign(MESSAGE);

    RSAPublicKey publicKey(native(testKeys().publicKey));
    RSAPublicKey movedPublic(std::move(publicKey));
    RSAPublicKey assignedPublic(native(testKeys().otherPublic));
    assignedPublic = std::move(movedPublic);
    EXPECT_TRUE(assignedPublic.verify(MESSAGE, signature));
    EXPECT_TRUE(assignedPublic.verify(MESSAGE, signature));
}

// --- decrypting ----------------------------------------------------------------------------

TEST(RSADecryption, OpensslOaepCiphertextsDecrypt)
{
    const TemporaryDir dir;
    RSAPrivateKey privateKey(native(testKeys().privatePkcs1));
    // 214 bytes is the longest plain text OAEP with SHA-1 carries under a 2048-bit key.
    const std::vector<std::string> plainTexts = {"a session secret", std::string(214, '\xa5'),
                                                 std::string("\0\x01", 2)};
    for (const std::string& plain : plainTexts) {
        SCOPED_TRACE(plain.size());
        const std::filesystem::path in = dir.writeFile("plain.bin", plain);
        const std::filesystem::path out = dir / "cipher.bin";
        openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", testKeys().publicKey.string(), "-pkeyopt",
                 "rsa_padding_mode:oaep", "-in", in.string(), "-out", out.string()});
        EXPECT_EQ(privateKey.decrypt(bytesOf(readFile(out))), bytesOf(plain));
    }
}

TEST(RSADecryption, WhatIsNotOaepForThisKeyIsLoggedAndRefused)
{
    const TemporaryDir dir;
    const std::filesystem::path in = dir.writeFile("plain.bin", "a session secret");
    auto encrypt = [&](const std::filesystem::path& key, const std::string& padding) {
        const std::filesystem::path out = dir / "cipher.bin";
        openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", key.string(), "-pkeyopt", "rsa_padding_mode:" + padding,
                 "-in", in.string(), "-out", out.string()});
        return bytesOf(readFile(out));
    };
    const QByteArray oaep = encrypt(testKeys().publicKey, "oaep");
    const struct
    {
        std::string what;
        QByteArray ciphertext;
    } cases[] = {
        {"PKCS#1 v1.5 padding", encrypt(testKeys().publicKey, "pkcs1")},
        {"OAEP for another key", encrypt(testKeys().otherPublic, "oaep")},
        {"a changed byte", QByteArray(oaep).replace(7, 1, QByteArray(1, static_cast<char>(oaep[7] ^ 0x10)))},
        {"cut short", oaep.left(200)},
        {"a byte too long", oaep + '\0'},
        {"empty", QByteArray()},
        {"zero bytes", QByteArray(256, '\0')},
    };
    RSAPrivateKey privateKey(native(testKeys().privatePkcs8));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zv::test::LogCapture log;
        EXPECT_EQ(messageOf<std::runtime_error>([&] { privateKey.decrypt(c.ciphertext); }),
                  "Failed to decrypt RSA data");
        EXPECT_EQ(log.matching("RSA_private_decrypt returned ").size(), 1u);
        EXPECT_TRUE(log.contains("RSA_private_decrypt returned ", spdlog::level::err));
    }
    EXPECT_EQ(privateKey.decrypt(oaep), QByteArray("a session secret")) << "the key still serves after refusals";
}

} // namespace
} // namespace zv::crypto
