/*
 * Makes the RSA key files for the tests by running the openssl program, and signs files with them.
 * The first call of testKeys creates all of them in one temporary folder; later calls return the
 * same paths. Every openssl run goes through openssl(), which reports a failure to the current
 * test.
 */
#include <crypto/testing/TestKeys.h>

#include <testsupport/ChildProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace zv::crypto::test {

namespace {

// The public half is derived from the private file, so the two commands must run in this order.
void makePair(const std::filesystem::path& privateKey, const std::filesystem::path& publicKey, int bits)
{
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out",
             privateKey.string()});
    openssl({"pkey", "-in", privateKey.string(), "-pubout", "-out", publicKey.string()});
}

} // namespace

const TestKeys& testKeys()
{
    // Static like the keys, so the folder outlives this call and the files stay usable until the
    // program ends.
    static const std::unique_ptr<zv::test::TemporaryDir> folder = std::make_unique<zv::test::TemporaryDir>();
    static const TestKeys keys = [] {
        TestKeys made;
        made.folder = folder->path();
        made.privatePkcs8 = made.folder / "private_pkcs8.pem";
        made.privatePkcs1 = made.folder / "private_pkcs1.pem";
        made.publicKey = made.folder / "public.pem";
        made.otherPrivate = made.folder / "other_private.pem";
        made.otherPublic = made.folder / "other_public.pem";
        made.smallPrivate = made.folder / "small_private.pem";
        made.smallPublic = made.folder / "small_public.pem";
        // Side by side: the primes of one pair take the openssl program up to a few tenths of a
        // second, the longer on a loaded machine, and a caller waits for all three.
        auto other = std::async(std::launch::async, [&made] { makePair(made.otherPrivate, made.otherPublic, 2048); });
        // The tasks only read paths from made, which is complete by now, and each pair writes to
        // files of its own.
        auto small = std::async(std::launch::async, [&made] { makePair(made.smallPrivate, made.smallPublic, 1024); });
        makePair(made.privatePkcs8, made.publicKey, 2048);
        // Rewrites the key just made in the traditional form, so it has to follow makePair.
        openssl({"rsa", "-in", made.privatePkcs8.string(), "-traditional", "-out", made.privatePkcs1.string()});
        // Both tasks refer to the local made, so they must finish before it is returned; get also
        // rethrows an exception from the task.
        other.get();
        small.get();
        return made;
    }();
    return keys;
}

std::string openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const zv::test::ChildOutcome outcome = zv::test::runProgram(argv);
    // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << "openssl " << args.front() << ": " << outcome.output;
    return outcome.output;
}

std::string base64Signature(const std::filesystem::path& file, const std::filesystem::path& privateKey)
{
    zv::test::TemporaryDir dir;
    // The raw signature and its Base64 text live in a folder of this call's own, so the text is
    // read before dir is destroyed.
    openssl({"dgst", "-sha256", "-sign", privateKey.string(), "-out", (dir / "sig").string(), file.string()});
    openssl({"base64", "-A", "-in", (dir / "sig").string(), "-out", (dir / "sig.txt").string()});
    return zv::test::readFile(dir / "sig.txt");
}

} // namespace zv::crypto::test
