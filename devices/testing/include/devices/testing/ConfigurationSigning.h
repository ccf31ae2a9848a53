#pragma once

// Signing of configuration documents by the test key pair (made by the openssl program), for the
// configuration tests and for the emulated instrument of the Python tests.

#include <filesystem>
#include <string>

namespace zv::test {

/// The folder of the test public key under the name the configuration check looks for
/// ("config_validation.pem"), made below folder; the path of that keys folder.
std::filesystem::path writeTestPublicKeys(const std::filesystem::path& folder);

/// The document with its last marker (an empty signature value) filled with the openssl signature
/// of the document as it stands, by the test private key; workFolder holds the intermediate files.
/// Throws std::invalid_argument when the document holds no marker, std::runtime_error when the
/// signing fails.
std::string signConfigurationDocument(const std::string& document, const std::filesystem::path& workFolder,
                                      const std::string& marker = "signature=\"\"");

} // namespace zv::test
