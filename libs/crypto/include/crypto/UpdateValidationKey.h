#pragma once

#include <crypto/RSAPublicKey.h>

#include <QByteArray>

#include <string>

namespace zv::crypto {

/// The key that checks the signature of an updater package: "update_validation.pem" in the
/// public-keys folder (zv::getPublicKeysPath), loaded afresh at every call. Throws like the
/// RSAPublicKey constructor.
RSAPublicKey updateValidationKey();

/// Whether signature, the Base64 text published beside an updater package (line ends and blanks
/// aside), is the update key's signature of the package's bytes. False for a text that is no
/// Base64 or is empty; throws like updateValidationKey when the key cannot be loaded. The one
/// check of a package, in the updater before it asks for the installation and in the analysis
/// application before it installs.
bool isSignedUpdatePackage(const QByteArray& package, const std::string& signature);

} // namespace zv::crypto
