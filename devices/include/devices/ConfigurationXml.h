#pragma once

// The signed XML document of a microscope configuration: reading (with its signature check) and
// writing in the three format variants. Reentrant; callable on any thread.
//
// Security: a document whose signature does not check is still read; the record comes back with
// signature.valid false and the caller decides. Nothing here refuses an unverified record, and the
// microscope implementation applies one too (field service relies on it), with a warning in the
// log and MorvaneInfo's unsignedConfigFile signal.

#include <definitions/microscope/Configuration.h>

#include <string>

namespace zv {

/// Parses, checks the signature and fills a default record. Throws the XML layer's
/// std::runtime_error on unparsable text, the key loader's error when a signature is present but
/// "config_validation.pem" cannot be loaded, zv::LogicError on an unknown fringe-quality
/// estimator, zv::RuntimeError on a bad camera preset or axis current, std::out_of_range on a
/// mirror id outside 0 to 5, std::invalid_argument on a malformed "linopd" attribute, and the
/// well-plate and incubator type errors.
Configuration configFromLegacyXml(const std::string& xml, ConfigFormat format);
/// The document text. Throws std::out_of_range when a "linopd" table 1 to 3 or a focus offset is
/// missing (so a default record cannot be written), zv::LogicError on an unknown estimator.
std::string configToLegacyXml(const Configuration& configuration, ConfigFormat format);
Configuration configFromXml(const std::string& xml);
std::string configToXml(const Configuration& configuration);
/// 7, 10 or 11.
int configFormatNumber(ConfigFormat format);
/// True when the document's last signature attribute holds the Base64 RSA signature (PKCS #1
/// v1.5, SHA-256) of the document with that value emptied, under the configuration validation
/// key. No signature attribute: an info line and false.
bool verifyConfigurationSignature(const std::string& xml);

} // namespace zv
