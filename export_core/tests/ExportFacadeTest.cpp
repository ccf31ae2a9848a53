/*
 * Runs the export Api against the fixture's archive and checks what a caller can see: offered
 * contents, frame counts, refusals, written files, signal threads and the outcome of a run. Most
 * tests build options with contentOver, pass them to a new Api and then inspect the result, the
 * captured log or the files below m_out. doExport returns a process together with a guard, and a
 * test has to wait on the guard's future or destroy the guard before it reads files. Many expected
 * numbers rest on which frames hold which content; frame 5, for example, has no refractive index
 * volume.
 */
#include "ExportArchiveSupport.h"
#include "WritableProbe.h"

#include <export_core/ExportApi.h>

#include <storage/vol_files/VolArchive.h>

#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>
#include <zvtools/Exception.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/filesystem/operations.hpp>

#include <chrono>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace zv::export_core::test {

namespace {

class ExportFacade : public ExportArchiveTest
{
protected:
    // Builds a new Api on each call over the same coordinator and manager. In api().doExport(...)
    // this temporary is gone at the end of the statement while the run continues, so a run must
    // not depend on the Api that started it.
    Api api() const { return Api(m_coordinator, *m_manager); }
};

std::set<ExportedContent> pairs(std::initializer_list<ExportedContent> list)
{
    return std::set<ExportedContent>(list);
}

} // namespace

TEST_F(ExportFacade, OffersTheContentsAtLeastOneFrameOfTheRangeHas)
{
    // Only frames on the stride count: 1..3 with stride 2 visits frames 1 and 3, so the DAPI of
    // frame 2 is missing from the expected set. A last frame of -1 extends the range to the end of
    // the list.
    const struct
    {
        int first, last, stride;
        std::set<ExportedContent> types;
    } cases[] = {
        {1, 3, 2, pairs({pair(ContentType::RI), pair(ContentType::Overlayed), pair(ContentType::RI3DRendering)})},
        {0, -1, 1,
         pairs({pair(ContentType::RI), pair(ContentType::Overlayed), pair(ContentType::FluoMix),
                pair(ContentType::RI3DRendering), pair(ContentType::Fluo, FluoChannel::DAPI),
                pair(ContentType::Fluo, FluoChannel::OFP)})},
        {5, 5, 1,
         pairs({pair(ContentType::Overlayed), pair(ContentType::FluoMix), pair(ContentType::Fluo, FluoChannel::DAPI)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        const std::set<ExportedContent> types = api().exportableTypes(c.first, c.last, c.stride);
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(types.count(pair(ContentType::Fluo, FluoChannel::GFP)), 0u);
    }
}

TEST_F(ExportFacade, CountsTheFramesOfTheRangeThatOfferTheContent)
{
    // Stride 2 over 0..6 visits 0, 2, 4 and 6, which all have a volume, hence 4. A content that no
    // visited frame offers gives 0, not an error.
    const struct
    {
        int first, last, stride;
        ExportedContent content;
        int count;
    } cases[] = {
        {0, 6, 1, pair(ContentType::Fluo, FluoChannel::DAPI), 4}, // 0, 2, 5, 6
        {0, 6, 2, pair(ContentType::RI), 4},
        {0, -1, 1, pair(ContentType::FluoMix), 5},
        {0, 6, 1, pair(ContentType::Fluo, FluoChannel::GFP), 0},
        {5, 5, 1, pair(ContentType::RI), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        const ContentBasedOptions options =
            contentOver(m_out.path(), c.first, c.last, c.stride, c.content, FormatOptions::Choice::PNG);
        EXPECT_EQ(api().numberOfFramesToBeExported(&options), c.count);
    }
}

TEST_F(ExportFacade, ConvertsBetweenFrameTimesAndIndices)
{
    // Frames lie 2 s apart, so index 3 is 6 s and 12 s is index 6. A time between two frames, such
    // as 1 s, is refused instead of rounded to a neighbour.
    EXPECT_EQ(api().indexToFrame(3), Seconds(6.0));
    EXPECT_EQ(api().frameToIndex(Seconds(12.0)), 6);
    EXPECT_THROW(api().frameToIndex(Seconds(1.0)), std::out_of_range);
    EXPECT_THROW(api().indexToFrame(FRAMES), std::out_of_range);
}

TEST_F(ExportFacade, WithoutAnOpenArchiveNothingIsExportedOrConverted)
{
    m_coordinator.close(false);
    zv::test::LogCapture log;
    const std::string message = "Can't export anything when no archive is open";
    // Gives true only for a LogicError with exactly this text. A call that throws nothing gives
    // false, and another exception type escapes and fails the test.
    const auto refused = [&message](const std::function<void()>& call) {
        try {
            call();
        } catch (const LogicError& error) {
            return error.what() == message;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { api().doExport(BaseOptions(0, 0, 1)); }));
    EXPECT_TRUE(refused([&] { api().frameToIndex(Seconds(0.0)); }));
    EXPECT_TRUE(refused([&] { api().indexToFrame(0); }));
    EXPECT_TRUE(log.contains(message, spdlog::level::err));
}

TEST_F(ExportFacade, ChecksContentOptionsBeforeUse)
{
    using Choice = FormatOptions::Choice;
    // The fps rows count frames that have the content, not positions in the range: 0..6 gives 6
    // because frame 5 has no volume. Playing time alone does not decide: 4 frames at 2 fps last 2
    // s and pass, while 3 frames at 1 fps last 3 s and are refused.
    const struct
    {
        const char* name;
        ContentBasedOptions options;
        bool accepted;
        std::string logged;
    } cases[] = {
        {"stride 0", contentOver(m_out.path(), 0, 6, 0, pair(ContentType::RI), Choice::Raw), false,
         "Can't export: start/end frame or stride invalid"},
        {"last before first", contentOver(m_out.path(), 3, 2, 1, pair(ContentType::RI), Choice::Raw), false,
         "Can't export: start/end frame or stride invalid"},
        {"content not in the range", contentOver(m_out.path(), 1, 1, 1, pair(ContentType::FluoMix), Choice::PNG), false,
         ""},
        {"format not of the content", contentOver(m_out.path(), 0, 3, 1, pair(ContentType::RI), Choice::TiffRGBA),
         false, ""},
        {"4 frames at 2 fps", contentOver(m_out.path(), 0, 3, 1, pair(ContentType::RI), Choice::AVI, false, 0, 0, 2.0),
         true, ""},
        {"4 frames at 2.5 fps",
         contentOver(m_out.path(), 0, 3, 1, pair(ContentType::RI), Choice::AVI, false, 0, 0, 2.5), false,
         "Can't export: fps invalid (fps=2.5 and frameCount=4)"},
        {"3 frames at 1 fps", contentOver(m_out.path(), 0, 2, 1, pair(ContentType::RI), Choice::AVI, false, 0, 0, 1.0),
         false, "Can't export: fps invalid (fps=1 and frameCount=3)"},
        {"6 frames at 0.5 fps",
         contentOver(m_out.path(), 0, 6, 1, pair(ContentType::RI), Choice::AVI, false, 0, 0, 0.5), false,
         "Can't export: fps invalid (fps=0.5 and frameCount=6)"},
        {"slices 5 to 4", contentOver(m_out.path(), 0, 6, 1, pair(ContentType::RI), Choice::Raw, false, 5, 4), false,
         "Can't export: start/end slice invalid (5/4)"},
        {"a writable first file", contentOver(m_out.path(), 0, 6, 1, pair(ContentType::RI), Choice::Raw), true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refusal reasons are expected at debug level, so the level is set before canExport runs.
        // A new capture per row keeps the count of matching messages separate.
        zv::test::ScopedLogLevel debug("Export", spdlog::level::debug);
        zv::test::LogCapture log;
        EXPECT_EQ(api().canExport(c.options), c.accepted);
        if (!c.logged.empty()) {
            EXPECT_EQ(log.matching(c.logged).size(), 1u);
            EXPECT_TRUE(log.contains("ExportApi:", spdlog::level::debug));
        }
        EXPECT_EQ(filesBelowCount(m_out.path()), 0u);
    }
}

TEST_F(ExportFacade, TheWritabilityProbeLeavesTheFileSystemAsItWas)
{
    // An existing first file keeps its content.
    const ContentBasedOptions existing = contentOver(m_out.path(), 0, 6, 1, pair(ContentType::RI),
                                                     FormatOptions::Choice::Raw, false, 0, 0, 4.0, "kept.raw");
    const std::filesystem::path kept = m_out.writeFile("kept.raw", "earlier export");
    EXPECT_TRUE(api().canExport(existing));
    EXPECT_EQ(zv::test::readFile(kept), "earlier export");

    // The probe file and every folder made for it go again.
    const std::filesystem::path root = m_out.path() / "new";
    const ContentBasedOptions nested =
        contentOver(root / "deeper", 0, 6, 1, pair(ContentType::RI), FormatOptions::Choice::Raw, false, 0, 0, 4.0,
                    "a/b/{FrameNumber}.raw");
    EXPECT_TRUE(api().canExport(nested));
    EXPECT_FALSE(std::filesystem::exists(root));

    // A folder the probe made that gained another file meanwhile stays, with its file.
    const boost::filesystem::path made = native(root / "x" / "y");
    // Has to run before create_directories, because it lists folders that do not exist yet. The
    // earlier probe removed new again, so these are new, new/x and new/x/y.
    const std::vector<boost::filesystem::path> created = missingFolders(made);
    EXPECT_EQ(created.size(), 3u);
    boost::filesystem::create_directories(made);
    m_out.writeFile("new/x/other.raw", "another export");
    // Only y is empty now and goes; x stays because of other.raw, and new stays because it still
    // holds x.
    removeFoldersIfEmpty(created);
    EXPECT_FALSE(std::filesystem::exists(root / "x" / "y"));
    EXPECT_TRUE(std::filesystem::exists(root / "x" / "other.raw"));
}

TEST_F(ExportFacade, ExportsRefractiveIndicesAsSixteenBitsOverTheGlobalRange)
{
    const std::filesystem::path out = m_out.path() / "tiff16";
    // A stack puts all slices of a frame into one file, so the frame number alone keeps the names
    // distinct. Slice numbers are signed: -3 to 4 inclusive makes 8 pages, compared with SLICES
    // below.
    const ContentBasedOptions options = contentOver(out, 0, 6, 1, pair(ContentType::RI), FormatOptions::Choice::Tiff16,
                                                    true, -3, 4, 4.0, "{FrameNumber}.tiff");
    ASSERT_TRUE(api().canExport(options));
    std::unique_ptr<Api::ProcessAndGuard> run = api().doExport(options);
    // The run started before anyone could connect: its end is read from the guard's future.
    ASSERT_TRUE(zv::test::waitUntil([&run] { return run->guard.futures().first().isFinished(); },
                                    std::chrono::milliseconds(WAIT_MS)));
    run.reset();
    std::vector<boost::filesystem::path> written;
    // Files are matched to frames by position further down, so the names have to come back in
    // frame order. The zero-padded frame number makes name order and frame order agree.
    for (const std::string& name : filesBelow(out))
        written.push_back(native(out / name));
    ASSERT_EQ(written.size(), 6u); // frame 5 has no volume

    // The expectation: the stored volumes quantised over the range of all exported frames.
    WriterState state;
    // Set by hand, so a run that scaled each frame by its own narrower range would give other
    // values. The arithmetic is Process_P's own, which means this test checks range and voxel
    // order, not rounding.
    state.riMin = minimumOf(6);
    state.riMax = maximumOf(6);
    Process_P quantiser(state);
    storage::VolArchive& archive = *source().archive();
    std::vector<Reading> readings;
    for (const boost::filesystem::path& path : written)
        readings.push_back({path, ""});
    const std::map<std::string, QJsonObject> read = readBack(readings);
    // The file counter advances only for frames with a volume: frame 5 is skipped, so frame 6
    // belongs to written[5].
    for (int frame = 0, file = 0; frame < FRAMES; ++frame) {
        if (!hasRi(frame))
            continue;
        SCOPED_TRACE(frame);
        const boost::filesystem::path path = written.at(static_cast<std::size_t>(file++));
        const std::vector<framedata::RIVol> stored = archive.frameData<framedata::RIVol>(Seconds(2.0 * frame));
        ASSERT_EQ(stored.size(), 1u);
        std::vector<std::uint16_t> expected(static_cast<std::size_t>(SLICES) * SIDE * SIDE);
        quantiser.quantize16(stored.front().data(), expected.data(), expected.size());
        const QJsonObject described = read.at(path.string());
        EXPECT_EQ(described.value("dtype").toString(), "uint16");
        EXPECT_EQ(described.value("pages").toInt(), SLICES);
        const std::vector<int> values = integers(described.value("values"));
        ASSERT_EQ(values.size(), expected.size());
        int mismatches = 0;
        for (int s = 0; s < SLICES; ++s)
            for (int r = 0; r < SIDE; ++r)
                for (int col = 0; col < SIDE; ++col) {
                    // Each page holds the last row of its slice first.
                    const std::size_t at = (static_cast<std::size_t>(s) * SIDE + (SIDE - 1 - r)) * SIDE + col;
                    // For r = 0, seen starts at the first row of the page while at starts SIDE - 1
                    // rows later, so the page's top row is compared with the last stored row.
                    const std::size_t seen = (static_cast<std::size_t>(s) * SIDE + r) * SIDE + col;
                    mismatches += values[seen] == expected[at] ? 0 : 1;
                }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(ExportFacade, DestroyingTheGuardWaitsForTheRun)
{
    std::unique_ptr<Api::ProcessAndGuard> run = api().doExport(
        contentOver(m_out.path(), 0, 6, 1, pair(ContentType::Fluo, FluoChannel::DAPI), FormatOptions::Choice::Raw));
    // Taken before the reset because the guard is gone afterwards; a QFuture copy shares the state
    // of the same run.
    QFuture<void> future = run->guard.futures().first();
    run.reset();
    EXPECT_TRUE(future.isFinished());
    EXPECT_EQ(filesBelowCount(m_out.path()), 4u);
}

TEST_F(ExportFacade, ARunTellsHowItEndedToAnOwnerThatConnectedToNothing)
{
    // doExport starts the run before its caller can connect to finished.
    const Process idle(BaseOptions(0, 0, 1), source(), *m_manager);
    EXPECT_EQ(idle.outcome(), std::nullopt);
    struct Case
    {
        const char* name;
        // Held through the base class, so doExport has to find the real kind behind a BaseOptions
        // reference. A plain BaseOptions has no kind, and its run ends with false instead of
        // throwing.
        std::shared_ptr<BaseOptions> options;
        bool success;
    };
    const std::vector<Case> cases{
        {"content",
         std::make_shared<ContentBasedOptions>(contentOver(
             m_out.path(), 0, 6, 1, pair(ContentType::Fluo, FluoChannel::DAPI), FormatOptions::Choice::Raw)),
         true},
        {"no export kind", std::make_shared<BaseOptions>(0, 0, 1), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::LogCapture quiet;
        std::unique_ptr<Api::ProcessAndGuard> run = api().doExport(*c.options);
        run->guard.futures().first().waitForFinished();
        EXPECT_EQ(run->process->outcome(), std::optional<bool>(c.success));
    }
}

TEST_F(ExportFacade, SignalsReachAReceiverOnTheProcessThreadQueued)
{
    Process process(contentOver(m_out.path(), 0, 6, 2, pair(ContentType::RI), FormatOptions::Choice::Raw), source(),
                    *m_manager);
    ProcessRecorder recorder(process);
    std::atomic<int> fromOtherThreads{0};
    std::atomic<int> fromThisThread{0};
    QThread* const testThread = QThread::currentThread();
    // Runs in whichever thread emits, since the connections below are direct; the counters are
    // atomic because that is another thread.
    const auto count = [&, testThread] {
        (QThread::currentThread() == testThread ? fromThisThread : fromOtherThreads)++;
    };
    QObject::connect(&process, &Process::progress, &process, count, Qt::DirectConnection);
    QObject::connect(&process, &Process::exportingTo, &process, count, Qt::DirectConnection);
    QObject::connect(&process, &Process::finished, &process, count, Qt::DirectConnection);
    QFuture<void> run = QtConcurrent::run(QThreadPool::globalInstance(), process.exportFunction());
    ASSERT_TRUE(recorder.waitForEnd());
    // finished is emitted from within the run, so receiving it does not mean the function has
    // returned. This wait keeps process and the counters alive until it has.
    run.waitForFinished();
    EXPECT_TRUE(recorder.allOnThisThread);
    // Frames 0, 2, 4 and 6 give one value each after the starting 5. The numbers fit 5 + 95 * k /
    // 4 cut to whole percent: for k = 1, 28.75 becomes 28.
    EXPECT_EQ(recorder.progress(), (std::vector<int>{5, 28, 52, 76, 100}));
    EXPECT_EQ(recorder.paths.size(), 4u);
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finished true"}));
    EXPECT_EQ(fromThisThread, 0);
    // 5 progress values, 4 paths and 1 end make 10 emissions, none of them on the test's thread.
    EXPECT_EQ(fromOtherThreads, 10);
}

TEST_F(ExportFacade, AFirstFramePastTheListStartsNothing)
{
    // The error reaches the caller directly from doExport, instead of showing up later as a false
    // outcome.
    EXPECT_THROW(api().doExport(BaseOptions(FRAMES, FRAMES, 1)), std::out_of_range);
}

} // namespace zv::export_core::test
