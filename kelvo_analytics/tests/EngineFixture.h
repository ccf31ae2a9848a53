#pragma once

// An engine over a public data folder of its own, its module packages built from the project's
// test protocol package, and the answers it emits recorded as they come.

#include "impl/KelvoAnalytics_P.h"

#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/TemporaryDir.h>

#include <QJsonObject>

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zv::kelvo_analytics::engine_testing {

/// The distribution that test packages of API 5 on name.
constexpr const char* PROTOCOL_PYTHON = "3.11.2";
/// The uuid of the test package.
constexpr const char* TEST_UUID = "6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10";

/// How a test package differs from the project's one.
struct PackageSpec
{
    std::string uuid = TEST_UUID;
    std::string name = "Cell count";
    int api = 4;
    int major = 1;
    /// 0: MIP, else fluorescence (from API 6 on).
    int type = 0;
    /// "name==version" lines of requirements_bin.txt (packages without distribution).
    std::vector<std::string> binaryRequirements = {};
    /// "name==version" lines of requirements.txt (libraries of the protocol's Python).
    std::vector<std::string> pythonRequirements = {};
    /// (name, uuid, major) of the parent protocol.
    std::optional<std::tuple<std::string, std::string, int>> parent = std::nullopt;
};

/// The package's files.
testing::PackageFiles packageFiles(const PackageSpec& spec);
/// The package zipped, as a module's ".ka" entry holds it.
QByteArray packageBytes(const PackageSpec& spec);
/// A library archive (an entry under "libs/") holding the files.
QByteArray libraryBytes(const testing::PackageFiles& files);

class EngineTest : public ::testing::Test
{
protected:
    EngineTest();
    ~EngineTest() override;

    /// Writes the module at dir/name from the entries, checked by independent zip readers.
    boost::filesystem::path module(const std::string& name, const testing::PackageFiles& entries);
    /// Installs the module; (success, message, installed).
    std::tuple<bool, QString, int> install(const boost::filesystem::path& module);
    /// The protocolSelected answers so far: (success, message, metadata).
    std::vector<std::tuple<bool, QString, QJsonObject>> selections() const;
    boost::filesystem::path publicDir() const;
    /// Replaces the engine (a derived one) and listens to its answers.
    void useEngine(std::unique_ptr<KelvoAnalytics_P> engine);
    boost::filesystem::path analyticsDir() const;

    zv::test::TemporaryDir m_dir;
    std::shared_ptr<boost::filesystem::path> m_publicDir;
    std::shared_ptr<boost::filesystem::path> m_userDir;
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    storage::OpenedFilesCoordinator m_coordinator;
    std::unique_ptr<KelvoAnalytics_P> m_engine;

private:
    void connectAnswers();
    mutable std::mutex m_mutex;
    std::vector<std::tuple<bool, QString, int>> m_installs;
    std::vector<std::tuple<bool, QString, QJsonObject>> m_selections;
};

} // namespace zv::kelvo_analytics::engine_testing
