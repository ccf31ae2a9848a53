/*
 * Runs export processes over the seven-frame archive and checks which frames a pass visits, which
 * signals it gives and which files it leaves. A test makes a process from options, the fixture's
 * open source and its manager, then either calls the export function or registers its own action
 * on the engine and runs the frame loop alone. Where the test must act or serve events during the
 * pass, the run goes to Qt's global pool and a recorder collects the signals on the test thread.
 * Such tests first wait for the finished signal, then for the future, because the process must
 * outlive its run.
 */
#include "ExportArchiveSupport.h"

#include <storage/vol_files/VolArchive.h>

#include <algochain/Stainwise.h>
#include <processing/backend/DataProvider.h>

#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/Exception.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <limits>
#include <set>
#include <stdexcept>

namespace zv::export_core::test {

namespace {

using ExportEngine = ExportArchiveTest;

/// The frame indices a pass over the range visits.
std::vector<std::size_t> visited(Process& process)
{
    // The action writes into this local list, so a process given to this function must not run its
    // loop again after the return. The loop has ended its pass by the time it returns, which makes
    // the list complete.
    std::vector<std::size_t> indices;
    process.engine().act_on(Process_P::DescriptionAction(
        [&indices](const storage::FrameDescription&, std::size_t index) { indices.push_back(index); }));
    process.engine().runFrameLoop();
    return indices;
}

int countLines(const zv::test::LogCapture& log, const std::string& fragment)
{
    // The cast lets callers compare the count with plain int literals without mixing signed and
    // unsigned.
    return static_cast<int>(log.matching(fragment).size());
}

} // namespace

// The expected frames are first + k * stride up to last: 0 to 6 by 2 gives 0, 2, 4, 6, while 1 to
// 4 by 10 gives 1 alone, since 11 lies past 4. The options name no content, so the range alone
// decides, and frame 5, which has no volume, is visited like the others.
TEST_F(ExportEngine, SelectsEveryStrideThFrameFromTheFirstUpToTheTimeOfTheLast)
{
    const struct
    {
        int first, last, stride;
        std::vector<std::size_t> frames;
    } cases[] = {
        {0, 6, 2, {0, 2, 4, 6}}, {3, 3, 1, {3}}, // first = last
        {1, 4, 10, {1}},                         // a stride beyond the range
        {0, 6, 3, {0, 3, 6}},                    // the frame at tEnd is included
        {2, -1, 2, {2, 4, 6}},                   // a negative last frame is the last one
        {4, 99, 1, {4, 5, 6}},                   // a last frame past the list ends the walk at its end
        {5, 2, 1, {}},                           // a last frame before the first selects nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last) + " by " + std::to_string(c.stride));
        Process process(BaseOptions(c.first, c.last, c.stride), source(), *m_manager);
        EXPECT_EQ(visited(process), c.frames);
        // The engine's worker must have ended when the loop returns, not merely when the process
        // is destroyed.
        EXPECT_FALSE(process.engine().workerRunning());
    }
}

// With 7 frames, -1 becomes 6 in the engine. The caller's object must keep its -1, which means the
// last frame of whatever source the options are used with next.
TEST_F(ExportEngine, ANegativeLastFrameIsResolvedInTheEnginesCopyOnly)
{
    const BaseOptions options(0, -1, 1);
    Process process(options, source(), *m_manager);
    EXPECT_EQ(process.engine().options().lastFrame, FRAMES - 1);
    EXPECT_EQ(options.lastFrame, -1);
}

// Without a range pass, four frames share 100 percent, 25 each. For refractive indices the range
// pass takes the first 5 percent and the frames share the other 95: 5 + 95 / 4 = 28.75 is reported
// as 28, then 52.5 as 52, 76.25 as 76, and 100. Frames 0, 2, 4 and 6 all have a volume and some
// fluorescence, hence four files in both cases.
TEST_F(ExportEngine, ReportsProgressPerSelectedFrameAfterTheRangePassOfRefractiveIndices)
{
    const struct
    {
        ExportedContent content;
        FormatOptions::Choice choice;
        std::vector<int> progress;
        std::size_t files;
    } cases[] = {
        {pair(ContentType::FluoMix), FormatOptions::Choice::PNG, {25, 50, 75, 100}, 4},
        {pair(ContentType::RI), FormatOptions::Choice::Raw, {5, 28, 52, 76, 100}, 4},
        // No selected frame has the channel: nothing is written and no frame waits.
        {pair(ContentType::Fluo, FluoChannel::GFP), FormatOptions::Choice::PNG, {25, 50, 75, 100}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.content.first));
        zv::test::TemporaryDir out;
        zv::test::LogCapture log;
        Process process(contentOver(out.path(), 0, 6, 2, c.content, c.choice), source(), *m_manager);
        ProcessRecorder recorder(process);
        // Called on the test thread, the function returns after the pass; waitForEnd then delivers
        // whatever is still queued for the recorder.
        process.exportFunction()();
        ASSERT_TRUE(recorder.waitForEnd());
        EXPECT_EQ(recorder.progress(), c.progress);
        EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finished true"}));
        EXPECT_EQ(recorder.paths.size(), c.files);
        EXPECT_EQ(filesBelowCount(out.path()), c.files);
        // Waiting for a channel that no selected frame has could never be satisfied, so such
        // frames must be passed over before any wait starts.
        if (c.files == 0) {
            EXPECT_EQ(countLines(log, "condition waiting"), 0);
        }
        EXPECT_EQ(countLines(log, "export finished"), 1);
    }
}

// Later cycles have lower minima and higher maxima, so the latest volume in the range sets both
// bounds. With a stride of 4, the range 1 to 3 selects frame 1 only, yet the expected bounds are
// those of frame 3: 1.327 and 1.406. Bounds taken from selected frames alone would give 1.329 and
// 1.402 and fail here.
TEST_F(ExportEngine, TheRefractiveIndexRangeSpansTheFramesOfTheTimeRange)
{
    const struct
    {
        int first, last;
        double riMin, riMax;
    } cases[] = {
        // Every frame of the time range counts, not only those the stride selects.
        {0, 6, minimumOf(6), maximumOf(6)},
        {1, 3, minimumOf(3), maximumOf(3)},
        // Without a volume the range keeps its initial values.
        {5, 5, std::numeric_limits<double>::max(), std::numeric_limits<double>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        zv::test::TemporaryDir out;
        Process process(contentOver(out.path(), c.first, c.last, 4, pair(ContentType::RI), FormatOptions::Choice::Raw),
                        source(), *m_manager);
        process.exportFunction()();
        // In the case without a volume, the expected riMax is numeric_limits<double>::min(), which
        // is the smallest positive normal double and not the most negative one.
        EXPECT_DOUBLE_EQ(process.engine().writer.riMin, c.riMin);
        EXPECT_DOUBLE_EQ(process.engine().writer.riMax, c.riMax);
    }
}

TEST_F(ExportEngine, ACancelDuringTheSecondOfFiveFramesLetsItCompleteThenStops)
{
    zv::test::LogCapture log;
    // Held by pointer so that the test can destroy the process at a chosen moment, while the
    // recorder connected to it still exists.
    auto process = std::make_unique<Process>(
        contentOver(m_out.path(), 0, 4, 1, pair(ContentType::RI), FormatOptions::Choice::Raw), source(), *m_manager);
    ProcessRecorder recorder(*process);
    std::atomic<int> announced{0};
    // On the worker, as the second frame starts to be written.
    QObject::connect(
        process.get(), &Process::exportingTo, process.get(),
        [&announced, raw = process.get()](const boost::filesystem::path&) {
            if (++announced == 2)
                raw->cancel();
        },
        Qt::DirectConnection);
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process->exportFunction());
    ASSERT_TRUE(recorder.waitForEnd());
    // The finished signal can reach the test thread before the pool's function has returned.
    // Destroying the process without this wait could pull it away from under the run.
    run.waitForFinished();
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"cancelled", "finished false"}));
    EXPECT_EQ(recorder.paths.size(), 2u);
    // The range pass gives 5 and each of the five frames adds 95 / 5 = 19, so two completed frames
    // end at 43. The value 43 shows that the frame being written at the cancel was still counted
    // as done.
    EXPECT_EQ(recorder.progress(), (std::vector<int>{5, 24, 43}));
    EXPECT_EQ(filesBelowCount(m_out.path()), 2u);
    EXPECT_EQ(countLines(log, "export finished"), 0);
    EXPECT_FALSE(process->engine().workerRunning());
    // Destroyed at once: nothing of the run is left to call into it.
    process.reset();
}

TEST_F(ExportEngine, AFileThatCannotBePutInPlaceEndsThePassWithItsPathAndEveryOtherFileInPlace)
{
    // Frames 0 to 4 hold refractive indices: five files, several on their way to the disk at
    // once. The second cannot take its place: a folder appears at its path as it is announced.
    zv::test::LogCapture log;
    Process process(contentOver(m_out.path(), 0, 4, 1, pair(ContentType::RI), FormatOptions::Choice::Raw), source(),
                    *m_manager);
    ProcessRecorder recorder(process);
    // The slot runs on the pass's side through the direct connection, not on the test thread,
    // hence the atomic counter.
    std::atomic<int> announced{0};
    boost::filesystem::path blocked;
    QObject::connect(
        &process, &Process::exportingTo, &process,
        [&](const boost::filesystem::path& path) {
            if (++announced == 2) {
                blocked = path;
                // A file cannot take the place of a folder. The direct connection creates the
                // folder before the emission returns; a queued slot would run later on the test
                // thread, perhaps after the file is already in place.
                boost::filesystem::create_directories(path);
            }
        },
        Qt::DirectConnection);
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process.exportFunction());
    ASSERT_TRUE(recorder.waitForEnd());
    // Besides ending the run, this wait orders the slot's write of blocked before the reads below.
    run.waitForFinished();

    // Only the first and last entries are fixed. A "cancelled" may stand between them, depending
    // on whether frames were still to come when the pass learnt of the failure.
    const std::vector<std::string> ends = recorder.ends();
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.front(), "error Could not open file: " + blocked.string());
    EXPECT_EQ(ends.back(), "finished false");
    // Logged once with the system's reason, however late the pass learnt of it.
    EXPECT_EQ(countLines(log, "Could not open file: " + blocked.string() + " ("), 1);
    // The file handed on before the failure is in place and whole; those the pass announced after
    // it, before it learnt of the failure (a loaded machine lets it go on a while), are in place
    // and whole or gone; nothing else is left.
    ASSERT_GE(recorder.paths.size(), 2u);
    // Plain strings bridge the two path types: the process announces boost paths, while the walk
    // below yields std::filesystem ones.
    std::set<std::string> announcedPaths;
    for (const boost::filesystem::path& path : recorder.paths)
        announcedPaths.insert(path.string());
    // The walk also meets the folder put at the blocked path, which the regular-file test skips.
    // Each remaining file must hold one slice of 16 x 16 floats, 1024 bytes, so a partly written
    // file is noticed by its size.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_out.path())) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file was left: " << entry.path();
        EXPECT_EQ(announcedPaths.count(entry.path().string()), 1u) << "a file nobody announced: " << entry.path();
        // The middle slice of each volume.
        EXPECT_EQ(entry.file_size(), std::size_t{SIDE} * SIDE * sizeof(float)) << entry.path();
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(recorder.paths.front().string()));
    // Cleaning up after the failure must not remove what already stood at the target path.
    EXPECT_TRUE(boost::filesystem::is_directory(blocked));
    EXPECT_FALSE(process.engine().workerRunning());
}

// A throw at frame 0 leaves frames 1 and 2 unvisited, so the stop counts as a cancellation and
// "cancelled" comes between the error and the end. A throw at frame 2 has no later frame to stop
// before, so the pass reaches its end: no "cancelled", and the end line is logged although
// finished reports false.
TEST_F(ExportEngine, AFailureReachesTheProcessThreadAsErrorThenEndsWithFinishedFalse)
{
    const std::string boom = "no room on the disk";
    const struct
    {
        const char* name;
        int throwOn;      // frame index whose action throws; -1 none
        bool pastTheList; // the engine's first frame moved past the frame list
        std::vector<std::string> expected;
        const char* logged;
    } cases[] = {
        {"first of three", 0, false, {"error " + boom, "cancelled", "finished false"}, "unhandled exception: "},
        {"last of three", 2, false, {"error " + boom, "finished false"}, "unhandled exception: "},
        {"first frame past the list", -1, true, {"error", "finished false"}, "ExportProcess_p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        Process process(contentOver(m_out.path(), 0, 2, 1, pair(ContentType::RI), FormatOptions::Choice::Raw), source(),
                        *m_manager);
        ProcessRecorder recorder(process);
        std::vector<std::size_t> acted;
        // Frames 0 to 2 all have a volume, so this action is reached for each of them until one
        // throws.
        process.engine().act_on(Process_P::RiAction([&](const framedata::RIVol&, std::size_t index) {
            acted.push_back(index);
            if (static_cast<int>(index) == c.throwOn)
                throw std::runtime_error(boom);
        }));
        // The bound is changed after construction because the constructor itself refuses a first
        // frame past the list, and the failure is wanted inside the loop.
        if (c.pastTheList)
            process.engine().options().firstFrame = 99;
        // Runs the loop without the export function, so the test's own action is what fails, not a
        // file writer.
        QFuture<void> run =
            QtConcurrent::run(QThreadPool::globalInstance(), [&process] { process.engine().runFrameLoop(); });
        ASSERT_TRUE(recorder.waitForEnd());
        run.waitForFinished();
        // The done event that follows each error gives no signal.
        std::vector<std::string> seen = recorder.ends();
        // The text after "error" comes from the thrown exception and is cut off, so that the
        // comparison does not depend on its wording.
        if (c.pastTheList && !seen.empty() && seen.front().rfind("error", 0) == 0)
            seen.front() = "error";
        EXPECT_EQ(seen, c.expected);
        // The recorder takes the error signal by a direct connection, so this holds only if the
        // process emits it on the test thread rather than on the thread where the action threw.
        EXPECT_TRUE(recorder.allOnThisThread);
        EXPECT_EQ(countLines(log, c.logged), c.pastTheList ? countLines(log, "ExportProcess_p") : 1);
        EXPECT_TRUE(log.contains(c.pastTheList ? "" : boom, spdlog::level::err));
        // A stop before the next frame is a cancellation: no end line.
        EXPECT_EQ(countLines(log, "export finished"), c.throwOn == 0 ? 0 : 1);
        if (c.throwOn == 0) {
            EXPECT_EQ(acted, (std::vector<std::size_t>{0}));
        }
        EXPECT_FALSE(process.engine().workerRunning());
    }
}

// Both kinds of options are accepted by the constructor and fail only when the export function
// runs. The failure must then arrive as signals and must not escape as an exception into the pool.
TEST_F(ExportEngine, OptionsTheProcessCannotServeAreReportedLikeFailuresOfThePass)
{
    const struct
    {
        const char* name;
        // Held through the base so that both kinds fit in one table. The process receives a
        // BaseOptions reference either way and has to tell the kind at run time.
        std::unique_ptr<BaseOptions> options;
        std::string error;
    } cases[] = {
        {"plain base options", std::make_unique<BaseOptions>(0, 2, 1),
         "Options isn't a VolOptions nor a ContentBasedOptions"},
        {"a pair outside the table",
         std::make_unique<ContentBasedOptions>(
             contentOver(m_out.path(), 0, 2, 1, pair(ContentType::RI), FormatOptions::Choice::TiffRGBA)),
         "map::at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture log;
        Process process(*c.options, source(), *m_manager);
        ProcessRecorder recorder(process);
        QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process.exportFunction());
        ASSERT_TRUE(recorder.waitForEnd());
        run.waitForFinished();
        // Compares all recorded lines, not just the ends, so a progress or path signal before the
        // error would fail the test.
        EXPECT_EQ(recorder.lines, (std::vector<std::string>{"error " + c.error, "finished false"}));
        EXPECT_TRUE(log.contains(c.error, spdlog::level::err));
        EXPECT_TRUE(filesBelowCount(m_out.path()) == 0);
    }
}

// Each inner try checks the message and throws again, which leaves the check of the type to the
// macro around it.
TEST_F(ExportEngine, RefusesAStrideBelowOneAndAClosedSource)
{
    EXPECT_THROW(
        {
            try {
                Process(BaseOptions(0, 6, 0), source(), *m_manager);
            } catch (const LogicError& error) {
                EXPECT_STREQ(error.what(), "Frame stride must be at least 1");
                throw;
            }
        },
        LogicError);
    // FRAMES is 7, one past the last index 6. A first frame there is refused, whereas a last frame
    // past the list is accepted and merely ends the walk early.
    EXPECT_THROW(Process(BaseOptions(FRAMES, FRAMES, 1), source(), *m_manager), std::out_of_range);
    storage::VolFileManager closed;
    EXPECT_THROW(
        {
            try {
                Process(BaseOptions(0, 6, 1), closed, *m_manager);
            } catch (const LogicError& error) {
                EXPECT_STREQ(error.what(), "Cannot create an export process without an open acquisition.");
                throw;
            }
        },
        LogicError);
}

TEST_F(ExportEngine, AFrameWhoseImagesDoNotComeEndsWithAWarningInsteadOfWaiting)
{
    // A copy whose DAPI image of frame 0 does not decode: the list names the channel, the
    // accessor delivers an empty map.
    const boost::filesystem::path damaged = native(m_out.path() / "damaged.vol");
    // The archive is written once and shared by every test of the suite, so the damage goes into a
    // copy.
    boost::filesystem::copy_file(archivePath(), damaged);
    {
        storage::VolArchive archive(damaged);
        archive.open(storage::READ_WRITE);
        const Seconds time(0.0);
        bool replaced = false;
        // Frame 0 holds a volume and one DAPI image, so the loop below replaces a single file and
        // leaves the volume as it was.
        const storage::FrameIndex record = archive.frameIndex(time);
        for (const storage::AcquiredFile& file : record.files()) {
            if (file.frameDataType().value() == StringToFrameDataType(FrameDataType::Fluorescence)) {
                archive.putRawFile(time, file, QByteArray("not an image"));
                replaced = true;
            }
        }
        // Without a replaced image the archive would be intact, and the expectations below would
        // fail for a misleading reason.
        ASSERT_TRUE(replaced);
        archive.save(nullptr);
        archive.close(false);
    }
    // The fixture's set-up has already opened the shared archive, which must be closed before the
    // copy takes its place.
    m_coordinator.close(false);
    ASSERT_TRUE(m_coordinator.load(damaged));

    zv::test::LogCapture log;
    // A subfolder keeps the export apart from the damaged archive, which lies in the same
    // temporary folder.
    const std::filesystem::path out = m_out.path() / "out";
    Process process(contentOver(out, 0, 2, 1, pair(ContentType::Fluo, FluoChannel::DAPI), FormatOptions::Choice::Raw),
                    source(), *m_manager);
    ProcessRecorder recorder(process);
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process.exportFunction());
    ASSERT_TRUE(recorder.waitForEnd());
    run.waitForFinished();
    EXPECT_EQ(recorder.lines.back(), "finished true");
    // Frame 0 has no usable image and frame 1 lists no DAPI at all. Only frame 0 earns the
    // warning, since frame 1 is ruled out by its description.
    EXPECT_EQ(recorder.paths.size(), 1u); // frame 2 only
    EXPECT_EQ(countLines(log, "frame 0 delivered no fluorescence image; skipping."), 1);
    EXPECT_TRUE(log.contains("skipping.", spdlog::level::warn));
}

TEST_F(ExportEngine, ACancelEndsTheWaitForAFrameWhoseDataNeverComes)
{
    zv::test::LogCapture log;
    Process process(contentOver(m_out.path(), 0, 2, 1, pair(ContentType::RI), FormatOptions::Choice::Raw), source(),
                    *m_manager);
    ProcessRecorder recorder(process);
    // The stains manager is off for refractive indices: no stained volume ever comes.
    bool acted = false;
    // The pass waits for each registered kind of data, so this action alone makes the frame wait
    // for a stained volume.
    process.engine().act_on(
        Process_P::StainedAction([&acted](const framedata::StainedRIVol&, std::size_t) { acted = true; }));
    QFuture<void> run =
        QtConcurrent::run(QThreadPool::globalInstance(), [&process] { process.engine().runFrameLoop(); });
    // The cancel must meet a frame that is already waiting. Sent earlier, it could stop the pass
    // before the first frame and the wait would go untested.
    ASSERT_TRUE(
        zv::test::waitUntil([&] { return log.contains("condition waiting"); }, std::chrono::milliseconds(WAIT_MS)));
    process.cancel();
    ASSERT_TRUE(recorder.waitForEnd());
    run.waitForFinished();
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"cancelled", "finished false"}));
    EXPECT_FALSE(acted);
    EXPECT_FALSE(process.engine().workerRunning());
}

// The index is the middle, 101 / 2 = 50, plus the slice number: 0 gives 50, -50 gives 0 and 60
// gives 110. With stains on, 110 is cut to 100, the last of 101 slices. No pass runs here; the
// engine is asked directly.
TEST_F(ExportEngine, SliceNumbersCountFromTheMiddleAndStopAtTheLastSliceWhileStainsAreOn)
{
    // Replaces the 8 slices that the fixture has set, and comes before the processes are made.
    StainsSlices::set(m_manager->stainsManager(), 101);
    const struct
    {
        ContentType type;
        int slice;
        int index;
    } cases[] = {
        {ContentType::RI, 0, 50},
        {ContentType::RI, 60, 110},      // stains manager off: not limited
        {ContentType::Stained, 60, 100}, // on: the last slice
        {ContentType::Stained, -50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + " " + std::to_string(c.slice));
        Process process(contentOver(m_out.path(), 0, 0, 1, pair(c.type), FormatOptions::Choice::PNG), source(),
                        *m_manager);
        EXPECT_EQ(process.engine().sliceIndex(c.slice), c.index);
    }
}

// Cycle c lies at 2c seconds, so 2, 4 and 10 seconds are the frames 1, 2 and 5. Overlayed content
// is satisfied by a volume or by any fluorescence, a mix needs at least one channel, and a single
// channel must be listed in the frame itself.
TEST_F(ExportEngine, TheContentTestFollowsTheFrameDescription)
{
    Process process(BaseOptions(0, 6, 1), source(), *m_manager);
    const Process_P& engine = process.engine();
    storage::VolArchive& archive = *source().archive();
    const storage::FrameDescription ri = archive.framesContent(Seconds(2.0));        // RI only
    const storage::FrameDescription both = archive.framesContent(Seconds(4.0));      // RI, DAPI, OFP
    const storage::FrameDescription fluoOnly = archive.framesContent(Seconds(10.0)); // DAPI
    const struct
    {
        ExportedContent content;
        bool ri, both, fluoOnly;
    } cases[] = {
        {pair(ContentType::RI), true, true, false},
        {pair(ContentType::RI3DRendering), true, true, false},
        {pair(ContentType::Fluo, FluoChannel::DAPI), false, true, true},
        {pair(ContentType::Fluo, FluoChannel::GFP), false, false, false},
        {pair(ContentType::Fluo, FluoChannel::INVALID), false, false, false},
        {pair(ContentType::Stained), false, false, false}, // no visible stain
        {pair(ContentType::Staining3DRendering), false, false, false},
        {pair(ContentType::Overlayed), true, true, true},
        {pair(ContentType::FluoMix), false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.content.first));
        EXPECT_EQ(engine.frameCanExportType(ri, c.content), c.ri);
        EXPECT_EQ(engine.frameCanExportType(both, c.content), c.both);
        EXPECT_EQ(engine.frameCanExportType(fluoOnly, c.content), c.fluoOnly);
    }

    // A visible stain, made from the first frame's volume as the application's manager shows it:
    // stained content still needs the frame's RI volume; hidden again, no frame has any.
    const PostProcessingManager::Providers providers{std::make_shared<processing::DataProvider>(),
                                                     std::make_shared<processing::DataProvider>()};
    m_manager->setDataProviders(providers);
    NewStainsManager& stains = m_manager->stainsManager();
    stains.setMode(NewStainsManager::Mode::ThreeD);
    // Starts from the present state and then follows the signal, so the wait below ends whether a
    // stain is possible already or becomes so only after the volume has been handled.
    bool canCreate = stains.canCreateStain();
    QObject::connect(&stains, &NewStainsManager::canCreateStainChanged, &stains,
                     [&canCreate](bool can) { canCreate = can; });
    providers.first->setData(boost::any(volumeOf(defaultLocation(), 0)));
    ASSERT_TRUE(zv::test::waitUntil([&canCreate] { return canCreate; }, std::chrono::milliseconds(WAIT_MS)));
    Stainwise stain;
    stain.id = 1;
    // Two neighbouring voxels at the centre of the volume, (4, 8, 8) and (4, 9, 8), the slice
    // given first.
    stains.createStain(stain, {{SLICES / 2, SIDE / 2, SIDE / 2}, {SLICES / 2, SIDE / 2 + 1, SIDE / 2}});
    ASSERT_TRUE(stains.hasVisibleStains());
    // A process takes the stains the manager holds when it is made.
    Process stained(BaseOptions(0, 6, 1), source(), *m_manager);
    for (const ContentType type : {ContentType::Stained, ContentType::Staining3DRendering}) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_TRUE(stained.engine().frameCanExportType(ri, pair(type)));
        EXPECT_TRUE(stained.engine().frameCanExportType(both, pair(type)));
        EXPECT_FALSE(stained.engine().frameCanExportType(fluoOnly, pair(type))) << "stained content without RI";
    }
    // The number is the id given to the stain above; hiding keeps the stain but leaves none
    // visible, which is what the content test asks about.
    stains.changeStainVisibility(1, false);
    ASSERT_FALSE(stains.hasVisibleStains());
    Process hidden(BaseOptions(0, 6, 1), source(), *m_manager);
    for (const ContentType type : {ContentType::Stained, ContentType::Staining3DRendering}) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_FALSE(hidden.engine().frameCanExportType(ri, pair(type)));
        EXPECT_FALSE(hidden.engine().frameCanExportType(both, pair(type)));
    }

    try {
        // The cast gives a value that the function has no case for. It must throw rather than
        // answer false, which would look like a frame without that content.
        engine.frameCanExportType(ri, {static_cast<ContentType>(7), FluoChannel::INVALID});
        ADD_FAILURE() << "an unknown type was accepted";
    } catch (const LogicError& error) {
        EXPECT_STREQ(error.what(), "Unimplemented frameCanExportType for content type 7");
    }
}

} // namespace zv::export_core::test
