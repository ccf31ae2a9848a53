/*
 * Drives zv::storage::VolArchive through its public calls against real files and then checks what
 * is left on disk. A typical test creates an archive, puts frames, saves or closes or is killed,
 * and opens the same path again with a second object, so that the reading side can rely on nothing
 * but the stored bytes. Files put since the last save are tracked by an index.journal and an
 * unsaved root index in a ".workdir" folder beside the archive, and many checks look straight into
 * that folder. Tests with a parameter run over the zip store and the folder store alike, and
 * Python's and libzip's readers serve as outside judges of the zip.
 */
#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/ZipReaders.h>

#include <storage/vol_files/FrameNames.h>
#include <storage/vol_files/VolArchive.h>
#include "vol_files/impl/IndexJournal.h"
#include "vol_files/impl/JournalRecordSerializer.h"
#include "vol_files/impl/VolArchiveImpl.h"

#include <framestore/FileData.h>
#include <framestore/FrameDataType.h>
#include <framestore/serialization/tiffutils.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

using zv::storage::AcquiredFile;
using zv::storage::VolArchive;
using zv::test::Seconds;
namespace fs = std::filesystem;
namespace framedata = zv::framedata;

// The names come back in the order in which the description lists them, not sorted. Tests compare
// the result with ordered vectors, so a change in the order of channels fails them as well.
std::vector<std::string> channelsOf(const zv::storage::FrameDescription& description)
{
    std::vector<std::string> channels;
    for (const auto& channel : description.fluoChannels())
        channels.push_back(channel.value());
    return channels;
}

// Folders are in the set as well as files. Taken before and after a call, two such sets show
// whatever the call created, even an empty folder. The iterator throws if the folder itself is
// missing.
std::set<fs::path> filesBelow(const fs::path& folder)
{
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        files.insert(entry.path());
    return files;
}

// Only the first 24 values are compared, so both volumes must hold at least that many. The
// tolerance of 2e-5 leaves room for the rounding of the 16-bit TIFF form, yet is far below the
// 0.01 steps by which the tests tell one volume from another. The ASSERT leaves only this helper;
// the calling test goes on.
void expectSameVolume(const framedata::RIVol& read, const framedata::RIVol& written)
{
    ASSERT_EQ(read.dims(), written.dims());
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_NEAR(read.data()[i], written.data()[i], 2e-5) << i;
}

// Both stores: a zip64 file (".vol") and a plain folder (no extension).
class VolArchiveRoad : public ::testing::TestWithParam<const char*>
{
protected:
    // GetParam() is the archive's file name, so each call within one test gives the same path.
    // Writer and reader objects find each other by it.
    fs::path archivePath() const { return m_dir.path() / GetParam(); }
    // The name alone decides the store: "acq.vol" has the extension ".vol", while "acq" has an
    // empty one and is a folder.
    bool isZip() const { return archivePath().extension() == ".vol"; }

    // GoogleTest builds a new fixture object for each test and parameter, so no test sees the
    // archive of another one.
    zv::test::TemporaryDir m_dir;
};

// The writer lives in a block of its own, so it is closed and destroyed before the second object
// opens the path. What the later checks find must therefore have come from disk.
TEST_P(VolArchiveRoad, CreateWriteSaveCloseAndReadBack)
{
    const auto volume = zv::test::riVolume(Seconds(1.5));
    {
        VolArchive archive(archivePath().string());
        zv::test::createArchive(archive);
        archive.putFrameData(volume, false, SerializeFormat::TIFF, "");
        archive.storeCalibQuality(0, zv::test::baseAt(Seconds(0)).location(), zv::CalibrationQuality::High);
        const AcquiredFile notes("postprocessing", "json", "notes.json", AcquiredFile::RELATIVE,
                                 zv::annotations::Annotations(Seconds(0.0)), false);
        archive.putRawFile(notes, "{\"a\": 1}");
        EXPECT_TRUE(archive.hasUnsavedData());
        // This has force for the folder store: putting files must not yet write the root index
        // there. In the zip case the path cannot have a child, so the check holds by itself.
        EXPECT_FALSE(fs::exists(archivePath() / "index.json"));

        // The recorder is read only after deliver(), which hands over the events that save()
        // raised. Looking at the vectors before that call would be too early.
        zv::test::EventRecorder receiver;
        archive.save(&receiver);
        receiver.deliver();
        // Three unsaved files make three steps, and the percentage is cut to a whole number: 100/3
        // gives 33, 200/3 gives 66, 300/3 gives 100.
        EXPECT_EQ(receiver.progress, (std::vector<int>{33, 66, 100}));
        EXPECT_EQ(receiver.done, std::vector<bool>{true});
        EXPECT_FALSE(archive.hasUnsavedData());
        // A completed save takes the working directory away, since nothing is left that is not in
        // the archive itself.
        EXPECT_FALSE(fs::exists(archivePath().string() + ".workdir"));
        if (isZip()) {
            EXPECT_TRUE(zv::test::readersAccept(archivePath()));
        }
        archive.close(false);
    }
    VolArchive reopened(archivePath().string());
    reopened.open(zv::storage::READ_ONLY);
    EXPECT_TRUE(reopened.isOpenInReadOnly());
    // ASSERT rather than EXPECT, because the lines below index into the lists and would read past
    // their end if the count were wrong.
    ASSERT_EQ(reopened.frameCount(), 1U);
    const auto record = reopened.frameIndex(Seconds(1.5));
    ASSERT_EQ(record.files().size(), 1U);
    EXPECT_EQ(record.files()[0].serializeFormat().value(), "tiff16");
    EXPECT_EQ(record.files()[0].path().value().size(), 36U + 5U);
    expectSameVolume(reopened.defaultFrameData<framedata::RIVol>(Seconds(1.5)), volume);
    EXPECT_EQ(reopened.rawFileData(reopened.index().files()[0]), QByteArray("{\"a\": 1}"));
}

// This covers each TEST_P of the VolArchiveRoad suite, including those defined further down, since
// GoogleTest expands the parameters when the program starts. A fixture derived from this one is a
// suite of its own and needs its own instantiation.
INSTANTIATE_TEST_SUITE_P(Stores, VolArchiveRoad, ::testing::Values("acq.vol", "acq"));

// A file removed from a saved archive that is then closed without saving: the archive lists what
// it holds, the frame without its volume and the other frame whole, and the zip's readers take it.
TEST_P(VolArchiveRoad, ARemovalClosedWithoutSavingLeavesTheArchiveListingWhatItHolds)
{
    {
        VolArchive archive(archivePath().string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(1.5)), false, SerializeFormat::RAW, "");
        archive.putFrameData(zv::test::riVolume(Seconds(3.0), 0.07f), false, SerializeFormat::RAW, "");
        archive.putFrameData(zv::test::fluoImage(Seconds(1.5), zv::FluoChannel::GFP), false, SerializeFormat::TIFF,
                             "gfp");
        archive.save(nullptr);
        // The list is taken before the removal, and the reference chosen below points into this
        // local list. It therefore stays valid while the archive changes its own record.
        const auto files = archive.frameIndex(Seconds(1.5)).files();
        ASSERT_EQ(files.size(), 2U);
        const std::string volumeType = zv::StringToFrameDataType(zv::FrameDataType::RIVolume);
        // The order of the two files is not assumed: the volume is picked by its type. The ASSERT
        // after it catches the case that neither of them is a volume.
        const AcquiredFile& volume = files[0].frameDataType().value() == volumeType ? files[0] : files[1];
        ASSERT_EQ(volume.frameDataType().value(), volumeType);
        archive.removeFrameData(volume);
        EXPECT_FALSE(archive.framesContent(Seconds(1.5)).hasRiVol().value());
        // The argument true closes without saving. A put would be given up that way, but a removal
        // has already taken the file out of the store, so the index must follow it even here;
        // otherwise it would list a file that is gone.
        archive.close(true);
    }
    if (isZip()) {
        EXPECT_TRUE(zv::test::readersAccept(archivePath()));
    }
    VolArchive reopened(archivePath().string());
    reopened.open(zv::storage::READ_ONLY);
    ASSERT_EQ(reopened.frameCount(), 2U);
    EXPECT_FALSE(reopened.framesContent(Seconds(1.5)).hasRiVol().value());
    EXPECT_EQ(channelsOf(reopened.framesContent(Seconds(1.5))), std::vector<std::string>{"GFP"});
    // One file left of two: only the volume's entry went, and the image of the same frame can
    // still be read.
    ASSERT_EQ(reopened.frameIndex(Seconds(1.5)).files().size(), 1U);
    EXPECT_EQ(reopened.frameData<framedata::FluoImage>(Seconds(1.5)).size(), 1U);
    EXPECT_TRUE(reopened.framesContent(Seconds(3.0)).hasRiVol().value());
    expectSameVolume(reopened.defaultFrameData<framedata::RIVol>(Seconds(3.0)),
                     zv::test::riVolume(Seconds(3.0), 0.07f));
}

// A volume of a cycle and location whose calibration was graded below high is recorded with the
// quality warning, whether the grade was stored while the archive was open or before it was
// reopened (the offline reconstruction's road); a high grade or none leaves the volume's own flag.
// The grade is given at the location as planned, the frame carries where the stage stood for it
// (a fraction of a micrometre away): the location, not its exact place, finds the grade.
TEST_P(VolArchiveRoad, AVolumeOfACalibrationGradedBelowHighIsRecordedWithTheQualityWarning)
{
    // One row of the table. With reopened set, the grade is saved in a first session and the
    // volume is put in a second one. The warning is the flag expected on the recorded volume, and
    // an offset of 0.0 leaves the frame exactly at its planned place.
    struct Case
    {
        const char* name;
        std::optional<zv::CalibrationQuality> grade;
        bool reopened;
        bool warning;
        double stageOffMicrometres = 0.0;
    };
    const std::vector<Case> cases{
        {"high", zv::CalibrationQuality::High, false, false},
        {"poor", zv::CalibrationQuality::Poor, false, true},
        {"bad", zv::CalibrationQuality::Bad, false, true},
        {"poor, then reopened", zv::CalibrationQuality::Poor, true, true},
        {"high, then reopened", zv::CalibrationQuality::High, true, false},
        {"none", std::nullopt, false, false},
        {"pooR, the stage off its planned place", zv::CalibrationQuality::Poor, false, true, 0.37},
        {"pOOr, the stage off, reopened", zv::CalibrationQuality::Poor, true, true, -0.42}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first four characters of the name, the mark for reopening and the store's name make
        // the path: "poor, then reopened" on the zip store gives "poor-reacq.vol". Rows with the
        // same reopened value must differ in those four characters, which is why some names carry
        // odd capitals. A new row needs a prefix of its own, or it would replace another row's
        // archive.
        const fs::path path =
            m_dir.path() / (std::string(c.name).substr(0, 4) + (c.reopened ? "-re" : "") + GetParam());
        auto volume = zv::test::riVolume(Seconds(1.5));
        // The starting state matters: if the volume already carried the warning, the rows that
        // expect none could not show that the archive leaves the flag alone.
        ASSERT_FALSE(volume.annotations().hasQualityWarning().value());
        const int cycle = volume.annotations().cycleNumber().value();
        // Copied before the frame is moved, so the grades below are stored for the planned place
        // and not for the shifted one.
        const zv::Location planned = volume.annotations().location();
        if (c.stageOffMicrometres != 0.0) {
            // A reference into the volume's own annotations, so the shift goes into what is stored
            // with the frame. Distances are in metres: an offset of 0.37 micrometres moves x by
            // +3.7e-7 and y by -1.85e-7.
            zv::Position& at = volume.annotations().location().centerOffset();
            at.setAxis(zv::Axis::X, zv::Distance(at.coord(zv::Axis::X).count() + c.stageOffMicrometres * 1e-6));
            at.setAxis(zv::Axis::Y, zv::Distance(at.coord(zv::Axis::Y).count() - 0.5 * c.stageOffMicrometres * 1e-6));
        }
        {
            VolArchive archive(path.string());
            zv::test::createArchive(archive);
            // Another cycle's poor grade at the place concerns other frames.
            archive.storeCalibQuality(cycle + 1, planned, zv::CalibrationQuality::Poor);
            // The grade has to be in the archive before the volume is put, because the warning is
            // settled when the frame is recorded. An empty optional stores nothing, which is the
            // row "none".
            if (c.grade)
                archive.storeCalibQuality(cycle, planned, *c.grade);
            if (!c.reopened)
                archive.putFrameData(volume, false, SerializeFormat::TIFF, "");
            archive.save(nullptr);
            archive.close(false);
        }
        if (c.reopened) {
            VolArchive archive(path.string());
            // This object has not seen the grade being stored and can know it only from the saved
            // index.
            archive.open(zv::storage::READ_WRITE);
            archive.putFrameData(volume, false, SerializeFormat::TIFF, "");
            archive.save(nullptr);
            archive.close(false);
        }
        VolArchive read(path.string());
        read.open(zv::storage::READ_ONLY);
        const auto record = read.frameIndex(Seconds(1.5));
        ASSERT_EQ(record.files().size(), 1U);
        const zv::annotations::RIVol annotations(record.files()[0].annotations());
        EXPECT_EQ(annotations.hasQualityWarning().value(), c.warning);
    }
}

// While the user configuration keeps stacks out of archives, an archive placed to hold them keeps
// them inside all the same; the others keep them in the working directory.
TEST_P(VolArchiveRoad, TheHologramPlacementDecidesWhereStacksGoWhileTheConfigurationKeepsThemOut)
{
    using Placement = VolArchive::HologramPlacement;
    // The setting has to outlive both passes of the loop. With stacks inside the archive by
    // configuration, the two placements would give the same result.
    zv::test::HologramSaving keepOut(false);
    for (const Placement placement : {Placement::UserConfiguration, Placement::Inside}) {
        const bool inside = placement == Placement::Inside;
        SCOPED_TRACE(inside ? "inside" : "as configured");
        const fs::path workdir = archivePath().string() + ".workdir";
        {
            VolArchive archive(archivePath().string());
            archive.setHologramPlacement(placement);
            zv::test::createArchive(archive);
            archive.putFrameData(zv::test::holoStack(Seconds(0.0)), false, SerializeFormat::TIFF, "holo");
            archive.save(nullptr);
            archive.close(false);
        }
        // The stack's place in the working directory is looked at after the save, so this also
        // shows that saving does not move it into the archive under the user configuration.
        EXPECT_EQ(fs::exists(workdir / "holograms" / "0000000000" / "holo.tiff"), !inside);
        EXPECT_EQ(fs::exists(workdir), !inside)
            << "saved, an archive with its stacks inside needs no working directory";
        if (isZip()) {
            const std::vector<std::string> names = zv::test::pythonNames(archivePath());
            // Counting, instead of just searching, also fails if the zip lists the stack twice.
            EXPECT_EQ(std::count(names.begin(), names.end(), "0000000000/holo.tiff"), inside ? 1 : 0);
        }
        VolArchive reopened(archivePath().string());
        // The reader is given no placement, so it has to find the stack in either place by what
        // was stored.
        reopened.open(zv::storage::READ_ONLY);
        EXPECT_EQ(reopened.frameData<framedata::HoloStack>(Seconds(0.0)).size(), 1U);
        reopened.close(false);
        // Both passes use the same path. A working directory left by the first pass would make the
        // second one fail its check that none exists.
        fs::remove_all(archivePath());
        fs::remove_all(workdir);
    }
}

TEST(VolArchive, OpeningAKilledWritersArchiveWritesNothingUntilTheFirstWrite)
{
    zv::test::TemporaryDir dir;
    const fs::path path = dir.path() / "acq.vol";
    {
        VolArchive archive(path.string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(1.0)), false, SerializeFormat::TIFF, "");
        archive.save(nullptr);
        archive.close(false);
    }
    // A writer killed while it wrote the directory: the end records are missing.
    const std::string saved = zv::test::readFile(path);
    // The bytes kept end 30 bytes into the zip's central directory. The fixed part of a directory
    // entry is 46 bytes long, so even the first entry is cut, while the file data before the
    // directory is whole.
    const std::string killed = saved.substr(0, zv::test::directoryOffset(saved) + 30);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the archive opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << killed;
    // An unsaved index that does not read fails the opening after the archive was opened.
    dir.writeFile("acq.vol.workdir/unsaved/index.json", "not an index");
    {
        VolArchive archive(path.string());
        EXPECT_THROW(archive.open(zv::storage::READ_WRITE, nullptr), std::exception);
    }
    // The comparison is made inside EXPECT_TRUE so that a failure prints the short message and not
    // two binary archives.
    EXPECT_TRUE(zv::test::readFile(path) == killed) << "the refused opening changed the archive";
    EXPECT_EQ(zv::test::readFile(dir / "acq.vol.workdir/unsaved/index.json"), "not an index");

    // With the unreadable index gone, the same cut archive can be opened, and the next block tests
    // opening it without a write.
    fs::remove_all(dir / "acq.vol.workdir");
    {
        VolArchive archive(path.string());
        archive.open(zv::storage::READ_WRITE, nullptr);
        EXPECT_EQ(archive.frameCount(), 1U);
        // Closing with saving allowed still must not touch the file, because nothing was changed
        // since the opening.
        archive.close(false);
    }
    EXPECT_TRUE(zv::test::readFile(path) == killed) << "opening and closing changed the archive";
    {
        VolArchive archive(path.string());
        archive.open(zv::storage::READ_WRITE, nullptr);
        // This first write is what makes the archive whole again. There is no save() call: the put
        // and the closing alone must leave a zip that other readers accept, with the old frame and
        // the new one.
        archive.putFrameData(zv::test::riVolume(Seconds(2.0)), false, SerializeFormat::TIFF, "");
        archive.close(false);
    }
    EXPECT_TRUE(zv::test::readersAccept(path));
    VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY);
    EXPECT_EQ(reopened.frameCount(), 2U);
}

// Two kinds of leftover are tried: an ordinary file with foreign content and a symbolic link.
// Creating must replace the entry at the path itself, since writing through the link would destroy
// the file it points to.
TEST(VolArchive, CreateUnlinksWhateverFileIsLeftAtThePath)
{
    zv::test::TemporaryDir dir;
    const fs::path leftover = dir.path() / "old.vol";
    std::ofstream(leftover) << "not an archive";
    {
        VolArchive archive(leftover.string());
        zv::test::createArchive(archive);
        archive.save(nullptr);
        archive.close(false);
    }
    EXPECT_TRUE(zv::test::readersAccept(leftover));

    // A link left at the path goes, and the file it named stays as it was.
    const fs::path target = dir.path() / "kept.txt";
    std::ofstream(target) << "kept";
    const fs::path link = dir.path() / "linked.vol";
    fs::create_symlink(target, link);
    {
        VolArchive archive(link.string());
        zv::test::createArchive(archive);
        archive.save(nullptr);
        archive.close(false);
    }
    // A regular archive now stands where the link was, and the last check below shows that its
    // former target was not written to.
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_TRUE(zv::test::readersAccept(link));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "kept");
}

TEST(VolArchive, SaveReportsOneStepPerUnsavedFileOrOnlyDone)
{
    zv::test::TemporaryDir dir;
    VolArchive archive((dir.path() / "acq.vol").string());
    zv::test::createArchive(archive);
    zv::test::EventRecorder one;
    // A new archive without frames has just its root index to save, so the only step reported is
    // 100.
    archive.save(&one);
    one.deliver();
    EXPECT_EQ(one.progress, std::vector<int>{100});
    EXPECT_EQ(one.done, std::vector<bool>{true});
    zv::test::EventRecorder none;
    // Nothing has changed since the first save, so there is no step to report. The receiver still
    // gets its done event; a caller waiting for it would hang without one.
    archive.save(&none);
    none.deliver();
    EXPECT_TRUE(none.progress.empty());
    EXPECT_EQ(none.done, std::vector<bool>{true});

    // Writing goes on after a save; the next save takes the new index in.
    archive.putFrameData(zv::test::riVolume(Seconds(2.0)), false, SerializeFormat::RAW, "late");
    EXPECT_TRUE(archive.hasUnsavedData());
    archive.save(nullptr);
    archive.close(false);
    VolArchive reopened((dir.path() / "acq.vol").string());
    reopened.open(zv::storage::READ_ONLY);
    EXPECT_EQ(reopened.frameCount(), 1U);
    EXPECT_EQ(reopened.frameData<framedata::RIVol>(Seconds(2.0)).size(), 1U);
}

// Reads the bytes as they are, without any change of line ends. A file that cannot be opened gives
// an empty string and no error, so tests check for existence first where that difference matters.
std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The frames listed by an index.json of the property form.
std::size_t framesListedIn(const fs::path& indexFile)
{
    // The cast yields null when the text is a property of another kind than a group, and the
    // function then answers 0. An index without frames gives 0 too, so the result does not tell
    // the two apart.
    const auto group = std::dynamic_pointer_cast<zv::GroupProperty>(
        zv::byteArrayToProperty(QByteArray::fromStdString(fileText(indexFile))));
    if (!group)
        return 0;
    return zv::storage::AcquisitionIndex(*group, nullptr).frames().size();
}

// The writer of the crash test: run only in its own fresh process, which it kills after writing
// frames and before saving. The indexes are written once on the way (a frame record replaced as
// a whole); the files after that are only in the journal. Run directly (without the path), it
// does nothing.
TEST(VolArchiveCrashChild, WritesFramesThenDies)
{
    const char* target = std::getenv("ZV_TEST_CRASH_ARCHIVE");
    if (target == nullptr)
        return;
    // Keeps the stack out of the archive, so the parent test can look for it in the working
    // directory after the kill.
    zv::test::HologramSaving keepOut(false);
    VolArchive archive(target);
    zv::test::createArchive(archive);
    archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::TIFF, "ri");
    archive.putFrameData(zv::test::holoStack(Seconds(0.0)), false, SerializeFormat::TIFF, "holo");
    // The record is put back as it was; the call is made because it writes the indexes. The root
    // index then lists one frame, and the two puts that follow go to the journal, which is the mix
    // the recovery has to cope with.
    archive.updateFrameIndex(archive.frameIndex(Seconds(0.0)));
    archive.putFrameData(zv::test::riVolume(Seconds(1.5), 0.01f), false, SerializeFormat::TIFF, "ri");
    archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::GFP), false, SerializeFormat::TIFF, "gfp");
    // SIGKILL cannot be caught, so no destructor runs and nothing is flushed or closed on the way
    // out. An exception or a plain return would give the archive a chance to tidy up.
    std::raise(SIGKILL);
}

// A suite name of its own over the same fixture, so the crash test has its own instantiation and
// shares the path helpers.
class KilledWriter : public VolArchiveRoad
{
};

TEST_P(KilledWriter, LeavesEveryWrittenFrameReadable)
{
    const fs::path path = archivePath();
    // The child finds the archive's path in its environment and writes into this test's temporary
    // folder, so its leftovers can be examined once it is dead.
    const auto outcome = zv::test::runTestInFreshProcess("VolArchiveCrashChild.WritesFramesThenDies",
                                                         {{"ZV_TEST_CRASH_ARCHIVE", path.string()}});
    // A child that returned early or failed with an exception would have exited. Only death by the
    // signal shows that it got as far as its last line.
    ASSERT_FALSE(outcome.exited);
    ASSERT_EQ(outcome.signal, SIGKILL);

    const fs::path workdir = path.string() + ".workdir";
    EXPECT_TRUE(fs::exists(workdir / "holograms" / "0000000000" / "holo.tiff"));
    // The root index on disk predates the last frame: only the journal knows frame 1.5 s and
    // the fluorescence image of frame 0.
    ASSERT_TRUE(fs::exists(workdir / "unsaved" / "index.json"));
    EXPECT_EQ(framesListedIn(workdir / "unsaved" / "index.json"), 1U);
    ASSERT_TRUE(fs::exists(workdir / "index.journal"));
    // A writer killed in the middle of a line leaves it cut.
    {
        // Appended without a line end, as a cut write would leave it. The text is 17 bytes long,
        // the number that the warning about dropped bytes has to name later on.
        std::ofstream(workdir / "index.journal", std::ios::binary | std::ios::app) << "add 7 {#ts\"group\"";
    }
    // Read after the cut line was added, so the comparison below also proves that reading does not
    // trim it away.
    const std::string journal = fileText(workdir / "index.journal");

    // The count is passed in because the same checks run with two frames after the kill and with
    // three once another one is added. Frame 0 must have three files: the volume and the stack
    // from the written indexes, and the image from the journal.
    const auto expectAllFrames = [&](VolArchive& archive, std::uint64_t frames) {
        ASSERT_EQ(archive.frameCount(), frames);
        // Positions count from 0 in the order of time, so the frame known only to the journal must
        // take the second place.
        EXPECT_EQ(archive.indexToFrame(1), Seconds(1.5));
        expectSameVolume(archive.defaultFrameData<framedata::RIVol>(Seconds(0.0)), zv::test::riVolume(Seconds(0.0)));
        expectSameVolume(archive.defaultFrameData<framedata::RIVol>(Seconds(1.5)),
                         zv::test::riVolume(Seconds(1.5), 0.01f));
        const auto holograms = archive.frameData<framedata::HoloStack>(Seconds(0.0));
        ASSERT_EQ(holograms.size(), 1U);
        EXPECT_EQ(holograms[0].data()[5], 35);
        EXPECT_EQ(archive.frameIndex(Seconds(0.0)).files().size(), 3U);
        EXPECT_EQ(channelsOf(archive.framesContent(Seconds(0.0))), std::vector<std::string>{"GFP"});
        EXPECT_TRUE(archive.framesContent(Seconds(1.5)).hasRiVol().value());
        EXPECT_EQ(archive.frameData<framedata::FluoImage>(Seconds(0.0)).size(), 1U);
    };
    {
        // Reading only: the journal is taken in and left as it was.
        zv::test::LogCapture log;
        VolArchive archive(path.string());
        archive.open(zv::storage::READ_ONLY);
        expectAllFrames(archive, 2);
        EXPECT_TRUE(log.contains("incomplete last journal line", spdlog::level::warn));
        archive.close(false);
        EXPECT_EQ(fileText(workdir / "index.journal"), journal);
    }

    // A second capture, so that the messages of the read-only opening are not mistaken for those
    // of this one.
    zv::test::LogCapture log;
    VolArchive archive(path.string());
    archive.open(zv::storage::READ_WRITE);
    expectAllFrames(archive, 2);
    // What was recovered from the journal counts as unsaved, so a closing or a save will write it
    // into the archive's own index.
    EXPECT_TRUE(archive.hasUnsavedData());
    // Writing goes on after the recovery; the cut line is dropped before the next one.
    archive.putFrameData(zv::test::riVolume(Seconds(3.0), 0.02f), false, SerializeFormat::TIFF, "ri");
    EXPECT_TRUE(log.contains("Dropped 17 bytes of an incomplete line", spdlog::level::warn));
    archive.save(nullptr);
    archive.close(false);
    // The journal goes once its lines are in the indexes, but the working directory stays, as the
    // stack has no other home. The reader at the end of the test still has to find it there.
    EXPECT_FALSE(fs::exists(workdir / "index.journal"));
    EXPECT_TRUE(fs::exists(workdir / "holograms" / "0000000000" / "holo.tiff"));
    if (isZip()) {
        EXPECT_TRUE(zv::test::readersAccept(path));
        const auto entries = zv::test::libzipContents(path);
        EXPECT_EQ(entries.count("index.json"), 1U);
        EXPECT_EQ(entries.count("0000001500/index.json"), 1U);
        EXPECT_EQ(entries.count("0000000000/holo.tiff"), 0U);
    } else {
        EXPECT_EQ(framesListedIn(path / "index.json"), 3U);
        EXPECT_TRUE(fs::exists(path / "0000001500" / "index.json"));
        EXPECT_FALSE(fs::exists(path / "0000000000" / "holo.tiff"));
    }

    VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY);
    expectAllFrames(reopened, 3);
}

INSTANTIATE_TEST_SUITE_P(Stores, KilledWriter, ::testing::Values("acq.vol", "acq"));

// An RI volume of 1 MiB of incompressible floats: more than a nearly full disk has room for.
framedata::RIVol largeVolume(Seconds time)
{
    const framedata::RIVol::Dimensions dims{16, 128, 128};
    const std::size_t count = 16 * 128 * 128;
    const std::string noise = zv::test::randomBytes(count * sizeof(float), 5);
    auto data = std::make_unique<float[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] =
            1.33f + static_cast<float>(static_cast<unsigned char>(noise[i])) * 1e-4f + static_cast<float>(i) * 1e-9f;
    return framedata::RIVol(dims, std::move(data), zv::test::riVolume(time).annotations());
}

// A full disk, shown by a file-size limit (SIGXFSZ ignored), whether the frame file's data does not
// fit or only the zip's directory after it: the write throws the store's error, the frame is not
// recorded, a later file that fits goes in, and the archive left is one every zip reader accepts,
// whose index lists only files that are there.
class FullDiskArchive : public ::testing::TestWithParam<bool>
{
};

TEST_P(FullDiskArchive, AFrameWhoseWriteFailsThrowsAndIsNotRecorded)
{
    // The file-size limit is the process's own: set in a fresh process, not in a forked copy of
    // this one, which would inherit a lock another thread of the program held at the fork.
    if (!zv::test::inFreshProcess())
        return;
    const bool dataFits = GetParam();
    zv::test::TemporaryDir dir;
    const fs::path path = dir.path() / "acq.vol";
    {
        // The starting point is a complete, saved archive with one small frame, which must survive
        // the failed write.
        VolArchive archive(path.string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::RAW, "ri");
        archive.save(nullptr);
        archive.close(false);
    }
    const auto large = largeVolume(Seconds(2.0));
    // The size the large frame gives the archive, learnt on a copy: one byte less and only the
    // zip's end records are cut; 4 kB less and the frame file's data is.
    const fs::path copy = dir.path() / "copy.vol";
    fs::copy_file(path, copy);
    {
        VolArchive probe(copy.string());
        probe.open(zv::storage::READ_WRITE);
        probe.putFrameData(large, false, SerializeFormat::RAW, "large");
        // Closed without saving, so the size measured is that of the archive right after the frame
        // went in, the same moment at which the real write will hit the limit.
        probe.close(true);
    }
    const auto full = static_cast<rlim_t>(fs::file_size(copy));
    const rlim_t cap = dataFits ? full - 1 : full - 4096;
    // The steps under the limit report by number, so that each of these returns leads to the line
    // that lifts the limit before GoogleTest has anything to write. 10 means the limit was not
    // set, 11 that nothing was thrown, 12 that the message differs, 13 that the frame was
    // recorded, and 0 that all went well.
    const int outcome = [&] {
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with
        // EFBIG, whose text "File too large" is expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. The hard limit stays unlimited, since a process without
        // privileges could not raise it again afterwards.
        const rlimit limit{cap, RLIM_INFINITY};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 10;
        VolArchive archive(path.string());
        archive.open(zv::storage::READ_WRITE);
        try {
            archive.putFrameData(large, false, SerializeFormat::RAW, "large");
            return 11;
        } catch (const zv::RuntimeError& error) {
            const std::string expected = "failed to write 0000002000/large.raw to archive " + path.string()
                                         + ": file write failed (File too large)";
            if (error.what() != expected) {
                std::fprintf(stderr, "thrown: %s\n", error.what());
                return 12;
            }
        }
        // The failed frame must be absent from the index in memory too, not just from the file.
        if (archive.hasFrame(Seconds(2.0)) || archive.frameCount() != 1)
            return 13;
        // The limit is still in force. This small volume has to fit below it, so what the failed
        // write left behind must not use up the room.
        archive.putFrameData(zv::test::riVolume(Seconds(4.0), 0.01f), false, SerializeFormat::RAW, "ri");
        archive.close(false);
        return 0;
    }();
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    ASSERT_EQ(outcome, 0);
    EXPECT_TRUE(zv::test::readersAccept(path));
    // The zip's own directory must not name the failed file either; an index that omits it would
    // not be enough.
    EXPECT_EQ(zv::test::libzipContents(path).count("0000002000/large.raw"), 0U);
    VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY);
    ASSERT_EQ(reopened.frameCount(), 2U);
    EXPECT_FALSE(reopened.hasFrame(Seconds(2.0)));
    expectSameVolume(reopened.defaultFrameData<framedata::RIVol>(Seconds(0.0)), zv::test::riVolume(Seconds(0.0)));
    expectSameVolume(reopened.defaultFrameData<framedata::RIVol>(Seconds(4.0)),
                     zv::test::riVolume(Seconds(4.0), 0.01f));
}

INSTANTIATE_TEST_SUITE_P(Cuts, FullDiskArchive, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The parameter says whether the frame's data fits: with true only
                             // the directory after it is cut, with false the data itself.
                             return info.param ? "DirectoryCut" : "DataCut";
                         });

// A path with nothing there is named as missing, whatever the store and the mode, and nothing
// is made there; an archive that is only its working directory (its writer killed before the
// first frame) still opens.
TEST(VolArchive, OpeningAMissingArchiveSaysItDoesNotExist)
{
    zv::test::TemporaryDir dir;
    for (const char* name : {"missing.vol", "missing"}) {
        for (const auto mode : {zv::storage::READ_ONLY, zv::storage::READ_WRITE}) {
            const fs::path path = dir.path() / name;
            SCOPED_TRACE(path.string() + (mode == zv::storage::READ_ONLY ? " read-only" : " read-write"));
            // Captures what the refused opening logs while its message is compared as a whole.
            zv::test::LogCapture log;
            VolArchive archive(path.string());
            EXPECT_EQ(zv::test::messageOf<zv::InvalidArgument>([&] { archive.open(mode); }),
                      "File " + path.string() + " doesn't exist.");
        }
    }
    // Checked after all four attempts: not even a working directory may be left by a refused
    // opening, read-write included.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    const fs::path unsaved = dir.path() / "unsaved.vol";
    {
        VolArchive archive(unsaved.string());
        zv::test::createArchive(archive);
    }
    ASSERT_FALSE(fs::exists(unsaved));
    VolArchive archive(unsaved.string());
    archive.open(zv::storage::READ_ONLY);
    EXPECT_EQ(archive.frameCount(), 0U);
}

// The index files are written when the journal outgrows the root index, and at closing; until
// then frame records and the root index stay as they were.
TEST_P(VolArchiveRoad, IndexFilesAreWrittenWhenTheJournalOutgrowsTheIndexAndAtClosing)
{
    const fs::path workdir = archivePath().string() + ".workdir";
    {
        VolArchive archive(archivePath().string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::RAW, "ri");
        // One put adds a journal line and leaves the root index as createArchive wrote it, with no
        // frame in it.
        EXPECT_EQ(framesListedIn(workdir / "unsaved" / "index.json"), 0U);
        EXPECT_GT(fs::file_size(workdir / "index.journal"), 0U);
        if (!isZip()) {
            EXPECT_FALSE(fs::exists(archivePath() / "0000000000" / "index.json"));
        }

        // With a floor of 0 the journal is folded in as soon as it outgrows the index. The few
        // short lines of this test would otherwise be too small to bring that about.
        archive.engine().setJournalFloor(0);
        std::uint64_t largestJournal = 0;
        for (int f = 1; f < 40; ++f) {
            archive.putFrameData(zv::test::riVolume(Seconds(f)), false, SerializeFormat::RAW, "ri");
            // Right after it is folded in, the journal may not exist, and file_size would throw.
            // The largest size seen at any step is kept, because the last one alone could be small
            // by chance.
            if (fs::exists(workdir / "index.journal"))
                largestJournal = std::max<std::uint64_t>(largestJournal, fs::file_size(workdir / "index.journal"));
        }
        // Folded in again and again: never much longer than the index it stands for.
        const std::uint64_t indexSize = fs::file_size(workdir / "unsaved" / "index.json");
        EXPECT_LE(largestJournal, indexSize + 4096);
        // Above 20 of 40 frames: the index was written late in the run too and not just once near
        // its start. It need not list all frames yet, since the newest may still be in the
        // journal.
        EXPECT_GT(framesListedIn(workdir / "unsaved" / "index.json"), 20U);
        if (!isZip()) {
            EXPECT_TRUE(fs::exists(archivePath() / "0000000000" / "index.json"));
        }
        archive.close(false);
    }
    EXPECT_FALSE(fs::exists(workdir / "index.journal"));
    // The closing writes the first frame and the 39 of the loop into the root index. As save() was
    // never called, that index is still the one in the working directory, and the reader below
    // takes it from there.
    EXPECT_EQ(framesListedIn(workdir / "unsaved" / "index.json"), 40U);
    VolArchive reopened(archivePath().string());
    reopened.open(zv::storage::READ_ONLY);
    ASSERT_EQ(reopened.frameCount(), 40U);
    EXPECT_EQ(reopened.frameIndex(Seconds(39.0)).files().size(), 1U);
}

// The save writes the root index straight into the archive after the records, no longer through
// the working directory: what it writes is still the property text of the index and of each
// frame's record, and a killed save in between finds the older index and the journal.
TEST_P(VolArchiveRoad, TheSaveWritesTheIndexAndEveryRecordAsTheirPropertyText)
{
    const fs::path workdir = archivePath().string() + ".workdir";
    VolArchive archive(archivePath().string());
    zv::test::createArchive(archive);
    archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::RAW, "ri");
    archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::GFP), false, SerializeFormat::TIFF, "gfp");
    archive.putFrameData(zv::test::riVolume(Seconds(2.5), 0.01f), false, SerializeFormat::RAW, "ri");
    archive.storeCalibQuality(0, zv::test::baseAt(Seconds(0)).location(), zv::CalibrationQuality::High);
    // Read before the save, which removes the working directory. It serves as the older text to
    // compare with.
    const std::string unsavedIndex = fileText(workdir / "unsaved" / "index.json");
    archive.save(nullptr);
    EXPECT_FALSE(fs::exists(workdir));
    // Both stores are brought into one map from entry name to text, so the comparisons below are
    // the same for the zip and the folder.
    std::map<std::string, std::string> stored;
    if (isZip()) {
        EXPECT_TRUE(zv::test::readersAccept(archivePath()));
        stored = zv::test::libzipContents(archivePath());
    } else {
        for (const char* name : {"index.json", "0000000000/index.json", "0000002500/index.json"})
            stored[name] = fileText(archivePath() / name);
    }
    EXPECT_EQ(stored.at("index.json"), zv::propertyToByteArray(archive.index()).toStdString());
    // The older index in the working directory lacks the later puts. A save that merely copied it
    // would pass other checks but fail here.
    EXPECT_NE(stored.at("index.json"), unsavedIndex);
    for (const double time : {0.0, 2.5}) {
        SCOPED_TRACE(time);
        // The folder name is the time in milliseconds with ten digits: 2.5 s gives
        // "0000002500/index.json". The generic form keeps the forward slash that zip entry names
        // use.
        const std::string name = zv::storage::makeFramePath(Seconds(time)).generic_string() + "/index.json";
        EXPECT_EQ(stored.at(name), zv::propertyToByteArray(archive.frameIndex(Seconds(time))).toStdString());
    }
    EXPECT_EQ(archive.frameIndex(Seconds(0.0)).files().size(), 2U);
    archive.close(false);
    VolArchive reopened(archivePath().string());
    reopened.open(zv::storage::READ_ONLY);
    EXPECT_EQ(reopened.frameCount(), 2U);
    EXPECT_EQ(reopened.frameIndex(Seconds(0.0)).files().size(), 2U);
}

// A file written again under its name is the same file: it is listed once, in its place, also
// when its line is taken in twice (a writer killed between writing the indexes and removing the
// journal).
TEST_P(VolArchiveRoad, AFileWrittenAgainIsListedOnce)
{
    {
        VolArchive archive(archivePath().string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::RAW, "ri");
        archive.putFrameData(zv::test::riVolume(Seconds(0.0), 0.01f), true, SerializeFormat::RAW, "processed");
        // The third put reuses the name of the first. The frame must keep two files, with "ri"
        // still ahead of "processed", and the volume read back must be the newer one with 0.02.
        archive.putFrameData(zv::test::riVolume(Seconds(0.0), 0.02f), false, SerializeFormat::RAW, "ri");
        const auto files = archive.frameIndex(Seconds(0.0)).files();
        ASSERT_EQ(files.size(), 2U);
        EXPECT_EQ(files[0].path().value(), "ri.raw");
        EXPECT_FALSE(files[0].processed().value());
        expectSameVolume(archive.defaultFrameData<framedata::RIVol>(Seconds(0.0)),
                         zv::test::riVolume(Seconds(0.0), 0.02f));
        // The journal holds three lines: written indexes and a journal at once.
        const fs::path journal = archivePath().string() + ".workdir/index.journal";
        // The lines are kept aside, the indexes are written by updateFrameIndex, and then the
        // lines are put back. The reader thus meets each file twice, once in the record and once
        // in the journal, and must still list two.
        const std::string lines = fileText(journal);
        archive.updateFrameIndex(archive.frameIndex(Seconds(0.0)));
        std::ofstream(journal, std::ios::binary) << lines;
    }
    VolArchive reopened(archivePath().string());
    reopened.open(zv::storage::READ_ONLY);
    ASSERT_EQ(reopened.frameCount(), 1U);
    EXPECT_EQ(reopened.frameIndex(Seconds(0.0)).files().size(), 2U);
    expectSameVolume(reopened.defaultFrameData<framedata::RIVol>(Seconds(0.0)),
                     zv::test::riVolume(Seconds(0.0), 0.02f));
}

TEST(VolArchive, CreateForgetsTheJournalOfAnEarlierArchiveAtThePath)
{
    zv::test::TemporaryDir dir;
    const fs::path path = dir.path() / "acq";
    {
        VolArchive archive(path.string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::RAW, "ri");
        // Not closed: the journal stays, as after a crash.
    }
    ASSERT_TRUE(fs::exists(path.string() + ".workdir/index.journal"));
    {
        VolArchive archive(path.string());
        // If the old journal were taken in here, the frame at 0 s would turn up in the new
        // archive. The count is checked now and again after reopening, as the journal could also
        // come back at that point.
        zv::test::createArchive(archive);
        EXPECT_EQ(archive.frameCount(), 0U);
        archive.close(false);
    }
    VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY);
    EXPECT_EQ(reopened.frameCount(), 0U);
}

TEST(VolArchive, ClosingWithoutChangesForgetsTheJournal)
{
    zv::test::TemporaryDir dir;
    const fs::path path = dir.path() / "acq";
    {
        VolArchive archive(path.string());
        zv::test::createArchive(archive);
        archive.save(nullptr);
        // Put after the last save and then given up by close(true). With its journal line left
        // behind, the next opening would bring the frame back, so both the journal and the frame
        // must be gone.
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::RAW, "ri");
        archive.close(true);
    }
    EXPECT_FALSE(fs::exists(path.string() + ".workdir/index.journal"));
    VolArchive reopened(path.string());
    reopened.open(zv::storage::READ_ONLY);
    EXPECT_EQ(reopened.frameCount(), 0U);
}

class SavedArchive : public ::testing::Test
{
protected:
    // A saved folder archive with one RI volume at 0 s and holograms at 1 s.
    void SetUp() override
    {
        // The writer is closed before the test body starts, so each test opens the archive itself
        // and begins without any frame record in memory.
        m_path = m_dir.path() / "acq";
        VolArchive archive(m_path.string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::TIFF, "ri");
        archive.save(nullptr);
        archive.close(false);
    }

    zv::test::TemporaryDir m_dir;
    fs::path m_path;
    // As a member it takes effect before SetUp() runs and lasts until the test is over, so the
    // archives of this fixture are all written under the same setting.
    zv::test::HologramSaving m_saveHolograms{true};
};

TEST_F(SavedArchive, AddingToAFrameNotYetReadKeepsItsStoredFiles)
{
    {
        VolArchive archive(m_path.string());
        archive.open(zv::storage::READ_WRITE);
        // Nothing has asked for frame 0 since the opening. The put must first take in the stored
        // record, or the new one would replace it and the saved volume would drop out of the list.
        archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::GFP), false, SerializeFormat::TIFF,
                             "gfp");
        const AcquiredFile raw("raw", "raw", "extra.raw", AcquiredFile::RELATIVE,
                               zv::annotations::Annotations(Seconds(0.0)), false);
        archive.putRawFile(Seconds(0.0), raw, "bytes");
        EXPECT_EQ(archive.frameCount(), 1U);
        archive.save(nullptr);
        archive.close(false);
    }
    VolArchive archive(m_path.string());
    archive.open(zv::storage::READ_WRITE);
    EXPECT_EQ(archive.frameCount(), 1U);
    // Three files: the volume saved by the fixture, the image, and the raw file put under the
    // frame's time.
    EXPECT_EQ(archive.frameIndex(Seconds(0.0)).files().size(), 3U);
    EXPECT_TRUE(archive.framesContent(Seconds(0.0)).hasRiVol().value());
    EXPECT_EQ(channelsOf(archive.framesContent(Seconds(0.0))), std::vector<std::string>{"GFP"});
    EXPECT_EQ(archive.frameData<framedata::RIVol>(Seconds(0.0)).size(), 1U);
}

TEST_F(SavedArchive, ChannelsAreListedOnceAndRecomputedOnRemoval)
{
    VolArchive archive(m_path.string());
    archive.open(zv::storage::READ_WRITE);
    archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::GFP), false, SerializeFormat::TIFF, "g1");
    archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::RFP), false, SerializeFormat::TIFF, "r");
    archive.putFrameData(zv::test::fluoImage(Seconds(0.0), zv::FluoChannel::GFP), false, SerializeFormat::TIFF, "g2");
    // Two GFP images give one GFP entry, at the place where the channel first appeared.
    EXPECT_EQ(channelsOf(archive.framesContent(Seconds(0.0))), (std::vector<std::string>{"GFP", "RFP"}));

    // Taken once, before any removal, so the positions stay fixed: 0 is the volume, 1 is "g1", 2
    // is "r" and 3 is "g2".
    const auto files = archive.frameIndex(Seconds(0.0)).files();
    archive.removeFrameData(files[1]);
    // The order turns round because the channels are worked out anew from the files that are left,
    // "r" and then "g2". Just striking GFP off the list would be wrong, since one image of it
    // remains.
    EXPECT_EQ(channelsOf(archive.framesContent(Seconds(0.0))), (std::vector<std::string>{"RFP", "GFP"}));
    EXPECT_EQ(channelsOf(archive.frameIndex(Seconds(0.0)).description()), (std::vector<std::string>{"RFP", "GFP"}));
    archive.removeFrameData(files[3]);
    EXPECT_EQ(channelsOf(archive.framesContent(Seconds(0.0))), std::vector<std::string>{"RFP"});
    // The removal deletes the file from the folder at once, without waiting for a save.
    EXPECT_FALSE(fs::exists(m_path / "0000000000" / "g2.tiff"));
    EXPECT_EQ(archive.frameData<framedata::FluoImage>(Seconds(0.0)).size(), 1U);
}

TEST_F(SavedArchive, RecordPathsThatLeaveTheArchiveAreRefused)
{
    // The state before the attempts; the comparison at the end looks only at what was added since.
    const std::set<fs::path> before = filesBelow(m_dir.path());
    VolArchive archive(m_path.string());
    archive.open(zv::storage::READ_WRITE);
    for (const std::string crafted :
         {"../x", "/tmp/x", "a/../../x", "0000000000/../../x", "./../x", "file://../x", "file://../../x"}) {
        SCOPED_TRACE(crafted);
        const AcquiredFile file("raw", "raw", crafted, AcquiredFile::RELATIVE,
                                zv::annotations::Annotations(Seconds(0.0)), false);
        zv::test::LogCapture log;
        const std::string prefix = "Invalid file name ";
        const auto expectRefused = [&](const std::function<void()>& call) {
            // Only the start of the message is compared, because the rest depends on the path that
            // was tried.
            const std::string message = zv::test::messageOf<zv::InvalidArgument>(call);
            EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
        };
        expectRefused([&] { archive.rawFileData(file); });
        expectRefused([&] { archive.rawFileData(Seconds(0.0), file); });
        expectRefused([&] { archive.putRawFile(file, "x"); });
        expectRefused([&] { archive.putRawFile(Seconds(0.0), file, "x"); });
        expectRefused([&] { archive.removeFrameData(file); });
    }
    // A refused put must leave no entry behind: the root list stays empty, and the frame still has
    // just its volume.
    EXPECT_EQ(archive.index().files().size(), 0U);
    EXPECT_EQ(archive.frameIndex(Seconds(0.0)).files().size(), 1U);

    // A frame record that names a file outside the archive: reading it is refused as well.
    auto record = archive.frameIndex(Seconds(0.0));
    record.files()[0].path() = std::string("../../outside.tiff");
    // The record is accepted with the foreign path in it, and the refusal comes when the file is
    // read. The check on reading is therefore needed even if the calls that put files check their
    // own names.
    archive.updateFrameIndex(record);
    zv::test::LogCapture log;
    const std::string message =
        zv::test::messageOf<zv::InvalidArgument>([&] { archive.frameData<framedata::RIVol>(Seconds(0.0)); });
    EXPECT_EQ(message.rfind("Invalid file name ", 0), 0U) << message;
    archive.close(true);
    for (const auto& path : filesBelow(m_dir.path())) {
        // Each new path must begin with the archive's own path. The working directory passes as
        // well, since its name is the archive's name with ".workdir" added.
        if (before.count(path) == 0) {
            EXPECT_EQ(path.string().rfind(m_path.string(), 0), 0U) << path;
        }
    }
}

TEST_F(SavedArchive, JournalLinesThatLeaveTheArchiveAreLeftOut)
{
    const std::set<fs::path> before = filesBelow(m_dir.path());
    const fs::path journal = m_path.string() + ".workdir/index.journal";
    {
        // The lines are written with the journal's own class, so they have a valid form and only
        // their content is bad. The block ends before the archive opens, so the journal is
        // complete on disk by then.
        zv::storage::IndexJournal lines(journal.string());
        for (const std::string crafted : {"../x", "/tmp/x", "a/../../x", "0000000000/../../x", "good.raw"}) {
            const AcquiredFile file("raw", "raw", crafted, AcquiredFile::RELATIVE,
                                    zv::annotations::Annotations(Seconds(0.0)), false);
            lines.append(Seconds(0.0), zv::storage::JournalRecordSerializer::encode(file));
        }
        lines.append(Seconds(2.0), "{\"not\":\"a record\"}");
    }
    zv::test::LogCapture log;
    VolArchive archive(m_path.string());
    archive.open(zv::storage::READ_WRITE);
    // Five of the six lines are left out: the four paths that lead outside and the text that is
    // not a record. One bad line must not stop the opening or the lines after it.
    EXPECT_EQ(log.matching("Left out a journal line").size(), 5U);
    EXPECT_EQ(log.matching("Invalid file name ").size() >= 4U, true);
    // The rejected line for 2 s must not leave an empty frame behind.
    EXPECT_EQ(archive.frameCount(), 1U);
    const auto files = archive.frameIndex(Seconds(0.0)).files();
    ASSERT_EQ(files.size(), 2U);
    // No bytes were stored for this file; its line is taken in because the name stays inside the
    // archive.
    EXPECT_EQ(files[1].path().value(), "good.raw");
    archive.save(nullptr);
    archive.close(false);
    for (const auto& path : filesBelow(m_dir.path())) {
        if (before.count(path) == 0) {
            EXPECT_EQ(path.string().rfind(m_path.string(), 0), 0U) << path;
        }
    }
}

TEST(VolArchive, TypedReadsFollowTypeFilterAndProcessedFlag)
{
    zv::test::TemporaryDir dir;
    VolArchive archive((dir.path() / "acq").string());
    zv::test::LogCapture log;
    // Before the archive is created there is no index to ask. The two calls give the same text but
    // throw different types, and callers can depend on either.
    EXPECT_EQ(zv::test::messageOf<zv::RuntimeError>([&] { archive.frameDataMap<framedata::RIVol>(); }),
              "Index not created yet");
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { archive.acquisitionData(); }), "Index not created yet");

    zv::test::createArchive(archive);
    zv::test::HologramSaving keepOut(false);
    archive.putFrameData(zv::test::riVolume(Seconds(0.0), 0.0f), true, SerializeFormat::RAW, "first");
    archive.putFrameData(zv::test::riVolume(Seconds(0.0), 0.02f), false, SerializeFormat::RAW, "second");
    archive.putFrameData(zv::test::holoStack(Seconds(1.0)), false, SerializeFormat::TIFF, "");
    archive.putFrameDataAtRoot(
        zv::storage::PostProcessingData(std::make_unique<Json::Value>(42), zv::annotations::Annotations(Seconds(0.0))),
        false, SerializeFormat::JSON, "summary");

    const auto both = archive.frameData<framedata::RIVol>(Seconds(0.0));
    // Both volumes of the frame come back in the order they were put, so the second starts at 1.33
    // + 0.02 = 1.35. The default is the first of them, with 1.33.
    ASSERT_EQ(both.size(), 2U);
    EXPECT_FLOAT_EQ(both[1].data()[0], 1.35f);
    EXPECT_FLOAT_EQ(archive.defaultFrameData<framedata::RIVol>(Seconds(0.0)).data()[0], 1.33f);
    // A filter that turns every file away gives an empty list and not an error. Asking about a
    // time without a frame is no error either and simply answers false.
    EXPECT_TRUE(archive.frameData<framedata::RIVol>(Seconds(0.0), [](const auto&) { return false; }).empty());
    EXPECT_TRUE(archive.hasFrameData<framedata::RIVol>(Seconds(0.0)));
    EXPECT_FALSE(archive.hasFrameData<framedata::RIVol>(Seconds(7.0)));
    // Frames without a volume are in the map too, with false, so its keys are the times of all
    // frames.
    EXPECT_EQ(archive.frameDataMap<framedata::RIVol>(),
              (std::map<Seconds, bool>{{Seconds(0.0), true}, {Seconds(1.0), false}}));
    // The frame at 1 s has a stack but no volume made from it, which is what makes it pending.
    EXPECT_EQ(archive.pendingFrames(-1, -1), std::vector<Seconds>{Seconds(1.0)});
    EXPECT_EQ(archive.frameData<framedata::HoloStack>(Seconds(1.0)).size(), 1U);

    // Emptied so that the next check on the log can be met only by the call that follows.
    log.clear();
    EXPECT_EQ(zv::test::messageOf<zv::framedata::CorruptFile>(
                  [&] { archive.defaultFrameData<framedata::FluoImage>(Seconds(1.0)); }),
              "Empty defaultFrameData");
    EXPECT_TRUE(log.contains("on frame@1000ms which doesn't contain any such data"));
    // For the same missing type, the call for the annotations throws a LogicError, where the one
    // for the data throws CorruptFile. The messages show the time of 1 s as "1000ms" in the log
    // and as ten digits here.
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>(
                  [&] { archive.defaultFrameDataAnnotations<framedata::FluoImage>(Seconds(1.0)); }),
              "no file of type fluorescence found at time 0000001000");

    const auto documents = archive.acquisitionData();
    ASSERT_EQ(documents.size(), 1U);
    EXPECT_EQ(documents[0].data().asInt(), 42);
}

TEST(VolArchive, ComputablesAndConcurrentWritersReadersAndQualityStores)
{
    zv::test::TemporaryDir dir;
    VolArchive archive((dir.path() / "acq.vol").string());
    zv::test::createArchive(archive);
    zv::test::HologramSaving keepOut(false);
    constexpr int WRITERS = 8;
    constexpr int FRAMES_PER_WRITER = 3;
    std::atomic<bool> writing{true};
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([&, w] {
            for (int f = 0; f < FRAMES_PER_WRITER; ++f) {
                // Each writer has three times of its own: writer 2 takes 6, 7 and 8 s. No two
                // threads write the same frame, so what they compete for is the shared index and
                // the zip file.
                const Seconds time(w * FRAMES_PER_WRITER + f);
                // The middle frame of each writer is a stack and the other two are volumes, which
                // fixes the counts checked at the end: 8 pending frames out of 24.
                if (f == 1)
                    archive.putFrameData(zv::test::holoStack(time), false, SerializeFormat::TIFF, "");
                else
                    archive.putFrameData(zv::test::riVolume(time), false, SerializeFormat::TIFF, "");
            }
        });
    }
    std::thread reader([&] {
        while (writing) {
            // The map is a picture of one moment, and writing goes on while it is walked. Frames
            // are only added here, so a volume it reports must still be readable afterwards.
            for (const auto& [time, has] : archive.frameDataMap<framedata::RIVol>()) {
                if (has) {
                    EXPECT_EQ(archive.frameData<framedata::RIVol>(time).size(), 1U);
                }
            }
            archive.index().computables().hasRi();
            archive.index().computables().pendingFrames();
        }
    });
    // Grades go into the same index as the frames, so these stores run against the writers'
    // updates.
    std::thread qualities([&] {
        for (int cycle = 0; cycle < 20; ++cycle) {
            archive.storeCalibQuality(cycle, zv::test::baseAt(Seconds(0)).location(), zv::CalibrationQuality::High);
            archive.storeFocusQuality(cycle, zv::test::baseAt(Seconds(0)).location(), zv::FocusQuality::Passed);
        }
    });
    // The writers and the grades are joined before the flag is cleared, so the reader overlaps
    // with all the writing. Its loop ends only by that flag, and joining it earlier would wait
    // forever.
    for (auto& thread : threads)
        thread.join();
    qualities.join();
    writing = false;
    reader.join();

    EXPECT_EQ(archive.frameCount(), static_cast<std::uint64_t>(WRITERS * FRAMES_PER_WRITER));
    EXPECT_TRUE(archive.index().computables().hasRi().value());
    // The computed values are asked for again once the threads are done. A result kept from the
    // reader's calls in the middle of the writing would give too low a number.
    EXPECT_EQ(archive.index().computables().pendingFrames().size(), static_cast<std::size_t>(WRITERS));
    archive.save(nullptr);
    // The archive is still open: the save alone must already leave a zip that the outside readers
    // accept.
    EXPECT_TRUE(zv::test::readersAccept(dir.path() / "acq.vol"));
}

} // namespace
