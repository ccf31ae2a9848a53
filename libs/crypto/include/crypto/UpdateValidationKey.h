#pragma once

#include <crypto/RSAPublicKey.h>

namespace zv::crypto {

/// The key that checks the signature of an updater package: "update_validation.pem" in the
/// public-keys folder (zv::getPublicKeysPath), loaded afresh at every call. Throws like the
/// RSAPublicKey constructor.
RSAPublicKey updateValidationKey();

} // namespace zv::crypto
