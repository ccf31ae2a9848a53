// The vol copy: the selected frames of the open .vol written into a new archive (records,
// volumes stored or computed from the hologram stacks, optionally the stacks, every other file
// byte for byte), which takes the output file's name only once it is saved and closed.

#include "ExportArchiveSupport.h"

#include <storage/testing/VolArchiveFixtures.h>
#include <storage/testing/ZipReaders.h>
#include <storage/vol_files/VolArchive.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <framestore/FrameDataType.h>
#include <framestore/serialization/SerializeFormat.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/TemporaryDir.h>

#include <QtConcurrent/QtConcurrentRun>

#include <boost/filesystem/operations.hpp>

#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::export_core::test {

namespace {

using storage::AcquiredFile;
using storage::VolArchive;

/// The source: frames at 0, 2, 4, 6 and 8 s; each but the one at 4 s holds a hologram stack and an
/// RI volume; every frame an extra file (white light, as raw bytes); two acquisition-level files.
constexpr int SOURCE_FRAMES = 5;

// Frame 2 lies inside the selection 1 to 3, so the copy has to carry a frame that has neither
// stack nor volume but still has a record and an extra file.
bool holdsData(int frame)
{
    return frame != 2;
}

// The spacing of 2 s is used again in the acquisition settings and, in reverse, in computedFrom;
// the three have to change together.
Seconds timeOf(int frame)
{
    return Seconds(2.0 * frame);
}

// The frame number is part of the bytes, so an extra file copied to the wrong frame is noticed.
std::string extraBytes(int frame)
{
    return "extra of frame " + std::to_string(frame);
}

// The descriptions differ between frames in their timepoint alone; type and file name are the same
// for all.
AcquiredFile extraFile(int frame)
{
    return AcquiredFile(StringToFrameDataType(FrameDataType::WhiteLight), "raw", "extra.raw", AcquiredFile::RELATIVE,
                        annotations::Annotations(timeOf(frame)), false);
}

// The order matters: the files are put into the source in this order, and the copy's list is
// compared with it index by index. The second content starts with a zero byte, so its length is
// given explicitly: 3 control bytes and 11 letters make 14. Without it the string would end up
// empty.
const std::vector<std::pair<AcquiredFile, std::string>>& acquisitionFiles()
{
    static const std::vector<std::pair<AcquiredFile, std::string>> files{
        {AcquiredFile("postprocessing", "json", "notes.json", AcquiredFile::RELATIVE,
                      annotations::Annotations(Seconds(0.0)), false),
         "{\"a\": 1}"},
        {AcquiredFile(StringToFrameDataType(FrameDataType::WhiteLight), "raw", "calibration.bin",
                      AcquiredFile::RELATIVE, annotations::Annotations(Seconds(0.0)), false),
         std::string("\0\1\2calibration", 14)},
    };
    return files;
}

// One location serves both the stored volumes and computedFrom, so that volumeOf is called with
// the same arguments in both places.
const Location& sourceLocation()
{
    static const Location location = zv::test::baseAt(Seconds(0.0)).location();
    return location;
}

/// The volume a copy computes from a stack: the stored one of its frame raised by 0.05, so that
/// the two are told apart.
framedata::RIVol computedFrom(const framedata::HoloStack& stack)
{
    // Turns the stack's time back into its frame number, the reverse of timeOf: 6 s gives 3.
    // Rounding keeps a tiny error in the time from selecting the frame before.
    const int cycle = static_cast<int>(std::lround(stack.annotations().timepoint().value().count() / 2.0));
    const framedata::RIVol stored = volumeOf(sourceLocation(), cycle);
    const std::size_t count = static_cast<std::size_t>(SLICES) * SIDE * SIDE;
    auto voxels = std::make_unique<float[]>(count);
    // The shift of 0.05 is fifty times the 1e-3 by which the copy test lets a voxel differ, so a
    // stored volume cannot pass for a computed one.
    for (std::size_t i = 0; i < count; ++i)
        voxels[i] = stored.data()[i] + 0.05f;
    return framedata::RIVol(stored.dims(), std::move(voxels), stored.annotations());
}

// Gives a set so that the paths in a copy can be looked up in the source's; it is empty if the
// record has no file of the type.
std::set<std::string> pathsOfType(const storage::FrameIndex& record, FrameDataType type)
{
    std::set<std::string> paths;
    for (const AcquiredFile& file : record.files())
        if (file.frameDataType().value() == StringToFrameDataType(type))
            paths.insert(file.path().value());
    return paths;
}

// Returns the first match in the record's order, or nullptr if there is none. The pointer refers
// to an entry of the record, so callers keep the record alive while they use it.
const AcquiredFile* fileOfType(const storage::FrameIndex& record, FrameDataType type)
{
    for (const AcquiredFile& file : record.files())
        if (file.frameDataType().value() == StringToFrameDataType(type))
            return &file;
    return nullptr;
}

// The source archive is written once and shared by the tests, which only read it; each test opens
// it anew and copies into a folder of its own.
class VolCopyTest : public ExportArchiveTest
{
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one of the base class, so the base's set-up runs only
        // because it is called here.
        ExportArchiveTest::SetUpTestSuite();
        if (!s_source) {
            // The folder has to exist before sourcePath() is used, since that dereferences
            // s_source. As the pointer is static, the check above keeps a second set-up in the
            // same process from writing the archive again.
            s_source = std::make_unique<zv::test::TemporaryDir>();
            // Stacks as an acquisition keeps them by default: outside the archive.
            const zv::test::HologramSaving outside(false);
            VolArchive archive(sourcePath());
            // Volumes as the stored reconstruction settings make them, whole.
            const AcquisitionSettings settings(Seconds(2.0), SOURCE_FRAMES, -1, 1, "water", RIType(1.33), false,
                                               FluoParametersList(), "/data/run");
            archive.create(MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, uncropped(),
                           HardwareAutofocusSettings());
            // Every frame gets its extra file, so frame 2 exists in the archive although it has no
            // stack and no volume.
            for (int frame = 0; frame < SOURCE_FRAMES; ++frame) {
                if (holdsData(frame)) {
                    archive.putFrameData(zv::test::holoStack(timeOf(frame)), false, SerializeFormat::TIFF, "");
                    archive.putFrameData(volumeOf(sourceLocation(), frame), false, SerializeFormat::TIFF, "");
                }
                const std::string bytes = extraBytes(frame);
                archive.putRawFile(timeOf(frame), extraFile(frame), QByteArray(bytes.data(), bytes.size()));
            }
            for (const auto& [file, bytes] : acquisitionFiles())
                archive.putRawFile(file, QByteArray(bytes.data(), static_cast<int>(bytes.size())));
            // Saved and closed here, because the tests load the source from its path.
            archive.save(nullptr);
            archive.close(false);
        }
    }

    static boost::filesystem::path sourcePath() { return native(s_source->path() / "source.vol"); }

    void SetUp() override
    {
        ExportArchiveTest::SetUp();
        // Closes what the base's set-up may have left open before the source takes its place. If
        // loading fails, the fatal assertion keeps the test body from running.
        m_coordinator.close(false);
        ASSERT_TRUE(m_coordinator.load(sourcePath()));
    }

    // Selects source frames 1, 2 and 3, at 2, 4 and 6 s. Frames 0 and 4 stay out, so a copy that
    // ignored the selection at either end would have the wrong frames.
    VolOptions copyOptions(const std::filesystem::path& output) const
    {
        VolOptions options(1, 3, 1);
        options.outputFile = native(output);
        return options;
    }

    /// Runs the copy on Qt's global pool; the process's signals but progress and exportingTo.
    std::vector<std::string> runCopy(const VolOptions& options, Process** running = nullptr)
    {
        // The process lives on this stack frame. The pointer handed out through running is set
        // before the run starts, so a callback inside the copy can use it, but it is no longer
        // valid once this function returns.
        Process process(options, source(), *m_manager);
        if (running != nullptr)
            *running = &process;
        // The recorder is attached before the run is started, so that no signal of the copy can
        // come too early for it.
        ProcessRecorder recorder(process);
        QFuture<void> run = QtConcurrent::run(process.exportFunction());
        EXPECT_TRUE(recorder.waitForEnd());
        // The end may be signalled while the function is still running on the pool's thread;
        // waiting for the future keeps the process and the recorder alive until that thread is
        // done with them.
        run.waitForFinished();
        return recorder.ends();
    }

    inline static std::unique_ptr<zv::test::TemporaryDir> s_source;
    // Keeps the setting under which the source was written in force during each test, so the copy
    // has to put its stacks inside the archive in spite of it.
    zv::test::HologramSaving m_outside{false};
};

} // namespace

// Runs all sixteen combinations of the four options, and works out for each frame what the copy
// must hold from the options and holdsData alone.
TEST_F(VolCopyTest, ACopyHoldsTheSelectedFramesAsTheOptionsAskAndIsCompleteByItself)
{
    VolArchive& original = *source().archive();
    for (const bool includeHolograms : {false, true}) {
        for (const bool recompute : {false, true}) {
            for (const bool compress : {false, true}) {
                for (const bool function : {false, true}) {
                    SCOPED_TRACE(std::string("holograms ") + (includeHolograms ? "yes" : "no") + ", recompute "
                                 + (recompute ? "yes" : "no") + ", compress " + (compress ? "yes" : "no")
                                 + ", function " + (function ? "yes" : "no"));
                    const zv::test::TemporaryDir out;
                    VolOptions options = copyOptions(out / "copy.vol");
                    options.includeHolograms = includeHolograms;
                    options.recomputeVolumes = recompute;
                    options.compress = compress;
                    if (function)
                        options.volumeFromRawData = computedFrom;
                    // A single entry means that the copy ended well without having reported an
                    // error or a cancellation on the way.
                    ASSERT_EQ(runCopy(options), std::vector<std::string>{"finished true"});

                    // Complete by itself: nothing beside it, stacks inside, readable by others.
                    EXPECT_EQ(filesBelow(out.path()), std::vector<std::string>{"copy.vol"});
                    EXPECT_FALSE(boost::filesystem::exists(getWorkingDir(options.outputFile)));
                    EXPECT_TRUE(zv::test::readersAccept(out / "copy.vol"));
                    const std::vector<std::string> entries = zv::test::pythonNames(out / "copy.vol");

                    VolArchive copy(options.outputFile);
                    copy.open(storage::READ_ONLY);
                    ASSERT_EQ(copy.frameCount(), 3U);
                    for (int frame = 1; frame <= 3; ++frame) {
                        SCOPED_TRACE("frame " + std::to_string(frame));
                        const Seconds time = timeOf(frame);
                        // Frames are numbered anew from 0 in the copy but keep their times: source
                        // frame 1 becomes index 0 and is still at 2 s.
                        EXPECT_EQ(copy.indexToFrame(static_cast<std::uint64_t>(frame - 1)), time);
                        const storage::FrameIndex record = copy.frameIndex(time);
                        const storage::FrameIndex sourceRecord = original.frameIndex(time);
                        // Stacks and volumes are stored anew, never copied as they lie.
                        for (const FrameDataType type : {FrameDataType::HologramStack, FrameDataType::RIVolume}) {
                            // At most one, not exactly one: frame 2 has neither, and the options
                            // can leave out either kind. The exact numbers are checked further
                            // down.
                            EXPECT_LE(pathsOfType(record, type).size(), 1U);
                            for (const std::string& path : pathsOfType(record, type))
                                EXPECT_EQ(pathsOfType(sourceRecord, type).count(path), 0U) << path;
                        }

                        // Recomputing has no part in this: a volume may be computed from a stack
                        // that the copy itself does not keep.
                        const bool stackExpected = includeHolograms && holdsData(frame);
                        EXPECT_EQ(copy.frameData<framedata::HoloStack>(time).size(), stackExpected ? 1U : 0U);
                        EXPECT_EQ(record.description().hasHolograms().value(), stackExpected);
                        if (const AcquiredFile* stack = fileOfType(record, FrameDataType::HologramStack)) {
                            EXPECT_EQ(stack->serializeFormat().value(), "tiff");
                            // The path is searched for within the entry names, so an entry may
                            // have a folder in front of it.
                            bool inside = false;
                            for (const std::string& entry : entries)
                                inside = inside || entry.find(stack->path().value()) != std::string::npos;
                            EXPECT_TRUE(inside) << "the stack is inside the copy";
                        }

                        // For a frame with data, the stored volume is taken unless recomputing is
                        // asked for. With recomputing, the volume comes from the function, and if
                        // no function is set the frame ends up without one: the stored volume is
                        // not a fallback. Frame 2 has no volume in any combination.
                        const bool stored = !recompute && holdsData(frame);
                        const bool computed = !stored && function && holdsData(frame);
                        const std::vector<framedata::RIVol> volumes = copy.frameData<framedata::RIVol>(time);
                        // Fatal on a mismatch, since the code below takes the first volume.
                        ASSERT_EQ(volumes.size(), stored || computed ? 1U : 0U);
                        EXPECT_EQ(record.description().hasRiVol().value(), stored || computed);
                        if (!volumes.empty()) {
                            const AcquiredFile* file = fileOfType(record, FrameDataType::RIVolume);
                            ASSERT_NE(file, nullptr);
                            EXPECT_EQ(file->serializeFormat().value(), compress ? "tiff8" : "tiff16");
                            // The expected volume is made from the original archive, either read
                            // as stored or computed from its stack by the same function that the
                            // copy was given.
                            const framedata::RIVol expected =
                                stored ? original.frameData<framedata::RIVol>(time).front()
                                       : computedFrom(original.frameData<framedata::HoloStack>(time).front());
                            EXPECT_EQ(volumes.front().dims(), expected.dims());
                            // One voxel is compared, and only in the sixteen-bit form, within a
                            // tolerance for the loss in storing floats as integers. For tiff8 the
                            // format and the dimensions are what is checked.
                            if (!compress) {
                                EXPECT_NEAR(volumes.front().data()[5], expected.data()[5], 1e-3);
                            }
                        }

                        // Every other file byte for byte.
                        const AcquiredFile* extra = fileOfType(record, FrameDataType::WhiteLight);
                        ASSERT_NE(extra, nullptr);
                        EXPECT_EQ(copy.rawFileData(time, *extra).toStdString(), extraBytes(frame));
                    }
                    const storage::AcquiredFileList files = copy.index().files();
                    // Fatal on a mismatch, because the loop uses the same index in both lists.
                    ASSERT_EQ(files.size(), acquisitionFiles().size());
                    for (std::size_t i = 0; i < files.size(); ++i) {
                        EXPECT_EQ(files[i].path().value(), acquisitionFiles()[i].first.path().value());
                        const QByteArray bytes = copy.rawFileData(files[i]);
                        // Built with an explicit length, so that the zero byte at the start of
                        // calibration.bin is compared too.
                        EXPECT_EQ(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                  acquisitionFiles()[i].second);
                    }
                    copy.close(false);
                }
            }
        }
    }
}

// Both ways of stopping go through the volume function, which the copy calls on its worker thread.
// Recomputing is switched on so that the function is called although the frames have stored
// volumes.
TEST_F(VolCopyTest, ACopyCancelledOrFailedMidwayLeavesNothingBehindAndTheEarlierFileWhole)
{
    const std::string earlierContent = "the copy of yesterday\n";
    for (const bool cancel : {true, false}) {
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(std::string(cancel ? "cancelled" : "failed") + (earlier ? ", over an earlier file" : ""));
            const zv::test::TemporaryDir out;
            if (earlier)
                out.writeFile("copy.vol", earlierContent);
            VolOptions options = copyOptions(out / "copy.vol");
            options.recomputeVolumes = true;
            // The function below captures this variable by reference. It is still null when the
            // function is set, and runCopy fills it before the copy starts.
            Process* running = nullptr;
            // At the first selected frame: the pass stops before the next one.
            options.volumeFromRawData = [&](const framedata::HoloStack& stack) {
                if (stack.annotations().timepoint().value() == timeOf(1)) {
                    if (!cancel)
                        throw std::runtime_error("no volume from these holograms");
                    // Cancelling does not leave the function: it still returns a volume for this
                    // frame.
                    running->cancel();
                }
                return computedFrom(stack);
            };
            const std::vector<std::string> received = runCopy(options, &running);
            if (cancel) {
                EXPECT_EQ(received, (std::vector<std::string>{"cancelled", "finished false"}));
            } else {
                // A failure reports the exception's text first and then ends with the same two
                // signals as a cancellation.
                EXPECT_EQ(received, (std::vector<std::string>{"error no volume from these holograms", "cancelled",
                                                              "finished false"}));
            }
            // Nothing of the unfinished copy is left: no temporary archive, no working directory.
            std::vector<std::string> entries;
            // Lists the entries themselves, directories and hidden names included, so a leftover
            // working directory would be seen even if it were empty.
            for (const auto& entry : std::filesystem::directory_iterator(out.path()))
                entries.push_back(entry.path().filename().string());
            EXPECT_EQ(entries, earlier ? std::vector<std::string>{"copy.vol"} : std::vector<std::string>());
            if (earlier) {
                EXPECT_EQ(zv::test::readFile(out / "copy.vol"), earlierContent);
            }
        }
    }
}

// The copy runs in a new process of this program, which kills itself from inside the copy of the
// first selected frame.
TEST_F(VolCopyTest, ACopyKilledMidwayLeavesNothingUnderTheNameAndTheEarlierFileWhole)
{
    // Has to match the suite and test name of this very test: it selects the test in the new
    // process and is compared with the environment there.
    const std::string name = "VolCopyTest.ACopyKilledMidwayLeavesNothingUnderTheNameAndTheEarlierFileWhole";
    // The same body plays both parts. When ZV_FRESH_TEST holds this test's name, it performs the
    // copy that is to be killed; otherwise it starts that process and examines what is left.
    // Without this branch, each new process would start another one.
    if (const char* fresh = std::getenv("ZV_FRESH_TEST"); fresh != nullptr && name == fresh) {
        // The folder belongs to the starting process, so it outlasts the killed one and can be
        // examined afterwards.
        const char* folder = std::getenv("ZV_COPY_FOLDER");
        ASSERT_NE(folder, nullptr);
        VolOptions options = copyOptions(std::filesystem::path(folder) / "copy.vol");
        options.recomputeVolumes = true;
        // SIGKILL cannot be caught, so no destructor or other clean-up runs in the process after
        // the signal.
        options.volumeFromRawData = [](const framedata::HoloStack& stack) {
            if (stack.annotations().timepoint().value() == timeOf(1))
                ::raise(SIGKILL);
            return computedFrom(stack);
        };
        Process process(options, source(), *m_manager);
        // The copy runs directly on this thread, without the pool or a recorder, as no end signal
        // is expected. The second pair of parentheses calls the function that exportFunction()
        // returns.
        process.exportFunction()();
        // Reached only if the copy returns. The process then exits normally, which the starting
        // side reports as a failure together with its output.
        ADD_FAILURE() << "the copy was not killed";
        return;
    }
    const std::string earlierContent = "the copy of yesterday\n";
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "no earlier file");
        const zv::test::TemporaryDir out;
        if (earlier)
            out.writeFile("copy.vol", earlierContent);
        const zv::test::ChildOutcome outcome =
            zv::test::runTestInFreshProcess(name, {{"ZV_COPY_FOLDER", out.path().string()}});
        // Death by the signal is required, since a normal exit would mean that the copy was never
        // interrupted and the checks below would prove nothing.
        EXPECT_FALSE(outcome.exited) << "the copy ended with " << outcome.exitCode << ": " << outcome.output;
        EXPECT_EQ(outcome.signal, SIGKILL) << outcome.output;
        if (earlier) {
            EXPECT_EQ(zv::test::readFile(out / "copy.vol"), earlierContent);
        } else {
            EXPECT_FALSE(std::filesystem::exists(out / "copy.vol"));
        }
        // What the killed copy wrote is its hidden temporary archive alone.
        for (const auto& entry : std::filesystem::directory_iterator(out.path())) {
            const std::string file = entry.path().filename().string();
            // Searching backwards from position 0 tests for a prefix: a name starting with
            // .copy.vol. passes, while copy.vol.tmp does not. A leftover is accepted here, unlike
            // after a cancelled or failed copy, because a killed process cannot remove its own
            // files.
            EXPECT_TRUE(file == "copy.vol" || file.rfind(".copy.vol.", 0) == 0) << file;
        }
    }
}

} // namespace zv::export_core::test
