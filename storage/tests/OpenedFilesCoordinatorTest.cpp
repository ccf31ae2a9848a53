/*
 * Drives a coordinator that holds at most one measurement open, and checks its mode, its log, its
 * signals and the files left on disk. createIn opens a measurement whose save path and locations
 * must agree: .vol without a location gives mode VOL, .xvol with locations gives XVOL_WRITING.
 * Frames then go to the vol file found by location and grid index; finishing saves, and moves an
 * xvol on to XVOL_READING; close leads back to NO_FILE. Futures of saving and finishing are
 * awaited through waitWithEvents, because their completion may need the event loop of the test's
 * thread. Tests that change user or limits of the process do so in a fresh one.
 */
#include <storage/testing/XvolFixtures.h>

#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QTimer>
#include <QVariant>

#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Mode = zv::storage::OpenedFilesCoordinator::Mode;
using zv::storage::LocationToVolFileManager;
using zv::storage::OpenedFilesCoordinator;
using zv::test::locationAt;
using Seconds = std::chrono::duration<double>;

/// Exposes the protected list of open vol files.
class Coordinator : public OpenedFilesCoordinator
{
public:
    using OpenedFilesCoordinator::openVolFiles;
};

zv::MicroscopeDescription microscope()
{
    return zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4);
}

// Changes its own by-value parameter, so one settings object can be prepared once and combined
// with several paths.
zv::AcquisitionSettings withPath(zv::AcquisitionSettings settings, const fs::path& path)
{
    settings.savePath().setValue(path.string());
    return settings;
}

// Returns the coordinator's answer: false for a refused creation. Errors of the file system can
// come out as exceptions instead, so a caller has to expect both.
bool createIn(OpenedFilesCoordinator& coordinator, const zv::AcquisitionSettings& settings)
{
    return coordinator.create(microscope(), zv::SetupMetadata(settings, "Set-up"), zv::test::xvolAlgorithm(),
                              zv::HardwareAutofocusSettings());
}

/// A volume of the location and grid position, in the frame's annotations.
zv::framedata::RIVol volumeAt(const zv::Location& location, int index, int cycle, Seconds time)
{
    // The 24 floats fill the 2 x 3 x 4 volume built below, and the two have to change together.
    // The values rise in steps of 0.003 from 1.33 to 1.399, so no two voxels are alike.
    auto data = std::make_unique<float[]>(24);
    for (int i = 0; i < 24; ++i)
        data[i] = 1.33f + 0.003f * static_cast<float>(i);
    const zv::annotations::RIVol annotations(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 2, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.42), false, false, 90, 100.0,
        zv::annotations::Annotations(time, location, index, cycle));
    return zv::framedata::RIVol({2, 3, 4}, std::move(data), annotations);
}

/// Waits for the future with the event loop running (a completion may need this thread).
void waitWithEvents(const QFuture<void>& future)
{
    // The watcher is connected before it gets the future; set the other way round, the end of a
    // quick future could be missed. The timer ends the loop after 60 seconds, so a future that
    // hangs fails the assertion instead of blocking the test run.
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (!future.isFinished())
        loop.exec();
    // Checks completion only. A cancelled or failed future is finished as well, so a caller who
    // cares about the outcome must look at the future itself. The assertion leaves just this
    // helper, and the calling test goes on.
    ASSERT_TRUE(future.isFinished());
}

// Members are destroyed in reverse order, so the coordinator goes first, while its directory still
// exists. Swapping the two declarations would remove the files under an open coordinator.
class OpenedFilesCoordinatorTest : public ::testing::Test
{
protected:
    zv::test::TemporaryDir dir;
    Coordinator coordinator;
};

TEST_F(OpenedFilesCoordinatorTest, NothingOpenRefusesOrAnswersEmpty)
{
    zv::test::LogCapture log;
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    EXPECT_TRUE(coordinator.currentFile().empty());
    EXPECT_EQ(coordinator.computeSizeOnDisk(), 0u);
    EXPECT_TRUE(coordinator.openVolFiles().empty());
    // Without a file, saving is answered with a future that is already finished and cancelled,
    // plus a logged error. No exception is thrown, so callers can wait on the result as usual.
    const QFuture<void> saved = coordinator.save();
    EXPECT_TRUE(saved.isFinished());
    EXPECT_TRUE(saved.isCanceled());
    EXPECT_TRUE(log.contains("No file open. Saving doesn't make sense.", spdlog::level::err));
    EXPECT_TRUE(coordinator.markAcquisitionAsFinished().isCanceled());
    coordinator.close(false);
    EXPECT_TRUE(log.contains("Calling close() while not open", spdlog::level::err));
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { coordinator.mainXvolFile(); },
        "mainXvolFile() is only available when in modes XVOL_READING or XVOL_WRITING");
    // Refused with the message of mainXvolFile(), since marking the extraction needs an open xvol
    // as well.
    zv::test::expectLoggedThrow<zv::LogicError>([&] { coordinator.markAutoExtractAsFinished(); },
                                                "mainXvolFile() is only available when in modes XVOL_READING or "
                                                "XVOL_WRITING");
    zv::test::expectLoggedThrow<zv::LogicError>([&] { coordinator.acquisitionSettings(); },
                                                "You cannot retrieve the acquisition settings when no file is open.");
    // The placeholder is registered only while a .vol is open, so even this lookup fails here.
    EXPECT_THROW(coordinator.volFile(LocationToVolFileManager::placeholderLocation(), -1), zv::InvalidArgument);
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
}

TEST_F(OpenedFilesCoordinatorTest, AVolRunWithoutLocationKeepsItsFramesAfterARegularClose)
{
    const fs::path path = dir / "run.vol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), path)));
    EXPECT_EQ(coordinator.mode(), Mode::VOL);
    EXPECT_EQ(coordinator.currentFile().string(), path.string());
    EXPECT_EQ(coordinator.openVolFiles(), (std::set<boost::filesystem::path>{path.string()}));
    // A .vol has no real location: its single file is found under the placeholder with grid index
    // -1, and that is the very object mainVolFile() returns, not a second manager.
    EXPECT_EQ(&coordinator.volFile(LocationToVolFileManager::placeholderLocation(), -1), &coordinator.mainVolFile());
    EXPECT_TRUE(coordinator.acquisitionSettings().locations().empty());

    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    for (int t = 0; t < 3; ++t)
        coordinator.volFile(placeholder, -1).addNewRIVol(volumeAt(placeholder, -1, t, Seconds(t))).waitForFinished();
    // In VOL finishing is a save: the file stays open.
    waitWithEvents(coordinator.markAcquisitionAsFinished());
    EXPECT_EQ(coordinator.mode(), Mode::VOL);
    EXPECT_GT(coordinator.computeSizeOnDisk(), 0u);
    coordinator.close(false);
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    EXPECT_TRUE(coordinator.openVolFiles().empty());

    ASSERT_TRUE(fs::is_regular_file(path));
    // A regular close must leave the single .vol file and take the working directory away.
    EXPECT_FALSE(fs::exists(dir / "run.vol.workdir"));
    // Reads the file with an archive of its own, so the three frames are counted from the disk and
    // not from anything the coordinator remembers.
    zv::storage::VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY, nullptr);
    EXPECT_EQ(reopened.framesContent().size(), 3u);
    reopened.close(false);
}

TEST_F(OpenedFilesCoordinatorTest, AClosedVolWithoutSaveStillHasItsFile)
{
    // A .vol created for an acquisition is on disk from the start and a regular close keeps its
    // frames, saved or not.
    const fs::path path = dir / "unsaved.vol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), path)));
    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    // Nothing is saved between this frame and the close, which makes the close alone responsible
    // for keeping it.
    coordinator.mainVolFile().addNewRIVol(volumeAt(placeholder, -1, 0, Seconds(0))).waitForFinished();
    coordinator.close(false);
    ASSERT_TRUE(fs::is_regular_file(path));
    zv::storage::VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY, nullptr);
    EXPECT_EQ(reopened.framesContent().size(), 1u);
    reopened.close(false);
}

TEST_F(OpenedFilesCoordinatorTest, SaveThePathsOfTheWrongKindAreRefused)
{
    struct Case
    {
        std::string name;
        zv::AcquisitionSettings settings;
        std::string message;
    };
    // One real location is enough to require .xvol, even though the message speaks of several.
    const auto one = zv::test::xvolSettings({locationAt(1, 2, 0)}, {zv::test::areaOf(1, 0, 1, 7, 1)});
    const auto none = zv::test::xvolSettings({}, {});
    // The second and the fourth case show that the extension is compared with its case: ".XVOL"
    // doesn't pass for an xvol, nor ".Vol" for a vol.
    const std::vector<Case> cases{
        {"single.vol", one, "If there are several location, then the save path must end with .xvol"},
        {"single.XVOL", one, "If there are several location, then the save path must end with .xvol"},
        {"none.xvol", none, "If there is only one location, then the save path must end with .vol"},
        {"none.Vol", none, "If there is only one location, then the save path must end with .vol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        // All cases use the same coordinator. That works because a refused creation leaves it in
        // NO_FILE, ready for the next attempt.
        EXPECT_FALSE(createIn(coordinator, withPath(c.settings, dir / c.name)));
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
        EXPECT_TRUE(log.contains((dir / c.name).string()));
        EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
        EXPECT_FALSE(fs::exists(dir / c.name));
    }
    // Only the placeholder counts as no location.
    const auto placeholder = zv::test::xvolSettings({LocationToVolFileManager::placeholderLocation()}, {});
    // The settings do hold a location here, but it is the placeholder, so the path must end with
    // .vol as if the list were empty.
    EXPECT_TRUE(createIn(coordinator, withPath(placeholder, dir / "placeholder.vol")));
    EXPECT_EQ(coordinator.mode(), Mode::VOL);
}

TEST_F(OpenedFilesCoordinatorTest, LoadRefusesWhatIsNotAFileOfAKnownKind)
{
    // A folder with an accepted extension: existing under the right name isn't enough, it has to
    // be a regular file.
    fs::create_directories(dir / "x.vol");
    std::ofstream(dir / "a.VOL") << "x";
    std::ofstream(dir / "a.tiff") << "x";
    std::ofstream(dir / "bad.xvol") << "not a zip";
    // A link to itself can't be resolved. It must be reported with the system's reason and not as
    // a missing file.
    fs::create_symlink(dir / "loop.vol", dir / "loop.vol");
    struct Case
    {
        fs::path path;
        std::string message;
    };
    // Each message is matched as the beginning of the announced reason, so the entry for the
    // damaged xvol can leave out the details that follow.
    const std::vector<Case> cases{
        {dir / "x.vol", "No file named " + (dir / "x.vol").string()},
        {dir / "missing.vol", "No file named " + (dir / "missing.vol").string()},
        {dir / "loop.vol", "Cannot open " + (dir / "loop.vol").string() + ": Too many levels of symbolic links"},
        {dir / "a.VOL", "Unsupported file extension .VOL"},
        {dir / "a.tiff", "Unsupported file extension .tiff"},
        {dir / "bad.xvol", "Cannot open xvol"},
    };
    std::vector<QString> refusals;
    QObject::connect(&coordinator, &OpenedFilesCoordinator::loadRefused,
                     [&](const QString& reason, const boost::filesystem::path&) { refusals.push_back(reason); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        zv::test::LogCapture log;
        // Emptied for each case, so that the count of one below belongs to this load alone.
        refusals.clear();
        EXPECT_FALSE(coordinator.load(c.path.string()));
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
        ASSERT_EQ(refusals.size(), 1u) << "each refusal is announced once with its reason";
        EXPECT_TRUE(refusals[0].startsWith(QString::fromStdString(c.message))) << refusals[0].toStdString();
        EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    }
    EXPECT_TRUE(fs::is_directory(dir / "x.vol"));
    // A damaged .vol: the manager's exception passes through.
    std::ofstream(dir / "bad.vol") << "not a zip";
    // A damaged .vol throws, whereas the damaged .xvol above was answered with false. Callers of
    // load() have to handle both, and either way nothing stays open.
    EXPECT_THROW(coordinator.load((dir / "bad.vol").string()), zv::framedata::CorruptFile);
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
}

TEST(OpenedFilesCoordinatorAccessTest,
     AFileThatMayNotBeReadOrWrittenOrAFolderThatMayNotBeSearchedIsRefusedWithTheReason)
{
    // Root reads everything: the fresh process gives up root first and meets the refusals a user
    // meets, on files of its own.
    if (!zv::test::inFreshProcess())
        return;
    if (::geteuid() == 0) {
        // The order matters: groups first, then the group id, the user id last. Once setuid has
        // given up root, the process may no longer change its groups.
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    // Created after the change of user, so the directory belongs to the unprivileged user, who can
    // then set permissions and create files in it.
    zv::test::TemporaryDir dir;
    // Two different obstacles: this file can be found but not read, while the next one lies in a
    // folder that can't be searched, so that even looking it up fails.
    const fs::path unreadable = dir.writeFile("unreadable.vol", "PK");
    const fs::path inside = dir.writeFile("locked/inside.vol", "PK");
    fs::permissions(unreadable, fs::perms::none);
    fs::permissions(dir.path() / "locked", fs::perms::none);
    OpenedFilesCoordinator coordinator;
    std::vector<std::string> refusals;
    std::vector<std::string> failures;
    QObject::connect(
        &coordinator, &OpenedFilesCoordinator::loadRefused,
        [&](const QString& reason, const boost::filesystem::path&) { refusals.push_back(reason.toStdString()); });
    // Failures of the vol manager are collected apart from the coordinator's refusals, because the
    // two cases are announced by different signals.
    QObject::connect(
        &coordinator.mainVolFile(), &zv::storage::VolFileManager::archiveLoadingFailure,
        [&](const QString& what, const boost::filesystem::path&) { failures.push_back(what.toStdString()); });

    zv::test::expectLoggedThrow<zv::framedata::CorruptFile>([&] { coordinator.load(unreadable.string()); },
                                                            "Cannot read file \"" + unreadable.string()
                                                                + "\": Permission denied.");
    EXPECT_EQ(failures,
              std::vector<std::string>{"Cannot read file \"" + unreadable.string() + "\": Permission denied."});
    // The lookup in the locked folder fails before any vol file is opened, so the answer is false
    // and loadRefused. The list holds just this one entry: the unreadable file before it went
    // through archiveLoadingFailure and an exception.
    EXPECT_FALSE(coordinator.load(inside.string()));
    EXPECT_EQ(refusals, std::vector<std::string>{"Cannot open " + inside.string() + ": Permission denied"});
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    // Gives the permissions back, since a user who isn't root can't empty a folder without them.
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
    fs::permissions(unreadable, fs::perms::owner_read | fs::perms::owner_write);

    // A .vol of one frame that this user may read but not write: opened for writing, it is
    // refused as such, not as a file that failed to open, and it stays as it was.
    const fs::path readOnly = dir.path() / "read-only.vol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), readOnly)));
    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    coordinator.volFile(placeholder, -1).addNewRIVol(volumeAt(placeholder, -1, 0, Seconds(0))).waitForFinished();
    // Saved and closed first, so that a complete file is on disk before it loses its write
    // permission.
    waitWithEvents(coordinator.save());
    coordinator.close(false);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string bytes = zv::test::readFile(readOnly);
    // Drops the failure of the unreadable file, so the comparison below sees the one message of
    // this load.
    failures.clear();
    const std::string told = "Cannot write file \"" + readOnly.string() + "\": Permission denied.";
    zv::test::expectLoggedThrow<zv::framedata::CorruptFile>([&] { coordinator.load(readOnly.string()); }, told);
    EXPECT_EQ(failures, std::vector<std::string>{told});
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    // The refusal must come before anything is written: the bytes are the same and no working
    // directory has been started.
    EXPECT_EQ(zv::test::readFile(readOnly), bytes);
    EXPECT_FALSE(fs::exists(dir.path() / "read-only.vol.workdir"));
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OpenedFilesCoordinatorTest, CreateAndLoadAreRefusedWhileAFileIsOpen)
{
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), dir / "a.vol")));
    zv::test::LogCapture log;
    EXPECT_FALSE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), dir / "b.vol")));
    EXPECT_TRUE(
        log.contains("Trying to create a file while there is already a currently opened file.", spdlog::level::err));
    // Even the path that is open already is refused; loading it again is no silent success.
    EXPECT_FALSE(coordinator.load((dir / "a.vol").string()));
    EXPECT_TRUE(
        log.contains("Trying to open a file while there is already a currently opened file.", spdlog::level::err));
    // The refused creation leaves no trace of its own path, and the first file remains the current
    // one.
    EXPECT_FALSE(fs::exists(dir / "b.vol"));
    EXPECT_EQ(coordinator.currentFile().string(), (dir / "a.vol").string());
}

TEST_F(OpenedFilesCoordinatorTest, TheXvolsAcquisitionSettingsAreOneObjectThatFollowsTheArchive)
{
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(9), dir / "exp.xvol")));
    // A reference kept across later calls: it must neither dangle nor go stale.
    const zv::AcquisitionSettings& kept = coordinator.acquisitionSettings();
    EXPECT_EQ(kept.locations().size(), 3u);
    for (const int cycle : {4, 7}) {
        SCOPED_TRACE(cycle);
        // Storing runs asynchronously, so the test waits before it asks for the settings. The
        // object behind kept then shows 4 in the first round and 7 in the second, at an unchanged
        // address.
        coordinator.mainXvolFile().storeLastKnownCycle(cycle).waitForFinished();
        const zv::AcquisitionSettings& again = coordinator.acquisitionSettings();
        EXPECT_EQ(&again, &kept);
        EXPECT_EQ(kept.lastKnownCycle().value(), cycle);
        EXPECT_EQ(kept.locations().size(), 3u);
    }
    waitWithEvents(coordinator.markAcquisitionAsFinished());
    ASSERT_EQ(coordinator.mode(), Mode::XVOL_READING);
    // Going from writing to reading must not replace the object either, or kept would dangle; it
    // still shows the 7 stored last.
    EXPECT_EQ(&coordinator.acquisitionSettings(), &kept);
    EXPECT_EQ(kept.lastKnownCycle().value(), 7);
    coordinator.close(false);
}

TEST_F(OpenedFilesCoordinatorTest, AnXvolRunMakesElevenVolFilesAndFinishesInReading)
{
    const fs::path path = dir / "exp.xvol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(9), path)));
    EXPECT_EQ(coordinator.mode(), Mode::XVOL_WRITING);
    EXPECT_EQ(coordinator.currentFile().string(), path.string());
    // Eleven is the sum over the three locations: one file each for the two without a grid, and
    // nine for the grid positions 0 to 8 of the third.
    EXPECT_EQ(coordinator.openVolFiles().size(), 11u);
    EXPECT_EQ(coordinator.acquisitionSettings().locations().size(), 3u);
    // A location without a grid is registered under index -1 only, so index 0 names no file.
    EXPECT_THROW(coordinator.volFile(locationAt(1, 2, 0), 0), zv::InvalidArgument);
    // Measuring creates no file: the vol files are made by their first frame or the save.
    EXPECT_GT(coordinator.computeSizeOnDisk(), 0u);
    EXPECT_TRUE(fs::is_empty(dir / "exp_vol_files"));

    QSignalSpy errors(&coordinator, &OpenedFilesCoordinator::writeError);
    coordinator.volFile(locationAt(1, 2, 0), -1)
        .addNewRIVol(volumeAt(locationAt(1, 2, 0), -1, 0, Seconds(0)))
        .waitForFinished();
    for (int g : {0, 4, 8})
        coordinator.volFile(locationAt(2, 4, 0), g)
            .addNewRIVol(volumeAt(locationAt(2, 4, 0), g, 0, Seconds(0)))
            .waitForFinished();
    // A second cycle at grid position 4, the one file of this run that ends up with two frames.
    coordinator.volFile(locationAt(2, 4, 0), 4)
        .addNewRIVol(volumeAt(locationAt(2, 4, 0), 4, 1, Seconds(2)))
        .waitForFinished();

    waitWithEvents(coordinator.markAcquisitionAsFinished());
    EXPECT_EQ(coordinator.mode(), Mode::XVOL_READING);
    // Finishing closes all the vol files and forgets their locations, so the lookup that worked a
    // moment ago throws.
    EXPECT_TRUE(coordinator.openVolFiles().empty());
    EXPECT_THROW(coordinator.volFile(locationAt(1, 2, 0), -1), zv::InvalidArgument);
    EXPECT_EQ(errors.count(), 0);

    std::vector<fs::path> vols;
    for (const auto& entry : fs::directory_iterator(dir / "exp_vol_files"))
        vols.push_back(entry.path());
    // Files that received no frame exist as well after the finishing save, so the folder agrees
    // with the index.
    EXPECT_EQ(vols.size(), 11u);
    // Kept in a local variable because records is a reference and must not outlive the index it is
    // taken from.
    const zv::storage::AssayIndex index = coordinator.mainXvolFile().index();
    const auto& records = index.volMetaData();
    ASSERT_EQ(records.size(), 11u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const bool grid = records[i].location().quickID() == locationAt(2, 4, 0).quickID();
        const int index = records[i].gridscanIndex().value();
        // The default of 0 stands for the files without a frame. Five frames went to four files:
        // one for the first location, one each for grid positions 0 and 8, two for position 4. The
        // other seven records must say 0.
        int expected = 0;
        if (records[i].location().quickID() == locationAt(1, 2, 0).quickID())
            expected = 1;
        else if (grid && (index == 0 || index == 8))
            expected = 1;
        else if (grid && index == 4)
            expected = 2;
        EXPECT_EQ(records[i].numberOfFrames().value(), expected);
    }
    EXPECT_GT(coordinator.computeSizeOnDisk(), 0u);
    coordinator.close(false);
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    EXPECT_FALSE(fs::exists(dir / "exp.xvol.workdir"));

    // Reloaded for viewing: reading mode, no vol file open, the counts kept by a save.
    QSignalSpy loaded(&coordinator, &OpenedFilesCoordinator::xvolLoaded);
    ASSERT_TRUE(coordinator.load(path.string()));
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(coordinator.mode(), Mode::XVOL_READING);
    waitWithEvents(coordinator.save());
    // No vol file is open in reading mode, so a save that counted frames in open files would turn
    // this 1 into 0.
    EXPECT_EQ(coordinator.mainXvolFile().index().volMetaData()[2].numberOfFrames().value(), 1);
    coordinator.close(false);
}

TEST_F(OpenedFilesCoordinatorTest, ARegularCloseWhileWritingAnXvolSavesFirst)
{
    const fs::path path = dir / "cut.xvol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(1), path)));
    coordinator.volFile(locationAt(1, 2, 1), -1)
        .addNewRIVol(volumeAt(locationAt(1, 2, 1), -1, 0, Seconds(0)))
        .waitForFinished();
    {
        // The capture covers the close alone, so the message can't come from another step.
        zv::test::LogCapture log;
        coordinator.close(false);
        EXPECT_TRUE(
            log.contains("close shouldn't be called in XVOL_WRITING when it's not an emergency", spdlog::level::err));
    }
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    EXPECT_FALSE(fs::exists(dir / "cut.xvol.workdir"));
    ASSERT_TRUE(coordinator.load(path.string()));
    // The error is logged, yet the data is kept: the second record belongs to the location that
    // got the frame, and its count of 1 was read back from the saved file.
    EXPECT_EQ(coordinator.mainXvolFile().index().volMetaData()[1].numberOfFrames().value(), 1);
}

TEST_F(OpenedFilesCoordinatorTest, AnEmergencyCloseLogsNoErrorAndAVolFollowsWithAnEmptyMap)
{
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(4), dir / "e.xvol")));
    {
        zv::test::LogCapture log;
        coordinator.close(true);
        // The same close in the same mode, but flagged as an emergency, is expected and must not
        // log the complaint of a regular one.
        EXPECT_TRUE(log.matching("close shouldn't").empty());
    }
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), dir / "next.vol")));
    // Just the main vol file. Entries left over from the xvol would raise the count and lead
    // lookups to closed files.
    EXPECT_EQ(coordinator.openVolFiles().size(), 1u);
    coordinator.close(false);
    // And the other way round: no entry of the placeholder is left.
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(1), dir / "after.xvol")));
    EXPECT_EQ(coordinator.openVolFiles().size(), 3u);
    EXPECT_THROW(coordinator.volFile(LocationToVolFileManager::placeholderLocation(), -1), zv::InvalidArgument);
    coordinator.close(true);
}

TEST_F(OpenedFilesCoordinatorTest, AnEmergencyCloseWhileTheFinishingSaveRunsLeavesTheCoordinatorClosed)
{
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(1), dir / "cut-finish.xvol")));
    // The save's end is handled from the event loop: the close comes first, as from a handler
    // run while the finishing waits.
    const QFuture<void> finished = coordinator.markAcquisitionAsFinished();
    coordinator.close(true);
    waitWithEvents(finished);
    // The late handler has run by now. It must notice that the file is gone and not switch the
    // mode to XVOL_READING.
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    EXPECT_TRUE(coordinator.currentFile().empty());
    // And it opens the next one as usual.
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(1), dir / "next.xvol")));
    EXPECT_EQ(coordinator.mode(), Mode::XVOL_WRITING);
    coordinator.close(true);
}

// The analysis engine loads and closes the acquisition on its own thread while the coordinator's
// thread answers the page: what it reads is the open file or no file, never one half closed, and
// an archive it holds refuses its calls once closed.
TEST_F(OpenedFilesCoordinatorTest, AnXvolClosedOnAnotherThreadIsNeverSeenHalfClosed)
{
    const fs::path path = dir / "shared.xvol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(1), path)));
    // Finished first, so that each round below loads a complete xvol, and its regular close isn't
    // one made while writing.
    waitWithEvents(coordinator.markAcquisitionAsFinished());
    coordinator.close(false);
    zv::test::LogCapture log;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(coordinator.load(path.string()));
        // Taken before the other thread starts. The reference has to stay valid after the close,
        // as it is used again once the thread has ended.
        const zv::storage::AsyncXvolArchive& kept = coordinator.mainXvolFile();
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            coordinator.close(false);
            closed = true;
        });
        // Reads until the close has returned; how many passes a round makes depends on timing,
        // hence the twenty rounds.
        while (!closed) {
            const fs::path file = coordinator.currentFile().string();
            EXPECT_TRUE(file.empty() || file == path) << file;
            try {
                // Two ways to the same data: through the coordinator, which refuses once its mode
                // has changed, and through the reference held, which refuses once the archive is
                // closed. Either may happen between any two calls, and both throw LogicError.
                EXPECT_EQ(coordinator.mainXvolFile().index().volMetaData().size(), 3u);
                EXPECT_EQ(kept.index().volMetaData().size(), 3u);
            } catch (const zv::LogicError&) {
                // closed meanwhile
            }
        }
        // Joined before the final checks, which then see the finished close.
        closer.join();
        EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
        EXPECT_TRUE(coordinator.currentFile().empty());
        EXPECT_THROW(coordinator.mainXvolFile(), zv::LogicError);
        EXPECT_THROW(kept.index(), zv::LogicError);
        // A closed archive refuses its index but still tells its path.
        EXPECT_EQ(kept.path().string(), path.string());
    }
}

TEST_F(OpenedFilesCoordinatorTest, AFailedXvolCreationLeavesNoLocationRegistered)
{
    // A location collision is answered with false; a file where the vol folder belongs propagates.
    zv::test::LogCapture log;
    // The same location twice: the second entry would claim the place of the first, so the
    // creation is refused.
    const auto twice =
        zv::test::xvolSettings({locationAt(1, 2, 0), locationAt(1, 2, 0)}, {zv::test::areaOf(0, 0, 3, 3, 1)});
    EXPECT_FALSE(createIn(coordinator, withPath(twice, dir / "twice.xvol")));
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    // The vol folder is named after the xvol, "blocked_vol_files" for "blocked.xvol". A regular
    // file of that name keeps the folder from being made.
    std::ofstream(dir / "blocked_vol_files") << "in the way";
    EXPECT_ANY_THROW(createIn(coordinator, withPath(zv::test::threeLocations(1), dir / "blocked.xvol")));
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);
    // The failed creation must take back whatever it had registered.
    EXPECT_THROW(coordinator.volFile(locationAt(1, 2, 0), -1), zv::InvalidArgument);
    // Uses the same three locations as the blocked attempt, so an entry left behind would collide
    // here or show in the count.
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(1), dir / "fine.xvol")));
    EXPECT_EQ(coordinator.openVolFiles().size(), 3u);
    coordinator.close(true);
}

TEST_F(OpenedFilesCoordinatorTest, RequestedLoadsRunOnThePoolAndKeepTheirExceptions)
{
    const fs::path path = dir / "v.vol";
    {
        // A separate coordinator prepares a valid file and lets go of it, so the one under test
        // starts with nothing open.
        OpenedFilesCoordinator writer;
        ASSERT_TRUE(createIn(writer, withPath(zv::test::xvolSettings({}, {}), path)));
        waitWithEvents(writer.save());
        writer.close(false);
    }
    std::ofstream(dir / "bad.vol") << "damaged";
    // Loading a damaged .vol directly throws; requested, the exception doesn't reach this thread
    // and the next request still goes through.
    coordinator.requestLoad((dir / "bad.vol").string());
    coordinator.requestLoad(path.string());
    // A third request waits for the second.
    coordinator.requestLoad((dir / "missing.vol").string());
    // Can be checked without an event loop, as the second load is over when the third request
    // returns. The third finds no file to open and leaves v.vol as the current one.
    EXPECT_EQ(coordinator.mode(), Mode::VOL);
    EXPECT_EQ(coordinator.currentFile().string(), path.string());
}

TEST_F(OpenedFilesCoordinatorTest, TheMainVolClosedElsewhereEndsVolModeAndIsOnlyLoggedInXvolModes)
{
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), dir / "m.vol")));
    // Closes the archive behind the coordinator's back. The coordinator has to follow the
    // manager's signal, or it would stay in VOL with nothing open.
    coordinator.mainVolFile().closeArchive(false, false);
    EXPECT_EQ(coordinator.mode(), Mode::NO_FILE);

    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::threeLocations(1), dir / "m.xvol")));
    zv::test::LogCapture log;
    // The signal is emitted by hand, since the main vol file isn't the one in use while an xvol is
    // open. The xvol must stay open; an error in the log is the only effect.
    emit coordinator.mainVolFile().archiveClosed();
    EXPECT_TRUE(log.contains("Main vol file closed while xvol is open?!?", spdlog::level::err));
    EXPECT_EQ(coordinator.mode(), Mode::XVOL_WRITING);
    coordinator.close(true);
}

TEST_F(OpenedFilesCoordinatorTest, AFramelessVolClosedUnsavedKeepsItsSettingsInTheWorkingDirectory)
{
    // The zip file is made by its first entry; until then the settings wait beside it.
    const fs::path path = dir / "empty.vol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), path)));
    coordinator.close(false);
    EXPECT_FALSE(fs::exists(path));
    // This is the exception to the rule that a regular close removes the working directory: with
    // no .vol written, removing it would lose the settings.
    EXPECT_TRUE(fs::is_regular_file(dir / "empty.vol.workdir" / "unsaved" / "index.json"));
}

TEST_F(OpenedFilesCoordinatorTest, ASaveThatCannotWriteReportsItsFailureAndALaterSaveLosesNothing)
{
    // Root ignores a read-only target but not a file-size limit; the limit is set in a fresh process.
    if (!zv::test::inFreshProcess())
        return;
    const fs::path path = dir / "limited.vol";
    ASSERT_TRUE(createIn(coordinator, withPath(zv::test::xvolSettings({}, {}), path)));
    const zv::Location placeholder = LocationToVolFileManager::placeholderLocation();
    for (int t = 0; t < 3; ++t)
        coordinator.mainVolFile().addNewRIVol(volumeAt(placeholder, -1, t, Seconds(t))).waitForFinished();
    QSignalSpy errors(&coordinator, &OpenedFilesCoordinator::writeError);
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft limit is the present size of the file, so it can't grow by a single byte. The hard
    // limit stays infinite, because a process without privileges couldn't raise it again for the
    // second save.
    const rlimit limit{static_cast<rlim_t>(fs::file_size(path)), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    {
        zv::test::LogCapture log;
        const QFuture<void> saved = coordinator.save();
        waitWithEvents(saved);
        try {
            // Waiting on the future throws the stored exception again; waitWithEvents only saw
            // that it had finished. The copy refers to the same result and is needed because the
            // original is const.
            QFuture<void>(saved).waitForFinished();
            ADD_FAILURE() << "the failed save was reported as success";
        } catch (const zv::RuntimeError& e) {
            // rfind with position 0 tests for a prefix: it yields 0 only if the message starts
            // with this text. The cause after it is left open.
            EXPECT_EQ(std::string(e.what()).rfind("Saving " + path.string() + " failed: ", 0), 0u) << e.what();
        }
        EXPECT_TRUE(log.contains("Saving " + path.string() + " failed: ", spdlog::level::err));
    }
    // The signal may have come during the wait above or may still be on its way, so both are
    // accepted.
    EXPECT_TRUE(errors.count() > 0 || errors.wait(10000));
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // With the limit lifted, the same coordinator must be able to save again: the failed attempt
    // may neither have closed the file nor dropped its frames.
    const QFuture<void> again = coordinator.save();
    waitWithEvents(again);
    EXPECT_NO_THROW(QFuture<void>(again).waitForFinished());
    coordinator.close(false);
    EXPECT_FALSE(fs::exists(dir / "limited.vol.workdir"));
    zv::storage::VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY, nullptr);
    // All three frames, added before the failure, are read back from the disk.
    EXPECT_EQ(reopened.framesContent().size(), 3u);
    reopened.close(false);
}

TEST(StorageMetaTypesTest, TheModeIsRegisteredUnderThreeNames)
{
    // Registration has to come first, as the lookups by name below find registered names only.
    zv::registerStorageMetaTypes();
    const int id = qMetaTypeId<Mode>();
    for (const char* name : {"OpenedFilesCoordinator::Mode", "storage::OpenedFilesCoordinator::Mode",
                             "zv::storage::OpenedFilesCoordinator::Mode"}) {
        // Qt looks a type up by the name as it is spelled, and code in different namespaces spells
        // this one differently. The three spellings must lead to one id, or they would count as
        // separate types.
        SCOPED_TRACE(name);
        EXPECT_EQ(QMetaType::fromName(name).id(), id);
    }
    EXPECT_TRUE(QMetaType::fromName("zv::framedata::RIVol").isValid());
    // The round trip shows that the mode can travel inside a QVariant and come out with its value
    // intact.
    const QVariant value = QVariant::fromValue(Mode::XVOL_READING);
    EXPECT_EQ(value.value<Mode>(), Mode::XVOL_READING);
}

} // namespace
