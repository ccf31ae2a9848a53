#include "crypto/UpdateValidationKey.h"

#include <definitions/sarnik/zv_paths.h>

namespace zv::crypto {

namespace {

const boost::filesystem::path UPDATE_VALIDATION_KEY_FILE("update_validation.pem");

} // namespace

RSAPublicKey updateValidationKey()
{
    return RSAPublicKey(getPublicKeysPath() / UPDATE_VALIDATION_KEY_FILE);
}

} // namespace zv::crypto
