// The export of an .xvol location by location: one export process per selected location file,
// chained as one export with its progress, written paths, errors and one end.

#include "ExporterTestSupport.h"

#include <testsupport/IsolatedSettings.h>
#include <testsupport/WaitUntil.h>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace zv::export_core::test {

namespace {

using Choice = FormatOptions::Choice;

// Fixture for tests that run a whole export and then judge it by the recorder's paths and the
// files on disk. Each test opens an .xvol, gets an exporter, confirms any location or grid options
// first and then calls chooseRawExport().
class ExporterXvolTest : public ExporterTest
{
protected:
    /// Every frame's RI as raw files, the current slice alone, one folder per location and grid
    /// position below the test's folder.
    void chooseRawExport(Exporter& exporter)
    {
        exporter.frameOptions().mode = 1;
        // The choices are confirmed in the order frames, content, slicing, format, with each
        // option set before its own confirm. The naming options come last and are left
        // unconfirmed, so a test may still replace the root before startExport().
        exporter.confirmFrame();
        exporter.contentOptions().contentType = ContentType::RI;
        exporter.confirmContent();
        exporter.confirmSlicing();
        exporter.formatOptions().choice = Choice::Raw;
        exporter.confirmFormat();
        exporter.namingOptions().root = native(m_out.path());
        // The folder part carries the location and grid position, which is what the tests search
        // for. Frame and slice in the file name keep the files of one folder apart.
        exporter.namingOptions().pattern = "{Location}{Gridscan}/{FrameNumber}_{Slice}.raw";
    }

    /// The written paths whose text holds part.
    static std::size_t pathsWith(const ExporterRecorder& recorder, const std::string& part)
    {
        // A path counts once, however often it contains part. The search is a plain substring
        // match, so part has to be specific enough to fit one location or grid position.
        std::size_t count = 0;
        for (const boost::filesystem::path& path : recorder.paths)
            count += path.string().find(part) != std::string::npos ? 1 : 0;
        return count;
    }

    /// The path of the location's .vol file as the .xvol's index names it.
    boost::filesystem::path volFileOf(const Location& location)
    {
        // Locations are matched by quickID, and the file name from the index is joined to the
        // folder of the open .xvol.
        const storage::AssayIndex index = m_coordinator.mainXvolFile().index();
        for (const storage::VolMetaData& vol : index.volMetaData())
            if (vol.location().quickID() == location.quickID())
                return m_coordinator.currentFile().parent_path() / vol.filename().value();
        // ADD_FAILURE marks the test as failed but does not leave the function, so an empty path
        // is still returned and the caller's comparison runs on.
        ADD_FAILURE() << "no file of location " << location.quickID();
        return {};
    }

    // As a member of the derived class this is built after the base fixture and destroyed before
    // it, and it lasts for the whole test body.
    zv::test::IsolatedSettings m_settings;
};

} // namespace

TEST_F(ExporterXvolTest, ALocationWhoseFileIsMissingIsReportedAndTheOthersAreExported)
{
    open(chainXvol());
    // An empty selection leaves all three locations in the export: the two that are written and
    // the one whose file is missing.
    const auto exporter = exporterFor({});
    chooseRawExport(*exporter);
    ExporterRecorder recorder(*exporter);
    exporter->startExport();
    ASSERT_TRUE(recorder.waitForEnd());
    // The order matters: the missing file's error comes first and the single end last, and that
    // end is false although two locations were written.
    EXPECT_EQ(recorder.ends(),
              (std::vector<std::string>{"error File " + volFileOf(chainB3Second()).string() + " not found",
                                        "finished false"}));
    EXPECT_FALSE(recorder.offThread);
    EXPECT_EQ(pathsWith(recorder, "wellB3_loc01"), 4U);
    EXPECT_EQ(pathsWith(recorder, "wellC5_loc01"), 4U);
    // 4 + 4 = 8, so no path was announced for the missing location.
    EXPECT_EQ(recorder.paths.size(), 8U);
    // Each location has its third of the progress: the first 0 to 33, the third 66 to 100.
    ASSERT_FALSE(recorder.progress.empty());
    // Turns true at the first value above 33 and stays true. From then on a value must be at least
    // 66, so 33 followed by 66 passes, while 33 followed by 50, or a fall back to 20, fails.
    bool third = false;
    for (const int percent : recorder.progress) {
        third = third || percent > 33;
        if (third) {
            EXPECT_GE(percent, 66);
            EXPECT_LE(percent, 100);
        } else {
            EXPECT_GE(percent, 0);
        }
    }
    // Without this check, a progress that stopped at 33 would pass the loop.
    EXPECT_TRUE(third);
    EXPECT_GE(recorder.progress.back(), 99);
    // The last location's process went with the end.
    EXPECT_FALSE(exporter->isExporting());
}

TEST_F(ExporterXvolTest, ALocationWhoseExportFailsFailsTheWholeExport)
{
    open(chainXvol());
    const struct
    {
        const char* name;
        const char* blocked;
        bool success;
        // Files the export itself writes. The blocking file is not included and is added in the
        // last check of the loop.
        std::size_t written;
    } cases[] = {{"both locations written", nullptr, true, 8},
                 {"the first cannot be written", "wellB3_loc01", false, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that neither the blocking file nor the files of the
        // previous case enter the count.
        const zv::test::TemporaryDir out;
        // A file where the location's folder should be.
        if (c.blocked != nullptr)
            out.writeFile(c.blocked, "in the way");
        const auto exporter = exporterFor({chainB3First(), chainC5()});
        ASSERT_TRUE(exporter->hasLocationOptions());
        exporter->locationOptions().mode = 1;
        // The location choice is confirmed before chooseRawExport() goes through the later
        // choices.
        ASSERT_TRUE(exporter->confirmLocation());
        chooseRawExport(*exporter);
        // Replaces the root that chooseRawExport() has just set to the fixture's folder, so it
        // must come after that call and before the start.
        exporter->namingOptions().root = native(out.path());
        ExporterRecorder recorder(*exporter);
        exporter->startExport();
        ASSERT_TRUE(recorder.waitForEnd());
        EXPECT_EQ(recorder.ends().back(), std::string("finished ") + (c.success ? "true" : "false"));
        // A failed location's error is reported, once, before the end, naming the file.
        EXPECT_EQ(recorder.ends().size(), c.success ? 1U : 2U);
        // The size is checked again because the expectation above does not stop the test: with one
        // entry, front() would be the end and not the error.
        if (c.blocked != nullptr && recorder.ends().size() == 2) {
            const std::string error = recorder.ends().front();
            // rfind with position 0 can match only at the start of the text, so this is a prefix
            // test. The name of the file inside the blocked folder is left open.
            EXPECT_EQ(
                error.rfind("error Could not open file: " + native(out.path()).string() + "/" + c.blocked + "/", 0), 0U)
                << error;
        }
        EXPECT_EQ(pathsWith(recorder, "wellC5_loc01"), 4U) << "the chain goes on after a failed location";
        // Counts what is on disk: 8 + 0 files in the first case, 4 + 1 with the blocking file in
        // the second.
        EXPECT_EQ(filesBelowCount(out.path()), c.written + (c.blocked != nullptr ? 1 : 0));
    }
}

TEST_F(ExporterXvolTest, ACancelDuringTheFirstLocationStartsNoFurtherLocation)
{
    open(chainXvol());
    const auto exporter = exporterFor({chainB3First(), chainC5()});
    exporter->locationOptions().mode = 1;
    ASSERT_TRUE(exporter->confirmLocation());
    chooseRawExport(*exporter);
    // Created before the lambda is connected, because the lambda reads recorder.paths to find out
    // which file is being announced.
    ExporterRecorder recorder(*exporter);
    // The wizard's cancel as the first file of the first location is announced.
    QObject::connect(exporter.get(), &Exporter::exportingTo, exporter.get(), [&] {
        // Equality with 1 sends the cancel at the first file and not again at later ones.
        if (recorder.paths.size() == 1)
            emit exporter->cancel();
    });
    exporter->startExport();
    ASSERT_TRUE(recorder.waitForEnd());
    // A cancel ends the export with false but adds no error entry, unlike a location that fails.
    EXPECT_EQ(recorder.ends(), std::vector<std::string>{"finished false"});
    // How many more files of the running location are announced before the cancel takes hold is
    // left open. For the second location the count must be exactly 0.
    EXPECT_GE(pathsWith(recorder, "wellB3_loc01"), 1U);
    EXPECT_EQ(pathsWith(recorder, "wellC5_loc01"), 0U);
    EXPECT_FALSE(exporter->isExporting());
}

TEST_F(ExporterXvolTest, TheFirstGridPositionModeExportsOnlyTheFirstPositionsFile)
{
    open(gridXvol());
    // Files expected below the folders of the first and second grid position. Mode 0 exports both
    // positions, mode 1 drops the second.
    const struct
    {
        int mode;
        std::size_t first;
        std::size_t second;
    } cases[] = {{0, 3, 3}, {1, 3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("grid mode " + std::to_string(c.mode));
        const zv::test::TemporaryDir out;
        const auto exporter = exporterFor({});
        ASSERT_TRUE(exporter->hasGridscanOptions());
        exporter->gridscanOptions().mode = c.mode;
        // Like the location choice, the grid choice is confirmed before the frame, content,
        // slicing and format choices.
        exporter->confirmGridscan();
        chooseRawExport(*exporter);
        exporter->namingOptions().root = native(out.path());
        ExporterRecorder recorder(*exporter);
        exporter->startExport();
        ASSERT_TRUE(recorder.waitForEnd());
        EXPECT_EQ(recorder.ends(), std::vector<std::string>{"finished true"});
        // The trailing slash ends the folder name, so gridscan_1 would not also match a folder
        // such as gridscan_10.
        EXPECT_EQ(pathsWith(recorder, "gridscan_1/"), c.first);
        EXPECT_EQ(pathsWith(recorder, "gridscan_2/"), c.second);
        // Compares the files on disk with the sum, which would also reveal files written outside
        // the two folders.
        EXPECT_EQ(filesBelowCount(out.path()), c.first + c.second);
    }
}

TEST_F(ExporterXvolTest, DestroyingTheExporterDuringALocationEndsItsRunAndStartsNoOther)
{
    open(chainXvol());
    auto exporter = exporterFor({chainB3First(), chainC5()});
    exporter->locationOptions().mode = 1;
    ASSERT_TRUE(exporter->confirmLocation());
    chooseRawExport(*exporter);
    exporter->startExport();
    // Without this wait the exporter could be destroyed before its first location runs, and the
    // count of 4 would not hold.
    ASSERT_TRUE(zv::test::waitUntil([&] { return exporter->isExporting(); }, std::chrono::milliseconds(WAIT_MS)));
    // The checks below follow without a further wait, so the destructor must return only once the
    // running location has written its files.
    exporter.reset();
    // The running location was not cancelled; the next one never started.
    EXPECT_EQ(filesBelowCount(m_out.path()), 4U);
    EXPECT_FALSE(boost::filesystem::exists(native(m_out.path()) / "wellC5_loc01"));
}

} // namespace zv::export_core::test
