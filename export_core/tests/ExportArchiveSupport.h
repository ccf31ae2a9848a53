#pragma once

// What the tests of the frame pass, the process and the facade share: a .vol of 7 frames written
// as an acquisition writes it, opened by a real coordinator, the application's post-processing
// manager on the processing back-end, and a recorder of a process's signals on the test thread.
//
// The frames (cycle c at 2c seconds; 8 x 16 x 16 RI volumes with minimum 1.33 - 0.001 c and
// maximum 1.40 + 0.002 c; 16 x 16 fluorescence images):
//   0 RI DAPI | 1 RI | 2 RI DAPI OFP | 3 RI | 4 RI OFP | 5 DAPI (no RI) | 6 RI DAPI

#include "ExportProcess_p.h"
#include "WriterTestSupport.h"

#include <export_core/ExportOptions.h>
#include <export_core/ExportProcess.h>

#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>
#include <storage/testing/AcquisitionWriter.h>
#include <storage/vol_files/VolFileManager.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/testing/GpuFixture.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <boost/filesystem/path.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::export_core::test {

using Seconds = std::chrono::duration<double>;

inline constexpr int FRAMES = 7;
inline constexpr int SLICES = 8;
inline constexpr int SIDE = 16;
// How long a test waits for an export to end before it takes it for hung: a movie of four
// renderings took over a minute on a machine busy with 32 loops beside the suite.
inline constexpr int WAIT_MS = 240000;

inline bool hasRi(int cycle)
{
    return cycle != 5;
}

inline std::vector<FluoChannel> channelsOf(int cycle)
{
    switch (cycle) {
    case 0:
    case 5:
    case 6:
        return {FluoChannel::DAPI};
    case 2:
        return {FluoChannel::DAPI, FluoChannel::OFP};
    case 4:
        return {FluoChannel::OFP};
    default:
        return {};
    }
}

inline double minimumOf(int cycle)
{
    return 1.33 - 0.001 * cycle;
}

inline double maximumOf(int cycle)
{
    return 1.40 + 0.002 * cycle;
}

/// gridscan: the frame's grid position (-1 for a location without grid scan).
inline annotations::Annotations recordOf(const Location& location, int cycle, int gridscan = -1)
{
    return zv::test::frameRecordOf(location, cycle, gridscan);
}

inline framedata::RIVol volumeOf(const Location& location, int cycle, int gridscan = -1)
{
    return zv::test::patternedVolume(location, cycle, SLICES, SIDE, minimumOf(cycle), maximumOf(cycle), gridscan);
}

inline framedata::FluoImage imageOf(const Location& location, FluoChannel channel, int cycle)
{
    return zv::test::patternedFluoImage(location, channel, cycle, SIDE);
}

/// Reconstruction settings that keep volumes of slices x side x side whole.
inline AlgorithmSettings uncropped(int slices = SLICES, int side = SIDE)
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(side);
    reconstruction.targetDims().y().setValue(side);
    reconstruction.targetDims().z().setValue(slices);
    reconstruction.apodization().setValue(0.0);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

inline void writeSevenFrames(const boost::filesystem::path& path)
{
    zv::test::AcquisitionPlan plan(uncropped());
    plan.timePoints = FRAMES;
    plan.frames = [](const Location& location) {
        std::vector<zv::test::DispatchedFrame> frames;
        for (int cycle = 0; cycle < FRAMES; ++cycle) {
            if (hasRi(cycle))
                frames.emplace_back(volumeOf(location, cycle));
            for (FluoChannel channel : channelsOf(cycle))
                frames.emplace_back(imageOf(location, channel, cycle));
        }
        return frames;
    };
    zv::test::writeAcquisition(path, plan);
}

/// Content options over folder; files named after frame and slice.
inline ContentBasedOptions contentOver(const std::filesystem::path& folder, int first, int last, int stride,
                                       ExportedContent content, FormatOptions::Choice choice, bool stack3D = true,
                                       int firstSlice = 0, int lastSlice = 0, double fps = 4.0,
                                       const QString& pattern = "{FrameNumber}_{Slice}")
{
    return ContentBasedOptions(native(folder), pattern, "p", defaultLocation(), -1, first, last, stride, content,
                               choice, stack3D, firstSlice, lastSlice, fps, false);
}

inline ExportedContent pair(ContentType type, FluoChannel channel = FluoChannel::INVALID)
{
    return {type, channel};
}

/// The regular files below folder.
inline std::size_t filesBelowCount(const std::filesystem::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

/// Sets the slice count of a stains manager, as a volume of that many slices would.
struct StainsSlices : NewStainsManager
{
    static void set(NewStainsManager& manager, int slices) { manager.*(&StainsSlices::m_sliceCount) = slices; }
};

/// Every signal of a process in arrival order on the test thread ("progress 25", "finished
/// false", "error <what>", ...), the written paths, and whether each arrived on this thread.
class ProcessRecorder : public QObject
{
public:
    explicit ProcessRecorder(Process& process)
    {
        connect(&process, &Process::progress, this,
                [this](int percent) { add("progress " + std::to_string(percent)); });
        connect(&process, &Process::finished, this, [this](bool success) {
            add(std::string("finished ") + (success ? "true" : "false"));
            ended = true;
        });
        connect(&process, &Process::cancelled, this, [this] { add("cancelled"); });
        connect(&process, &Process::finalizing, this, [this] { add("finalizing"); });
        // The exception lives only during the emission: taken directly, on the process's thread.
        connect(
            &process, &Process::error, this,
            [this](const std::exception& ex) { add(std::string("error ") + ex.what()); }, Qt::DirectConnection);
        connect(&process, &Process::exportingTo, this, [this](const boost::filesystem::path& path) {
            paths.push_back(path);
            add("exportingTo");
        });
    }

    /// Runs the test thread's events until finished has arrived.
    /// Runs the test thread's events until finished has arrived, and then what was posted before.
    bool waitForEnd()
    {
        const bool done = zv::test::waitUntil([this] { return ended; }, std::chrono::milliseconds(WAIT_MS));
        QCoreApplication::sendPostedEvents();
        return done;
    }

    /// The signals but progress and exportingTo.
    std::vector<std::string> ends() const
    {
        std::vector<std::string> kept;
        for (const std::string& line : lines)
            if (line.rfind("progress", 0) != 0 && line != "exportingTo")
                kept.push_back(line);
        return kept;
    }

    std::vector<int> progress() const
    {
        std::vector<int> values;
        for (const std::string& line : lines)
            if (line.rfind("progress ", 0) == 0)
                values.push_back(std::stoi(line.substr(9)));
        return values;
    }

    std::vector<std::string> lines;
    std::vector<boost::filesystem::path> paths;
    bool ended = false;
    bool allOnThisThread = true;

private:
    void add(const std::string& line)
    {
        if (QThread::currentThread() != thread())
            allOnThisThread = false;
        lines.push_back(line);
    }
};

/// The archive is written once per test program and opened by every test.
class ExportArchiveTest : public zv::test::GpuFixture
{
protected:
    static void SetUpTestSuite()
    {
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        registerStorageMetaTypes();
        if (!s_folder) {
            s_folder = std::make_unique<zv::test::TemporaryDir>();
            writeSevenFrames(archivePath());
        }
    }

    static boost::filesystem::path archivePath() { return native(s_folder->path() / "seven.vol"); }

    /// The archive a test opens and the slice count of its volumes; fixtures of other archives
    /// write theirs in their own suite set-up.
    virtual boost::filesystem::path openedArchive() const { return archivePath(); }
    virtual int openedSlices() const { return SLICES; }

    void SetUp() override
    {
        zv::test::GpuFixture::SetUp();
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
        ASSERT_FALSE(HasFatalFailure()) << "the archive was not written";
        ASSERT_TRUE(m_coordinator.load(openedArchive()));
        m_manager = std::make_unique<PostProcessingManager>();
        // As the application's manager knows it once it has shown a volume of the acquisition.
        StainsSlices::set(m_manager->stainsManager(), openedSlices());
    }

    void TearDown() override
    {
        m_manager.reset();
        m_coordinator.close(false);
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        zv::test::GpuFixture::TearDown();
    }

    storage::VolFileManager& source() { return m_coordinator.mainVolFile(); }

    inline static std::unique_ptr<zv::test::TemporaryDir> s_folder;
    // The hand-off's trace lines are part of what the tests look at.
    zv::test::ScopedLogLevel m_traces{"Export", spdlog::level::trace};
    storage::OpenedFilesCoordinator m_coordinator;
    std::unique_ptr<PostProcessingManager> m_manager;
    zv::test::TemporaryDir m_out;
};

} // namespace zv::export_core::test
