#pragma once

// Key files for the tests, made once per test program by the openssl program in a temporary
// folder that goes with the program: no private key is ever committed.

#include <filesystem>
#include <string>
#include <vector>

namespace zv::crypto::test {

struct TestKeys
{
    std::filesystem::path folder;
    std::filesystem::path privatePkcs8; // "PRIVATE KEY", 2048 bits
    std::filesystem::path privatePkcs1; // "RSA PRIVATE KEY", the same key
    std::filesystem::path publicKey;    // its SubjectPublicKeyInfo
    std::filesystem::path otherPrivate; // a second 2048-bit pair
    std::filesystem::path otherPublic;
    std::filesystem::path smallPrivate; // a 1024-bit pair
    std::filesystem::path smallPublic;
};

const TestKeys& testKeys();

/// Runs the openssl program with args; fails the current test (and returns its output) when it
/// does not succeed.
std::string openssl(const std::vector<std::string>& args);

/// The file's RSA-SHA256 signature by privateKey, made by openssl and written as one line of
/// Base64 (as a release publishes it beside an updater package).
std::string base64Signature(const std::filesystem::path& file, const std::filesystem::path& privateKey);

} // namespace zv::crypto::test
