#pragma once

// What the tests of the older protocols' segmentation share: one real .seg per test program,
// prepared by the engine from an .xvol of 2 wells x 2 locations x 3 cycles whose projections hold
// discs of higher refractive index; the project's test package as the selected protocol (its
// steps run by the system's Python); the engine's events recorded from whichever thread emits.

#include "impl/LegacyMipSegmentation.h"

#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/LocalProtocol.h>
#include <kelvo_analytics/protocols/ProtocolInfo.h>
#include <kelvo_analytics/testing/EngineAnswers.h>

#include "metrics/MetricsManager.h"

#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/LocationList.h>
#include <record_store/RecordStore.h>
#include <testsupport/TemporaryDir.h>

#include <QImage>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::kelvo_analytics::legacy_testing {

using namespace std::chrono_literals;

/// The four locations of the test .seg: wells (1, 2) and (2, 4), numbers 0 and 1.
std::vector<Location> segLocations();
/// 3 cycles, 0 to 2.
inline constexpr int SEG_CYCLES = 3;

/// The test package with that API version in its metadata and those population ids (none:
/// no "populations" key). apiVersion also becomes the installed record's API version.
std::unique_ptr<protocols::IProtocol> testProtocol(int apiVersion, const std::vector<int>& populations = {0});

using Answers = testing::EngineAnswers;

class LegacySegmentationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    /// Prepares the program's .seg from an .xvol whose acquisition has those areas (the suite's
    /// set-up: one area over both wells).
    static void prepareSuite(const std::vector<acquisition::ParametrizedArea>& areas);

    LegacySegmentationTest();
    ~LegacySegmentationTest() override;

    /// A new strategy over the test's protocol and record store.
    std::unique_ptr<LegacyMipSegmentation> makeStrategy(std::map<QString, QString> environment = {},
                                                        LegacyMipSegmentation::FreeSpace freeSpace = {},
                                                        LegacyMipSegmentation::FreeSpace extractionSpace = {});
    /// Every location of the .seg.
    static LocationList allLocations();
    static const std::filesystem::path& segPath();
    /// The stored projection of location at cycle as float32 bytes, width and height.
    std::tuple<std::vector<float>, int, int> storedMip(const Location& location, int cycle);
    /// Runs the script with the system's Python and returns its output.
    static std::string python(const std::string& script, const std::vector<std::string>& arguments);

    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    KelvoAnalyticsEvents m_events;
    Answers m_answers{m_events};
    std::unique_ptr<MetricsManager> m_metrics;
    std::unique_ptr<protocols::IProtocol> m_protocol;
    zv::test::TemporaryDir m_dir;

private:
    static zv::test::TemporaryDir* s_dir;
};

} // namespace zv::kelvo_analytics::legacy_testing

namespace zv::kelvo_analytics::legacy_testing {

/// The projection file names of the (location index, cycle) pairs.
std::vector<std::string> mipNames(const std::vector<std::pair<int, int>>& mips);
/// Writes the clusters as a clustering file at path (what KELVO_TEST_CLUSTERS hands the
/// clustering step).
void writeClusters(const std::filesystem::path& path, const std::vector<ClusteringInfo>& clusters);

} // namespace zv::kelvo_analytics::legacy_testing
