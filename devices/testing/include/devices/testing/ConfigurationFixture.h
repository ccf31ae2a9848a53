#pragma once

// Shared by the configuration tests: a public-keys folder holding a freshly generated
// "config_validation.pem", signing by the openssl program, a fully populated record and a
// field-by-field comparison.

#include <definitions/microscope/Configuration.h>

#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace zv::test {

class ConfigurationFixture : public ::testing::Test
{
protected:
    ConfigurationFixture();

    /// The document with its last signature value (expected empty) filled with the openssl
    /// signature of the document as it stands.
    std::string signDocument(const std::string& document, const std::string& marker = "signature=\"\"") const;

    TemporaryDir m_dir;
    std::shared_ptr<boost::filesystem::path> m_keysFolder;
};

std::string goldenPath(const std::string& name);
Configuration fullConfiguration();
void expectSameConfiguration(const Configuration& actual, const Configuration& expected);

/// "<Morvane ...>" with body and the closing tag; no signature.
std::string documentWith(const std::string& body);
/// A "stage" element with every axis current 100, except those given in currents (an empty text
/// leaves the attribute out).
std::string stageElement(const std::map<std::string, std::string>& currents = {}, const std::string& children = "");

} // namespace zv::test
