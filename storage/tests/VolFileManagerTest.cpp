/*
 * Runs a VolFileManager through creating, loading, writing, saving and closing archives in a
 * temporary folder, and checks the signals, futures, log lines and files that result. Writes and
 * saves hand back futures, while their completion signals mostly arrive through the Qt event loop,
 * so the tests wait on a QSignalSpy or call deliverQueued before they count signals. Free helpers
 * set up an archive or check a failing save, and the fixture registers the meta types and holds
 * the folder. Small helper classes block the clean-up after a save or write from a second thread.
 */
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/ZipReaders.h>

#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <definitions/sarnik/zv_paths.h>
#include "vol_files/VolFileManager_P.h"
#include "vol_files/impl/DataCache.h"

#include <framestore/FrameStoreMetaTypes.h>
#include <framestore/serialization/SerializeFormat.h>
#include <framestore/serialization/tiffutils.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFutureInterface>
#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>

#include <tiffio.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zv::storage::FrameAccessor;
using zv::storage::VolFileManager;
using Seconds = std::chrono::duration<double>;

// One place, taken from the test data at time zero, serves for the created archives, the quality
// records and the focus sweep stack.
zv::Location location()
{
    return zv::test::baseAt(Seconds(0.0)).location();
}

// With now the archive is created at once; without it initialize() only leaves it pending until
// its first use. The version is set only in the first case, because asking a pending manager for
// its index would already create the archive.
void createIn(VolFileManager& manager, const fs::path& path, bool now = true)
{
    const zv::AcquisitionSettings settings(Seconds(2.0), 3, -1, 1, "water", zv::RIType(1.33), false,
                                           zv::FluoParametersList(), "/data/run");
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
    const zv::MicroscopeDescription microscope("ZV09", "S-17", "2.1", 4);
    if (now) {
        manager.create(path.string(), microscope, settings, algorithm, zv::HardwareAutofocusSettings(), location(), 0);
        // A version whose volumes are used as stored: the small test volumes are not cropped.
        zv::storage::AcquisitionIndex index = manager.index();
        index.sarnikVersion().setValue("1.7.2.0");
        manager.updateIndex(index);
    } else
        manager.initialize(path.string(), microscope, settings, algorithm, zv::HardwareAutofocusSettings(), location(),
                           0);
}

/// Waits until the manager has handled count completions of frame writes.
void waitForFrames(QSignalSpy& spy, int count)
{
    // count is the total since the spy was made, not a number of further signals. A spy made
    // before createIn already holds the framesChanged of the creation, so one write is awaited
    // there with 2, and with 1 if the spy was made afterwards. The wait runs the event loop, which
    // delivers the completions.
    while (spy.count() < count)
        ASSERT_TRUE(spy.wait(10000)) << "after " << spy.count() << " completions";
}

/// A manager with one frame in the archive at path, and the "unsaved" folder of its working folder,
/// which a save removes once it has written the archive.
fs::path withOneFrame(VolFileManager& manager, const fs::path& path)
{
    createIn(manager, path);
    // Made after createIn, so the only completion it counts is that of the write below.
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    waitForFrames(frames, 1);
    const fs::path unsaved = fs::path(zv::getWorkingDir(path.string()).string()) / "unsaved";
    // Made here so that a test can put an obstacle into it before the save; a folder that exists
    // already is no error.
    fs::create_directories(unsaved);
    return unsaved;
}

/// The save asked for fails: its future throws, it ends with finished(false) and one error whose
/// text holds `text`, and "The save failed" is logged.
void expectTheSaveFailsTelling(VolFileManager& manager, const QString& text)
{
    // The spies and the log capture have to exist before the save is asked for, or what it emits
    // and logs early would be missed.
    QSignalSpy finished(&manager, &VolFileManager::finished);
    QSignalSpy errors(&manager, &VolFileManager::error);
    const zv::test::LogCapture log;
    QFuture<void> saved = manager.requestSave();
    // Waiting on the future blocks without running the event loop and rethrows the error of the
    // save. The finished signal is therefore still to come, which the next wait needs: a spy's
    // wait succeeds only on a signal that arrives while it waits.
    EXPECT_ANY_THROW(saved.waitForFinished());
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(finished.last().at(0).toBool());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_TRUE(errors.at(0).at(0).toString().contains(text)) << errors.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(log.contains("The save failed", spdlog::level::err));
}

/// Handles what is queued for the current thread now, watchers' deletions included.
void deliverQueued()
{
    // processEvents leaves objects given to deleteLater alone when no event loop is running, so
    // their deletion is sent separately. The null receiver stands for all objects of this thread.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// The files under folder whose name begins with prefix.
std::vector<fs::path> filesStartingWith(const fs::path& folder, const std::string& prefix)
{
    // rfind with position 0 compares at the start of the name only. The prefix "a1" finds "a1.tif"
    // but also "a10.tif", so callers that expect one file check the size of the result. The folder
    // must exist, or the iterator throws.
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path());
    return found;
}

class VolFileManagerTest : public ::testing::Test
{
protected:
    // Spies and queued connections can carry arguments of the project's own types only when these
    // are known to Qt's meta type system, so this comes before a manager is made.
    VolFileManagerTest()
    {
        zv::registerFrameStoreMetaTypes();
        zv::registerStorageMetaTypes();
    }
    // Runs after the test body, when the managers local to it are gone but the members, the
    // temporary folder among them, still exist. Deletions that were left queued are carried out
    // here instead of leaking into the next test.
    ~VolFileManagerTest() override { deliverQueued(); }

    // Has no .vol ending, unlike the paths of the save tests. The compression test relies on
    // finding a folder here that it can search for single stored files.
    fs::path folderArchive() const { return m_dir.path() / "acq"; }

    zv::test::IsolatedSettings m_settings;
    zv::test::TemporaryDir m_dir;
    zv::test::HologramSaving m_holograms{true};
};

class LossyCompression : public VolFileManagerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LossyCompression, TheSettingChoosesHowRiVolumesAreStoredAndNothingElse)
{
    // The false case leaves the setting unwritten, so it checks the default and not a stored
    // false. The value is written before the manager exists, so it is in place whenever the
    // manager reads it.
    if (GetParam())
        QSettings().setValue("storage/lossyCompression", true);
    VolFileManager manager;
    createIn(manager, folderArchive());
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    const Seconds time(1.0);
    const auto holo = zv::test::holoStack(time);
    // The buffers have to match the shapes: 1 x 2 x 2 gives 4 bytes here, and 2 x 3 x 4 gives 24
    // floats for the imaginary volume below. make_unique fills both with zeros.
    const zv::framedata::DevelStack devel({1, 2, 2}, std::make_unique<unsigned char[]>(4),
                                          zv::DevelStackAnnotations(time, location(), -1, 0, "focus_sweep"));
    const auto volume = zv::test::riVolume(time);
    const zv::framedata::ImagRIVol imaginary({2, 3, 4}, std::make_unique<float[]>(24), volume.annotations());
    // All five carry the same time, so they end up in one frame, whose file list is read below.
    manager.addNewRIVol(volume);
    manager.addNewHoloStack(holo);
    manager.addNewImagRIVol(imaginary);
    manager.addNewFluoImage(zv::test::fluoImage(time, zv::FluoChannel::GFP));
    manager.addNewDevelStack(devel);
    waitForFrames(frames, 5);

    // Keyed by data type, so the comparison fails for a missing type, an additional one or a wrong
    // format, whatever order the writes finished in.
    std::map<std::string, std::string> formats;
    std::string volumeFile;
    const zv::storage::AcquiredFileList files = manager.archive()->frameIndex(time).files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        formats[files[i].frameDataType().value()] = files[i].serializeFormat().value();
        if (files[i].frameDataType().value() == "rivolume")
            volumeFile = fs::path(files[i].path().value()).filename().string();
    }
    EXPECT_EQ(formats, (std::map<std::string, std::string>{{"rivolume", GetParam() ? "tiff8" : "tiff16"},
                                                           {"hologramstack", "tiff"},
                                                           {"imagrivolume", "tiff"},
                                                           {"fluorescence", "tiff"},
                                                           {"develstack", "tiff"}}));

    // libtiff reads the stored volume from outside.
    const auto stored = filesStartingWith(folderArchive(), volumeFile);
    // Exactly one file may match, or the checks below could look at a file other than the stored
    // volume.
    ASSERT_EQ(stored.size(), 1u);
    TIFF* tif = TIFFOpen(stored[0].c_str(), "r");
    ASSERT_NE(tif, nullptr);
    std::uint16_t bits = 0;
    std::uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    // The defaulted form also gives a value when the file has no compression tag: libtiff then
    // reports no compression.
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // libtiff sets this to memory that belongs to the open file, so the two floats are read before
    // TIFFClose.
    float* range = nullptr;
    const bool tagged = TIFFGetField(tif, tiffutils::MIN_MAX_TAG, &range) && range;
    EXPECT_EQ(bits, GetParam() ? 8 : 16);
    EXPECT_EQ(compression, GetParam() ? COMPRESSION_JPEG : COMPRESSION_NONE);
    ASSERT_TRUE(tagged);
    EXPECT_FLOAT_EQ(range[0], 1.33f);
    // The upper end is 1.33 + 0.003 x 23 = 1.399. The range has to be the same for 8 and 16 bits,
    // since the setting may change only how the samples are stored.
    EXPECT_FLOAT_EQ(range[1], 1.33f + 0.003f * 23);
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(Setting, LossyCompression, ::testing::Values(false, true));

TEST_F(VolFileManagerTest, AnInitializedArchiveIsCreatedByItsFirstUse)
{
    VolFileManager manager;
    EXPECT_FALSE(manager.isOpen());
    QSignalSpy loaded(&manager, &VolFileManager::archiveLoaded);
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    createIn(manager, folderArchive(), false);
    // No event loop has run since createIn, so initialize() emits both signals before it returns,
    // unlike load(), which announces itself later.
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(frames.count(), 1);
    EXPECT_TRUE(manager.isOpen());
    EXPECT_FALSE(manager.isReadOnly());
    EXPECT_FALSE(manager.unsaved());
    EXPECT_EQ(manager.filename(), folderArchive().string());
    const fs::path workdir = folderArchive().string() + ".workdir";
    // A pending archive counts as open and has a name, yet nothing of it is on disk.
    EXPECT_FALSE(fs::exists(folderArchive()));
    EXPECT_FALSE(fs::exists(workdir));

    manager.addNewHoloStack(zv::test::holoStack(Seconds(1.0)));
    // Checked without waiting for the write: the archive is created inside the call that adds the
    // frame, and only the writing is left for later.
    EXPECT_TRUE(fs::exists(workdir));
    EXPECT_EQ(manager.filename(), manager.archive()->path());
    // One framesChanged came from initialize() and the second belongs to the write.
    waitForFrames(frames, 2);
}

TEST_F(VolFileManagerTest, ACreationThatFailsLeavesNoArchiveAndIsTriedAgain)
{
    // A regular file stands where the archive's parent folder would be, so the creation fails for
    // every user, root included.
    std::ofstream(m_dir.path() / "file") << "a file, not a folder";
    VolFileManager manager;
    createIn(manager, m_dir.path() / "file" / "acq.vol", false);
    // The calls alternate on purpose. A failed attempt must not leave an archive object behind
    // that archive() would return, so each call tries the creation anew and throws again.
    EXPECT_THROW(manager.index(), std::exception);
    EXPECT_THROW(manager.archive(), std::exception) << "no half-made archive: it is created again";
    EXPECT_THROW(manager.index(), std::exception);
    EXPECT_TRUE(manager.isOpen()) << "still pending";
}

TEST_F(VolFileManagerTest, AFrameWriteWhoseCreationFailsFailsItsFutureAndTellsTheErrorWithoutThrowing)
{
    std::ofstream(m_dir.path() / "file") << "a file, not a folder";
    VolFileManager manager;
    createIn(manager, m_dir.path() / "file" / "acq.vol", false);
    QSignalSpy errors(&manager, &VolFileManager::error);
    QFuture<void> write;
    EXPECT_NO_THROW(write = manager.addNewRIVol(zv::test::riVolume(Seconds(1.0))));
    // Finished as soon as the call returns: the creation fails inside the call, and its exception
    // is stored in the future instead of being thrown at the caller.
    EXPECT_TRUE(write.isFinished());
    EXPECT_ANY_THROW(write.waitForFinished());
    // The error may be emitted within the call or arrive queued. The wait notices only new
    // signals, so the count covers the first case.
    ASSERT_TRUE(errors.wait(10000) || errors.count() > 0);
    EXPECT_FALSE(errors.at(0).at(0).toString().isEmpty());
    EXPECT_TRUE(manager.isOpen()) << "still pending";
}

/// Records the order of the manager's signals.
std::shared_ptr<std::vector<std::string>> recordSignals(VolFileManager& manager)
{
    // Shared with the lambdas, so the list stays valid for signals that are emitted while the
    // manager is being destroyed. The connections name no receiver, so each lambda runs directly
    // in the emitting thread; the list has no lock and counts on that being the test's thread.
    auto order = std::make_shared<std::vector<std::string>>();
    QObject::connect(&manager, &VolFileManager::finished,
                     [order](bool ok) { order->push_back(ok ? "finished(true)" : "finished(false)"); });
    QObject::connect(&manager, &VolFileManager::archiveLoaded, [order] { order->push_back("archiveLoaded"); });
    QObject::connect(&manager, &VolFileManager::framesChanged, [order] { order->push_back("framesChanged"); });
    QObject::connect(&manager, &VolFileManager::archiveLoadingFailure,
                     [order] { order->push_back("archiveLoadingFailure"); });
    QObject::connect(&manager, &VolFileManager::archiveClosed, [order] { order->push_back("archiveClosed"); });
    return order;
}

TEST_F(VolFileManagerTest, ALoadAnnouncesItselfAfterItReturnedInOrder)
{
    {
        // Lives in a scope of its own, so the archive is saved, closed and released before another
        // manager loads it.
        VolFileManager writer;
        createIn(writer, folderArchive());
        writer.addNewRIVol(zv::test::riVolume(Seconds(1.0))).waitForFinished();
        writer.requestSave().waitForFinished();
        writer.closeArchive(false, false);
    }
    VolFileManager manager;
    const auto order = recordSignals(manager);
    manager.load(folderArchive().string());
    // load() has done its work by now, but its signals wait for the event loop. That lets a caller
    // connect after the call, as the spy below does.
    EXPECT_TRUE(order->empty());
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    // framesChanged is the last of the three signals, so once it has arrived the recorded order is
    // complete.
    waitForFrames(frames, 1);
    EXPECT_EQ(*order, (std::vector<std::string>{"finished(true)", "archiveLoaded", "framesChanged"}));
    EXPECT_TRUE(manager.archive()->hasFrameData<zv::framedata::RIVol>(Seconds(1.0)));
}

TEST_F(VolFileManagerTest, ADamagedArchiveFailsToLoadAndLeavesTheManagerEmpty)
{
    const fs::path damaged = m_dir.path() / "damaged.vol";
    // Begins with the signature of a zip entry, so a look at the first bytes alone would take it
    // for an archive; the failure comes from reading further.
    std::ofstream(damaged) << "PK\x03\x04 this is no zip archive at all";
    VolFileManager manager;
    const auto order = recordSignals(manager);
    zv::test::LogCapture log;
    try {
        manager.load(damaged.string());
        ADD_FAILURE() << "no exception";
    } catch (const zv::framedata::CorruptFile&) {
        order->push_back("thrown");
    }
    EXPECT_TRUE(log.contains("Error opening file: ", spdlog::level::err));
    EXPECT_FALSE(manager.isOpen());
    deliverQueued();
    // The loading failure is emitted before the exception leaves load(), so "thrown" follows it.
    // finished(false) is queued and appears only after deliverQueued.
    EXPECT_EQ(*order, (std::vector<std::string>{"archiveLoadingFailure", "thrown", "finished(false)"}));
}

TEST_F(VolFileManagerTest, ClosingInvalidatesTheCachesAndEveryAccessorForwardsItOnce)
{
    VolFileManager manager;
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    createIn(manager, folderArchive());
    manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    // Two completions: the creation's, since the spy was made before createIn, and the write's.
    waitForFrames(frames, 2);
    const auto first = manager.frameAccessor(Seconds(1.0));
    const auto second = manager.frameAccessor(Seconds(1.0));
    QSignalSpy firstClosed(first.get(), &FrameAccessor::archiveClosed);
    QSignalSpy secondClosed(second.get(), &FrameAccessor::archiveClosed);
    QSignalSpy closed(&manager, &VolFileManager::archiveClosed);

    EXPECT_TRUE(manager.closeArchive(false, false));
    EXPECT_EQ(firstClosed.count(), 1);
    EXPECT_EQ(secondClosed.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    const std::string message = "Trying to access cache of an invalid storage";
    // The message is the same for all three, but the type differs: riVol throws a LogicError,
    // holoStack and fluoImages a RuntimeError. Code that catches by type depends on this.
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { first->riVol(); }), message);
    EXPECT_EQ(zv::test::messageOf<zv::RuntimeError>([&] { second->holoStack(); }), message);
    EXPECT_EQ(zv::test::messageOf<zv::RuntimeError>([&] { second->fluoImages(); }), message);
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { first->frameNo(); }), "No archive loaded");

    // Closing again returns false and emits nothing, so neither the manager's nor the accessors'
    // receivers hear of the close twice.
    EXPECT_FALSE(manager.closeArchive(false, false));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(firstClosed.count(), 1);
}

TEST_F(VolFileManagerTest, InvalidatingTheCachesReachesEveryLiveOneOnce)
{
    VolFileManager manager;
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    createIn(manager, folderArchive());
    manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    waitForFrames(frames, 2);
    const auto accessor = manager.frameAccessor(Seconds(1.0));
    QSignalSpy closed(accessor.get(), &FrameAccessor::archiveClosed);
    // Only the caches are cut off here; the manager's archive stays open. The accessor has to
    // refuse all the same, and the second call must not announce the close again.
    manager.privatePart().invalidate_cache();
    manager.privatePart().invalidate_cache();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_THROW(accessor->riVol(), zv::LogicError);
}

TEST_F(VolFileManagerTest, AWriteThatCompletesAfterTheCloseEmitsNothing)
{
    VolFileManager manager;
    createIn(manager, folderArchive());
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    QSignalSpy errors(&manager, &VolFileManager::error);
    QFuture<void> written = manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    // Leaves the write done but its completion unhandled, since no event loop runs here. The close
    // then comes between the two, and deliverQueued gives the late completion its chance to emit.
    written.waitForFinished();
    manager.closeArchive(false, false);
    deliverQueued();
    EXPECT_EQ(frames.count(), 0);
    EXPECT_EQ(errors.count(), 0);
}

TEST_F(VolFileManagerTest, AFailedWriteIsInItsFutureAndInTheErrorSignal)
{
    VolFileManager manager;
    createIn(manager, folderArchive());
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    QSignalSpy errors(&manager, &VolFileManager::error);
    // A default-made volume holds no data, and its write fails. framesChanged must stay silent
    // then, as no frame was added.
    QFuture<void> written = manager.addNewRIVol(zv::framedata::RIVol());
    EXPECT_THROW(written.waitForFinished(), zv::Exception);
    ASSERT_TRUE(errors.wait(10000));
    EXPECT_FALSE(errors.at(0).at(0).toString().isEmpty());
    EXPECT_EQ(frames.count(), 0);
}

TEST_F(VolFileManagerTest, AddingWithoutArchiveGivesACanceledFuture)
{
    VolFileManager manager;
    zv::test::LogCapture log;
    const QFuture<void> future = manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    // Cancelled and finished at once, so a caller that waits on it does not block.
    EXPECT_TRUE(future.isCanceled());
    EXPECT_TRUE(future.isFinished());
    EXPECT_TRUE(log.contains("No archive loaded", spdlog::level::err));
    // The texts are compared exactly: the one of requestSave ends with a full stop, the one of
    // filename does not.
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { manager.requestSave(); }), "No archive loaded.");
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { manager.filename(); }), "No archive loaded");
    // Asking for a given time yields null without an archive, whereas asking for the first frame
    // throws.
    EXPECT_EQ(manager.frameAccessor(Seconds(1.0)), nullptr);
    EXPECT_EQ(zv::test::messageOf<zv::OutOfRange>([&] { manager.firstFrameAccessor(); }),
              "Trying to access archive when it is not initialized");
}

TEST_F(VolFileManagerTest, DestroyingTheManagerWithWritesQueuedWaitsForThem)
{
    auto manager = std::make_unique<VolFileManager>();
    createIn(*manager, folderArchive());
    std::vector<QFuture<void>> futures;
    for (int i = 0; i < 12; ++i)
        futures.push_back(manager->addNewRIVol(zv::test::riVolume(Seconds(1.0 + i))));
    futures.push_back(manager->requestSave());
    // Destroys the manager while some of the 12 writes and the save may still be queued. The
    // destructor has to wait for them, so each future is finished when it returns.
    manager.reset();
    for (const QFuture<void>& future : futures)
        EXPECT_TRUE(future.isFinished());
    // Handles what was queued for the destroyed manager while the test still runs, so trouble from
    // a late completion shows up in this test.
    deliverQueued();
}

TEST_F(VolFileManagerTest, AFailingSaveHandsItsErrorToTheFuture)
{
    // The file size limit and the ignored signal below hold for the whole process, so the rest
    // runs only in a process of its own.
    if (!zv::test::inFreshProcess())
        return;
    const fs::path path = m_dir.path() / "acq.vol";
    VolFileManager manager;
    createIn(manager, path);
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    for (int i = 0; i < 3; ++i)
        manager.addNewRIVol(zv::test::riVolume(Seconds(1.0 + i)));
    waitForFrames(frames, 3);
    // Root cannot write past a file-size limit either: the archive cannot grow any more.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft limit is the archive's present size: if it has 5000 bytes, nothing can be written
    // beyond byte 5000. With SIGXFSZ ignored, such a write returns an error instead of ending the
    // process. The hard limit stays open, so the soft one can be raised again at the end.
    const rlimit limit{static_cast<rlim_t>(fs::file_size(path)), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    QSignalSpy finished(&manager, &VolFileManager::finished);
    QSignalSpy errors(&manager, &VolFileManager::error);
    QFuture<void> saved = manager.requestSave();
    EXPECT_THROW(saved.waitForFinished(), zv::Exception);
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_FALSE(finished.last().at(0).toBool());
    EXPECT_EQ(errors.count(), 1);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &unlimited);
}

// A file the save cannot remove from its working folder, even as root: the working folder's
// clean-up then fails with the file system's own error, which is no error of the archive's kind.
class ImmutableFile
{
public:
    explicit ImmutableFile(const fs::path& path) : m_path(path)
    {
        // The text is written before the flag is set, because an immutable file takes no more
        // writes.
        std::ofstream(path) << "kept";
        m_set = setFlag(true);
    }
    // The flag has to go before the file can be deleted. An object local to a test ends before the
    // fixture's temporary folder is removed, which gives the right order.
    ~ImmutableFile()
    {
        if (m_set)
            setFlag(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool isSet() const { return m_set; }

private:
    // Reads the present flags, changes the one bit and writes them back, so the file's other flags
    // survive. Returns false if the file cannot be opened, the file system has no such flags or
    // the user may not set them.
    bool setFlag(bool on) const
    {
        // Read-only is enough for the flag calls, and an immutable file cannot be opened for
        // writing when the flag is to be cleared.
        const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        // The new flags are written only if reading them worked; otherwise flags would hold
        // nothing but the one bit.
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    fs::path m_path;
    bool m_set = false;
};

TEST_F(VolFileManagerTest, ASaveFailingWithAnErrorOfAnotherKindEndsAsFailedAndTellsIt)
{
    VolFileManager manager;
    const fs::path unsaved = withOneFrame(manager, m_dir.path() / "acq.vol");
    // Declared after the manager, so it is destroyed first and the file can be removed again by
    // the time the manager goes.
    const ImmutableFile stuck(unsaved / "stuck.txt");
    if (!stuck.isSet())
        GTEST_SKIP() << "this file system or user cannot make a file immutable";
    expectTheSaveFailsTelling(manager, "stuck.txt");
}

// Folders nested below base deeper than a path may name (PATH_MAX): made and removed through
// descriptors, which no path length limits. Any user makes them, and no user's file-system call
// by path reaches the deepest ones.
class TooDeepFolders
{
public:
    explicit TooDeepFolders(const fs::path& base) : m_base(base)
    {
        // Each level is made and opened relative to the descriptor of the one above, which is then
        // closed, so the length of the whole path never matters.
        int parent = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < LEVELS && parent >= 0; ++level) {
            m_made = level + 1;
            const int made = ::mkdirat(parent, NAME.c_str(), 0700) == 0
                                 ? ::openat(parent, NAME.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            ::close(parent);
            parent = made;
            // m_made goes back to the last level that was both made and opened, so made() tells a
            // full chain from one that stopped early.
            if (made < 0)
                m_made = level;
        }
        if (parent >= 0)
            ::close(parent);
    }
    ~TooDeepFolders()
    {
        // If the base folder is gone already, the open fails and there is nothing to remove.
        const int base = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (base >= 0) {
            removeBelow(base, m_made);
            ::close(base);
        }
    }
    TooDeepFolders(const TooDeepFolders&) = delete;
    TooDeepFolders& operator=(const TooDeepFolders&) = delete;
    bool made() const { return m_made == LEVELS; }

private:
    // Each level adds 251 characters with its slash, so 20 levels make 5020, beyond Linux's
    // PATH_MAX of 4096. One name of 250 stays within the usual limit of 255, so each folder can be
    // made by itself.
    static constexpr int LEVELS = 20;
    static inline const std::string NAME = std::string(250, 'd');

    // Goes down to the deepest folder first and removes on the way back, since a folder can be
    // removed only when it is empty. One descriptor per level stays open during the descent, at
    // most 20 besides the base.
    static void removeBelow(int parent, int levels)
    {
        if (levels == 0)
            return;
        const int child = ::openat(parent, NAME.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) {
            removeBelow(child, levels - 1);
            ::close(child);
        }
        ::unlinkat(parent, NAME.c_str(), AT_REMOVEDIR);
    }

    fs::path m_base;
    int m_made = 0;
};

// The same end for every user, whatever the file system: folders in the working folder too deep
// for a path to name make its clean-up fail with the file system's "File name too long".
TEST_F(VolFileManagerTest, ASaveWhoseWorkingFolderCannotBeRemovedEndsAsFailedAndTellsIt)
{
    VolFileManager manager;
    const fs::path unsaved = withOneFrame(manager, m_dir.path() / "deep.vol");
    // Declared after the manager and so removed before it. The temporary folder's own removal
    // later finds no path that is too long.
    const TooDeepFolders deep(unsaved);
    ASSERT_TRUE(deep.made());
    expectTheSaveFailsTelling(manager, "File name too long");
}

TEST_F(VolFileManagerTest, AccessorsOfOneTimeShareOneCacheWhileTheyLive)
{
    VolFileManager manager;
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    createIn(manager, folderArchive());
    manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    waitForFrames(frames, 2);
    auto first = manager.frameAccessor(Seconds(1.0));
    auto second = manager.frameAccessor(Seconds(1.0));
    // Kept as a weak pointer so that the test does not count itself: the temporary from get_cache
    // ends with this statement, and the 2 owners are the two accessors.
    const std::weak_ptr<zv::storage::DataCache> shared = manager.privatePart().get_cache(Seconds(1.0));
    EXPECT_EQ(shared.use_count(), 2);
    EXPECT_EQ(first->riVol(), second->riVol());
    first.reset();
    second.reset();
    // The manager keeps no owner of its own, so the cache goes with its last accessor.
    EXPECT_TRUE(shared.expired());
}

TEST_F(VolFileManagerTest, AWrittenFrameReachesTheLiveCacheOfItsTime)
{
    VolFileManager manager;
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    createIn(manager, folderArchive());
    manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    waitForFrames(frames, 2);
    const auto accessor = manager.frameAccessor(Seconds(1.0));
    QSignalSpy volumes(accessor.get(), &FrameAccessor::riVolChanged);
    QSignalSpy descriptions(accessor.get(), &FrameAccessor::selectedFrameChanged);
    const auto replacement = zv::test::riVolume(Seconds(1.0), 0.05f);
    manager.addNewRIVol(replacement);
    // A write at another time, which must not reach the accessor at 1 s: with it, 4 completions
    // arrive in all, but the accessor sees one volume and one description.
    manager.addNewRIVol(zv::test::riVolume(Seconds(5.0)));
    waitForFrames(frames, 4);
    ASSERT_EQ(volumes.count(), 1);
    EXPECT_EQ(volumes.at(0).at(0).value<zv::framedata::RIVol>(), replacement);
    EXPECT_EQ(descriptions.count(), 1);
    EXPECT_EQ(accessor->riVol(), replacement);
}

TEST_F(VolFileManagerTest, RemovingHologramsTakesTheFirstStackOfTheFrame)
{
    VolFileManager manager;
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    createIn(manager, folderArchive());
    const Seconds time(12.3456);
    manager.addNewHoloStack(zv::test::holoStack(time)).waitForFinished();
    // Both stacks have the same time and are kept side by side; the removal below takes one and
    // leaves one.
    manager.addNewHoloStack(zv::test::holoStack(time)).waitForFinished();
    waitForFrames(frames, 3);
    zv::test::LogCapture log;
    manager.removeHolograms(time);
    // The time is logged in whole milliseconds and rounded: 12.3456 s is 12345.6 ms and becomes
    // 12346, where cutting off would give 12345.
    EXPECT_TRUE(log.contains("Removing holograms at time 12346", spdlog::level::info));
    EXPECT_EQ(manager.archive()->frameData<zv::framedata::HoloStack>(time).size(), 1u);
    // A time without holograms is only a warning in the log, no exception.
    manager.removeHolograms(Seconds(99.0));
    EXPECT_TRUE(log.contains("No holograms at time 99000", spdlog::level::warn));
}

TEST_F(VolFileManagerTest, TheFirstFrameAccessorNeedsAFrame)
{
    VolFileManager manager;
    createIn(manager, folderArchive());
    EXPECT_EQ(zv::test::messageOf<zv::OutOfRange>([&] { manager.firstFrameAccessor(); }),
              "Trying to get a frame accessor on an empty acquisition");
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    manager.addNewRIVol(zv::test::riVolume(Seconds(3.0)));
    manager.addNewRIVol(zv::test::riVolume(Seconds(2.0)));
    waitForFrames(frames, 2);
    // The writes are not ordered among themselves: the first frame is the archive's first.
    const Seconds first = manager.archive()->framesContent()[0].time().value();
    EXPECT_TRUE(first == Seconds(2.0) || first == Seconds(3.0));
    EXPECT_EQ(manager.firstFrameAccessor()->time(), first);
}

TEST_F(VolFileManagerTest, QualityRecordsAreStoredInTheBackground)
{
    VolFileManager manager;
    // Left pending, so the first quality record is also the first use that creates the archive.
    createIn(manager, folderArchive(), false);
    QFuture<void> calib = manager.addCalibQuality(1, location(), zv::CalibrationQuality(1));
    QFuture<void> focus = manager.addFocusQuality(1, location(), zv::FocusQuality(1));
    calib.waitForFinished();
    focus.waitForFinished();
    EXPECT_NE(manager.archive(), nullptr);
}

/// Runs on another thread and emits the signals queued to receivers of the main thread.
TEST_F(VolFileManagerTest, EverySignalAndSlotArgumentIsARegisteredMetaType)
{
    for (const QMetaObject* meta : {&VolFileManager::staticMetaObject, &FrameAccessor::staticMetaObject,
                                    &zv::storage::DataCache::staticMetaObject}) {
        SCOPED_TRACE(meta->className());
        // Starts at methodOffset to pass over what is inherited from QObject and look at the
        // class's own methods only.
        for (int m = meta->methodOffset(); m < meta->methodCount(); ++m) {
            const QMetaMethod method = meta->method(m);
            for (int p = 0; p < method.parameterCount(); ++p) {
                SCOPED_TRACE(method.methodSignature().toStdString());
                if (method.methodType() == QMetaMethod::Signal || method.methodType() == QMetaMethod::Slot) {
                    // The lookup goes by the type's name as spelled in the declaration, so a type
                    // has to be registered under just that spelling. The two checks after the loop
                    // pin this: one name carries its namespace, FrameDescription does not.
                    const QByteArray name = method.parameterTypeName(p);
                    EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name.toStdString();
                }
            }
        }
    }
    EXPECT_STREQ(QMetaMethod::fromSignal(&FrameAccessor::riVolChanged).parameterTypeName(0).constData(),
                 "zv::framedata::RIVol");
    EXPECT_STREQ(QMetaMethod::fromSignal(&FrameAccessor::selectedFrameChanged).parameterTypeName(0).constData(),
                 "FrameDescription");

    // A cache of another thread reaches an accessor of this one queued.
    VolFileManager manager;
    QSignalSpy frames(&manager, &VolFileManager::framesChanged);
    createIn(manager, folderArchive());
    manager.addNewRIVol(zv::test::riVolume(Seconds(1.0)));
    manager.addNewFluoImage(zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::DAPI));
    waitForFrames(frames, 3);
    const auto accessor = manager.frameAccessor(Seconds(1.0));
    QSignalSpy volumes(accessor.get(), &FrameAccessor::riVolChanged);
    QSignalSpy images(accessor.get(), &FrameAccessor::fluoImagesChanged);
    QSignalSpy descriptions(accessor.get(), &FrameAccessor::selectedFrameChanged);
    QSignalSpy closed(accessor.get(), &FrameAccessor::archiveClosed);
    // The accessor at 1 s is alive, so this is the cache it shares, and what is announced on it
    // must come out of the accessor.
    const auto cache = manager.privatePart().get_cache(Seconds(1.0));
    QThread* worker = QThread::create([&] {
        cache->announceRiVol(zv::test::riVolume(Seconds(1.0)));
        cache->announceFluoImages(zv::FluoImagesMap());
        cache->announceFrame(zv::storage::FrameDescription(Seconds(1.0)));
        cache->announceClosed();
    });
    worker->start();
    worker->wait();
    delete worker;
    // This thread was blocked in wait() and ran no event loop, so the worker's signals are queued
    // and none has been delivered. A count above zero would mean that a receiver had run in the
    // worker's thread.
    EXPECT_EQ(volumes.count() + images.count() + descriptions.count() + closed.count(), 0);
    deliverQueued();
    EXPECT_EQ(volumes.count(), 1);
    EXPECT_EQ(images.count(), 1);
    EXPECT_EQ(descriptions.count(), 1);
    EXPECT_EQ(closed.count(), 1);
}

/// A job of a thread of its own that writes volumes into the manager's open archive one after
/// another, as an offline reconstruction does, until its future is cancelled.
class WritingJob
{
public:
    explicit WritingJob(VolFileManager& manager) : m_manager(manager)
    {
        // Reported before the thread starts, so the future already counts as running when it is
        // attached to a manager.
        m_future.reportStarted();
        // Started in the body and not in the initializer list: run() uses the mutex, the condition
        // and the counters, which are declared after the thread and would not be constructed yet.
        m_thread = std::thread([this] { run(); });
    }
    ~WritingJob()
    {
        // Cancelling again does no harm if the manager has already done so. The join keeps the
        // members alive until run() has left them.
        m_future.cancel();
        m_thread.join();
    }

    QFuture<void> future() { return m_future.future(); }
    /// Waits until count volumes have been written.
    bool waitForWrites(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An ended job wakes the wait too, so a job that stops early gives false at once and not
        // after 30 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_written >= count || m_ended; })
               && m_written >= count;
    }
    int written()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_written;
    }
    /// The job found the archive gone while it still ran.
    bool lostItsArchive() const { return m_lost; }

private:
    void run()
    {
        // The cancellation is looked at only between two volumes. A write that has begun is
        // finished and counted, so the counter matches what is in the archive.
        for (int frame = 0; !m_future.isCanceled(); ++frame) {
            // Fetched anew for each volume, so the job notices when the manager has let go of its
            // archive while it was still running.
            zv::storage::VolArchive* archive = m_manager.archive();
            if (!archive) {
                m_lost = true;
                break;
            }
            // Frames 0, 1 and 2 get the times 1, 2 and 3 s, so each volume makes a frame of its
            // own and the frame count equals the number of writes.
            archive->putFrameData(zv::test::riVolume(Seconds(1.0 + frame)), false, SerializeFormat::TIFF, "");
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_written;
            m_changed.notify_all();
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
            m_changed.notify_all();
        }
        // Comes last: whoever waits for this future may release the archive or destroy the manager
        // as soon as it is finished, and nothing after this line touches either.
        m_future.reportFinished();
    }

    VolFileManager& m_manager;
    QFutureInterface<void> m_future;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_written = 0;
    bool m_ended = false;
    // Atomic because lostItsArchive reads it without taking the mutex.
    std::atomic<bool> m_lost{false};
};

struct ReleaseCase
{
    // Becomes the ending of the test's name, so it has to be unique and may hold no spaces.
    const char* name;
    /// Releases the archive the job writes into.
    std::function<void(std::unique_ptr<VolFileManager>&, const fs::path& other)> release;
    /// The archive was closed regularly: its file holds every volume the job wrote.
    bool closedRegularly;
};

class ReleasingTheArchive : public VolFileManagerTest, public ::testing::WithParamInterface<ReleaseCase>
{
};

TEST_P(ReleasingTheArchive, StopsTheAttachedJobFirstAndWaitsForItsEnd)
{
    const fs::path path = m_dir.path() / "acq.vol";
    const fs::path other = m_dir.path() / "other.vol";
    {
        VolFileManager writer;
        createIn(writer, other);
        // A saved archive of its own for the case that loads another file.
        writer.addNewRIVol(zv::test::riVolume(Seconds(0.5))).waitForFinished();
        writer.requestSave().waitForFinished();
        writer.closeArchive(false, false);
    }
    auto manager = std::make_unique<VolFileManager>();
    createIn(*manager, path);
    WritingJob job(*manager);
    manager->attachJob(QFuture<void>(job.future()));
    // Two finished volumes show that the job is in the middle of its work when the release comes.
    ASSERT_TRUE(job.waitForWrites(2));
    GetParam().release(manager, other);
    // Ended before the release went on: nothing was written into a released archive.
    EXPECT_TRUE(job.future().isFinished());
    EXPECT_TRUE(job.future().isCanceled());
    EXPECT_FALSE(job.lostItsArchive());
    // Read after the job has ended, so the number is final.
    const int written = job.written();
    deliverQueued();
    // The manager has to be gone before the file is opened again below; in the destruction case
    // the pointer is already empty and this does nothing.
    manager.reset();
    if (GetParam().closedRegularly) {
        EXPECT_TRUE(zv::test::readersAccept(path));
        zv::storage::VolArchive stored(path.string());
        stored.open(zv::storage::READ_ONLY);
        // Every volume the job counted must be in the file, the one it was writing when it was
        // cancelled included.
        EXPECT_EQ(stored.frameCount(), static_cast<std::uint64_t>(written));
        stored.close(false);
    }
}

// Loading or creating another file closes the current archive regularly along the way, so its
// content is checked as after a plain close. The emergency close and the destruction promise no
// complete file, so there only the end of the job is checked.
INSTANTIATE_TEST_SUITE_P(
    Roads, ReleasingTheArchive,
    ::testing::Values(
        ReleaseCase{"Close", [](auto& manager, const fs::path&) { manager->closeArchive(false, false); }, true},
        ReleaseCase{"EmergencyClose", [](auto& manager, const fs::path&) { manager->closeArchive(false, true); },
                    false},
        ReleaseCase{"LoadOfAnotherFile", [](auto& manager, const fs::path& other) { manager->load(other.string()); },
                    true},
        ReleaseCase{"CreationOfAnotherFile",
                    [](auto& manager, const fs::path& other) { createIn(*manager, other.parent_path() / "third.vol"); },
                    true},
        ReleaseCase{"Destruction", [](auto& manager, const fs::path&) { manager.reset(); }, false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

TEST_F(VolFileManagerTest, AFinishedJobIsNotCancelledByTheClose)
{
    VolFileManager manager;
    createIn(manager, m_dir.path() / "acq.vol");
    QFutureInterface<void> done;
    done.reportStarted();
    done.reportFinished();
    // The job is over before it is attached, so the close has nothing to stop, and its future must
    // go on telling of a regular end.
    manager.attachJob(done.future());
    EXPECT_TRUE(manager.closeArchive(false, false));
    EXPECT_FALSE(done.future().isCanceled());
}

} // namespace
