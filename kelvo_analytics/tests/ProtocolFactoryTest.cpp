// Protocol objects made from installed-protocol records: package files written to temporary
// folders, the test package's real server for protocols served on a local port, and every path
// the factory refuses.

#include <kelvo_analytics/protocols/LocalProtocolService.h>
#include <kelvo_analytics/protocols/LocalhostProtocol.h>
#include <kelvo_analytics/protocols/LocalhostProtocolService.h>
#include <kelvo_analytics/protocols/LocalProtocol.h>
#include <kelvo_analytics/protocols/ProtocolFactory.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>
#include <kelvo_analytics/testing/ProtocolServerPeer.h>

#include <testsupport/PeerProcess.h>
#include <foundation/DateTime.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace ka = zv::kelvo_analytics;
using ka::protocols::createProtocol;
using ka::protocols::InstallInfo;
using ka::protocols::Script;
using Step = Script::Step;

const std::vector<Step> STEPS{Step::DataPreparation,   Step::Preprocessing,  Step::ProcessingMasks,
                              Step::ProcessingMetrics, Step::Postprocessing, Step::Server};

InstallInfo packageRecord()
{
    return ka::protocols::loadMetadataJson(
        ka::protocols::parseJsonData(ka::testing::testPackage().at("metadata.json")));
}

InstallInfo recordWithPath(const std::string& path)
{
    InstallInfo record = packageRecord();
    record.path().setValue(path);
    return record;
}

struct RefusedCase
{
    std::string name;
    std::string path;
    std::string message;
};

class RefusedProtocolTest : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(RefusedProtocolTest, FailsWithItsMessageLoggedFirst)
{
    zv::test::expectLoggedThrow<zv::RuntimeError>([] { createProtocol(recordWithPath(GetParam().path)); },
                                                  GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedProtocolTest,
    ::testing::Values(
        RefusedCase{"Empty", "", "Cannot load protocol with empty path: Cell count"},
        RefusedCase{"PortZero", "/localhost/0", "Cannot load local server protocol: /localhost/0"},
        RefusedCase{"Negative", "/localhost/-8050", "Cannot load local server protocol: /localhost/-8050"},
        RefusedCase{"AboveAPort", "/localhost/70000", "Cannot load local server protocol: /localhost/70000"},
        RefusedCase{"WrappingToAPort", "/localhost/73586", "Cannot load local server protocol: /localhost/73586"},
        RefusedCase{"NotANumber", "/localhost/port", "Cannot load local server protocol: /localhost/port"},
        RefusedCase{"TrailingText", "/localhost/8050x", "Cannot load local server protocol: /localhost/8050x"}),
    [](const auto& info) { return info.param.name; });

/// The storage library's failure for a package without "metadata.json".
std::string missingMetadataFailure()
{
    const zv::storage::ZipMemoryAccessor empty(QByteArray(), nullptr);
    return zv::test::messageOf([&] { empty.readFile("metadata.json"); });
}

TEST(ProtocolFactoryTest, ALocalhostPathWithoutPortAndAMissingPackageAreEmptyPackageFiles)
{
    const std::string missing = missingMetadataFailure();
    ASSERT_NE(missing, "no exception");
    zv::test::TemporaryDir dir;
    for (const std::string& path : {std::string("/localhost"), (dir / "missing.ka").string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(zv::test::messageOf([&] { createProtocol(recordWithPath(path)); }), missing);
    }
}

TEST(ProtocolFactoryTest, APackageFileGivesALocalProtocolWithSixScriptsAndAServiceNotRunning)
{
    zv::test::TemporaryDir dir;
    ka::testing::writeModule((dir / "cellcount.ka").string(), ka::testing::testPackage());
    const InstallInfo installed = recordWithPath((dir / "cellcount.ka").string());
    const auto protocol = createProtocol(installed);
    ASSERT_NE(dynamic_cast<ka::protocols::LocalProtocol*>(protocol.get()), nullptr);

    std::set<const Script*> scripts;
    for (const Step step : STEPS) {
        EXPECT_EQ(protocol->script(step).step(), step);
        scripts.insert(&protocol->script(step));
    }
    EXPECT_EQ(scripts.size(), 6u);
    EXPECT_THROW(protocol->script(static_cast<Step>(6)), std::out_of_range);

    auto* service = dynamic_cast<ka::protocols::LocalProtocolService*>(&protocol->service());
    ASSERT_NE(service, nullptr);
    EXPECT_FALSE(service->isRunning());
    EXPECT_EQ(service->port(), 0);

    // The record is the package's own, made at loading: not the database's.
    const InstallInfo& record = protocol->installInfo().installInfo();
    EXPECT_EQ(record.displayName(), "Cell count");
    EXPECT_EQ(record.uuid().value(), installed.uuid().value());
    EXPECT_TRUE(record.path().value().empty());
    EXPECT_EQ(protocol->installInfo().populations().size(), 1u);

    const zv::MetricDatabase metrics = protocol->loadMetrics();
    EXPECT_EQ(metrics.metrics().size(), 2u);
}

TEST(ProtocolFactoryTest, ALocalhostPortGivesAProtocolServedThereAskingItsMetadataOnce)
{
    const ka::testing::ProtocolServerPeer server;
    ASSERT_NE(server.port(), 0) << server.output();
    const InstallInfo installed = recordWithPath("/localhost/" + std::to_string(server.port()));
    const auto protocol = createProtocol(installed);
    ASSERT_NE(dynamic_cast<ka::protocols::LocalhostProtocol*>(protocol.get()), nullptr);
    EXPECT_EQ(server.record().requests, std::vector<std::string>{"GET /metadata"});

    EXPECT_EQ(protocol->installInfo().installInfo(), installed);
    EXPECT_EQ(protocol->installInfo().metadata(),
              ka::protocols::parseJsonData(ka::testing::testPackage().at("metadata.json")));
    EXPECT_TRUE(protocol->installInfo().requirements().empty());

    auto* service = dynamic_cast<ka::protocols::LocalhostProtocolService*>(&protocol->service());
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->isRunning());
    EXPECT_EQ(service->port(), server.port());

    for (const Step step : STEPS) {
        SCOPED_TRACE(static_cast<int>(step));
        zv::test::expectLoggedThrow<zv::RuntimeError>([&] { protocol->script(step); },
                                                      "LocalhostProtocol has no script");
    }

    EXPECT_EQ(protocol->loadMetrics().metrics().size(), 2u);
    EXPECT_EQ(protocol->loadMetrics().metrics().size(), 2u);
    EXPECT_EQ(server.record().requests,
              (std::vector<std::string>{"GET /metadata", "GET /metrics_db", "GET /metrics_db"}));
}

TEST(ProtocolFactoryTest, ALocalhostPortWithoutServerFailsToGetItsMetadata)
{
    const int port = zv::test::freePort();
    zv::test::expectLoggedThrow<zv::RuntimeError>(
        [&] { createProtocol(recordWithPath("/localhost/" + std::to_string(port))); },
        "Cannot get /metadata from port " + std::to_string(port));
}

} // namespace
