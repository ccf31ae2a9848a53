// The working directory of an open .seg file: projections extracted as TIFF files (read back by
// Python's tifffile), their input records and the output folders of one run.

#include "LegacyFixture.h"

#include "WorkingDirectoriesManager.h"

#include <kelvo_analytics/protocols/InputMip.h>

#include <definitions/sarnik/zv_paths.h>
#include <propstore/PropertyToJson.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <foundation/NumberFormat.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

namespace zv::kelvo_analytics::legacy_testing {
namespace {

namespace fs = boost::filesystem;

class WorkingDirectoriesTest : public LegacySegmentationTest
{
protected:
    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static storage::CycleRange range(std::int64_t first, std::int64_t last, std::int64_t stride)
    {
        return storage::CycleRange{first, last, stride};
    }
    std::atomic<bool> m_cancel{false};
};

TEST_F(WorkingDirectoriesTest, AStaleWorkingDirectoryIsEmptiedAndTheDirectoryGoesWithTheManager)
{
    const fs::path workdir = getWorkingDir(fs::path(segPath().string()));
    fs::create_directories(workdir / "old");
    std::ofstream(workdir / "old" / "stale.txt") << "stale";
    {
        WorkingDirectoriesManager manager(m_store);
        EXPECT_EQ(manager.workingDirectory(), workdir);
        EXPECT_EQ(workdir.string(), segPath().string() + ".workdir");
        EXPECT_TRUE(namesIn(workdir).empty());
    }
    EXPECT_FALSE(fs::exists(workdir));
}

TEST_F(WorkingDirectoriesTest, WithoutAnOpenSegNothingIsMadeOrExtracted)
{
    zv::test::LogCapture log;
    {
        auto manager = std::make_unique<WorkingDirectoriesManager>(m_store);
        m_store.closeCurrentSegmentation();
        try {
            manager->extractMips(allLocations(), range(0, 2, 1), m_cancel);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Cannot extract MIPs because no seg file is open");
        }
        EXPECT_FALSE(fs::exists(manager->imagesFolder()));
    }
    try {
        WorkingDirectoriesManager manager(m_store);
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(std::string(error.what()), "No segmentation opened");
    }
    EXPECT_TRUE(log.contains("Cannot extract MIPs because no seg file is open", spdlog::level::err));
    EXPECT_TRUE(log.contains("No segmentation opened", spdlog::level::err));
}

TEST_F(WorkingDirectoriesTest, ExtractedFilesAreSinglePageFloatTiffsEqualToTheStoredProjections)
{
    WorkingDirectoriesManager manager(m_store);
    manager.extractMips(allLocations(), range(0, 2, 1), m_cancel);
    const auto names = namesIn(manager.imagesFolder());
    ASSERT_EQ(names.size(), 12u);
    EXPECT_EQ(mipFileName(segLocations()[0], 3).string(),
              QString("00003_%1_-1_MIP.tiff").arg(segLocations()[0].quickID(), 7, 10, QChar('0')).toStdString());
    EXPECT_EQ(manager.extractedMips().size(), 4u);
    const std::string script = "import sys, tifffile\n"
                               "with tifffile.TiffFile(sys.argv[1]) as t:\n"
                               "    a = t.pages[0].asarray()\n"
                               "    print(len(t.pages), a.dtype, a.shape[1], a.shape[0])\n"
                               "    open(sys.argv[2], 'wb').write(a.astype('<f4').tobytes())\n";
    for (const Location& location : segLocations()) {
        for (int cycle = 0; cycle < SEG_CYCLES; ++cycle) {
            SCOPED_TRACE(location.quickID() * 10 + cycle);
            const fs::path file = manager.imagesFolder() / mipFileName(location, cycle);
            const std::string raw = (m_dir / "pixels.raw").string();
            const auto [values, width, height] = storedMip(location, cycle);
            EXPECT_EQ(python(script, {file.string(), raw}),
                      "1 float32 " + std::to_string(width) + " " + std::to_string(height) + "\n");
            std::ifstream in(raw, std::ios::binary);
            std::vector<float> read(values.size());
            in.read(reinterpret_cast<char*>(read.data()), static_cast<std::streamsize>(read.size() * sizeof(float)));
            EXPECT_EQ(read, values);
            EXPECT_EQ(manager.mipInfo(file).locationQuickId, location.quickID());
        }
    }
}

TEST_F(WorkingDirectoriesTest, AShortageCountsEverySelectedProjectionAndKeepsTheFilesWritten)
{
    // 64 x 64 float projections: 16 KiB each. Room for two files, then the third would leave
    // 50 MiB or less.
    const std::uint64_t size = 4 * 64 * 64, margin = 52'428'800;
    std::atomic<int> measured{0};
    WorkingDirectoriesManager manager(m_store, [&](const fs::path&) -> std::uint64_t {
        const int call = measured++;
        // The first call is the initial figure.
        return call <= 2 ? margin + 10 * size : margin + size;
    });
    zv::test::LogCapture log;
    try {
        manager.extractMips(allLocations(), range(0, 2, 1), m_cancel);
        ADD_FAILURE() << "no shortage";
    } catch (const RuntimeError& error) {
        const std::string expected = "Not enough disk space (available: " + byteAsCorrectUnit(margin + 10 * size)
                                     + ", required: " + byteAsCorrectUnit(12 * size + margin) + ")";
        EXPECT_EQ(std::string(error.what()), expected);
    }
    EXPECT_EQ(namesIn(manager.imagesFolder()).size(), 2u);
    EXPECT_FALSE(manager.extractedMips().empty());
}

TEST_F(WorkingDirectoriesTest, ACancelBeforeTheFirstProjectionLeavesAnEmptyImagesFolder)
{
    WorkingDirectoriesManager manager(m_store);
    m_cancel = true;
    zv::test::LogCapture log;
    EXPECT_NO_THROW(manager.extractMips(allLocations(), range(0, 2, 1), m_cancel));
    EXPECT_TRUE(fs::is_directory(manager.imagesFolder()));
    EXPECT_TRUE(namesIn(manager.imagesFolder()).empty());
    EXPECT_TRUE(manager.extractedMips().empty());
    EXPECT_TRUE(log.contains("Mips extraction canceled."));
}

TEST_F(WorkingDirectoriesTest, ASecondExtractionEmptiesTheFolderButKeepsTheInfoOfTheFirst)
{
    WorkingDirectoriesManager manager(m_store);
    const Location first = segLocations()[0], last = segLocations()[3];
    manager.extractMips(LocationList(first), range(0, 0, 1), m_cancel);
    const fs::path firstFile = manager.imagesFolder() / mipFileName(first, 0);
    ASSERT_TRUE(fs::exists(firstFile));
    manager.extractMips(LocationList(last), range(1, 1, 1), m_cancel);
    EXPECT_EQ(namesIn(manager.imagesFolder()), std::vector<std::string>{mipFileName(last, 1).string()});
    ASSERT_EQ(manager.extractedMips().size(), 1u);
    EXPECT_EQ(manager.extractedMips().begin()->first, last.quickID());
    EXPECT_EQ(manager.mipInfo(firstFile).locationQuickId, first.quickID());
}

TEST_F(WorkingDirectoriesTest, InputRecordsFollowTheApiVersionAndSkipCyclesNotExtracted)
{
    WorkingDirectoriesManager manager(m_store);
    const LocationList locations(std::vector<Location>{segLocations()[1], segLocations()[2]});
    manager.extractMips(locations, range(0, 1, 1), m_cancel);
    zv::test::ScopedLogLevel trace("Analytics", spdlog::level::trace);
    zv::test::LogCapture log;
    const auto legacy = manager.inputMips(locations, range(0, 2, 1), 2);
    const auto full = manager.inputMips(locations, range(0, 2, 1), 3);
    ASSERT_EQ(legacy.size(), 4u);
    ASSERT_EQ(full.size(), 4u);
    EXPECT_TRUE(
        log.contains("No extracted MIP: " + (manager.imagesFolder() / mipFileName(segLocations()[1], 2)).string()));
    const std::vector<std::pair<int, int>> order{{1, 0}, {1, 1}, {2, 0}, {2, 1}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        const Location location = segLocations()[order[i].first];
        const fs::path path = manager.imagesFolder() / mipFileName(location, order[i].second);
        const MipInfo& info = manager.mipInfo(path);
        EXPECT_EQ(propertyToJson(legacy[i], false),
                  propertyToJson(protocols::InputMip(path, info.stdDev, "input_mip", ""), false));
        EXPECT_EQ(propertyToJson(full[i], false),
                  propertyToJson(protocols::InputMip(path, info.stdDev, info.time, location.quickID(), "input_mip", ""),
                                 false));
        EXPECT_NE(propertyToJson(legacy[i], false), propertyToJson(full[i], false));
    }
}

TEST_F(WorkingDirectoriesTest, AFileCopiedInByHandHasNoInfo)
{
    WorkingDirectoriesManager manager(m_store);
    const Location location = segLocations()[0];
    manager.extractMips(LocationList(location), range(0, 0, 1), m_cancel);
    const fs::path copy = manager.imagesFolder() / mipFileName(location, 1);
    fs::copy_file(manager.imagesFolder() / mipFileName(location, 0), copy);
    zv::test::LogCapture log;
    try {
        manager.inputMips(LocationList(location), range(0, 1, 1), 3);
        ADD_FAILURE() << "no failure";
    } catch (const RuntimeError& error) {
        EXPECT_EQ(std::string(error.what()), "Could not find info for MIP: " + copy.string());
    }
}

TEST_F(WorkingDirectoriesTest, ARangeWithoutAPositiveStrideNamesNoCycle)
{
    WorkingDirectoriesManager manager(m_store);
    manager.extractMips(allLocations(), range(0, 2, 1), m_cancel);
    zv::test::LogCapture log;
    for (const std::int64_t stride : {0, -1}) {
        SCOPED_TRACE(stride);
        EXPECT_TRUE(manager.inputMips(allLocations(), range(0, 2, stride), 3).empty());
    }
}

TEST_F(WorkingDirectoriesTest, OutputFoldersHoldAMaskFolderPerPopulationOnlyFromTwoOn)
{
    WorkingDirectoriesManager manager(m_store);
    const storage::Colormap colormap;
    const struct
    {
        std::vector<int> ids;
        std::vector<std::string> masks;
    } cases[] = {{{}, {}}, {{0}, {}}, {{0, 4}, {"0", "4"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ids.size());
        std::vector<protocols::Population> populations;
        for (const int id : c.ids)
            populations.emplace_back(id, "P", colormap, 0u);
        fs::path run;
        {
            const OutputFolders folders = manager.createOutputFolders(populations);
            run = folders.folder.path;
            EXPECT_EQ(run.parent_path(), manager.workingDirectory());
            EXPECT_EQ(folders.masksFolder, run / "masks");
            EXPECT_EQ(folders.metricsFolder, run / "metrics");
            EXPECT_EQ(namesIn(run), (std::vector<std::string>{"masks", "metrics"}));
            EXPECT_EQ(namesIn(folders.masksFolder), c.masks);
        }
        EXPECT_FALSE(fs::exists(run));
    }
}

} // namespace
} // namespace zv::kelvo_analytics::legacy_testing
