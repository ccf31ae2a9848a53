// The exporter around the choices: the files it expects the export to write, the choices kept for
// the next export in the user settings, and the start of a .vol export with its end and its
// destruction while the run goes on.

#include "ExporterTestSupport.h"

#include <testsupport/IsolatedSettings.h>

#include <QSettings>
#include <QStringList>
#include <QVariant>

#include <boost/filesystem/operations.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zv::export_core::test {

namespace {

using Choice = FormatOptions::Choice;
using Paths = std::vector<boost::filesystem::path>;

// The complete set of stored keys. Together with the check that the group holds 20 values, finding
// each of these also proves that no other key was written.
const char* const KEYS[] = {"Location",     "Gridscan",       "Frame",          "FrameFirst",     "FrameLast",
                            "FrameStride",  "ContentType",    "ContentFluo",    "ContentPostPro", "Slicing",
                            "SlicingFirst", "SlicingLast",    "Format",         "Format3D",       "FormatFPS",
                            "NamingRoot",   "NamingLocation", "NamingGridscan", "NamingFrame",    "NamingSlicing"};

// Adds to the exporter fixture a settings store of its own, access to the stored choices from
// outside the exporter, and a short way to an export that is ready to start.
class ExporterStartTest : public ExporterTest
{
protected:
    /// The stored choices as the group holds them.
    static QSettings::SettingsMap stored()
    {
        // Reads through a fresh QSettings object rather than through the exporter, so the tests
        // see what was really stored. childKeys() lists the keys directly in the group; a key in a
        // nested group would not be counted.
        QSettings settings;
        settings.beginGroup("Export/PreviousSettings");
        QSettings::SettingsMap values;
        for (const QString& key : settings.childKeys())
            values.insert(key, settings.value(key));
        return values;
    }

    // Writes under the same group that stored() reads. A value has to be stored before the
    // exporter under test is constructed, as that is when the choices are read.
    static void store(const QString& key, const QVariant& value)
    {
        QSettings settings;
        settings.setValue("Export/PreviousSettings/" + key, value);
    }

    /// RI frames first to last of the 7-frame .vol as raw files named after frame and slice, the
    /// middle slice alone, below the test's folder.
    void chooseRawExport(Exporter& exporter, int first, int last)
    {
        // The confirmations follow the order of the choices: the frames are probed for the
        // available content first, then come content, slices and format. Their results are not
        // checked, so that a range past the file, such as 10..12, can still be taken as far as
        // startExport().
        exporter.frameOptions().mode = 2;
        exporter.frameOptions().range = {first, last, 1};
        exporter.confirmFrame();
        exporter.contentOptions().contentType = ContentType::RI;
        exporter.confirmContent();
        exporter.confirmSlicing();
        exporter.formatOptions().choice = Choice::Raw;
        exporter.confirmFormat();
        // The root is a plain option without a confirmation of its own, so a caller may replace it
        // afterwards, as the test with one folder per case does.
        exporter.namingOptions().root = native(m_out.path());
        exporter.namingOptions().pattern = "{FrameNumber}_{Slice}.raw";
    }

    // Belongs to the fixture, so it is in place before a test body constructs an exporter and
    // outlasts the exporters held as locals there.
    zv::test::IsolatedSettings m_settings;
};

// Normalises the path text without looking at the disk, since the expected files do not exist when
// they are compared.
boost::filesystem::path under(const boost::filesystem::path& root, const std::string& name)
{
    return (root / name).lexically_normal();
}

} // namespace

// The options are assigned directly instead of being confirmed step by step, so each case controls
// exactly the locations, frames and slices that the list is built from.
TEST_F(ExporterStartTest, TheExpectedFilesFollowTheLocationsFramesAndSlices)
{
    const auto exporter = exporterFor({});
    EXPECT_TRUE(exporter->listOutputCandidates().empty()) << "nothing is expected before the format is confirmed";
    // Needed once: until then the list stays empty whatever the options hold. The cases then
    // change the format without confirming it again.
    ASSERT_TRUE(exporter->confirmFormat());
    const boost::filesystem::path root = native(m_out.path());
    using Pairs = std::vector<std::pair<Location, int>>;
    // Empty, as for a .vol, which has no location to name.
    const Pairs single;
    // Positions count from 0 but are named from 1, so position 0 of the second location becomes
    // gridscan_1. With -1 the {Gridscan} part is empty, which explains the double underscore in
    // wellB3_loc01__frame0002.
    const Pairs twoLocations{{locationB3First(), -1}, {locationB3Second(), 0}, {locationB3Second(), 1}};
    const std::vector<std::pair<int, Seconds>> frames{{0, Seconds(0.0)}, {1, Seconds(2.0)}, {2, Seconds(4.0)}};
    const struct
    {
        const char* name;
        Pairs locations;
        Choice choice;
        bool stack;
        QString pattern;
        // In the order of the list: location outermost, then frame, then slice. Frame index 0 is
        // named frame0001, and slices carry their sign, as in slice-01. A pattern containing a
        // slash yields subfolders.
        std::vector<std::string> files;
    } cases[] = {
        {"Tiff8, frames 0 to 2 by slices -1 to 1",
         single,
         Choice::Tiff8,
         false,
         "{Prefix}_{FrameNumber}_{Slice}.tiff",
         {"seven_frame0001_slice-01.tiff", "seven_frame0001_slice+00.tiff", "seven_frame0001_slice+01.tiff",
          "seven_frame0002_slice-01.tiff", "seven_frame0002_slice+00.tiff", "seven_frame0002_slice+01.tiff",
          "seven_frame0003_slice-01.tiff", "seven_frame0003_slice+00.tiff", "seven_frame0003_slice+01.tiff"}},
        {"a 3D stack per frame",
         single,
         Choice::Tiff8,
         true,
         "{FrameNumber}_{Slice}.tiff",
         {"frame0001_slice+00.tiff", "frame0002_slice+00.tiff", "frame0003_slice+00.tiff"}},
        {"PNG ignores the stack flag",
         single,
         Choice::PNG,
         true,
         "{FrameNumber}/{Slice}.png",
         {"frame0001/slice-01.png", "frame0001/slice+00.png", "frame0001/slice+01.png", "frame0002/slice-01.png",
          "frame0002/slice+00.png", "frame0002/slice+01.png", "frame0003/slice-01.png", "frame0003/slice+00.png",
          "frame0003/slice+01.png"}},
        {"a movie per location, from frame index 1 at time 0",
         twoLocations,
         Choice::AVI,
         false,
         "{Location}_{Gridscan}_{FrameNumber}_{FrameTime}.avi",
         {"wellB3_loc01__frame0002_time00h0m0s.avi", "wellB3_loc02_gridscan_1_frame0002_time00h0m0s.avi",
          "wellB3_loc02_gridscan_2_frame0002_time00h0m0s.avi"}},
        {"two locations, the second at grid positions 0 and 1",
         twoLocations,
         Choice::Raw,
         false,
         "{Location}{Gridscan}/{FrameNumber}_{Slice}.raw",
         {"wellB3_loc01/frame0001_slice+00.raw", "wellB3_loc01/frame0002_slice+00.raw",
          "wellB3_loc01/frame0003_slice+00.raw", "wellB3_loc02gridscan_1/frame0001_slice+00.raw",
          "wellB3_loc02gridscan_1/frame0002_slice+00.raw", "wellB3_loc02gridscan_1/frame0003_slice+00.raw",
          "wellB3_loc02gridscan_2/frame0001_slice+00.raw", "wellB3_loc02gridscan_2/frame0002_slice+00.raw",
          "wellB3_loc02gridscan_2/frame0003_slice+00.raw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamingOptions& naming = exporter->namingOptions();
        naming.root = root;
        naming.pattern = c.pattern;
        naming.locations = c.locations;
        naming.frames = frames;
        // Three slices without locations and one with them, so both full lists have nine files: 3
        // frames * 3 slices, and 3 location pairs * 3 frames. A stack takes one file per frame,
        // and a movie one per pair whatever the number of frames.
        naming.slices = c.locations.empty() ? std::vector<int>{-1, 0, 1} : std::vector<int>{0};
        exporter->formatOptions().choice = c.choice;
        // Availability and choice are switched together, so PNG writing single slices is due to
        // the format and not to an unavailable stack.
        exporter->formatOptions().stack3DAvailable = c.stack;
        exporter->formatOptions().stack3D = c.stack;
        Paths expected;
        for (const std::string& file : c.files)
            expected.push_back(under(root, file));
        EXPECT_EQ(exporter->listOutputCandidates(), expected);
    }
    // Without frames, or without slices, nothing is written.
    exporter->formatOptions().choice = Choice::Raw;
    exporter->namingOptions().slices.clear();
    EXPECT_TRUE(exporter->listOutputCandidates().empty());
    // The slices come back before the frames are cleared, so that each of the two checks has one
    // empty list as its sole cause.
    exporter->namingOptions().slices = {0};
    exporter->namingOptions().frames.clear();
    EXPECT_TRUE(exporter->listOutputCandidates().empty());
}

// Goes the whole way round: initial choices with an empty store, an export that stores changed
// ones, the raw stored values, and a second exporter that starts from them.
TEST_F(ExporterStartTest, AFirstUseKeepsTheInitialChoicesAndAnExportStoresAllTwentyKeys)
{
    auto first = exporterFor({});
    // Constructing an exporter stores nothing; the keys are written by the export further down.
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(first->locationOptions().mode, 1);
    EXPECT_EQ(first->gridscanOptions().mode, 0);
    EXPECT_EQ(first->frameOptions().mode, 1);
    EXPECT_EQ(first->frameOptions().range.first, 0);
    EXPECT_EQ(first->frameOptions().range.last, FRAMES - 1);
    EXPECT_EQ(first->frameOptions().range.stride, 1);
    EXPECT_EQ(first->contentOptions().contentType, ContentType::RI);
    EXPECT_EQ(first->contentOptions().fluoChannel, FluoChannel::INVALID);
    EXPECT_TRUE(first->contentOptions().postProcessing);
    EXPECT_EQ(first->slicingOptions().mode, 0);
    EXPECT_EQ(first->slicingOptions().range.first, -5);
    EXPECT_EQ(first->slicingOptions().range.last, 5);
    EXPECT_EQ(first->formatOptions().choice, Choice::AVI);
    EXPECT_FALSE(first->formatOptions().stack3D);
    EXPECT_EQ(first->formatOptions().fps, 0.0);
    EXPECT_TRUE(first->namingOptions().root.empty());
    EXPECT_EQ(first->namingOptions().frameNaming, 0);

    chooseRawExport(*first, 1, 2);
    // This and the following options are changed after their confirmations, and the stored values
    // below show that the export keeps the options as they stand at its start.
    first->contentOptions().postProcessing = false;
    // The slicing mode stays at the middle slice, so this range has no effect on the files
    // written, but it must be stored all the same.
    first->slicingOptions().range = {-2, 3, 1};
    // 7.5 has an exact binary form, so the stored and reloaded rate can be compared for equality.
    first->formatOptions().fps = 7.5;
    first->namingOptions().locationNaming = 1;
    first->namingOptions().frameNaming = 3;
    // Attached before the start, so that no signal of the run is missed.
    ExporterRecorder recorder(*first);
    first->startExport();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_EQ(recorder.ends(), std::vector<std::string>{"finished true"});

    const QSettings::SettingsMap values = stored();
    EXPECT_EQ(values.size(), 20);
    for (const char* key : KEYS)
        EXPECT_TRUE(values.contains(key)) << key;
    // Native format: integers and flags as whole numbers, the rate as a number, the root as text.
    const auto integer = [&](const char* key) {
        // A failed conversion yields 0, which would pass for the keys whose expected value is 0;
        // the flag tells the two apart.
        bool ok = false;
        const int value = values.value(key).toInt(&ok);
        EXPECT_TRUE(ok) << key;
        return value;
    };
    EXPECT_EQ(integer("Location"), 1);
    EXPECT_EQ(integer("Frame"), 2);
    EXPECT_EQ(integer("FrameFirst"), 1);
    EXPECT_EQ(integer("FrameLast"), 2);
    EXPECT_EQ(integer("FrameStride"), 1);
    EXPECT_EQ(integer("ContentType"), 0);
    EXPECT_EQ(integer("ContentFluo"), 4);
    EXPECT_EQ(integer("ContentPostPro"), 0);
    EXPECT_EQ(integer("SlicingFirst"), -2);
    EXPECT_EQ(integer("SlicingLast"), 3);
    EXPECT_EQ(integer("Format"), static_cast<int>(Choice::Raw));
    EXPECT_EQ(integer("Format3D"), 0);
    EXPECT_EQ(integer("NamingLocation"), 1);
    EXPECT_EQ(integer("NamingFrame"), 3);
    bool ok = false;
    EXPECT_EQ(values.value("FormatFPS").toDouble(&ok), 7.5);
    EXPECT_TRUE(ok);
    EXPECT_EQ(values.value("NamingRoot").toString().toStdString(), native(m_out.path()).string());

    // The next exporter starts from them.
    first.reset();
    const auto second = exporterFor({});
    EXPECT_EQ(second->frameOptions().mode, 2);
    // The stored range replaces the one the constructor takes from the file: 1..2 instead of
    // 0..FRAMES - 1.
    EXPECT_EQ(second->frameOptions().range.first, 1);
    EXPECT_EQ(second->frameOptions().range.last, 2);
    EXPECT_FALSE(second->contentOptions().postProcessing);
    EXPECT_EQ(second->slicingOptions().range.first, -2);
    EXPECT_EQ(second->slicingOptions().range.last, 3);
    EXPECT_EQ(second->formatOptions().choice, Choice::Raw);
    EXPECT_EQ(second->formatOptions().fps, 7.5);
    EXPECT_EQ(second->namingOptions().root, native(m_out.path()));
    EXPECT_EQ(second->namingOptions().locationNaming, 1);
    EXPECT_EQ(second->namingOptions().frameNaming, 3);
    EXPECT_TRUE(second->namingOptions().pattern.isEmpty()) << "the pattern is not kept";
}

// The stored value is read as an integer and then compared with zero. The text "yes" does not
// convert and counts as 0, hence false, whereas QVariant's own conversion to bool would make it
// true.
TEST_F(ExporterStartTest, StoredFlagsReadAsTrueWhenNotZeroAndStoredValuesOverrideTheConstructorsRange)
{
    const struct
    {
        QVariant stored;
        bool flag;
    } flags[] = {{0, false}, {1, true}, {2, true}, {QString("yes"), false}};
    for (const auto& f : flags) {
        SCOPED_TRACE(f.stored.toString().toStdString());
        // Each turn overwrites the same two keys, and the new exporter then reads them, so one
        // stored value is tested on both flags.
        store("ContentPostPro", f.stored);
        store("Format3D", f.stored);
        const auto exporter = exporterFor({});
        EXPECT_EQ(exporter->contentOptions().postProcessing, f.flag);
        EXPECT_EQ(exporter->formatOptions().stack3D, f.flag);
    }
    store("FrameFirst", 2);
    store("FrameLast", 5);
    const auto exporter = renderingExporter(1, {1, 3});
    // The stored 2..5 wins over the 1..3 handed in by the view. The current frame is not among the
    // stored choices, so it stays at 1 even though it now lies outside the range.
    EXPECT_EQ(exporter->frameOptions().range.first, 2);
    EXPECT_EQ(exporter->frameOptions().range.last, 5);
    EXPECT_EQ(exporter->frameOptions().current, 1);
}

// The two ways a started export can end: a run that writes its files, and a range without a single
// frame of the file, which ends without a process being kept.
TEST_F(ExporterStartTest, AVolExportKeepsItsProcessAndARangeWithoutFramesEndsAtOnce)
{
    const struct
    {
        const char* name;
        int first;
        int last;
        bool success;
        std::size_t files;
        // The end signals in the order they arrive: the error comes before the finished signal
        // that reports the failure.
        std::vector<std::string> ends;
    } cases[] = {{"frames 1 to 3", 1, 3, true, 3, {"finished true"}},
                 {"frames past the file",
                  10,
                  12,
                  false,
                  0,
                  {"error No selected frame lies in the file: nothing was exported", "finished false"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that the files of one do not count in the other. The root set
        // by chooseRawExport() is therefore replaced before the start.
        const zv::test::TemporaryDir out;
        const auto exporter = exporterFor({});
        chooseRawExport(*exporter, c.first, c.last);
        exporter->namingOptions().root = native(out.path());
        ExporterRecorder recorder(*exporter);
        exporter->startExport();
        ASSERT_TRUE(recorder.waitForEnd());
        EXPECT_EQ(recorder.ends(), c.ends);
        EXPECT_FALSE(recorder.offThread) << "every signal of the exporter comes on its thread";
        EXPECT_EQ(recorder.paths.size(), c.files);
        // The announced paths and the files on disk are counted separately: 3 frames with one
        // slice each make 3 files, and the refused range must leave the folder empty.
        EXPECT_EQ(filesBelowCount(out.path()), c.files);
        // The process of a .vol export stays until the exporter goes.
        EXPECT_EQ(exporter->isExporting(), c.success);
        if (c.success) {
            EXPECT_GE(recorder.progress.back(), 99) << "steps of 95 / 3, truncated";
            // Ties the list shown before an export to what the run reports, in content and in
            // order.
            EXPECT_EQ(recorder.paths, exporter->listOutputCandidates());
        }
    }
}

TEST_F(ExporterStartTest, DestroyingTheExporterWhileItExportsReturnsOnceTheRunHasEnded)
{
    auto exporter = exporterFor({});
    chooseRawExport(*exporter, 0, FRAMES - 1);
    // Taken while the exporter still exists, because the list cannot be asked for after the reset.
    const Paths expected = exporter->listOutputCandidates();
    exporter->startExport();
    // Makes sure the run is under way; otherwise the reset would not test destruction during an
    // export.
    ASSERT_TRUE(exporter->isExporting());
    // Has to block until the run is over. The files are counted right afterwards without any
    // waiting, so a destructor that returned early would show up as missing files.
    exporter.reset();
    // Nothing was cancelled: every frame with a volume was written by the time the exporter went.
    std::size_t written = 0;
    for (const boost::filesystem::path& path : expected)
        written += boost::filesystem::exists(path) ? 1 : 0;
    // One slice per frame gives FRAMES candidates, and the frame without a volume leaves one of
    // them unwritten, hence FRAMES - 1.
    EXPECT_EQ(written, static_cast<std::size_t>(FRAMES - 1)) << "frame 5 has no volume";
}

} // namespace zv::export_core::test
