#pragma once

// The engine's metric requests and plate views on a real .seg file, through the facade over a real
// private engine, in a program whose interpreter is started as the application starts it.
//
// The file: a 96-well plate in its acquisition settings; a parent result "parent" (cycles 0 and 1)
// whose population "cells" (1) has metric 3 "Area" (um2, "Mean area"/"Total area") on objects 1
// to 3 of each projection, at B3 (locations 0 and 1) and C5; a child result "child" whose
// biological population "green" (5, GFP positive) holds objects 1 and 2 of the cells; GFP images
// everywhere; the child stores metric 3 of "green" on objects 1 and 2 too. The per-image statistics
// stored with the values are kept unless a test drops them.

#include "KelvoAnalytics.h"
#include "impl/KelvoAnalytics_P.h"

#include <kelvo_analytics/testing/EngineAnswers.h>

#include <data_ops/testing/SegBuilder.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellAddress.h>
#include <record_store/Ids.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zv::kelvo_analytics::metrics_testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds WAIT_LIMIT = 120s;

inline const storage::PopulationId CELLS{1};
inline const storage::PopulationId GREEN{5};
inline const std::string MEAN_AREA = "Mean area [um2]";
inline const Location B3_0 = data_ops::testing::locationAt(1, 2, 0);
inline const Location B3_1 = data_ops::testing::locationAt(1, 2, 1);
inline const Location C5_0 = data_ops::testing::locationAt(2, 4, 0);
/// The wells of the file, and one without projection.
inline const WellAddress B3(1, 2, "");
inline const WellAddress C5(2, 4, "");
inline const WellAddress D1(3, 0, "");

class MetricsEngineTest : public ::testing::Test
{
protected:
    MetricsEngineTest();
    ~MetricsEngineTest() override;

    /// Runs SQL on the file through the sqlite3 shell; its output.
    std::string shell(const std::string& sql) const;
    /// Empties the per-image statistics table.
    void dropStatistics() const;
    /// The recording script (tests/data/plateview) in place of the installed one, found in a
    /// resources folder of the test's own; its probe module starts afresh.
    void useRecordingScript();
    /// A resources folder without plate-view script.
    void useNoScript();
    /// A copy of the installed resources folder named name, without plate-view script, in force
    /// until the test ends (or the next one).
    void useResources(const std::string& name);

    zv::test::TemporaryDir m_dir;
    const boost::filesystem::path m_seg;
    std::shared_ptr<boost::filesystem::path> m_publicDir;
    std::shared_ptr<boost::filesystem::path> m_userDir;
    std::shared_ptr<boost::filesystem::path> m_resources;
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    storage::OpenedFilesCoordinator m_coordinator;
    storage::ResultId m_parent;
    storage::ResultId m_child;
    KelvoAnalytics_P* m_engine = nullptr;
    std::unique_ptr<KelvoAnalytics> m_facade;
    std::unique_ptr<testing::EngineAnswers> m_answers;
    int m_poolThreads = 0;
    int m_resourceFolders = 0;
};

} // namespace zv::kelvo_analytics::metrics_testing
