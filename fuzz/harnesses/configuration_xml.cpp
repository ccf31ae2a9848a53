// The signed microscope configuration document, read as a provider reads a file or a download.
// A document that reads must be written again, and what is written must read again.

#include "FuzzSupport.h"

#include <definitions/sarnik/zv_paths.h>
#include <devices/ConfigurationXml.h>
#include <zvtools/Exception.h>

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// A public key only: signatures never check, but the whole check runs.
const char* const VALIDATION_KEY = "-----BEGIN PUBLIC KEY-----\n"
                                   "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDtkSkFqTRmFocTopyOBOueoRXQ\n"
                                   "l9Fbr0LidqTZaN9TklxGlyBIfFnuingxjqgAuKl3ThULD30G2nI2f+gL+Tt9qauU\n"
                                   "3IUz5UphgWalzBfz2g3fIc0RNhtJeHif6C6Sp4snzsks08mU5PyL6/qFB6AjakRj\n"
                                   "e7jlZHXMAW7yLDsu5wIDAQAB\n"
                                   "-----END PUBLIC KEY-----\n";

void installKey()
{
    static const QTemporaryDir folder;
    static const auto path = std::make_shared<boost::filesystem::path>(folder.path().toStdString());
    std::ofstream((*path / "config_validation.pem").string()) << VALIDATION_KEY;
    zv::tests::pushTestingPublicKeysPath(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = (installKey(), true);
    (void)installed;
    const std::string document = zv::fuzz::text(data, size);
    const zv::ConfigFormat format = size > 0 && data[0] % 2 ? zv::ConfigFormat::Format7 : zv::ConfigFormat::Format11;
    zv::Configuration configuration;
    try {
        configuration = zv::configFromLegacyXml(document, format);
    } catch (const std::runtime_error&) {
        return 0; // unparsable XML, a bad preset or current (zv::RuntimeError)
    } catch (const std::out_of_range&) {
        return 0; // a mirror id or a number beyond its type
    } catch (const std::invalid_argument&) {
        return 0; // a table attribute or value that is no number
    } catch (const zv::Exception&) {
        return 0; // unknown estimator, well-plate or incubator type
    }
    zv::fuzz::check(!configuration.signature.valid, "a signature checked under a key nobody holds");

    std::string written;
    try {
        written = zv::configToLegacyXml(configuration, format);
    } catch (const std::out_of_range&) {
        return 0; // no mirror tables 1 to 3, or shorter ones
    }
    try {
        zv::configFromLegacyXml(written, format);
    } catch (const std::exception& error) {
        zv::fuzz::fail(std::string("a written configuration does not read again: ") + error.what());
    }
    return 0;
}
