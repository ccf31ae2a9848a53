/*
 * Checks FrameAccessor, which shows one selected time point of a VolFileManager's archive and
 * relays the signals of that frame's DataCache. Fixtures fill a small archive, then signal spies
 * count what an accessor emits when the selection, the skip flags, the cache or the archive
 * change. Damaged archives are made by cutting frame files short or by altering stored bytes of a
 * .vol. Reads through the accessor must then return empty values and raise archiveCorrupted on the
 * manager, whereas the archive's own read functions throw CorruptFile.
 */
#include <storage/testing/AcquisitionWriter.h>
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/ZipReaders.h>

#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include "vol_files/VolFileManager_P.h"
#include "vol_files/impl/DataCache.h"

#include <framestore/FrameStoreMetaTypes.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::storage::FrameAccessor;
using zv::storage::VolFileManager;
using Seconds = std::chrono::duration<double>;

// A volume stored like the others but marked as failed. The offset of 0.01 makes its first sample
// 1.34 instead of 1.33, so a test can tell that this volume was read back.
zv::framedata::RIVol failedVolume(Seconds time)
{
    auto volume = zv::test::riVolume(time, 0.01f);
    volume.annotations().reconstructionFailed().setValue(true);
    return volume;
}

/// A manager whose archive holds at 1 s an RI volume and fluorescence images (two of GFP, one of
/// DAPI), at 2 s a failed reconstruction and a hologram stack.
class FrameAccessorTest : public ::testing::Test
{
protected:
    // The custom types are registered first, because QSignalSpy and queued connections need to
    // know the types that signals carry.
    FrameAccessorTest()
    {
        zv::registerFrameStoreMetaTypes();
        zv::registerStorageMetaTypes();
        const zv::AcquisitionSettings settings(Seconds(2.0), 3, -1, 1, "water", zv::RIType(1.33), false,
                                               zv::FluoParametersList(), "/data/run");
        const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(),
                                              zv::makeDefaultReconstructionSettings(),
                                              zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
        m_manager.create((m_dir.path() / "acq").string(), zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings,
                         algorithm, zv::HardwareAutofocusSettings(), zv::test::baseAt(Seconds(0.0)).location(), 0);
        // The index is fetched, changed and handed back; the change takes effect in the archive
        // through updateIndex.
        zv::storage::AcquisitionIndex index = m_manager.index();
        index.sarnikVersion().setValue("1.7.2.0");
        m_manager.updateIndex(index);

        // Makes this image differ from the other GFP image of the same time, so a test can see
        // which of the two was kept.
        m_laterGfp.data()[0] = 201;
        // Waiting after each save fixes the order of the records, which matters for the two GFP
        // images: m_laterGfp has to be the later one.
        m_manager.addNewRIVol(zv::test::riVolume(Seconds(1.0))).waitForFinished();
        m_manager.addNewFluoImage(zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP)).waitForFinished();
        m_manager.addNewFluoImage(m_laterGfp).waitForFinished();
        m_manager.addNewFluoImage(zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::DAPI)).waitForFinished();
        m_manager.addNewRIVol(failedVolume(Seconds(2.0))).waitForFinished();
        m_manager.addNewHoloStack(zv::test::holoStack(Seconds(2.0))).waitForFinished();
        // Delivers signals still queued from the saves, so that spies made by a test do not count
        // them.
        QCoreApplication::processEvents();
    }
    // Runs before the members are destroyed, so pending events are handled while the manager still
    // exists. Deferred deletions are sent explicitly, since processEvents() outside a running
    // event loop does not carry them out.
    ~FrameAccessorTest() override
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The order of these members matters: they are destroyed in reverse, so the manager goes
    // before the directory and the settings it was used with.
    zv::test::IsolatedSettings m_settings;
    zv::test::TemporaryDir m_dir;
    zv::test::HologramSaving m_holograms{true};
    VolFileManager m_manager;
    zv::framedata::FluoImage m_laterGfp = zv::test::fluoImage(Seconds(1.0), zv::FluoChannel::GFP);
};

// Counts the three data signals of one accessor from the moment it is made, so what the accessor
// emitted during its own construction is not included. archiveClosed is not part of total(); tests
// that need it add their own spy.
struct Spies
{
    explicit Spies(FrameAccessor& accessor)
        : frames(&accessor, &FrameAccessor::selectedFrameChanged), volumes(&accessor, &FrameAccessor::riVolChanged),
          images(&accessor, &FrameAccessor::fluoImagesChanged)
    {
    }
    int total() const { return frames.count() + volumes.count() + images.count(); }

    QSignalSpy frames;
    QSignalSpy volumes;
    QSignalSpy images;
};

TEST_F(FrameAccessorTest, SelectingTheSelectedTimeChangesNothing)
{
    FrameAccessor accessor(&m_manager, Seconds(1.0), false, false);
    // Held weakly so that the test itself does not count as an owner. The later use count of 1
    // then means that selecting the same time again neither added an owner nor dropped the cache.
    const std::weak_ptr<zv::storage::DataCache> cache = m_manager.privatePart().get_cache(Seconds(1.0));
    Spies spies(accessor);
    accessor.setFrame(Seconds(1.0));
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(cache.use_count(), 1);
}

TEST_F(FrameAccessorTest, SelectingAnotherTimeWithBothSkipsEmitsOnlyTheDescription)
{
    FrameAccessor accessor(&m_manager, Seconds(1.0), true, true);
    Spies spies(accessor);
    accessor.setFrame(Seconds(2.0));
    EXPECT_EQ(spies.frames.count(), 1);
    EXPECT_EQ(spies.volumes.count() + spies.images.count(), 0);
    // Reads the first argument of the first emission; the conversion from QVariant relies on the
    // registered meta types.
    EXPECT_EQ(spies.frames.at(0).at(0).value<zv::storage::FrameDescription>().time().value(), Seconds(2.0));
}

// A viewer may be asked for a time the file does not hold (yet): the selection stays where it was
// and keeps relaying its frame's signals.
TEST_F(FrameAccessorTest, SelectingATimeWithoutAFrameThrowsAndLeavesTheSelectionAsItWas)
{
    // Tried with and without data loading, because the missing time must be noticed in both cases
    // before the selection is touched.
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        FrameAccessor accessor(&m_manager, Seconds(1.0), skip, skip);
        Spies spies(accessor);
        // The text gives the time in milliseconds: 9.0 s becomes 9000.
        EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { accessor.setFrame(Seconds(9.0)); }),
                  "No frame at time 9000");
        EXPECT_EQ(accessor.time(), Seconds(1.0));
        EXPECT_EQ(accessor.frameDesc().time().value(), Seconds(1.0));
        EXPECT_EQ(spies.total(), 0);
        // A later valid selection still works and announces itself once, so the failed one left
        // nothing half done.
        accessor.setFrame(Seconds(2.0));
        EXPECT_EQ(accessor.time(), Seconds(2.0));
        EXPECT_EQ(spies.frames.count(), 1);
    }
    FrameAccessor accessor(&m_manager, Seconds(1.0), false, false);
    EXPECT_THROW(accessor.setFrame(Seconds(9.0)), zv::LogicError);
    // Closing reaches the accessor through the cache of its frame. One signal here shows that the
    // failed selection did not cut that connection.
    QSignalSpy closed(&accessor, &FrameAccessor::archiveClosed);
    m_manager.closeArchive(false, false);
    EXPECT_EQ(closed.count(), 1);
}

// The accessor listens to every cache of its manager through one relay, made once: it relays what
// its current frame's cache announces and nothing of the frames it has left, and a second accessor
// relays its own frame's only.
TEST_F(FrameAccessorTest, OnlyTheSelectedFramesCacheIsRelayedAcrossChangesOfFrame)
{
    FrameAccessor accessor(&m_manager, Seconds(1.0), true, true);
    FrameAccessor other(&m_manager, Seconds(2.0), true, true);
    // Holding both caches lets the test announce on a frame even after the accessor has moved away
    // from it.
    const auto first = m_manager.privatePart().get_cache(Seconds(1.0));
    const auto second = m_manager.privatePart().get_cache(Seconds(2.0));
    Spies spies(accessor);
    Spies otherSpies(other);
    QSignalSpy closed(&accessor, &FrameAccessor::archiveClosed);
    // One selection and how many signals each of the two caches should get through to the accessor
    // after it.
    struct Step
    {
        double select; // the time selected before the announcements
        int firstRelayed;
        int secondRelayed;
    };
    // Going back to 1 s in the third step matters: a relay connected anew at each selection would
    // deliver the announcement twice there.
    for (const Step& step : {Step{1.0, 1, 0}, Step{2.0, 0, 1}, Step{1.0, 1, 0}}) {
        SCOPED_TRACE(step.select);
        accessor.setFrame(Seconds(step.select));
        // setFrame itself emits the frame description when the time changes, so that is cleared
        // before the announcements are counted. The volume count needs no clearing here, as
        // volumes are skipped.
        spies.frames.clear();
        first->announceRiVol(zv::test::riVolume(Seconds(1.0)));
        EXPECT_EQ(spies.volumes.count(), step.firstRelayed);
        second->announceFrame(zv::storage::FrameDescription(Seconds(2.0)));
        EXPECT_EQ(spies.frames.count(), step.secondRelayed);
        spies.volumes.clear();
    }
    EXPECT_EQ(otherSpies.volumes.count(), 0);
    // The second accessor stays on 2 s and hears that cache's announcement in each of the three
    // steps, but none of the volumes from 1 s.
    EXPECT_EQ(otherSpies.frames.count(), 3);
    // The last step left the accessor on 1 s, so the closing of the other cache must not reach it.
    second->announceClosed();
    EXPECT_EQ(closed.count(), 0);
    first->announceClosed();
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(FrameAccessorTest, SkippingChangesOnlyWhatLaterReemissionsCarry)
{
    FrameAccessor accessor(&m_manager, Seconds(1.0), false, false);
    Spies spies(accessor);
    // The first flag skips the volume, the second the fluorescence images. Setting them emits
    // nothing by itself; they apply from the next emission on.
    accessor.skipDataLoading(true, false);
    EXPECT_EQ(spies.total(), 0);
    accessor.reemitDataSignals();
    EXPECT_EQ(spies.frames.count(), 1);
    EXPECT_EQ(spies.volumes.count(), 0);
    // Fatal on purpose, because the next line reads the first emission.
    ASSERT_EQ(spies.images.count(), 1);
    // Three images are stored, but the map has one entry per channel: GFP and DAPI.
    EXPECT_EQ(spies.images.at(0).at(0).value<zv::FluoImagesMap>().size(), 2);
    accessor.skipDataLoading(false, true);
    accessor.reemitDataSignals();
    // The counts add up over both calls: the volume comes for the first time now, while the images
    // stay at their one emission from before.
    EXPECT_EQ(spies.volumes.count(), 1);
    EXPECT_EQ(spies.images.count(), 1);
}

TEST_F(FrameAccessorTest, ASecondAccessorOfALoadedTimeIsQuietUntilTheCacheSpeaks)
{
    FrameAccessor first(&m_manager, Seconds(1.0), false, false);
    FrameAccessor second(&m_manager, Seconds(1.0), false, false);
    Spies firstSpies(first);
    Spies secondSpies(second);
    EXPECT_EQ(secondSpies.total(), 0);

    QSignalSpy completions(&m_manager, &VolFileManager::framesChanged);
    // Stores another volume for a time that both accessors show, so the cache they share announces
    // it and each relays it once.
    m_manager.addNewRIVol(zv::test::riVolume(Seconds(1.0), 0.04f));
    // Runs the event loop for up to ten seconds, so the completion of the save can be delivered
    // and passed on.
    ASSERT_TRUE(completions.wait(10000));
    for (const Spies* spies : {&firstSpies, &secondSpies}) {
        EXPECT_EQ(spies->volumes.count(), 1);
        EXPECT_EQ(spies->frames.count(), 1);
    }
    QSignalSpy firstClosed(&first, &FrameAccessor::archiveClosed);
    QSignalSpy secondClosed(&second, &FrameAccessor::archiveClosed);
    m_manager.closeArchive(false, false);
    EXPECT_EQ(firstClosed.count(), 1);
    EXPECT_EQ(secondClosed.count(), 1);
}

// Pins down a split that callers must know: after setFrame the records, riVol() and holoStack()
// belong to the new time, while riVolFull() and fluoImagesFull() still read the time given to the
// constructor.
TEST_F(FrameAccessorTest, AfterSelectingTheRecordsFollowButTheFullReadsKeepTheConstructionTime)
{
    FrameAccessor accessor(&m_manager, Seconds(1.0), false, false);
    accessor.setFrame(Seconds(2.0));
    EXPECT_EQ(accessor.time(), Seconds(2.0));
    // Frame numbers start at 0, so the second time point is number 1.
    EXPECT_EQ(accessor.frameNo(), 1u);
    EXPECT_EQ(accessor.frameDesc().time().value(), Seconds(2.0));
    // The failed volume and the hologram stack.
    EXPECT_EQ(accessor.files().size(), 2u);
    const auto full = accessor.riVolFull();
    EXPECT_EQ(full.annotations().timepoint().value(), Seconds(1.0));
    // Index 23 is the last of 2 x 3 x 4 samples, about 1.33 + 0.069 = 1.399. The tolerance allows
    // for small rounding in the stored values.
    EXPECT_NEAR(full.data()[23], 1.33f + 0.003f * 23, 1e-4f);
    EXPECT_EQ(accessor.fluoImagesFull().size(), 2);
    // The volume at 2 s is marked as failed, so riVol() gives an empty one with a null data
    // pointer.
    EXPECT_EQ(accessor.riVol().data(), nullptr);
    EXPECT_EQ(accessor.holoStack(), zv::test::holoStack(Seconds(2.0)));
}

// riVol() holds back a failed reconstruction, while riVolFull() hands out what is stored, so its
// callers have to look at the annotation themselves.
TEST_F(FrameAccessorTest, FullReadsGiveTheStoredFrameEvenOfAFailedReconstruction)
{
    FrameAccessor failed(&m_manager, Seconds(2.0), false, false);
    EXPECT_EQ(failed.riVol().data(), nullptr);
    const auto stored = failed.riVolFull();
    ASSERT_EQ(stored.dims(), (std::array<int, 3>{2, 3, 4}));
    EXPECT_TRUE(stored.annotations().reconstructionFailed().value());
    EXPECT_NEAR(stored.data()[0], 1.34f, 1e-4f);
    EXPECT_TRUE(failed.fluoImagesFull().isEmpty());

    QSignalSpy corrupted(&m_manager, &VolFileManager::archiveCorrupted);
    // Makes a frame with holograms and no volume. Absent data has to give an empty result quietly
    // and must not be reported as damage.
    m_manager.addNewHoloStack(zv::test::holoStack(Seconds(3.0))).waitForFinished();
    FrameAccessor withoutVolume(&m_manager, Seconds(3.0), false, false);
    Spies spies(withoutVolume);
    EXPECT_EQ(withoutVolume.riVolFull().data(), nullptr);
    EXPECT_EQ(spies.total(), 0);
    EXPECT_EQ(corrupted.count(), 0);
}

TEST_F(FrameAccessorTest, TheLaterImageOfAChannelWins)
{
    FrameAccessor accessor(&m_manager, Seconds(1.0), false, false);
    // The full read and the preloaded images must agree on which of the two GFP images counts.
    EXPECT_EQ(accessor.fluoImagesFull().value(zv::FluoChannel::GFP), m_laterGfp);
    EXPECT_EQ(accessor.fluoImages().value(zv::FluoChannel::GFP), m_laterGfp);
}

TEST_F(FrameAccessorTest, AManagerWithoutArchiveMakesNoAccessor)
{
    // The manager object is still there but has no open archive, which the constructor must refuse
    // instead of giving an accessor without a frame.
    m_manager.closeArchive(false, false);
    try {
        FrameAccessor accessor(&m_manager, Seconds(1.0), false, false);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Trying to create FrameAccessor with invalid VolFileManager");
    }
}

/// The fixture's archive with every frame file of a time cut to half its length, as a copy
/// interrupted on its way to the disk leaves it.
class DamagedFrameTest : public FrameAccessorTest
{
protected:
    // Handles the two times of the fixture; anything other than 1 s means the folder of 2 s.
    // Folders are named after the milliseconds, padded to ten digits, so 1 s is 0000001000.
    void damage(Seconds time)
    {
        const auto folder = m_dir.path() / "acq" / (time == Seconds(1.0) ? "0000001000" : "0000002000");
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::filesystem::resize_file(entry.path(), entry.file_size() / 2);
            ++files;
        }
        // Guards against a test that passes without having damaged anything, for instance if the
        // folder were empty.
        ASSERT_GT(files, 0) << folder;
    }
};

// One case of the damaged-read test. The flags decide what the constructor preloads; a null read
// means the case ends after construction.
struct ReadPath
{
    const char* name;
    Seconds time;
    bool skipRiVol;
    bool skipFluo;
    /// Reads through the accessor; true when what it gave is the empty value.
    std::function<bool(FrameAccessor&)> read;
    // Lets GoogleTest print the case by name instead of dumping its bytes.
    friend void PrintTo(const ReadPath& path, std::ostream* out) { *out << path.name; }
};

// Adds parameters to an existing fixture through WithParamInterface; TestWithParam would bring in
// a second Test base.
class DamagedFrameReadTest : public DamagedFrameTest, public ::testing::WithParamInterface<ReadPath>
{
};

TEST_P(DamagedFrameReadTest, TellsTheUserTheArchiveIsDamagedAndGivesNothing)
{
    const ReadPath& path = GetParam();
    // Both frames are damaged because the cases read from either time.
    damage(Seconds(1.0));
    damage(Seconds(2.0));
    // Spying starts before the accessor is made, so reports raised while its constructor preloads
    // are counted as well.
    QSignalSpy corrupted(&m_manager, &VolFileManager::archiveCorrupted);
    std::unique_ptr<FrameAccessor> accessor;
    EXPECT_NO_THROW(accessor = std::make_unique<FrameAccessor>(&m_manager, path.time, path.skipRiVol, path.skipFluo));
    ASSERT_NE(accessor, nullptr);
    // One report is due per kind that is not skipped: PreloadOfBoth expects 2, a case with both
    // flags set expects 0.
    const int preloaded = (path.skipRiVol ? 0 : 1) + (path.skipFluo ? 0 : 1);
    EXPECT_EQ(corrupted.count(), preloaded) << "one report per preloaded read";
    if (!path.read)
        return;
    bool empty = false;
    EXPECT_NO_THROW(empty = path.read(*accessor));
    EXPECT_TRUE(empty);
    // The read itself adds exactly one report, so the cases that skip both preloads go from 0 to
    // 1.
    EXPECT_EQ(corrupted.count(), preloaded + 1);
}

// The two flags are skipRiVol and skipFluo. Cases with a read set both, so the one report they
// expect comes from that read. The hologram case uses 2 s, where the fixture stored the stack.
INSTANTIATE_TEST_SUITE_P(EveryPath, DamagedFrameReadTest,
                         ::testing::Values(ReadPath{"PreloadOfTheVolume", Seconds(1.0), false, true, nullptr},
                                           ReadPath{"PreloadOfTheImages", Seconds(1.0), true, false, nullptr},
                                           ReadPath{"PreloadOfBoth", Seconds(1.0), false, false, nullptr},
                                           ReadPath{"HoloStack", Seconds(2.0), true, true,
                                                    [](FrameAccessor& a) {
                                                        // There is no null pointer test here; an empty stack
                                                        // is one equal to a default-constructed stack.
                                                        return a.holoStack() == zv::framedata::HoloStack();
                                                    }},
                                           ReadPath{"RiVol", Seconds(1.0), true, true,
                                                    [](FrameAccessor& a) { return a.riVol().data() == nullptr; }},
                                           ReadPath{"FluoImages", Seconds(1.0), true, true,
                                                    [](FrameAccessor& a) { return a.fluoImages().isEmpty(); }},
                                           ReadPath{"RiVolFull", Seconds(1.0), true, true,
                                                    [](FrameAccessor& a) { return a.riVolFull().data() == nullptr; }},
                                           ReadPath{"FluoImagesFull", Seconds(1.0), true, true,
                                                    [](FrameAccessor& a) { return a.fluoImagesFull().isEmpty(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DamagedFrameTest, SelectingADamagedFrameReportsItAndStillAnnouncesTheFrame)
{
    // Made before the damage and on the other frame, so the damaged files are first met by
    // setFrame.
    FrameAccessor accessor(&m_manager, Seconds(2.0), true, false);
    damage(Seconds(1.0));
    QSignalSpy corrupted(&m_manager, &VolFileManager::archiveCorrupted);
    Spies spies(accessor);
    EXPECT_NO_THROW(accessor.setFrame(Seconds(1.0)));
    EXPECT_EQ(accessor.time(), Seconds(1.0));
    // At least one report is asked for; how many a selection raises is left open here.
    EXPECT_GE(corrupted.count(), 1);
    ASSERT_EQ(spies.frames.count(), 1);
    ASSERT_EQ(spies.images.count(), 1);
    // The images are announced with an empty map instead of not at all, so a receiver learns that
    // the new frame has none to show.
    EXPECT_TRUE(spies.images.at(0).at(0).value<zv::FluoImagesMap>().isEmpty());
}

TEST_F(DamagedFrameTest, TheArchiveRaisesCorruptFileForBytesThatDoNotDecode)
{
    std::string file;
    // Looked up before the files are cut, so the expected name does not depend on damaged data.
    const auto index = m_manager.archive()->frameIndex(Seconds(1.0));
    for (const auto& record : index.files())
        if (record.frameDataType().value() == "fluorescence" && file.empty())
            file = record.path().value();
    // An empty name would be found in whatever message comes, and the last check would then prove
    // nothing.
    ASSERT_FALSE(file.empty());
    damage(Seconds(1.0));
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { m_manager.archive()->frameData<zv::framedata::FluoImage>(Seconds(1.0)); },
             [&] { m_manager.archive()->defaultFrameData<zv::framedata::RIVol>(Seconds(1.0)); }}) {
        const std::string message = zv::test::messageOf<zv::framedata::CorruptFile>(read);
        EXPECT_EQ(message.rfind("Corrupt frame data in ", 0), 0u) << message;
    }
    // The message must also name the damaged file, which is what a user needs to find it.
    EXPECT_NE(zv::test::messageOf<zv::framedata::CorruptFile>([&] {
                  m_manager.archive()->frameData<zv::framedata::FluoImage>(Seconds(1.0));
              }).find(file),
              std::string::npos);
}

/// A .vol as an acquisition writes it, two time points of a volume each, whose stored bytes then
/// lost 16 bytes to a bad sector in the middle of the first volume's data: the zip reader refuses
/// them (a checksum or a stream that does not match), and every read of that frame reports the
/// archive damaged, as for bytes that do not decode.
class FlippedBytesTest : public ::testing::Test
{
protected:
    FlippedBytesTest()
    {
        zv::registerFrameStoreMetaTypes();
        zv::registerStorageMetaTypes();
    }
    // The test's own manager is gone by now; this handles events and deferred deletions that are
    // still pending.
    ~FlippedBytesTest() override
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    zv::test::IsolatedSettings m_settings;
    zv::test::TemporaryDir m_dir;
    // Built from m_dir, so it has to be declared after it.
    std::filesystem::path m_path = m_dir.path() / "run.vol";
};

TEST_F(FlippedBytesTest, EveryReadOfTheFrameReportsTheArchiveDamagedAndTheOtherFrameStaysReadable)
{
    zv::test::writeAcquisition(boost::filesystem::path(m_path.string()), zv::test::volumeSeries(2));
    // A fatal assertion inside a helper returns from the helper alone; this check stops the test
    // too.
    ASSERT_FALSE(HasFatalFailure());
    VolFileManager manager;
    manager.load(m_path.string());
    const auto frames = manager.archive()->framesContent();
    ASSERT_EQ(frames.size(), 2u);
    // The times are taken from the written file, so the test does not assume which ones the series
    // uses.
    const Seconds first = frames[0].time().value();
    const Seconds second = frames[1].time().value();
    std::string volume;
    const auto index = manager.archive()->frameIndex(first);
    for (const auto& record : index.files())
        if (record.frameDataType().value() == "rivolume")
            volume = record.path().value();
    ASSERT_FALSE(volume.empty());
    // Closed before the bytes are changed and loaded again afterwards, so the reads below go
    // through a newly opened archive.
    manager.closeArchive(false, false);
    // The index records the path without a leading slash, while the helper is given the entry name
    // with one. The returned string appears in the expected error text, and an empty one stops the
    // test.
    const std::string damaged = zv::test::flipStoredBytes(m_path, "/" + volume, 16);
    ASSERT_FALSE(damaged.empty());

    manager.load(m_path.string());
    QSignalSpy corrupted(&manager, &VolFileManager::archiveCorrupted);
    std::unique_ptr<FrameAccessor> accessor;
    // The volume is preloaded and the images are skipped, so construction accounts for exactly one
    // report.
    ASSERT_NO_THROW(accessor = std::make_unique<FrameAccessor>(&manager, first, false, true));
    EXPECT_EQ(corrupted.count(), 1) << "the preload of the volume";
    EXPECT_EQ(accessor->riVol().data(), nullptr);
    EXPECT_EQ(accessor->riVolFull().data(), nullptr);
    // One report from the preload, and two more from riVol() and riVolFull(): a read that failed
    // once is tried and reported again.
    EXPECT_EQ(corrupted.count(), 3);
    const std::string message = zv::test::messageOf<zv::framedata::CorruptFile>(
        [&] { manager.archive()->defaultFrameData<zv::framedata::RIVol>(first); });
    // The text has two layers: the frame's file as the index names it, then the zip entry that
    // could not be read. The reason after the last colon may vary, so just the start is compared.
    EXPECT_EQ(message.rfind("Corrupt frame data in " + volume + ": Failed to read " + damaged + ": ", 0), 0u)
        << message;
    // The bytes of the other time point are whole.
    ASSERT_NO_THROW(accessor->setFrame(second));
    // Selecting the intact frame loads its volume in the same accessor, and the report count stays
    // at 3, so damage in one frame does not spoil the rest of the archive.
    EXPECT_NE(accessor->riVol().data(), nullptr);
    EXPECT_EQ(corrupted.count(), 3);
}

} // namespace
