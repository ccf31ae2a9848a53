/*
 * Answers what the open acquisition can export and starts exports of it. Questions about contents
 * and frame counts run a frame pass on the calling thread, through a short-lived Process whose
 * engine hands each visited frame to a callback instead of writing it. canExport combines those
 * answers with checks of range, format and slices, and ends with a trial write at the first output
 * path. doExport instead gives the Process's callable to Qt's global pool and returns the process
 * together with the guard that waits for the run. No result is kept between calls, so repeating a
 * question repeats its pass.
 */
#include "export_core/ExportApi.h"

#include "ExportProcess_p.h"
#include "WritableProbe.h"
#include "export_core/ExportOptions.h"
#include "export_core/LogAndThrow.h"

#include <api/PostProcessingManager.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <definitions/fluo/FluoChannel.h>
#include <foundation/WaitServingEvents.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QAbstractEventDispatcher>
#include <QThreadPool>
#include <QEventLoop>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <functional>
#include <string>
#include <vector>

namespace zv::export_core {

namespace {

const std::string NO_ARCHIVE = "Can't export anything when no archive is open";

/// The pairs a frame pass looks for, in the order it tries them.
const std::vector<ExportedContent>& candidatePairs()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ExportedContent> pairs = [] {
        std::vector<ExportedContent> list{
            {ContentType::RI, FluoChannel::INVALID},
            {ContentType::Stained, FluoChannel::INVALID},
            {ContentType::Overlayed, FluoChannel::INVALID},
            {ContentType::FluoMix, FluoChannel::INVALID},
            {ContentType::Staining3DRendering, FluoChannel::INVALID},
            {ContentType::RI3DRendering, FluoChannel::INVALID},
        };
        // Fluo is the one content here that is paired with real channels, so it adds one candidate
        // per channel.
        for (FluoChannel channel : getAllFluoChannels())
            list.emplace_back(ContentType::Fluo, channel);
        return list;
    }();
    return pairs;
}

/// Runs a frame pass over the range on the calling thread, handing each visited frame to visit.
void visitFrames(const storage::VolFileManager& source, const PostProcessingManager& postProcessing,
                 const BaseOptions& range,
                 const std::function<void(const Process_P&, const storage::FrameDescription&)>& visit)
{
    // A negative last frame becomes the last frame of an open source here, so callers may pass one
    // to reach the end of the file.
    Process process(range, source, postProcessing, nullptr);
    Process_P& engine = process.engine();
    // The lambda holds references to locals, which is sound because the loop below runs to its end
    // before this function returns.
    engine.act_on(Process_P::DescriptionAction(
        [&engine, &visit](const storage::FrameDescription& description, std::size_t) { visit(engine, description); }));
    // Called directly rather than through exportFunction, so an exception reaches the caller
    // instead of turning into an error signal.
    engine.runFrameLoop();
}

} // namespace

Api::ProcessAndGuard::ProcessAndGuard()
{
    // Waiting lets a run reach its own end; stopping one early goes through the process's cancel.
    guard.setCancelOnWait(false);
}

Api::ProcessAndGuard::~ProcessAndGuard()
{
    // The future rethrows what the run let out on every wait: waited for here, once, and then
    // dropped, so that nothing leaves the destructor.
    logger::guard(LOGGER_NAME, ZV_HERE, "export run failed", [&] {
        // A 3D rendering draws its pictures on the thread of the process, which may be this one:
        // the wait serves this thread's events until the run is over.
        if (QAbstractEventDispatcher::instance() != nullptr) {
            for (const QFuture<void>& future : guard.futures())
                zv::waitServingEvents(future, std::nullopt, QEventLoop::ExcludeUserInputEvents);
        }
        // On a thread without an event dispatcher this is the actual wait; otherwise the loop
        // above has already waited for the futures.
        guard.waitForFinished();
    });
    // Outside the guarded block, so that it also runs after a wait that threw.
    guard.clearFutures();
}

Api::Api(const storage::OpenedFilesCoordinator& coordinator, const PostProcessingManager& postProcessing)
    : m_coordinator(coordinator), m_postProcessing(postProcessing)
{
}

// Cheap range checks come first, then one frame pass for the content, a second for AVI, and last
// the disk. A true answer speaks for the moment of the call.
bool Api::canExport(const ContentBasedOptions& options) const
{
    const auto log = logger::getLogger(LOGGER_NAME);
    if (options.firstFrame < 0 || options.lastFrame < options.firstFrame || options.frameStride < 1) {
        log->debug("{}:{} Can't export: start/end frame or stride invalid", ZV_HERE);
        return false;
    }
    // One visited frame that offers the content is enough; the others may lack it.
    if (exportableTypes(options.firstFrame, options.lastFrame, options.frameStride).count(options.exportedContent) == 0)
        return false;
    if (exportableFormats(options.exportedContent.first).count(options.format) == 0)
        return false;
    if (options.format == Format::AVI) {
        // Counts the frames that hold the content, which can be fewer than the range spans.
        const int frames = numberOfFramesToBeExported(&options);
        const double fps = options.fps;
        // The movie must last at least two seconds: at 20 fps, 30 frames give 1.5 s and are
        // refused, while 40 give 2.0 s and pass if the minimum count is met. Testing fps first
        // keeps zero out of the division.
        if (fps < 1.0 || frames < MIN_FRAME_COUNT_FOR_AVI || static_cast<double>(frames) / fps < 2.0) {
            log->debug("{}:{} Can't export: fps invalid (fps={} and frameCount={})", ZV_HERE, fps, frames);
            return false;
        }
    }
    if (options.firstSlice > options.lastSlice) {
        log->debug("{}:{} Can't export: start/end slice invalid ({}/{})", ZV_HERE, options.firstSlice,
                   options.lastSlice);
        return false;
    }

    const auto first = static_cast<std::size_t>(options.firstFrame);
    // The first frame's first slice stands for the whole export. Its name may contain the frame
    // time, hence the archive lookup.
    const boost::filesystem::path file = options.filenameFor(first, options.firstSlice, indexToFrame(first));
    const boost::filesystem::path folder = file.parent_path();
    // Must be read before the probe, which creates the file when it is absent.
    const bool fileExisted = boost::filesystem::exists(file);
    // Only what this probe makes is removed again, and a folder only while it stays empty: a
    // file that appears meanwhile (another export's) and its folders stay.
    const std::vector<boost::filesystem::path> created = missingFolders(folder);
    if (!folder.empty())
        boost::filesystem::create_directories(folder);
    // The inner block closes the stream before the removal below, since Windows refuses to delete
    // a file held open this way.
    bool writable = false;
    {
        // Append: an existing file keeps its content.
        boost::filesystem::ofstream probe(file, std::ios::out | std::ios::app | std::ios::binary);
        writable = probe.is_open();
    }
    if (!fileExisted && boost::filesystem::exists(file))
        boost::filesystem::remove(file);
    // Runs after the file is removed, because a folder still holding it would not count as empty.
    removeFoldersIfEmpty(created);
    if (!writable)
        log->debug("{}:{} Can't export: couldn't write to file", ZV_HERE);
    return writable;
}

std::unique_ptr<Api::ProcessAndGuard> Api::doExport(const BaseOptions& options) const
{
    const storage::VolFileManager& source = m_coordinator.mainVolFile();
    if (!source.isOpen())
        logAndThrow<LogicError>(ZV_HERE, NO_ARCHIVE);
    auto pair = std::make_unique<ProcessAndGuard>();
    // Created on the calling thread, whose event loop therefore delivers the engine's events.
    pair->process = std::make_unique<Process>(options, source, m_postProcessing, nullptr);
    // The run may end before the caller has connected to its signals; the process's outcome still
    // tells the result.
    pair->guard.addFuture(QtConcurrent::run(QThreadPool::globalInstance(), pair->process->exportFunction()));
    return pair;
}

std::set<Format> Api::exportableFormats(const ContentType& type) const
{
    // The namespace qualifier is needed: the bare name would find this member and recurse without
    // end.
    return export_core::exportableFormats(type);
}

std::set<ExportedContent> Api::exportableTypes(int first, int last, int stride) const
{
    std::set<ExportedContent> types;
    // The result is the union over the visited frames: with RI in frame 0 and Stained in frame 4
    // alone, the range 0 to 4 with stride 2 yields both.
    visitFrames(m_coordinator.mainVolFile(), m_postProcessing, BaseOptions(first, last, stride),
                [&types](const Process_P& engine, const storage::FrameDescription& description) {
                    for (const ExportedContent& pair : candidatePairs()) {
                        if (types.count(pair) == 0 && engine.frameCanExportType(description, pair))
                            types.insert(pair);
                    }
                });
    return types;
}

int Api::frameToIndex(Seconds frameTime) const
{
    const storage::VolFileManager& source = m_coordinator.mainVolFile();
    const storage::VolArchive* archive = source.isOpen() ? source.archive() : nullptr;
    if (archive == nullptr)
        logAndThrow<LogicError>(ZV_HERE, NO_ARCHIVE);
    return static_cast<int>(archive->frameToIndex(frameTime));
}

Api::Seconds Api::indexToFrame(std::size_t frameIndex) const
{
    // The archive's reads are not const; the facade changes nothing in it.
    auto& source = const_cast<storage::VolFileManager&>(m_coordinator.mainVolFile());
    storage::VolArchive* archive = source.isOpen() ? source.archive() : nullptr;
    if (archive == nullptr)
        logAndThrow<LogicError>(ZV_HERE, NO_ARCHIVE);
    return archive->indexToFrame(frameIndex);
}

int Api::numberOfFramesToBeExported(const ContentBasedOptions* options) const
{
    int count = 0;
    const ExportedContent content = options->exportedContent;
    // Passes on just the range, so format, slices and names don't affect the count. Range 0 to 10
    // with stride 5 visits 0, 5 and 10; if frame 5 lacks the content, the result is 2.
    visitFrames(m_coordinator.mainVolFile(), m_postProcessing,
                BaseOptions(options->firstFrame, options->lastFrame, options->frameStride),
                [&count, &content](const Process_P& engine, const storage::FrameDescription& description) {
                    if (engine.frameCanExportType(description, content))
                        ++count;
                });
    return count;
}

} // namespace zv::export_core
