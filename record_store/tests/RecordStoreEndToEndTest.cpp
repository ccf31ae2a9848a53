// One acquisition's analysis through the record store only, as the analysis engine drives it:
// write, read from several threads while a writer waits, close, reopen, and read the file back
// through a connection of the test's own.

#include "ResultRows.h"
#include "StorageFiles.h"

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/ProcessUtils.h>
#include <testsupport/Gate.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <boost/date_time/local_time/local_time.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::storage {
namespace {

using namespace std::chrono_literals;
using test::placeAt;
using zv::test::LogCapture;

// Upper bound for each wait on a gate or a future that has to succeed; it is reached only when
// something hangs, so a slow machine does not fail the test.
constexpr auto PATIENCE = 60s;

/// Two locations in wells A1 and B1 of one area.
AcquisitionSettings settingsOf(const std::vector<Location>& locations)
{
    AcquisitionSettings settings(AcquisitionSettings::Seconds(30), 2, 1, "water", RIType(1.333), false,
                                 "/data/plate.xvol", LocationList(), WellPlate(), true,
                                 acquisition::ParametrizedAreaList());
    // The settings start with an empty location list and are filled through the mutable accessor.
    for (const Location& location : locations)
        settings.locations().push_back(location);
    settings.areas() = acquisition::ParametrizedAreaList(
        acquisition::ParametrizedArea("Area", acquisition::GridScan(), 1, FluoParametersList(), WellAddress(0, 0, ""),
                                      WellAddress(1, 0, ""), acquisition::ParametrizedArea::UserAnnotations()));
    return settings;
}

MaskImage maskOf(unsigned short label)
{
    // Three by two pixels, the size of the sample MIPs below; the fill length 6 has to follow
    // these dimensions.
    MaskImage mask({3, 2});
    std::fill(mask.data(), mask.data() + 6, label);
    return mask;
}

class RecordStoreEndToEndTest : public ::testing::Test
{
protected:
    // The wellplate folder is set outside the fixture object, so the destructor puts back an empty
    // path for the tests that follow.
    RecordStoreEndToEndTest() { tests::setTestingWellplatesFolder(system::binFolder() / "wellplates"); }
    ~RecordStoreEndToEndTest() override { tests::setTestingWellplatesFolder(boost::filesystem::path()); }

    // Declared first because m_path is built from it, and because members are destroyed in
    // reverse: the store goes before the folder that holds its file.
    zv::test::TemporaryDir m_folder;
    boost::filesystem::path m_path{(m_folder / "analysis.seg").string()};
    RecordStore m_store{StorageType::Sqlite3};
    const Location m_first = placeAt(0, 0, 1);
    const Location m_second = placeAt(1, 0, 1);
};

TEST_F(RecordStoreEndToEndTest, OneAnalysisWrittenReadByFourThreadsReopenedAndReadBackIndependently)
{
    SegmentationStorage& storage = m_store.openSegmentation(m_path);
    ResultId result;
    PopulationId population;
    {
        // The block ends the write transaction before the readers start.
        const auto writing = storage.writeTransaction();
        writing->setAcquisitionMetadata(
            settingsOf({m_first, m_second}), CalibQualitiesList(), 0.2,
            boost::local_time::local_date_time(boost::posix_time::ptime(boost::gregorian::date(2026, 3, 4)),
                                               boost::local_time::time_zone_ptr()),
            acquisition::PauseInformationList());
        // Two cycles at two locations give 4 MIPs; the mask's MIP further down makes 5.
        for (int cycle = 0; cycle < 2; ++cycle) {
            writing->addMip(m_first, CycleId(cycle), test::sampleMip(3, 2));
            writing->addMip(m_second, CycleId(cycle), test::sampleMip(3, 2));
        }
        result = writing->addResult("cells", test::protocolNamed("Cells"), CycleRange{0, 1, 1}, {}, {}).id;
        // The id passed in is -1, the value of UNDEFINED_POPULATION; all later calls use the
        // returned id.
        population = writing->addPopulation(PopulationId(-1), "Cells", "Cells", result,
                                            Colormap({"red", "green"}, {"live", "dead"}, "Bullets"), true, true, true,
                                            false, false, false);
        // This place is not among the locations of the settings, so the file ends up with 3
        // locations while the settings list 2.
        const auto [maskLocation, mip] = writing->addMip(placeAt(2, 2, 1), CycleId(0), test::sampleMip(3, 2));
        // Label 4 fills the whole mask, and the readers look for it in the first pixel.
        writing->addMask(result, placeAt(2, 2, 1), CycleId(0), population, "", maskOf(4));
        writing->addMaskObjects(result, population, population, placeAt(2, 2, 1), CycleId(0), {1, 2});
        writing->storeMetrics({{result, mip, population, MetricId(3), CellIndex(1), 12.5},
                               {result, mip, population, MetricId(3), CellIndex(2), 14.5}});
        writing->addEvents({{result, maskLocation, population, 1, "division", EventTiming{90.0, "#ff0000"}}});
        ASSERT_TRUE(writing->commit());
    }

    // Four readers iterate a query each; a writer asks meanwhile and waits for all of them.
    zv::test::Gate readersIn{false};
    // Keeps the readers inside their loops, with their transactions open, until the waiting writer
    // has been observed.
    zv::test::Gate finish{false};
    std::mutex countMutex;
    // Number of readers that have received their first entry, guarded by countMutex.
    int inside = 0;
    std::vector<std::future<std::vector<std::int64_t>>> readers;
    for (int i = 0; i < 4; ++i) {
        // The async policy gives each reader a thread of its own; a deferred one would not start
        // before get(), and readersIn would stay shut. The lambda captures by reference, so the
        // gates, the mutex and the counter are declared before the futures, whose destructors wait
        // for the threads.
        readers.push_back(std::async(std::launch::async, [&] {
            const auto reading = storage.readTransaction();
            std::vector<std::int64_t> points;
            LocationList locations;
            locations.push_back(m_first);
            locations.push_back(m_second);
            bool first = true;
            for (const MipEntry& entry : reading->getAllMips(locations, CycleRange{0, 1, 1})) {
                points.push_back(entry.measurePointId);
                if (first) {
                    first = false;
                    bool all = false;
                    {
                        std::lock_guard lock(countMutex);
                        // Increment and comparison share one lock, so exactly one reader sees 4
                        // and opens the gate.
                        all = ++inside == 4;
                    }
                    if (all)
                        readersIn.open();
                    // Passed on the first entry only, which stops the reader in the middle of its
                    // iteration rather than before or after it.
                    EXPECT_TRUE(finish.pass(PATIENCE));
                }
            }
            // These queries run while the writer may already be queued, so a waiting writer must
            // not block a reader that is already in.
            EXPECT_EQ(reading->getPopulations(result, true).size(), 1u);
            EXPECT_EQ(reading->getSourceMask(result, population, placeAt(2, 2, 1), CycleId(0)).mask->data()[0], 4);
            reading->close();
            return points;
        }));
    }
    // The writer may start only once all four readers hold a transaction, otherwise it could get
    // in before them.
    ASSERT_TRUE(readersIn.pass(PATIENCE));
    auto writer = std::async(std::launch::async, [&] {
        const auto writing = storage.writeTransaction();
        writing->addResult("later", test::protocolNamed("Cells"), CycleRange{0, 0, 1}, result, {});
        return writing->commit();
    });
    // Still held back by the readers in the middle of their queries.
    EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout);
    finish.open();
    for (auto& reader : readers) {
        // Waiting with a limit first reports a stuck reader as a failure; get() alone has no
        // limit.
        ASSERT_EQ(reader.wait_for(PATIENCE), std::future_status::ready);
        // Two locations times cycles 0 and 1.
        EXPECT_EQ(reader.get().size(), 4u);
    }
    ASSERT_EQ(writer.wait_for(PATIENCE), std::future_status::ready);
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(m_store.closeCurrentSegmentation());

    // Reopened: the file is at the newest schema, nothing is migrated.
    {
        // Capturing starts before the open, since a migration would be logged during it.
        LogCapture log;
        SegmentationStorage& reopened = m_store.openSegmentation(m_path);
        EXPECT_FALSE(log.contains("Starting migration of seg file"));
        const auto reading = reopened.readTransaction();
        EXPECT_EQ(reading->getAcquisitionMetadata().gridscanOverlap, 0.2);
        const AcquisitionSettings covered = reading->getAcquisitionSettingsForResult(result);
        EXPECT_EQ(covered.locations().size(), 2u);
        EXPECT_EQ(reading->getColormap(population, result).colors(), (std::vector<std::string>{"red", "green"}));
        EXPECT_TRUE(reading->hasMask(result, population, placeAt(2, 2, 1), CycleId(0)));
        EXPECT_TRUE(reading->getMip(m_second, CycleId(1)).has_value());
        // The transaction object lives to the end of the block, past the closing of the file, so
        // it is closed explicitly first.
        reading->close();
        EXPECT_TRUE(m_store.closeCurrentSegmentation());
    }

    // An independent connection sees every row.
    const auto count = [this](const std::string& table) {
        // The scalar comes back as text, hence the quoted numbers below.
        return test::readScalar(m_path.string(), "SELECT COUNT(*) FROM " + table + ";");
    };
    EXPECT_EQ(count("acquisition_metadata"), "1");
    EXPECT_EQ(count("location"), "3");
    // Two locations at two cycles each, plus the mask's place at cycle 0: 2 * 2 + 1 = 5.
    EXPECT_EQ(count("measure_point"), "5");
    EXPECT_EQ(count("mip"), "5");
    EXPECT_EQ(count("blob_mip"), "5");
    // The result "cells" and the one named "later" that the waiting writer added.
    EXPECT_EQ(count("segmentation_result"), "2");
    EXPECT_EQ(count("population"), "1");
    EXPECT_EQ(count("colormap"), "1");
    EXPECT_EQ(count("mask"), "1");
    EXPECT_EQ(count("mask_object"), "2");
    EXPECT_EQ(count("metric_value"), "2");
    EXPECT_EQ(count("event"), "1");
    EXPECT_EQ(test::readScalar(m_path.string(), "SELECT parent_id FROM segmentation_result WHERE name = 'later';"),
              std::to_string(result.value()));
    EXPECT_EQ(test::readScalar(m_path.string(), "PRAGMA foreign_key_check;"), "<none>");
}

} // namespace
} // namespace zv::storage
