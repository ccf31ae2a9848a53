/*
 * Loads the key that checks configuration signatures from the public-keys folder, reading the file
 * afresh at every call.
 */
#include "crypto/ConfigValidationKey.h"

#include <definitions/sarnik/zv_paths.h>

namespace zv::crypto {

namespace {

const boost::filesystem::path CONFIG_VALIDATION_KEY_FILE("config_validation.pem");

} // namespace

RSAPublicKey configValidationKey()
{
    return RSAPublicKey(getPublicKeysPath() / CONFIG_VALIDATION_KEY_FILE);
}

} // namespace zv::crypto
