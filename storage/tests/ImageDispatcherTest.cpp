#include <storage/testing/DispatchFixtures.h>

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include "utils/FluoPageScale.h"

#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>

#include <framestore/processing/VolumeReducer.h>
#include <logging/Logger.h>
#include <testsupport/PromiseOutcome.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Mode = zv::storage::OpenedFilesCoordinator::Mode;
using zv::storage::ImageDispatcher;
using zv::storage::LocationToVolFileManager;
using zv::storage::OpenedFilesCoordinator;
using zv::test::locationAt;
using Seconds = std::chrono::duration<double>;

using zv::test::fluoAt;
using zv::test::holoAt;
using zv::test::smallVolumes;
using zv::test::volumeAt;
using zv::test::whiteLightAt;
constexpr int SIZE = zv::test::SMALL_SIZE;

/// The promise's outcome once settled, the event loop running meanwhile: empty when fulfilled,
/// else the rejection.
std::optional<std::exception_ptr> settle(const QtPromise::QPromise<void>& promise)
{
    const std::optional<std::exception_ptr> outcome = zv::test::promiseOutcome(promise, std::chrono::seconds(60));
    EXPECT_TRUE(outcome) << "the promise did not settle";
    if (!outcome || !*outcome)
        return std::nullopt;
    return *outcome;
}

void expectFulfilled(const QtPromise::QPromise<void>& promise)
{
    const auto rejection = settle(promise);
    if (rejection) {
        try {
            std::rethrow_exception(*rejection);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "rejected: " << e.what();
        }
    }
}

class ImageDispatcherTest : public ::testing::Test
{
protected:
    zv::test::TemporaryDir dir;
    OpenedFilesCoordinator coordinator;
    std::unique_ptr<zv::framedata::IVolumeReducer> reducer =
        zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    ImageDispatcher dispatcher{coordinator, *reducer};

    bool start(zv::AcquisitionSettings settings, const fs::path& path)
    {
        settings.savePath().setValue(path.string());
        return dispatcher.start(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                                zv::SetupMetadata(settings, "Set-up"), smallVolumes(), zv::HardwareAutofocusSettings());
    }
};

TEST_F(ImageDispatcherTest, AHeadlessXvolRunPutsEverythingInsideTheArchive)
{
    // Hologram stacks go into their archives, so that nothing stays beside them.
    const zv::test::HologramSaving holograms(true);
    const fs::path path = dir / "run.xvol";
    ASSERT_TRUE(start(zv::test::threeLocations(9), path));
    ASSERT_EQ(coordinator.mode(), Mode::XVOL_WRITING);
    const zv::Location b30 = locationAt(1, 2, 0);
    const zv::Location b31 = locationAt(1, 2, 1);
    const zv::Location c50 = locationAt(2, 4, 0);

    std::vector<QtPromise::QPromise<void>> promises;
    for (int cycle = 0; cycle < 2; ++cycle) {
        promises.push_back(dispatcher.dispatch(volumeAt(b30, -1, cycle)));
        promises.push_back(dispatcher.dispatch(holoAt(b30, -1, cycle), true));
        promises.push_back(dispatcher.dispatch(fluoAt(b31, -1, cycle)));
        promises.push_back(dispatcher.dispatch(whiteLightAt(b31, -1, cycle)));
        for (int g : {0, 4, 8})
            promises.push_back(dispatcher.dispatch(volumeAt(c50, g, cycle)));
        promises.push_back(dispatcher.dispatch(cycle, c50, 4, 9, zv::FocusQuality::Passed));
        promises.push_back(dispatcher.dispatch(cycle, c50, zv::CalibrationQuality::High));
        promises.push_back(dispatcher.dispatch(cycle, b30, zv::CalibrationQuality::Poor));
    }
    // A stack without its volume: the archive then holds data still to reconstruct.
    promises.push_back(dispatcher.dispatch(holoAt(c50, 2, 0), false));
    for (const auto& promise : promises)
        expectFulfilled(promise);

    dispatcher.finish(false);
    EXPECT_EQ(coordinator.mode(), Mode::XVOL_READING);
    const zv::storage::AssayIndex index = coordinator.mainXvolFile().index();
    EXPECT_FALSE(index.allDataReconstructed().value());
    EXPECT_GT(index.acquisitionSize().value(), 0.0);
    const auto& vols = index.volMetaData();
    ASSERT_EQ(vols.size(), 11u);
    // B3 #0, B3 #1, then C5 #0 grid positions 0 to 8.
    EXPECT_EQ(vols[0].numberOfFrames().value(), 2);
    EXPECT_EQ(vols[1].numberOfFrames().value(), 2);
    for (int g = 0; g < 9; ++g) {
        SCOPED_TRACE(g);
        const int expected = (g == 0 || g == 4 || g == 8) ? 2 : (g == 2 ? 1 : 0);
        EXPECT_EQ(vols[2 + g].numberOfFrames().value(), expected);
    }
    const auto arrays = coordinator.mainXvolFile().allAvailableArrays();
    EXPECT_EQ(arrays.size(), 8u);
    EXPECT_EQ(coordinator.mainXvolFile().getCalibQualities().size(), 4u);
    const auto projection = coordinator.mainXvolFile().maxProj(zv::FrameIdentifier(zv::CycleId(1), c50, 4)).result();
    // The projection is made from the cropped volume.
    EXPECT_EQ(projection.dims()[0], SIZE - 4);
    EXPECT_EQ(projection.dims()[1], SIZE - 4);

    coordinator.close(false);
    EXPECT_FALSE(fs::exists(dir / "run.xvol.workdir"));
    for (const auto& entry : fs::directory_iterator(dir / "run_vol_files")) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_FALSE(fs::exists(entry.path().string() + ".workdir"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "run_vol_files"), fs::directory_iterator()), 11);
    const zv::test::ChildOutcome unzip = zv::test::runProgram({"unzip", "-t", path.string()});
    ASSERT_TRUE(unzip.exited);
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output;
    EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;
}

TEST_F(ImageDispatcherTest, TheRecordedSizeIsTheNewestAfterABurst)
{
    // Size writes made during a burst are merged; once every promise is fulfilled, the recorded
    // size must count every item of the burst. The index document is left out of the comparison:
    // writing the size rewrites it, so the size it had when the last measurement ran is unknown.
    const fs::path path = dir / "burst.xvol";
    ASSERT_TRUE(start(zv::test::threeLocations(1), path));
    const fs::path index = fs::path(path.string() + ".workdir") / "index.json";
    const zv::Location b30 = locationAt(1, 2, 0);
    const double before = static_cast<double>(coordinator.computeSizeOnDisk());
    constexpr int BURST = 12;
    std::vector<QtPromise::QPromise<void>> promises;
    for (int cycle = 0; cycle < BURST; ++cycle)
        promises.push_back(dispatcher.dispatch(whiteLightAt(b30, -1, cycle)));
    for (const auto& promise : promises)
        expectFulfilled(promise);
    const double recorded = coordinator.mainXvolFile().index().acquisitionSize().value();
    const double after = static_cast<double>(coordinator.computeSizeOnDisk());
    ASSERT_TRUE(fs::exists(index));
    const double withoutIndex = after - static_cast<double>(fs::file_size(index));
    EXPECT_GT(withoutIndex, before);
    EXPECT_GE(recorded, withoutIndex);
    EXPECT_LE(recorded, after);
}

TEST_F(ImageDispatcherTest, AnItemOfThePreviousFileWritesNoSizeIntoTheNext)
{
    // Items dispatched just before a new start settle after it: their size writes are dropped,
    // and the new archive records only sizes measured for itself.
    ASSERT_TRUE(start(zv::test::threeLocations(1), dir / "first.xvol"));
    const zv::Location b30 = locationAt(1, 2, 0);
    std::vector<QtPromise::QPromise<void>> promises;
    for (int cycle = 0; cycle < 4; ++cycle)
        promises.push_back(dispatcher.dispatch(whiteLightAt(b30, -1, cycle)));
    const fs::path second = dir / "second.xvol";
    ASSERT_TRUE(start(zv::test::threeLocations(1), second));
    const double fresh = coordinator.mainXvolFile().index().acquisitionSize().value();
    for (const auto& promise : promises)
        settle(promise);
    EXPECT_EQ(fresh, coordinator.mainXvolFile().index().acquisitionSize().value());
    const double before = static_cast<double>(coordinator.computeSizeOnDisk());
    expectFulfilled(dispatcher.dispatch(whiteLightAt(b30, -1, 0)));
    const double recorded = coordinator.mainXvolFile().index().acquisitionSize().value();
    EXPECT_GT(recorded, before);
    EXPECT_LE(recorded, static_cast<double>(coordinator.computeSizeOnDisk()));
}

TEST_F(ImageDispatcherTest, AVolRunWritesFramesOnlyAndDiscardsWhatHasNoPlace)
{
    const fs::path path = dir / "single.vol";
    ASSERT_TRUE(start(zv::test::xvolSettings({}, {}), path));
    ASSERT_EQ(coordinator.mode(), Mode::VOL);
    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    expectFulfilled(dispatcher.dispatch(volumeAt(placeholder, -1, 0)));
    expectFulfilled(dispatcher.dispatch(fluoAt(placeholder, -1, 0)));
    expectFulfilled(dispatcher.dispatch(holoAt(placeholder, -1, 0), false));
    expectFulfilled(dispatcher.dispatch(
        zv::framedata::DevelStack({1, 4, 4}, std::make_unique<unsigned char[]>(16),
                                  zv::DevelStackAnnotations(Seconds(0.0), placeholder, -1, 0, "devel"))));
    {
        zv::test::LogCapture log;
        const auto storageLogger = zv::logger::getLogger("Storage");
        const auto level = storageLogger->level();
        storageLogger->set_level(spdlog::level::trace);
        const auto white = dispatcher.dispatch(whiteLightAt(placeholder, -1, 0));
        EXPECT_TRUE(white.isFulfilled());
        EXPECT_TRUE(log.contains("We should have OpenedFilesCoordinator::Mode::XVOL_WRITING", spdlog::level::err));
        EXPECT_TRUE(dispatcher.dispatch(0, placeholder, -1, 1, zv::FocusQuality::Passed).isFulfilled());
        EXPECT_TRUE(dispatcher.dispatch(0, placeholder, zv::CalibrationQuality::High).isFulfilled());
        EXPECT_TRUE(log.contains("discarding focus quality information (=", spdlog::level::trace));
        EXPECT_TRUE(log.contains("discarding calibration quality information (=", spdlog::level::trace));
        storageLogger->set_level(level);
    }
    dispatcher.finish(false);
    EXPECT_EQ(coordinator.mode(), Mode::VOL);
    // A frame of a location without vol file is refused before anything is written: its promise
    // is rejected with the refusal, the dispatch itself never throws.
    std::optional<std::exception_ptr> refused;
    EXPECT_NO_THROW(refused = settle(dispatcher.dispatch(volumeAt(locationAt(3, 3, 0), -1, 1))));
    ASSERT_TRUE(refused.has_value());
    EXPECT_THROW(std::rethrow_exception(*refused), zv::InvalidArgument);
    // A new start closes the open .vol first.
    ASSERT_TRUE(start(zv::test::xvolSettings({}, {}), dir / "second.vol"));
    EXPECT_EQ(coordinator.currentFile().string(), (dir / "second.vol").string());
    dispatcher.finish(true);
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);

    zv::storage::VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY, nullptr);
    EXPECT_EQ(reopened.framesContent().size(), 1u);
    reopened.close(false);
}

/// The location of the .vol at path as its index stores it, and the first frame's.
std::pair<zv::Location, zv::Location> storedPlaces(const fs::path& path)
{
    zv::storage::VolArchive archive(path.string());
    archive.open(zv::storage::READ_ONLY, nullptr);
    const zv::Location index = archive.index().location();
    const zv::Location first =
        archive.defaultFrameData<zv::framedata::RIVol>(archive.indexToFrame(0)).annotations().location();
    archive.close(false);
    return {index, first};
}

zv::Location movedBy(zv::Location location, double x, double y, double z)
{
    location.centerOffset() = zv::Position(zv::Distance(x), zv::Distance(y), zv::Distance(z));
    return location;
}

// A run without locations makes its .vol before the stage has said where it stands: the archive
// is where its first frame was taken (the frames carry the stage's place), while its frames are
// still found by the placeholder's well. A second frame elsewhere does not move it; frames at the
// placeholder's origin (a run without a stage, the files written before) leave it there, and the
// location of an .xvol's .vol stays where it was planned.
TEST_F(ImageDispatcherTest, AVolRunsArchiveIsWhereItsFirstFrameWasTaken)
{
    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    // Unlike on the axes and of unlike signs: a swap or a mirror of them shows.
    const zv::Location shot = movedBy(placeholder, -1234.6e-6, 321.3e-6, 17.5e-6);
    const zv::Location later = movedBy(placeholder, 250e-6, -40e-6, 0.0);
    struct Case
    {
        const char* name;
        std::vector<zv::Location> frames;
        zv::Position stored;
    };
    const std::vector<Case> cases = {
        {"taken at the stage's place", {shot, later}, shot.centerOffset()},
        {"taken at the placeholder's origin", {placeholder, later}, zv::Position()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".vol");
        ASSERT_TRUE(start(zv::test::xvolSettings({}, {}), path));
        ASSERT_EQ(coordinator.mode(), Mode::VOL);
        for (std::size_t cycle = 0; cycle < c.frames.size(); ++cycle)
            expectFulfilled(dispatcher.dispatch(volumeAt(c.frames[cycle], -1, static_cast<int>(cycle))));
        dispatcher.finish(false);
        coordinator.close(false);
        const auto [index, first] = storedPlaces(path);
        EXPECT_FALSE(index.well().isValid());
        EXPECT_EQ(index.numberWithinWell().value(), 0);
        for (const zv::Axis axis : {zv::Axis::X, zv::Axis::Y, zv::Axis::Z}) {
            EXPECT_DOUBLE_EQ(index.centerOffset().coord(axis).count(), c.stored.coord(axis).count());
            EXPECT_DOUBLE_EQ(first.centerOffset().coord(axis).count(), c.frames[0].centerOffset().coord(axis).count());
        }
    }

    // A tile of B3 stored where the stage stood, 3 um off its planned place: its .vol keeps B3's.
    const zv::Location b30 = locationAt(1, 2, 0);
    ASSERT_TRUE(start(zv::test::threeLocations(1), dir / "planned.xvol"));
    const fs::path vol = coordinator.volFile(b30, -1).filename().string();
    expectFulfilled(dispatcher.dispatch(volumeAt(movedBy(b30, 3e-6, -2e-6, 0.0), -1, 0)));
    dispatcher.finish(false);
    coordinator.close(false);
    const auto [index, first] = storedPlaces(vol);
    EXPECT_EQ(index.well().x().value(), 1);
    EXPECT_EQ(index.well().y().value(), 2);
    EXPECT_DOUBLE_EQ(index.centerOffset().coord(zv::Axis::X).count(), b30.centerOffset().coord(zv::Axis::X).count());
    EXPECT_DOUBLE_EQ(index.centerOffset().coord(zv::Axis::Y).count(), b30.centerOffset().coord(zv::Axis::Y).count());
    EXPECT_DOUBLE_EQ(first.centerOffset().coord(zv::Axis::X).count(),
                     b30.centerOffset().coord(zv::Axis::X).count() + 3e-6);
}

// A fluorescence page says in its record what its pixel is in the volumes' voxels (the holograms'
// pixels over the volume's side, in page pixels binned as the configuration's fluorescence window),
// which a reader of the archive has no other way to know.
TEST_F(ImageDispatcherTest, AStoredPageSaysItsPixelInTheVolumesVoxels)
{
    const fs::path path = dir / "pages.vol";
    ASSERT_TRUE(start(zv::test::xvolSettings({}, {}), path));
    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    expectFulfilled(dispatcher.dispatch(fluoAt(placeholder, -1, 0)));
    dispatcher.finish(false);
    coordinator.close(false);

    zv::appConfig::AcquisitionConfig camera;
    try {
        camera = zv::appConfig::AppConfig(zv::getAppConfigPath()).acquisition;
    } catch (const std::exception&) {
        // The dispatcher's default binning, as without a configuration.
    }
    const zv::AlgorithmSettings volumes = smallVolumes();
    const auto& holograms = volumes.reconstructionData.hologramDimensions();
    const std::array<double, 2> expected{
        static_cast<double>(holograms.x().value()) / (static_cast<double>(SIZE) * camera.fluoBinningX),
        static_cast<double>(holograms.y().value()) / (static_cast<double>(SIZE) * camera.fluoBinningY)};
    zv::storage::VolArchive archive(path.string());
    archive.open(zv::storage::READ_ONLY, nullptr);
    const auto page = archive.defaultFrameData<zv::framedata::FluoImage>(archive.indexToFrame(0));
    archive.close(false);
    const auto stamp = zv::storage::voxelInPagePixels(page);
    ASSERT_TRUE(stamp);
    EXPECT_DOUBLE_EQ((*stamp)[0], expected[0]);
    EXPECT_DOUBLE_EQ((*stamp)[1], expected[1]);
}

TEST_F(ImageDispatcherTest, ARefusedStoreRejectsWithTheIdentifier)
{
    ASSERT_TRUE(start(zv::test::threeLocations(1), dir / "twice.xvol"));
    const zv::Location b30 = locationAt(1, 2, 0);
    expectFulfilled(dispatcher.dispatch(volumeAt(b30, -1, 3)));
    // The same projection again is not replaced: the archive refuses it.
    const auto rejection = settle(dispatcher.dispatch(volumeAt(b30, -1, 3)));
    ASSERT_TRUE(rejection.has_value());
    try {
        std::rethrow_exception(*rejection);
    } catch (const zv::RuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("cycle 3, location " + b30.str()), std::string::npos) << e.what();
    } catch (...) {
        ADD_FAILURE() << "not a zv::RuntimeError";
    }
    dispatcher.finish(true);
}

// A projection the settings refuse rejects its dispatch with the reducer's text, and the end of
// the dispatcher (the system's stop) waits for it without throwing its error again.
TEST_F(ImageDispatcherTest, AProjectionTheSettingsRefuseRejectsItsDispatchAndTheEndDoesNotThrow)
{
    zv::AlgorithmSettings reversed = smallVolumes();
    reversed.mipSettings.lowerBound().setValue(1);
    reversed.mipSettings.upperBound().setValue(-1);
    zv::AcquisitionSettings settings = zv::test::threeLocations(1);
    settings.savePath().setValue((dir / "reversed.xvol").string());
    std::optional<std::exception_ptr> rejection;
    {
        ImageDispatcher own(coordinator, *reducer);
        ASSERT_TRUE(own.start(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                              zv::SetupMetadata(settings, "Set-up"), reversed, zv::HardwareAutofocusSettings()));
        rejection = settle(own.dispatch(volumeAt(locationAt(1, 2, 0), -1, 0)));
        own.finish(true);
    }
    ASSERT_TRUE(rejection.has_value());
    try {
        std::rethrow_exception(*rejection);
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("MIP settings: lower bound > higher bound"), std::string::npos)
            << e.what();
    }
}

TEST_F(ImageDispatcherTest, AFailedWriteRejectsWithItsTypeAndReachesWriteError)
{
    // Root cannot write past a file-size limit: set in a fresh process.
    if (!zv::test::inFreshProcess())
        return;
    const fs::path path = dir / "limited.vol";
    ASSERT_TRUE(start(zv::test::xvolSettings({}, {}), path));
    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    expectFulfilled(dispatcher.dispatch(volumeAt(placeholder, -1, 0)));
    QSignalSpy errors(&dispatcher, &ImageDispatcher::writeError);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(fs::file_size(path)), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto rejection = settle(dispatcher.dispatch(volumeAt(placeholder, -1, 1)));
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    ASSERT_TRUE(rejection.has_value());
    EXPECT_THROW(std::rethrow_exception(*rejection), zv::RuntimeError);
    EXPECT_TRUE(errors.count() > 0 || errors.wait(10000));
    dispatcher.finish(true);
}

} // namespace
