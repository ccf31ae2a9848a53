/*
 * Runs the .seg updaters on small experiments written to disk and reads the results back with the
 * sqlite3 shell. SegWithDataUpdater adds projections or fluorescence from the file the coordinator
 * has open, reporting through DataOpsEvents, while stitchMultipleGridscans groups grid tiles and
 * hands stitched images to a sequentializer. SegUpdater joins the steps: prepareUpdate finds a
 * source and counts the images, then updateSeg stores settings, projections and fluorescence and
 * answers through a QFuture. The experiments are written once per suite, whereas each test gets a
 * new .seg and coordinator. Much of the code checks what remains in the .seg after a cancel or a
 * failure.
 */
#include <data_ops/testing/AppConfigFolder.h>
#include "impl/SegWithMipsUpdaterImpl.h"

#include <data_ops/SegUpdater.h>
#include <data_ops/SegWithDataUpdater.h>
#include <data_ops/Sequentializer.h>
#include <data_ops/StitchMultipleGridscans.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <data_ops/testing/SegBuilder.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/utils/ImageConversions.h>
#include <storage/testing/DispatchFixtures.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/XvolLayout.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>

#include <definitions/sarnik/zv_paths.h>
#include <testsupport/PeerProcess.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::data_ops {
namespace {

namespace fs = boost::filesystem;
using testing::namedArea;
using testing::rasterGrid;
using Mode = storage::OpenedFilesCoordinator::Mode;

// TemporaryDir hands out std::filesystem paths while the code under test takes boost ones; the two
// types do not convert into each other, so the text form is the bridge.
fs::path bp(const std::filesystem::path& path)
{
    return fs::path(path.string());
}

// The shell is a separate process with its own connection, so it sees only what the updater has
// committed. Columns come back separated by | and each row ends in a newline, which the expected
// strings must include.
std::string sqlite(const fs::path& seg, const std::string& query)
{
    return zv::test::runProgram({"sqlite3", seg.string(), query}).output;
}

int rows(const fs::path& seg, const std::string& table)
{
    // The table name goes into the query as it is, so pass a plain table name. If the output does
    // not start with a number, stoi throws, so a failed query is not mistaken for an empty table.
    return std::stoi(sqlite(seg, "SELECT COUNT(*) FROM " + table + ";"));
}

/// Every table's row count, as the sqlite3 shell reads them.
std::string allRowCounts(const fs::path& seg)
{
    std::string counts;
    // The order of the tables and the space after each count are part of the result; expected
    // strings must end in that space too.
    for (const char* table : {"location", "measure_point", "mip", "fluo", "acquisition_metadata"})
        counts += std::string(table) + "=" + std::to_string(rows(seg, table)) + " ";
    return counts;
}

/// B3 #0, B3 #1 and B4 #0 single, C5 #0 a 2 x 2 grid; GFP, at one cycle.
testing::ExperimentPlan fluoExperiment()
{
    testing::ExperimentPlan plan;
    // Three single images and four grid tiles, with one cycle and one channel, give the 7 images
    // that the tests below expect.
    plan.locations = {testing::locationAt(1, 2, 0), testing::locationAt(1, 2, 1), testing::locationAt(1, 3, 0),
                      testing::locationAt(2, 4, 0)};
    plan.areas = {namedArea("singles", 1, 0, 1, 7, rasterGrid(1, 1), {FluoChannel::GFP}),
                  namedArea("grid", 2, 0, 2, 7, rasterGrid(2, 2), {FluoChannel::GFP})};
    plan.cycles = 1;
    plan.channels = {FluoChannel::GFP};
    return plan;
}

// Records what an updater signals, for checking after the run. The connected lambdas hold the
// address of this object, so it must not be moved or destroyed while the updater can still emit.
struct Progress
{
    std::vector<int> done;
    std::vector<int> totals;
    bool finished = false;
    bool result = false;
    QString message;

    void connect(const DataOpsEvents& events)
    {
        // A direct connection runs the lambda inside the emit, on the emitting thread, so no event
        // loop is needed. When the update runs behind a QFuture, read the fields only after
        // waiting for that future.
        QObject::connect(
            &events, &DataOpsEvents::segUpdateProgress, &events,
            [this](int d, int t) {
                done.push_back(d);
                totals.push_back(t);
            },
            Qt::DirectConnection);
        QObject::connect(
            &events, &DataOpsEvents::segUpdateFinished, &events,
            [this](bool ok, const QString& text) {
                finished = true;
                result = ok;
                message = text;
            },
            Qt::DirectConnection);
    }
};

// Provides a new .seg, coordinator and configuration folder for each test, on top of experiment
// files that the whole suite shares. Tests load those shared files in place or copy them, so a
// test that changed one would affect the tests after it.
class SegDataUpdaters : public ::testing::Test
{
protected:
    // Called once per suite, not once per test. SegUpdaterTest inherits it and so writes its own
    // set of files after the previous suite has deleted its set; the static pointer serves one
    // suite at a time.
    static void SetUpTestSuite()
    {
        s_folder = new zv::test::TemporaryDir();
        testing::writeExperiment(bp(s_folder->path()) / "fluo.xvol", fluoExperiment());
        testing::ExperimentPlan missing = fluoExperiment();
        // Leaves out tile 3 of the 2 x 2 grid at x 2, so that grid has three of its four tiles and
        // the experiment 6 images instead of 7.
        missing.skipFluo = [](const Location& location, int index, int, FluoChannel) {
            return location.well().x().value() == 2 && index == 3;
        };
        testing::writeExperiment(bp(s_folder->path()) / "missing.xvol", missing);
        testing::ExperimentPlan none = fluoExperiment();
        // Only the plan's channel list is emptied; the areas still name GFP. The settings thus ask
        // for fluorescence that the archive does not hold.
        none.channels.clear();
        testing::writeExperiment(bp(s_folder->path()) / "nofluo.xvol", none);
        testing::VolPlan vol;
        // 5 frames in 2 channels make 10 fluorescence images. With fireEach 3, frame n belongs to
        // cycle 3n, which lets the tests tell frame numbers from cycle numbers.
        vol.frames = 5;
        vol.channels = {FluoChannel::GFP, FluoChannel::DAPI};
        vol.fireEach = 3;
        testing::writeSingleVol(bp(s_folder->path()) / "single.vol", vol);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    static fs::path archive(const std::string& name) { return bp(s_folder->path()) / name; }

    // Members are destroyed in reverse order, so the coordinator is gone before the .seg file and
    // the configuration folder are.
    testing::AppConfigFolder m_config;
    testing::SegFile m_seg;
    storage::OpenedFilesCoordinator m_coordinator;

    static zv::test::TemporaryDir* s_folder;
};

zv::test::TemporaryDir* SegDataUpdaters::s_folder = nullptr;

TEST_F(SegDataUpdaters, FluorescenceFromAnXvolStitchesTheGridAfterTheSingles)
{
    ASSERT_TRUE(m_coordinator.load(archive("fluo.xvol")));
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Fluo, m_coordinator, m_seg.storage());
    EXPECT_EQ(updater->getNumberOfImagesToUpdate(), 7u);
    Progress progress;
    progress.connect(updater->events());
    EXPECT_TRUE(updater->update());
    // Progress counts source images, not stored rows. Each single adds 1, and the grid adds its
    // four tiles in one step once it is stitched, hence the jump from 3 to 7. The table gets 3 + 1
    // = 4 rows.
    EXPECT_EQ(progress.done, (std::vector<int>{1, 2, 3, 7}));
    // With parentheses this is four elements of value 7, one total for each progress signal, and
    // not the list 4, 7.
    EXPECT_EQ(progress.totals, (std::vector<int>(4, 7)));
    EXPECT_TRUE(progress.finished && progress.result);
    EXPECT_EQ(rows(m_seg.path(), "fluo"), 4);
    // The stitched image: two 64-pixel tiles with an overlap of 8 in each direction.
    EXPECT_EQ(sqlite(m_seg.path(), "SELECT width, height FROM fluo ORDER BY width DESC LIMIT 1;"), "120|120\n");
}

TEST_F(SegDataUpdaters, AMissingTileSkipsItsGridAndStillSucceeds)
{
    ASSERT_TRUE(m_coordinator.load(archive("missing.xvol")));
    const zv::test::LogCapture log;
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Fluo, m_coordinator, m_seg.storage());
    Progress progress;
    progress.connect(updater->events());
    EXPECT_TRUE(updater->update());
    // The total is 3 singles plus the 3 tiles that exist. The incomplete grid is dropped as a
    // whole, so progress ends at 3 of 6 although the update succeeds; a listener must take the end
    // from segUpdateFinished and not from done reaching the total.
    EXPECT_EQ(progress.done, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(progress.totals, (std::vector<int>(3, 6)));
    EXPECT_EQ(rows(m_seg.path(), "fluo"), 3);
    EXPECT_EQ(log.matching("Expected 4 gridscan images, found 3").size(), 1u);
}

TEST_F(SegDataUpdaters, AnXvolWithoutFluorescenceCommitsNothingAndSucceeds)
{
    ASSERT_TRUE(m_coordinator.load(archive("nofluo.xvol")));
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Fluo, m_coordinator, m_seg.storage());
    EXPECT_EQ(updater->getNumberOfImagesToUpdate(), 0u);
    Progress progress;
    progress.connect(updater->events());
    // Having nothing to add is a success, and no progress signal is sent for it.
    EXPECT_TRUE(updater->update());
    EXPECT_TRUE(progress.done.empty());
    EXPECT_EQ(rows(m_seg.path(), "fluo"), 0);
}

TEST_F(SegDataUpdaters, ACancelBetweenSinglesLeavesTheSegUnchanged)
{
    ASSERT_TRUE(m_coordinator.load(archive("fluo.xvol")));
    // Taken before the update, so the comparison does not depend on what a new .seg contains.
    const std::string before = allRowCounts(m_seg.path());
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Fluo, m_coordinator, m_seg.storage());
    Progress progress;
    progress.connect(updater->events());
    // Cancels from inside the second progress signal, when two singles have already been handled.
    // Because the connection is direct, the request is in place before the updater goes on to the
    // next image.
    QObject::connect(
        &updater->events(), &DataOpsEvents::segUpdateProgress, &updater->events(),
        [&updater](int done, int) {
            if (done == 2)
                updater->cancel();
        },
        Qt::DirectConnection);
    EXPECT_FALSE(updater->update());
    EXPECT_EQ(progress.message, "Cancelled by the user");
    // The two images handled before the cancel must not show up either: the singles are kept or
    // dropped together.
    EXPECT_EQ(allRowCounts(m_seg.path()), before);
}

TEST_F(SegDataUpdaters, FluorescenceFromAVolCountsCyclesInFireEachSteps)
{
    ASSERT_TRUE(m_coordinator.load(archive("single.vol")));
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Fluo, m_coordinator, m_seg.storage());
    EXPECT_EQ(updater->getNumberOfImagesToUpdate(), 10u);
    EXPECT_TRUE(updater->update());
    // Frame 4 with fire_each 3 is cycle 12; the placeholder's missing well is stored as (0, 0).
    EXPECT_EQ(sqlite(m_seg.path(), "SELECT DISTINCT cycle FROM measure_point ORDER BY cycle;"), "0\n3\n6\n9\n12\n");
    EXPECT_EQ(sqlite(m_seg.path(), "SELECT well_address_x, well_address_y FROM location;"), "0|0\n");
    // 5 frames times 2 channels; the cycle query above needs DISTINCT to be independent of how
    // many measure points share a cycle.
    EXPECT_EQ(rows(m_seg.path(), "fluo"), 10);
}

TEST_F(SegDataUpdaters, ProjectionsFromAVolAreNumberedByFrame)
{
    ASSERT_TRUE(m_coordinator.load(archive("single.vol")));
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Mips, m_coordinator, m_seg.storage());
    EXPECT_EQ(updater->getNumberOfImagesToUpdate(), 5u);
    Progress progress;
    progress.connect(updater->events());
    EXPECT_TRUE(updater->update());
    EXPECT_EQ(progress.done, (std::vector<int>{1, 2, 3, 4, 5}));
    // Projections use the frame number as the cycle, 0 to 4, although the same file numbers its
    // fluorescence 0, 3, 6, 9, 12. Both kinds together therefore share only the cycles 0 and 3.
    EXPECT_EQ(sqlite(m_seg.path(), "SELECT cycle FROM measure_point ORDER BY cycle;"), "0\n1\n2\n3\n4\n");
    EXPECT_EQ(sqlite(m_seg.path(), "SELECT well_address_x, well_address_y FROM location;"), "0|0\n");
    EXPECT_EQ(rows(m_seg.path(), "mip"), 5);
}

TEST_F(SegDataUpdaters, ACancelledVolUpdateStoresNothing)
{
    ASSERT_TRUE(m_coordinator.load(archive("single.vol")));
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Mips, m_coordinator, m_seg.storage());
    QObject::connect(
        &updater->events(), &DataOpsEvents::segUpdateProgress, &updater->events(),
        [&updater](int, int) { updater->cancel(); }, Qt::DirectConnection);
    // The cancel comes with the first progress signal. Even the location row, which the images
    // need, must be missing afterwards.
    EXPECT_FALSE(updater->update());
    EXPECT_EQ(rows(m_seg.path(), "mip"), 0);
    EXPECT_EQ(rows(m_seg.path(), "location"), 0);
}

TEST_F(SegDataUpdaters, ProjectionsFromAnXvolStitchTheGrid)
{
    ASSERT_TRUE(m_coordinator.load(archive("fluo.xvol")));
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Mips, m_coordinator, m_seg.storage());
    EXPECT_EQ(updater->getNumberOfImagesToUpdate(), 7u);
    Progress progress;
    progress.connect(updater->events());
    EXPECT_TRUE(updater->update());
    // The grid is counted as for fluorescence: three singles one by one, then four tiles at once,
    // stored as a single stitched projection.
    EXPECT_EQ(progress.done, (std::vector<int>{1, 2, 3, 7}));
    EXPECT_EQ(rows(m_seg.path(), "mip"), 4);
}

TEST(ShiftVolumeSlices, RollsTheSlices)
{
    const auto volumeOf = [] {
        auto data = std::make_unique<float[]>(5 * 2 * 2);
        // Five slices of 2 x 2 values, each filled with its own slice number: elements 0 to 3 hold
        // 0, elements 4 to 7 hold 1, and so on.
        for (int i = 0; i < 20; ++i)
            data[i] = static_cast<float>(i / 4);
        // The small plane is made only for its annotations, from which the volume's record is
        // built.
        const framedata::RIPlane plane = testing::riPlane(2, 2, testing::locationAt(0, 0, 0), 0);
        const annotations::RIVol record(plane.annotations());
        return framedata::RIVol({5, 2, 2}, std::move(data), record);
    };
    const framedata::RIVol volume = volumeOf();
    const framedata::RIVol rolled = shiftVolumeSlices(volume, -2);
    std::vector<float> firsts;
    // A slice has 4 values, so element k * 4 is the first one of slice k and names the slice it
    // came from.
    for (int k = 0; k < 5; ++k)
        firsts.push_back(rolled.data()[k * 4]);
    // Slice k of the result is slice k + shift of the source, taken modulo 5. With -2, position 0
    // gets slice 3, position 1 gets slice 4 and position 2 starts again at slice 0.
    EXPECT_EQ(firsts, (std::vector<float>{3, 4, 0, 1, 2}));
    const framedata::RIVol same = shiftVolumeSlices(volume, 0);
    EXPECT_TRUE(same == volume);
    // A shift of 0 still returns a volume with its own buffer, equal in content to the source.
    EXPECT_NE(same.data(), volume.data());
}

TEST(SegWithDataUpdater, CreateRefusesAnUnknownType)
{
    const testing::SegFile seg;
    storage::OpenedFilesCoordinator coordinator;
    const zv::test::LogCapture log;
    try {
        // The cast makes a value that create does not handle. It must throw before an updater
        // exists, and log the same text at error level.
        SegWithDataUpdater::create(static_cast<SegUpdateType>(2), coordinator,
                                   const_cast<testing::SegFile&>(seg).storage());
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Unsupported type.");
    }
    EXPECT_TRUE(log.contains("Unsupported type.", spdlog::level::err));
}

TEST(SegWithDataUpdater, NothingOpenIsFalseWithAnEmptyMessage)
{
    testing::SegFile seg;
    storage::OpenedFilesCoordinator coordinator;
    const auto updater = SegWithDataUpdater::create(SegUpdateType::Mips, coordinator, seg.storage());
    Progress progress;
    progress.connect(updater->events());
    // With no file open there is nothing to read from. The result is false, but the finished
    // signal is still sent, so a listener waiting for the end is not left hanging.
    EXPECT_FALSE(updater->update());
    EXPECT_TRUE(progress.finished);
    EXPECT_TRUE(progress.message.isEmpty());
}

// ---- the multiple grid-scan template ----

class RecordingSequentializer : public ISequentializer
{
public:
    // Keeps the image and its target at the same index, so a test can check which image went to
    // which file. addFrame records a target alone, so the indexes match only while no frames are
    // added.
    void addImage(const framedata::FluoImage& image, const fs::path& target) override
    {
        images.push_back(image);
        targets.push_back(target);
    }
    void addFrame(const framedata::RIPlane&, const fs::path& target) override { targets.push_back(target); }
    void clear() override {}

    std::vector<framedata::FluoImage> images;
    std::vector<fs::path> targets;
};

// Sets up one 3 x 3 grid in two channels and two cycles, without volumes. One tile is left out, so
// 35 of 36 exist and three of the four groups by channel and cycle are complete.
class StitchMultiple : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_folder = new zv::test::TemporaryDir();
        testing::ExperimentPlan plan;
        plan.locations = {testing::locationAt(2, 4, 0)};
        plan.areas = {namedArea("grid", 2, 0, 2, 7, rasterGrid(3, 3), {FluoChannel::GFP, FluoChannel::DAPI})};
        plan.cycles = 2;
        plan.channels = {FluoChannel::GFP, FluoChannel::DAPI};
        plan.volumes = false;
        // Drops the last tile, index 8, of DAPI at cycle 1 and nothing else.
        plan.skipFluo = [](const Location& location, int index, int cycle, FluoChannel channel) {
            return location.well().x().value() == 2 && index == 8 && cycle == 1 && channel == FluoChannel::DAPI;
        };
        testing::writeExperiment(bp(s_folder->path()) / "grid.xvol", plan);
    }
    static void TearDownTestSuite()
    {
        delete s_folder;
        s_folder = nullptr;
    }

    GridTileSet tilesOf(const storage::AsyncXvolArchive& archive)
    {
        GridTileSet tiles;
        // The archive lists all its contents; only fluorescence with an index of 0 or more is
        // passed on to the stitching.
        for (const ImageIdentifier& id : archive.allAvailableContents())
            if (id.content.first == ContentType::Fluo && id.index >= 0)
                tiles.insert(id);
        return tiles;
    }

    testing::AppConfigFolder m_config;
    storage::OpenedFilesCoordinator m_coordinator;
    static zv::test::TemporaryDir* s_folder;
};

zv::test::TemporaryDir* StitchMultiple::s_folder = nullptr;

TEST_F(StitchMultiple, GroupsByLocationChannelAndCycle)
{
    ASSERT_TRUE(m_coordinator.load(bp(s_folder->path()) / "grid.xvol"));
    const storage::AsyncXvolArchive& archive = m_coordinator.mainXvolFile();
    const zv::test::TemporaryDir output;
    RecordingSequentializer sequentializer;
    const zv::test::LogCapture log;
    const auto oldLevel = opsLog()->level();
    // The captured messages may be as low as trace, so the level is lowered for the call. The
    // logger is shared with other tests, which is why the old level is put back.
    opsLog()->set_level(spdlog::level::trace);
    stitchMultipleGridscans(
        tilesOf(archive), archive.index().setupMetadata().acquisitionSettings().areas(), bp(output.path()) / "out",
        sequentializer,
        [&archive](const ImageIdentifier& id) {
            // The stitching knows tiles only by identifier. This callback turns one into an
            // asynchronous request, and the second callback converts the loaded preview into an
            // image.
            return archive.fluoPreview(FrameIdentifier(id.cycle, id.location, id.index), id.content.second);
        },
        [](const storage::AsyncXvolArchive::Preview& preview) { return storage::asFluoImage(preview); });
    opsLog()->set_level(oldLevel);
    // DAPI at cycle 0 only (cycle 1 lacks a tile), then GFP at cycles 0 and 1 on one target.
    ASSERT_EQ(sequentializer.targets.size(), 3u);
    // Each channel has its own target, and the cycles of a channel are added to the same target in
    // rising order.
    EXPECT_NE(sequentializer.targets[0], sequentializer.targets[1]);
    EXPECT_EQ(sequentializer.targets[1], sequentializer.targets[2]);
    EXPECT_EQ(sequentializer.images[1].annotations().cycleNumber().value(), 0);
    EXPECT_EQ(sequentializer.images[2].annotations().cycleNumber().value(), 1);
    for (const fs::path& target : sequentializer.targets) {
        EXPECT_EQ(target.parent_path(), bp(output.path()) / "out");
        EXPECT_TRUE(target.filename().string().find("_stitched.tiff") != std::string::npos) << target;
    }
    // Three tiles of 64 pixels with two overlaps of 8 give 3 * 64 - 2 * 8 = 176 on each side.
    EXPECT_EQ(sequentializer.images[0].dims(), (std::array<int, 2>{176, 176}));
    EXPECT_EQ(log.matching("Expected 9 gridscan images, found 8").size(), 1u);
    EXPECT_TRUE(log.contains("cycle 1)"));
}

TEST_F(StitchMultiple, AnEmptySetCreatesNoFolder)
{
    const zv::test::TemporaryDir output;
    RecordingSequentializer sequentializer;
    // With no tile to ask for, the first callback only has to supply the future type that the
    // template works with.
    stitchMultipleGridscans(
        GridTileSet(), acquisition::ParametrizedAreaList(), bp(output.path()) / "out", sequentializer,
        [](const ImageIdentifier&) { return QFuture<storage::AsyncXvolArchive::Preview>(); },
        [](const storage::AsyncXvolArchive::Preview& preview) { return storage::asFluoImage(preview); });
    // The output folder must not be created ahead of the first result, or an empty run would leave
    // an empty folder behind.
    EXPECT_FALSE(fs::exists(bp(output.path()) / "out"));
    EXPECT_TRUE(sequentializer.targets.empty());
}

TEST_F(StitchMultiple, ALocationOutsideEveryAreaIsTracedAndSkipped)
{
    ASSERT_TRUE(m_coordinator.load(bp(s_folder->path()) / "grid.xvol"));
    const storage::AsyncXvolArchive& archive = m_coordinator.mainXvolFile();
    const zv::test::TemporaryDir output;
    RecordingSequentializer sequentializer;
    const zv::test::LogCapture log;
    const auto oldLevel = opsLog()->level();
    opsLog()->set_level(spdlog::level::trace);
    // Areas elsewhere than the tiles' well.
    const acquisition::ParametrizedAreaList areas(
        std::vector<acquisition::ParametrizedArea>{namedArea("far", 7, 0, 7, 7, rasterGrid(3, 3))});
    stitchMultipleGridscans(
        tilesOf(archive), areas, bp(output.path()), sequentializer,
        [&archive](const ImageIdentifier& id) {
            return archive.fluoPreview(FrameIdentifier(id.cycle, id.location, id.index), id.content.second);
        },
        [](const storage::AsyncXvolArchive::Preview& preview) { return storage::asFluoImage(preview); });
    opsLog()->set_level(oldLevel);
    EXPECT_TRUE(sequentializer.targets.empty());
    // One message for each group, 2 channels times 2 cycles, and not one for each of the 35 tiles.
    // The group that lacks a tile is included.
    EXPECT_EQ(log.matching("No area found for location").size(), 4u);
}

TEST_F(StitchMultiple, ACancelBeforeATileRequestWaitsForTheIssuedOnes)
{
    ASSERT_TRUE(m_coordinator.load(bp(s_folder->path()) / "grid.xvol"));
    const storage::AsyncXvolArchive& archive = m_coordinator.mainXvolFile();
    const zv::test::TemporaryDir output;
    RecordingSequentializer sequentializer;
    std::vector<QFuture<storage::AsyncXvolArchive::Preview>> issued;
    EXPECT_THROW(stitchMultipleGridscans(
                     tilesOf(archive), archive.index().setupMetadata().acquisitionSettings().areas(), bp(output.path()),
                     sequentializer,
                     [&](const ImageIdentifier& id) {
                         // The fifth request throws while four are already issued. A group has at
                         // least 8 tiles here, so the cancel falls in the middle of one.
                         if (issued.size() == 4)
                             throw SegWithDataUpdater::UserCancel();
                         // Copies of a QFuture share their state, so the copy kept here shows
                         // whether the load has ended.
                         issued.push_back(
                             archive.fluoPreview(FrameIdentifier(id.cycle, id.location, id.index), id.content.second));
                         return issued.back();
                     },
                     [](const storage::AsyncXvolArchive::Preview& preview) { return storage::asFluoImage(preview); }),
                 SegWithDataUpdater::UserCancel);
    // The exception may leave the call only once the issued loads have ended; otherwise they would
    // still be running while the caller tears down what they use.
    ASSERT_EQ(issued.size(), 4u);
    for (const auto& future : issued)
        EXPECT_TRUE(future.isFinished());
}

// ---- the seg updater ----

class SegUpdaterTest : public SegDataUpdaters
{
};

TEST_F(SegUpdaterTest, ASegNextToItsXvolIsFilledWithSettingsProjectionsAndFluorescence)
{
    const fs::path seg = m_seg.path();
    // Nothing is loaded into the coordinator in this test. prepareUpdate has to find the
    // experiment beside the .seg and open it itself.
    fs::copy_file(archive("fluo.xvol"), seg.parent_path() / "file.xvol");
    fs::create_directories(seg.parent_path());
    // The location files lie in the folder beside the .xvol; the copy shares them by a link.
    const fs::path volFolder = storage::xvol::volFilesFolder(archive("fluo.xvol"));
    fs::create_directory_symlink(volFolder, storage::xvol::volFilesFolder(seg.parent_path() / "file.xvol"));
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(seg));
    updater.prepareUpdate();
    EXPECT_EQ(m_coordinator.mode(), Mode::XVOL_READING);
    EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Mips), 7u);
    EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Fluo), 7u);
    const CancellationToken token;
    QFuture<bool> future = updater.updateSeg(token);
    future.waitForFinished();
    // The single run fills all three parts: one settings row, then 4 projections and 4
    // fluorescence images, each made of 3 singles and 1 stitched grid.
    EXPECT_TRUE(future.result());
    EXPECT_EQ(rows(seg, "acquisition_metadata"), 1);
    EXPECT_EQ(rows(seg, "mip"), 4);
    EXPECT_EQ(rows(seg, "fluo"), 4);
}

TEST_F(SegUpdaterTest, CallsBeforePrepareAreRefused)
{
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    const CancellationToken token;
    try {
        // The wrong call order is reported by an exception from the call itself, not through the
        // returned future.
        updater.updateSeg(token);
        FAIL();
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), "You must call prepareUpdate before updateSeg.");
    }
    try {
        updater.getNumberOfImagesToUpdate(SegUpdateType::Fluo);
        FAIL();
    } catch (const LogicError& e) {
        EXPECT_STREQ(e.what(), "You must call prepareUpdate before querying number of images to update.");
    }
}

TEST_F(SegUpdaterTest, NoAcquisitionFileAndNoProjectionsIsAnError)
{
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    try {
        // The folder of the .seg holds no experiment and the coordinator has none open, so
        // preparation already fails and there is no update to start.
        updater.prepareUpdate();
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), ".seg file does not contain MIPS and .xvol or .vol file could not be loaded: "
                                             + m_seg.path().string());
    }
}

TEST_F(SegUpdaterTest, AVolOfAnXvolLocationGivesTheXvolMessage)
{
    const std::vector<fs::path> vols = testing::locationVolFiles(archive("fluo.xvol"));
    ASSERT_FALSE(vols.empty());
    // Opens the .vol of a single location from inside an experiment, instead of the .xvol that
    // describes it. Loading and preparing both succeed; the refusal comes only when the update
    // runs.
    ASSERT_TRUE(m_coordinator.load(vols.front()));
    const zv::test::LogCapture log;
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    updater.prepareUpdate();
    const CancellationToken token;
    QFuture<bool> future = updater.updateSeg(token);
    try {
        // Both waitForFinished and result may rethrow the exception stored in the future, so both
        // stand inside the try.
        future.waitForFinished();
        future.result();
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "Cannot load a .vol file from a ZV-K1 acquisition, please select the corresponding .xvol file "
                     "instead.");
    }
    EXPECT_TRUE(log.contains("Loading MIPs from a .vol that was acquired with Kelvo, original file: "));
    EXPECT_EQ(rows(m_seg.path(), "mip"), 0);
}

TEST_F(SegUpdaterTest, ACancelBeforeTheFluorescenceUpdaterEndsFalseWithoutStartingIt)
{
    ASSERT_TRUE(m_coordinator.load(archive("single.vol")));
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    updater.prepareUpdate();
    EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Fluo), 10u);
    Progress fluo;
    fluo.connect(updater.events(SegUpdateType::Fluo));
    // Cancels at the moment the projections finish. The connection must be direct: a queued call
    // could arrive after the fluorescence updater has started.
    QObject::connect(
        &updater.events(SegUpdateType::Mips), &DataOpsEvents::segUpdateFinished, &updater.events(SegUpdateType::Mips),
        [&updater](bool, const QString&) { updater.cancelUpdateSeg(); }, Qt::DirectConnection);
    const CancellationToken token;
    QFuture<bool> future = updater.updateSeg(token);
    future.waitForFinished();
    EXPECT_FALSE(future.result());
    EXPECT_FALSE(fluo.finished);
    // The 5 projections were committed before the cancel and stay. A cancel between the two
    // updaters therefore leaves a partly filled .seg, while a cancel inside one of them undoes
    // that one's images.
    EXPECT_EQ(rows(m_seg.path(), "mip"), 5);
    EXPECT_EQ(rows(m_seg.path(), "fluo"), 0);
}

TEST_F(SegUpdaterTest, ACancelBeforeTheRunStopsIt)
{
    ASSERT_TRUE(m_coordinator.load(archive("single.vol")));
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    updater.prepareUpdate();
    // A cancel given between prepareUpdate and updateSeg stays in force; starting the run does not
    // clear it. Not even the settings are written.
    updater.cancelUpdateSeg();
    const CancellationToken token;
    QFuture<bool> future = updater.updateSeg(token);
    future.waitForFinished();
    EXPECT_FALSE(future.result());
    EXPECT_EQ(allRowCounts(m_seg.path()), "location=0 measure_point=0 mip=0 fluo=0 acquisition_metadata=0 ");
}

TEST_F(SegUpdaterTest, ASegWithEverythingAddsNothing)
{
    {
        // One projection and one fluorescence image are enough for the .seg to count as filled.
        // They are committed before the updater looks at the file.
        testing::SegBuilder builder(m_seg.storage());
        builder.transaction().addMip(testing::locationAt(1, 1, 0), CycleId(0),
                                     testing::riPlane(8, 8, testing::locationAt(1, 1, 0), 0));
        builder.transaction().addFluo(testing::fluoImage(8, 8, testing::locationAt(1, 1, 0), 0, FluoChannel::GFP));
        builder.commit();
    }
    const zv::test::LogCapture log;
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    updater.prepareUpdate();
    // Since nothing is needed, no source is searched for and the missing experiment is no error,
    // unlike for an empty .seg.
    EXPECT_EQ(m_coordinator.mode(), Mode::NO_FILE);
    EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Mips), 0u);
    EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Fluo), 0u);
    const CancellationToken token;
    QFuture<bool> future = updater.updateSeg(token);
    future.waitForFinished();
    EXPECT_TRUE(future.result());
    EXPECT_TRUE(log.contains("Segmentation initialization done"));
    EXPECT_FALSE(log.contains("Segmentation file initialization started"));
}

/// Starts an acquisition at path: the coordinator is then in XVOL_WRITING.
void startWriting(storage::OpenedFilesCoordinator& coordinator, const fs::path& path)
{
    // A failing ASSERT returns from this helper only, which is why the helper is void; the calling
    // test would go on running.
    LocationList locations;
    locations.push_back(testing::locationAt(1, 2, 0));
    const AcquisitionSettings settings(std::chrono::duration<double>(2.0), 2, -1, "water", RIType(1.33), false,
                                       path.string(), locations, WellPlate(), false,
                                       acquisition::ParametrizedAreaList(std::vector<acquisition::ParametrizedArea>{
                                           namedArea("singles", 1, 0, 1, 7, rasterGrid(1, 1))}));
    ASSERT_TRUE(coordinator.create(MicroscopeDescription("ZV09", "S-17", "2.1", 4), SetupMetadata(settings, "Set-up"),
                                   zv::test::smallVolumes(), HardwareAutofocusSettings()));
    ASSERT_EQ(coordinator.mode(), Mode::XVOL_WRITING);
}

// Waits for the future and returns the message of the Error it ends with. An exception of another
// type passes through and fails the test, so the template argument checks the type as well.
template <class Error>
std::string failureOf(QFuture<bool>& future)
{
    try {
        future.waitForFinished();
        future.result();
    } catch (const Error& e) {
        return e.what();
    }
    // Returned as text, so that a run that wrongly succeeds shows up as a readable mismatch in the
    // caller's comparison.
    return "no exception";
}

TEST_F(SegUpdaterTest, AnXvolBeingWrittenIsNotCountedAsOpen)
{
    // The sibling cannot be loaded while the acquisition is open, so nothing can fill the .seg.
    fs::copy_file(archive("fluo.xvol"), m_seg.path().parent_path() / "file.xvol");
    // A folder of its own keeps the running acquisition from lying beside the .seg as a second
    // candidate.
    const zv::test::TemporaryDir acquisition;
    startWriting(m_coordinator, bp(acquisition.path()) / "running.xvol");
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    try {
        updater.prepareUpdate();
        FAIL() << "no exception";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), ".seg file does not contain MIPS and .xvol or .vol file could not be loaded: "
                                             + m_seg.path().string());
    }
    // The failed preparation must leave the running acquisition open and in its mode.
    EXPECT_EQ(m_coordinator.mode(), Mode::XVOL_WRITING);
    // Closed by hand because the local folder is removed at the end of the test, while the
    // coordinator, a fixture member, lives longer.
    m_coordinator.close(true);
}

TEST_F(SegUpdaterTest, SettingsNeedAReadableArchiveWhenTheUpdateRuns)
{
    // Prepared on a readable experiment; by the time the update runs, the coordinator holds an
    // acquisition being written.
    ASSERT_TRUE(m_coordinator.load(archive("fluo.xvol")));
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    updater.prepareUpdate();
    ASSERT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Mips), 7u);
    // The counts were taken by prepareUpdate, but the archive is looked up again when the update
    // runs, so swapping the file in between is noticed.
    m_coordinator.close(false);
    const zv::test::TemporaryDir acquisition;
    startWriting(m_coordinator, bp(acquisition.path()) / "running.xvol");
    const zv::test::LogCapture log;
    const CancellationToken token;
    QFuture<bool> future = updater.updateSeg(token);
    EXPECT_EQ(failureOf<LogicError>(future), "xvol or vol file needed");
    EXPECT_TRUE(log.contains("xvol or vol file needed", spdlog::level::err));
    // Settings are the first thing to be stored, so a failure there leaves every table as it was.
    EXPECT_EQ(allRowCounts(m_seg.path()), "location=0 measure_point=0 mip=0 fluo=0 acquisition_metadata=0 ");
    m_coordinator.close(true);
}

TEST_F(SegUpdaterTest, TheSiblingVolIsTakenWhenTheXvolIsMissingOrDoesNotOpen)
{
    // Each round uses its own .seg and coordinator instead of the fixture's, so the second starts
    // with nothing stored and nothing open.
    for (const bool brokenXvol : {false, true}) {
        SCOPED_TRACE(brokenXvol ? "an .xvol that does not open" : "no .xvol");
        testing::SegFile seg;
        const fs::path folder = seg.path().parent_path();
        fs::copy_file(archive("single.vol"), folder / "file.vol");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before prepareUpdate tries to open the file.
        if (brokenXvol)
            std::ofstream(folder / "file.xvol") << "not an experiment";
        storage::OpenedFilesCoordinator coordinator;
        SegUpdater updater(coordinator, seg.storage(), Path(seg.path()));
        updater.prepareUpdate();
        EXPECT_EQ(coordinator.mode(), Mode::VOL);
        EXPECT_EQ(coordinator.currentFile(), folder / "file.vol");
        EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Mips), 5u);
        EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Fluo), 10u);
        const CancellationToken token;
        QFuture<bool> future = updater.updateSeg(token);
        future.waitForFinished();
        EXPECT_TRUE(future.result());
        // Projections use cycles 0 to 4 and fluorescence 0, 3, 6, 9, 12. Both updaters share one
        // location and the measure points of cycles 0 and 3, so 5 + 5 - 2 = 8 remain.
        EXPECT_EQ(allRowCounts(seg.path()), "location=1 measure_point=8 mip=5 fluo=10 acquisition_metadata=1 ");
        coordinator.close(false);
    }
}

TEST_F(SegUpdaterTest, ProjectionsPresentAddOnlyTheFluorescenceAndLeaveTheSettings)
{
    {
        testing::SegBuilder builder(m_seg.storage());
        // A single projection makes the projections count as present, although the experiment
        // could supply 7 images.
        builder.transaction().addMip(testing::locationAt(1, 2, 0), CycleId(0),
                                     testing::riPlane(8, 8, testing::locationAt(1, 2, 0), 0));
        builder.commit();
    }
    ASSERT_TRUE(m_coordinator.load(archive("fluo.xvol")));
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    updater.prepareUpdate();
    EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Mips), 0u);
    EXPECT_EQ(updater.getNumberOfImagesToUpdate(SegUpdateType::Fluo), 7u);
    Progress mips;
    mips.connect(updater.events(SegUpdateType::Mips));
    Progress fluo;
    fluo.connect(updater.events(SegUpdateType::Fluo));
    const CancellationToken token;
    QFuture<bool> future = updater.updateSeg(token);
    future.waitForFinished();
    EXPECT_TRUE(future.result());
    // The projection updater is skipped altogether and does not even signal an end, so a listener
    // must not wait for it. The settings are left out along with it, and the projection that was
    // there stays the only one.
    EXPECT_FALSE(mips.finished);
    EXPECT_TRUE(fluo.finished && fluo.result);
    EXPECT_EQ(rows(m_seg.path(), "acquisition_metadata"), 0);
    EXPECT_EQ(rows(m_seg.path(), "mip"), 1);
    EXPECT_EQ(rows(m_seg.path(), "fluo"), 4);
}

/// A reader in another process: while it holds its read transaction, SQLite refuses to commit
/// a write to the file.
class ReaderHoldingTheFile
{
public:
    explicit ReaderHoldingTheFile(const fs::path& file)
    {
        // With isolation_level=None the module starts no transactions of its own. A plain BEGIN
        // takes no lock yet; the SELECT does, so ready is printed only after it. The script then
        // blocks on its input, holding the lock until that input is closed.
        const QString script = QStringLiteral("import sqlite3, sys\n"
                                              "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                              "c.execute('BEGIN')\n"
                                              "c.execute('SELECT COUNT(*) FROM location').fetchall()\n"
                                              "print('ready', flush=True)\n"
                                              "sys.stdin.read()\n"
                                              "c.execute('ROLLBACK')\n");
        m_process = std::make_unique<zv::test::PeerProcess>(
            std::vector<std::string>{ZV_PYTHON, "-c", script.toStdString(), file.string()},
            zv::test::EnvironmentChanges{}, zv::test::PeerProcess::Errors::Inherited);
        // Waiting for the line means that the lock is held when the constructor returns. If it
        // does not come within 60 seconds, m_holding is false.
        m_holding = m_process->waitFor("ready", std::chrono::seconds(60));
    }
    // Closing the input ends the script's read, so it rolls back and exits. Draining waits for
    // that, so that the lock is normally gone when the block around the reader ends.
    ~ReaderHoldingTheFile()
    {
        m_process->closeInput();
        m_process->drain(std::chrono::seconds(60));
    }
    // ASSERT macros cannot be used in a constructor, so the test has to check this before it
    // relies on the lock.
    bool holding() const { return m_holding; }

private:
    std::unique_ptr<zv::test::PeerProcess> m_process;
    bool m_holding = false;
};

TEST_F(SegUpdaterTest, ARefusedSettingsCommitFailsTheFuture)
{
    ASSERT_TRUE(m_coordinator.load(archive("fluo.xvol")));
    SegUpdater updater(m_coordinator, m_seg.storage(), Path(m_seg.path()));
    updater.prepareUpdate();
    Progress mips;
    mips.connect(updater.events(SegUpdateType::Mips));
    const zv::test::LogCapture log;
    QFuture<bool> future;
    {
        const ReaderHoldingTheFile reader(m_seg.path());
        ASSERT_TRUE(reader.holding());
        const CancellationToken token;
        future = updater.updateSeg(token);
        // The wait must stay inside the block: if the reader went away first, the commit could
        // succeed.
        EXPECT_EQ(failureOf<RuntimeError>(future),
                  "Storing the acquisition settings in " + m_seg.path().string() + " failed");
    }
    EXPECT_TRUE(log.contains("Storing the acquisition settings in ", spdlog::level::err));
    // The projection updater never starts.
    EXPECT_FALSE(mips.finished);
    // The refused transaction was rolled back: the file reads as before and takes the next update.
    EXPECT_EQ(allRowCounts(m_seg.path()), "location=0 measure_point=0 mip=0 fluo=0 acquisition_metadata=0 ");
    // The same updater object is prepared and run again, now without the reader. It would fail
    // here if the refused commit had left a transaction open.
    updater.prepareUpdate();
    const CancellationToken token;
    QFuture<bool> again = updater.updateSeg(token);
    again.waitForFinished();
    EXPECT_TRUE(again.result());
    EXPECT_EQ(rows(m_seg.path(), "acquisition_metadata"), 1);
}

// ---- the failure messages of the updaters' common run ----

/// An updater whose procedures throw what the test gives them.
class ThrowingUpdater : public SegWithDataUpdater
{
public:
    // Calls the given function in place of a real update, so a test can choose what the base class
    // has to catch in update.
    ThrowingUpdater(storage::OpenedFilesCoordinator& coordinator, storage::SegmentationStorage& storage,
                    std::function<void()> fail)
        : SegWithDataUpdater(coordinator, storage), m_fail(std::move(fail))
    {
    }

protected:
    // Both source kinds lead to the same function, so it does not matter which type of file the
    // test has open.
    bool updateSegFromXvol() override { return run(); }
    bool updateSegFromVol() override { return run(); }
    std::uint64_t numberOfImagesToUpdateFromXvol() const override { return 0; }
    std::uint64_t numberOfImagesToUpdateFromVol() const override { return 0; }

private:
    bool run()
    {
        m_fail();
        return true;
    }
    std::function<void()> m_fail;
};

TEST_F(SegDataUpdaters, FailuresOfAProcedureBecomeFalseAndTheirMessage)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
        QString message;
        bool logged;
    };
    // A cancel has its own message and no log entry. A RuntimeError gives the general message,
    // without its own text and without a further log entry. Other standard exceptions have their
    // text added to the message and are logged.
    const std::vector<Case> cases = {
        {"user cancel", [] { throw SegWithDataUpdater::UserCancel(); }, "Cancelled by the user", false},
        {"zv::RuntimeError", [] { throw RuntimeError("archive unreadable"); }, "Seg fluo update failed", false},
        {"std::runtime_error", [] { throw std::runtime_error("stitcher refused"); },
         "Seg fluo update failed with error message: stitcher refused", true},
    };
    // A file must be open, because update returns false with an empty message otherwise and the
    // function under test would not be reached.
    ASSERT_TRUE(m_coordinator.load(archive("single.vol")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThrowingUpdater updater(m_coordinator, m_seg.storage(), c.fail);
        Progress progress;
        progress.connect(updater.events());
        // A new capture for each case keeps the count below from including entries of the case
        // before.
        const zv::test::LogCapture log;
        EXPECT_FALSE(updater.update());
        EXPECT_TRUE(progress.finished);
        EXPECT_FALSE(progress.result);
        EXPECT_EQ(progress.message, c.message);
        EXPECT_EQ(log.matching("Seg fluo update failed").size(), c.logged ? 1u : 0u);
    }
}

} // namespace
} // namespace zv::data_ops
