// The frame pass of the export engine: its construction over the open source, the data paths
// that hand each frame's data to the action of its content, the per-content routines and the loop
// that requests the selected frames one at a time from the worker thread.

#include "ExportProcess_p.h"

#include "export_core/ExportProcess.h"
#include "export_core/LogAndThrow.h"

#include <api/StorageProcessingConnector.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <foundation/CallOn.h>
#include <foundation/PathUtils.h>
#include <foundation/ThreadUtils.h>
#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QCoreApplication>

#include <boost/any.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zv::export_core {

Process_P::Process_P(WriterState writer) : writer(std::move(writer)) {}

Process_P::Process_P(Process* process, const BaseOptions& options, const storage::VolFileManager& source,
                     const PostProcessingManager& postProcessing)
    : m_source(const_cast<storage::VolFileManager*>(&source)), m_process(process), m_home(QThread::currentThread())
{
    if (!source.isOpen())
        logAndThrow<LogicError>(ZV_HERE, "Cannot create an export process without an open acquisition.");
    // The selection steps by the stride: below 1 it would never advance.
    if (options.frameStride < 1)
        logAndThrow<LogicError>(ZV_HERE, "Frame stride must be at least 1");
    m_log = logger::getLogger(LOGGER_NAME);
    m_keepBehind = true;
    m_options = options.clone();
    writer.effectiveOptions = dynamic_cast<const ContentBasedOptions*>(m_options.get());
    writer.riMin = 0.0;
    writer.riMax = 0.0;
    writer.outputPathFor = [this](const ContentBasedOptions& target, std::size_t frameIndex, int slice) {
        return outputPathFor(target, frameIndex, slice);
    };
    writer.sliceIndex = [this](int slice) { return sliceIndex(slice); };

    // A negative first frame is as far outside the list as one past its end.
    const Seconds first =
        archive().indexToFrame(static_cast<std::uint64_t>(static_cast<std::int64_t>(m_options->firstFrame)));
    m_frameAccessor = m_source->frameAccessor(first);
    if (!m_frameAccessor)
        logAndThrow<LogicError>(ZV_HERE, "Cannot create an export process without an open acquisition.");
    m_worker = std::make_unique<QThread>();
    m_worker->setObjectName("Export worker");
    m_providers = {std::make_shared<processing::DataProvider>(), std::make_shared<processing::DataProvider>()};
    copyPostProcessing(postProcessing);
    // The providers are objects of a thread too: the accessor's signals reach them there.
    safeMoveToThread(m_frameAccessor.get(), m_worker.get());
    safeMoveToThread(m_postProcessing.get(), m_worker.get());
    safeMoveToThread(m_providers.first.get(), m_worker.get());
    safeMoveToThread(m_providers.second.get(), m_worker.get());
    m_calls = std::make_unique<_private::WorkerCalls>(this);
    // Looked up once: a request is made per frame.
    const QMetaObject& calls = _private::WorkerCalls::staticMetaObject;
    m_requestCall = calls.method(calls.indexOfSlot("request(quint64,double)"));
    safeMoveToThread(m_calls.get(), m_worker.get());
    // The renderer of 3D renderings, the frame options of movies and the destination of vol
    // copies are made here by the exports that need them. A refusal leaves no worker behind.
    try {
        if (const auto* rendering = dynamic_cast<const _3DRenderingOptions*>(m_options.get()))
            setUpRendering(*rendering);
        const auto* content = dynamic_cast<const ContentBasedOptions*>(m_options.get());
        if (content != nullptr && content->format == Format::AVI)
            prepareAviExport();
        if (const auto* vol = dynamic_cast<const VolOptions*>(m_options.get())) {
            // A hidden archive beside the output file: the rename that puts it into place stays
            // within one file system. Its name ends in ".vol", which makes the storage write it as
            // an archive.
            const boost::filesystem::path& target = vol->outputFile;
            m_destinationFile =
                target.parent_path()
                / boost::filesystem::unique_path("." + target.filename().string() + ".%%%%-%%%%-%%%%.vol");
            m_destination = std::make_unique<storage::VolArchive>(m_destinationFile);
        }
    } catch (...) {
        stopWorker();
        throw;
    }
}

Process_P::~Process_P()
{
    settleKeptFileQuietly();
    stopWorker();
    discardVolCopy();
}

// ---- frame pass ----

namespace {

bool needsRi(ContentType type)
{
    return type == ContentType::RI || type == ContentType::Stained || type == ContentType::Overlayed
           || type == ContentType::Staining3DRendering || type == ContentType::RI3DRendering;
}

bool needsFluo(ContentType type)
{
    return type == ContentType::Fluo || type == ContentType::Overlayed || type == ContentType::FluoMix;
}

bool usesStains(ContentType type)
{
    return type == ContentType::Stained || type == ContentType::Overlayed || type == ContentType::Staining3DRendering
           || type == ContentType::RI3DRendering;
}

/// How long the exporting thread waits for a frame before it looks at the cancellation again.
constexpr std::chrono::milliseconds CANCEL_CHECK(50);

long long milliseconds(std::chrono::duration<double> time)
{
    return std::llround(time.count() * 1000.0);
}

void postFailure(QObject* receiver, const std::exception& error)
{
    if (const auto* qtException = dynamic_cast<const QException*>(&error))
        QCoreApplication::postEvent(receiver, new ExceptionEvent(*qtException));
    else
        QCoreApplication::postEvent(receiver, new ExceptionEvent(error));
    QCoreApplication::postEvent(receiver, new DoneEvent(false));
}

} // namespace

void Process_P::copyPostProcessing(const PostProcessingManager& manager)
{
    m_postProcessing = std::make_unique<PostProcessingManager>(manager, nullptr);
    m_postProcessing->setDataProviders(m_providers);
    const auto* content = dynamic_cast<const ContentBasedOptions*>(m_options.get());
    if (content == nullptr) {
        m_postProcessing->toggleStainsManager(false);
        return;
    }
    const ContentType type = content->exportedContent.first;
    m_postProcessing->setAppliesProcessing(content->postProcessed);
    m_postProcessing->toggleStainsManager(usesStains(type));
    if (type == ContentType::Overlayed && manager.stainsManager().mode() == NewStainsManager::Mode::ThreeD)
        m_postProcessing->stainsManager().setMode(NewStainsManager::Mode::Export);
}

storage::VolArchive& Process_P::archive() const
{
    storage::VolArchive* archive = m_source != nullptr ? m_source->archive() : nullptr;
    if (archive == nullptr)
        logAndThrow<LogicError>(ZV_HERE, "Cannot create an export process without an open acquisition.");
    return *archive;
}

const BaseOptions& Process_P::options() const
{
    return *m_options;
}

BaseOptions& Process_P::options()
{
    return *m_options;
}

PostProcessingManager& Process_P::postProcessing()
{
    return *m_postProcessing;
}

bool Process_P::workerRunning() const
{
    return m_worker && m_worker->isRunning();
}

void Process_P::cancel()
{
    m_cancelled.store(true, std::memory_order_seq_cst);
    m_condition.notify_all();
}

std::size_t Process_P::lastListedFrame(std::size_t frameCount) const
{
    // A last frame past the list ends the walk at the list's end.
    if (m_options->lastFrame < 0 || static_cast<std::size_t>(m_options->lastFrame) >= frameCount)
        return frameCount == 0 ? 0 : frameCount - 1;
    return static_cast<std::size_t>(m_options->lastFrame);
}

boost::filesystem::path Process_P::outputPathFor(const ContentBasedOptions& target, std::size_t frameIndex, int slice)
{
    const Seconds time = archive().indexToFrame(frameIndex);
    const boost::filesystem::path path = target.filenameFor(frameIndex, slice, time);
    if (path.has_parent_path() && !boost::filesystem::exists(path.parent_path()))
        boost::filesystem::create_directories(path.parent_path());
    emit m_process->exportingTo(path);
    return path;
}

int Process_P::sliceIndex(int slice) const
{
    const int slices = m_postProcessing->stainsManager().numberOfSlices();
    const int index = slice + (slices - 1) / 2;
    if (m_postProcessing->stainsManagerEnabled() && index > slices - 1)
        return slices - 1;
    return index;
}

bool Process_P::frameCanExportType(const storage::FrameDescription& description, const ExportedContent& content) const
{
    const bool hasRiVol = description.hasRiVol().value();
    switch (content.first) {
    case ContentType::RI:
    case ContentType::RI3DRendering:
        return hasRiVol;
    case ContentType::Fluo: {
        if (!fluoChannelValid(content.second))
            return false;
        const std::string wanted = fluoChannelToString(content.second);
        for (const auto& channel : description.fluoChannels()) {
            if (channel.value() == wanted)
                return true;
        }
        return false;
    }
    case ContentType::Stained:
    case ContentType::Staining3DRendering:
        return m_postProcessing->stainsManager().hasVisibleStains() && hasRiVol;
    case ContentType::Overlayed:
        return true;
    case ContentType::FluoMix:
        return description.fluoChannels().size() > 0;
    default:
        logAndThrow<LogicError>(ZV_HERE, "Unimplemented frameCanExportType for content type "
                                             + std::to_string(static_cast<int>(content.first)));
    }
}

// ---- data paths ----

void Process_P::addListener(const std::shared_ptr<processing::DataProvider>& provider,
                            processing::LambdaListener::Function function)
{
    auto listener = std::make_unique<processing::LambdaListener>(std::move(function));
    processing::LambdaListener* registered = listener.get();
    m_listeners.emplace_back(provider, std::move(listener));
    provider->registerListener(registered);
}

void Process_P::act_on(RiAction action)
{
    addListener(m_postProcessing->getDataSource().first, [this, action](const boost::any& value) {
        if (!m_started)
            return;
        const auto* volume = boost::any_cast<framedata::RIVol>(&value);
        if (volume == nullptr || volume->data() == nullptr)
            return;
        runAction([&] { action(*volume, m_currentFrameIndex); });
    });
}

void Process_P::act_on(FluoAction action)
{
    addListener(m_postProcessing->getDataSource().second, [this, action](const boost::any& value) {
        if (!m_started)
            return;
        // An empty value withdraws the data: the frame's own map follows.
        const auto* images = boost::any_cast<FluoImagesMap>(&value);
        if (images == nullptr)
            return;
        if (images->isEmpty()) {
            skipFrame("no fluorescence image");
            return;
        }
        const FluoChannel channel = effectiveOptions().exportedContent.second;
        const auto found = images->constFind(channel);
        if (found == images->constEnd()) {
            skipFrame("no image of the exported channel");
            return;
        }
        const framedata::FluoImage image = found.value();
        runAction([&] { action(image, m_currentFrameIndex); });
    });
}

void Process_P::act_on(FluoMapAction action)
{
    addListener(m_postProcessing->getDataSource().second, [this, action](const boost::any& value) {
        if (!m_started)
            return;
        const auto* images = boost::any_cast<FluoImagesMap>(&value);
        if (images == nullptr)
            return;
        if (images->isEmpty()) {
            skipFrame("no fluorescence image");
            return;
        }
        runAction([&] { action(*images, m_currentFrameIndex); });
    });
}

void Process_P::act_on(StainedAction action)
{
    m_connections.push_back(QObject::connect(&m_postProcessing->stainsManager(), &NewStainsManager::newStainedRIVol,
                                             [this, action](const framedata::StainedRIVol& volume) {
                                                 if (!m_started)
                                                     return;
                                                 runAction([&] { action(volume, m_currentFrameIndex); });
                                             }));
}

void Process_P::act_on(RiBoundsAction action)
{
    // Whichever of the volume and its bounds comes second runs the action; both come on the
    // worker thread.
    addListener(m_postProcessing->getDataSource().first, [this, action](const boost::any& value) {
        if (!m_started)
            return;
        const auto* volume = boost::any_cast<framedata::RIVol>(&value);
        if (volume == nullptr || volume->data() == nullptr)
            return;
        const double bottom = m_pendingBounds.first;
        const double top = m_pendingBounds.second;
        if (bottom != -1.0 || top != -1.0) {
            m_pendingBounds = {-1.0, -1.0};
            runAction([&] { action(*volume, m_currentFrameIndex, bottom, top); });
        } else {
            m_pendingVolume = *volume;
        }
    });
    m_connections.push_back(QObject::connect(&m_postProcessing->stainsManager(), &NewStainsManager::newRIGradBounds,
                                             [this, action](double bottom, double top) {
                                                 if (!m_started)
                                                     return;
                                                 if (m_pendingVolume.data() != nullptr) {
                                                     const framedata::RIVol volume = m_pendingVolume;
                                                     m_pendingVolume = framedata::RIVol();
                                                     runAction(
                                                         [&] { action(volume, m_currentFrameIndex, bottom, top); });
                                                 } else {
                                                     m_pendingBounds = {bottom, top};
                                                 }
                                             }));
}

void Process_P::act_on(DescriptionAction action)
{
    m_connections.push_back(QObject::connect(m_frameAccessor.get(), &storage::FrameAccessor::selectedFrameChanged,
                                             [this, action](const storage::FrameDescription& description) {
                                                 if (!m_started)
                                                     return;
                                                 runAction([&] { action(description, m_currentFrameIndex); });
                                             }));
}

void Process_P::runAction(const std::function<void()>& call)
{
    {
        const std::lock_guard lock(m_mutex);
        m_acting = true;
    }
    try {
        call();
    } catch (const std::exception& error) {
        postFailure(m_process, error);
        m_log->error("{}:{} unhandled exception: {}", ZV_HERE, error.what());
        m_actionFailed = true;
        m_cancelled = true;
    } catch (...) {
        const std::runtime_error error("unknown exception");
        postFailure(m_process, error);
        m_log->error("{}:{} unhandled exception: {}", ZV_HERE, error.what());
        m_actionFailed = true;
        m_cancelled = true;
    }
    notifyFrameDone();
}

void Process_P::skipFrame(const char* why)
{
    m_log->warn("{}:{} frame {} delivered {}; skipping.", ZV_HERE, m_currentFrameIndex, why);
    notifyFrameDone();
}

void Process_P::notifyFrameDone()
{
    m_log->trace("{}:{} condition notify", ZV_HERE);
    {
        const std::lock_guard lock(m_mutex);
        m_busy = false;
        m_acting = false;
    }
    m_condition.notify_all();
}

// ---- routines ----

void Process_P::exportRi()
{
    act_on(RiAction([this](const framedata::RIVol& volume, std::size_t frameIndex) {
        const auto& dims = volume.dims();
        writeVolume<float>(volume.data(), frameIndex, dims[0], dims[1], dims[2]);
    }));
}

void Process_P::exportFluo()
{
    act_on(FluoAction([this](const framedata::FluoImage& image, std::size_t frameIndex) {
        const auto& dims = image.dims();
        writeImage<std::uint8_t>(image.data(), frameIndex, dims[0], dims[1]);
    }));
}

void Process_P::exportStainedFrame()
{
    act_on(StainedAction([this](const framedata::StainedRIVol& volume, std::size_t frameIndex) {
        const auto& dims = volume.dims();
        writeVolume<std::uint32_t>(volume.data(), frameIndex, dims[0], dims[1], dims[2]);
    }));
}

void Process_P::exportFluoMixFrame()
{
    act_on(FluoMapAction(
        [this](const FluoImagesMap& images, std::size_t frameIndex) { composeFluoMix(images, frameIndex); }));
}

// ---- the loop ----

void Process_P::computeRiRange()
{
    m_log->debug("{}:{} starting to compute RI min max", ZV_HERE);
    double riMin = std::numeric_limits<double>::max();
    double riMax = std::numeric_limits<double>::min();
    storage::VolArchive& source = archive();
    const Seconds t0 = source.indexToFrame(static_cast<std::uint64_t>(effectiveOptions().firstFrame));
    const Seconds t1 = source.indexToFrame(lastListedFrame(source.frameCount()));
    for (const auto& [time, present] : source.frameDataMap<framedata::RIVol>()) {
        if (!present || time < t0 || time > t1)
            continue;
        const annotations::RIVol annotations = source.defaultFrameDataAnnotations<framedata::RIVol>(time);
        const double low = annotations.minRIValue().value();
        const double high = annotations.maxRIValue().value();
        if (low < riMin)
            riMin = low;
        if (high > riMax)
            riMax = high;
    }
    writer.riMin = riMin;
    writer.riMax = riMax;
    m_log->trace("{}:{} Global min={} max={}", ZV_HERE, riMin, riMax);
}

std::vector<Process_P::Seconds> Process_P::sortedFrameTimes() const
{
    // The times alone: copying the frame list would copy every frame's record, which costs more
    // than a frame pass that skips loading.
    storage::VolArchive& source = archive();
    const std::uint64_t count = source.frameCount();
    std::vector<Seconds> times;
    times.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k)
        times.push_back(source.indexToFrame(k));
    std::stable_sort(times.begin(), times.end());
    return times;
}

std::vector<std::size_t> Process_P::selectFrames(const std::vector<Seconds>& times) const
{
    const std::size_t count = times.size();
    // Both ends address the sorted list; a first frame outside it fails here.
    const auto first = static_cast<std::size_t>(static_cast<std::int64_t>(m_options->firstFrame));
    if (first >= count)
        throw std::out_of_range("frame position beyond the frame list");
    const Seconds tStart = times[first];
    const Seconds tEnd = times[lastListedFrame(count)];
    const std::size_t k0 =
        static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), tStart) - times.begin());
    const auto stride = static_cast<std::size_t>(m_options->frameStride);
    std::vector<std::size_t> selected;
    for (std::size_t k = k0, d = 0; k < count; ++k, ++d) {
        // Also ends on a time that compares unordered.
        if (!(times[k] <= tEnd))
            break;
        if (d % stride == 0)
            selected.push_back(k);
    }
    return selected;
}

bool Process_P::requestFrame(Seconds time, std::size_t index)
{
    // Only content exports test the frame: a frame visit takes every frame.
    const auto* content = dynamic_cast<const ContentBasedOptions*>(m_options.get());
    if (content != nullptr && !frameCanExportType(archive().framesContent(time), effectiveOptions().exportedContent)) {
        m_log->trace("{}:{} frame {} doesn't contain the wished for content; skipping.", ZV_HERE, milliseconds(time));
        return true;
    }
    std::unique_lock lock(m_mutex);
    m_busy = true;
    m_requestCall.invoke(m_calls.get(), Qt::QueuedConnection, Q_ARG(quint64, static_cast<quint64>(index)),
                         Q_ARG(double, time.count()));
    m_log->trace("{}:{} condition waiting", ZV_HERE);
    // A frame whose data never comes would hold the pass for ever: a cancellation ends the wait,
    // unless the frame's action runs already.
    while (m_busy && !(m_cancelled && !m_acting))
        m_condition.wait_for(lock, CANCEL_CHECK);
    m_log->trace("{}:{} condition exited", ZV_HERE);
    return !m_busy;
}

void Process_P::handleRequest(std::size_t index, Seconds time)
{
    try {
        m_currentFrameIndex = index;
        m_frameAccessor->setFrame(time);
        if (m_started)
            return;
        m_started = true;
        if (const auto* content = dynamic_cast<const ContentBasedOptions*>(m_options.get())) {
            const ContentType type = content->exportedContent.first;
            m_frameAccessor->skipDataLoading(!needsRi(type), !needsFluo(type));
            StorageProcessingConnector::connectProvidersToFrameAccessor(*m_frameAccessor, m_providers, needsRi(type),
                                                                        needsFluo(type));
        } else {
            m_frameAccessor->skipDataLoading(true, true);
            m_frameAccessor->reemitDataSignals();
        }
    } catch (const std::exception& error) {
        // Nothing may leave a call of the event loop: the frame fails as an action would.
        postFailure(m_process, error);
        m_log->error("{}:{} unhandled exception: {}", ZV_HERE, error.what());
        m_actionFailed = true;
        m_cancelled = true;
        notifyFrameDone();
    }
}

void Process_P::reportFailure(const std::exception& error)
{
    m_log->error("{}:{} {}", ZV_HERE, error.what());
    postFailure(m_process, error);
    emit m_process->finished(false);
}

void Process_P::runFrameLoop()
{
    bool cancelledEnd = false;
    try {
        // The priority does nothing under Linux's default scheduler; it is kept for the others.
        m_worker->start(QThread::LowPriority);
        if (m_aviOptions)
            createAviFrameFolder();
        float progress = 0.0f;
        const auto* content = dynamic_cast<const ContentBasedOptions*>(m_options.get());
        if (content != nullptr && content->exportedContent.first == ContentType::RI) {
            computeRiRange();
            emit m_process->progress(5);
            progress = 5.0f;
        }
        if (m_destination)
            beginVolCopy();
        const std::vector<Seconds> times = sortedFrameTimes();
        const std::vector<std::size_t> selected = selectFrames(times);
        const float step = (100.0f - progress) / static_cast<float>(selected.size());
        for (const std::size_t k : selected) {
            // A cancellation that ended the wait for a frame ends the pass as well: that frame
            // was not done.
            if (m_cancelled || !requestFrame(times[k], k)) {
                // The files written so far are in place before the end is told.
                settleKeptFileQuietly();
                emit m_process->cancelled();
                emit m_process->finished(false);
                cancelledEnd = true;
                break;
            }
            progress += step;
            emit m_process->progress(static_cast<int>(progress));
        }
        // The last file is in place before anything reads it or the end is told; a failure of
        // its own is the pass's failure.
        if (!cancelledEnd) {
            if (m_actionFailed)
                settleKeptFileQuietly();
            else
                settleKeptFile();
        }
        // A cancelled or failed movie keeps its frames where they are.
        if (!cancelledEnd && m_aviOptions && !m_actionFailed)
            encodeAviMovies();
        if (!cancelledEnd) {
            if (m_destination && !m_actionFailed)
                finishVolCopy();
            emit m_process->finished(!m_actionFailed);
        }
    } catch (const std::exception& error) {
        settleKeptFileQuietly();
        reportFailure(error);
    }
    // Every end stops the worker, so that the process may go at once; an unfinished copy goes
    // once no frame can reach it any more.
    stopWorker();
    discardVolCopy();
    if (!cancelledEnd)
        m_log->debug("{}:{} export finished", ZV_HERE);
}

void Process_P::stopWorker()
{
    if (!m_worker)
        return;
    if (m_workerStopped.exchange(true)) {
        // Stopped by another thread: its release is seen through the mutex it took after it.
        const std::lock_guard lock(m_mutex);
        return;
    }
    if (!m_worker->isRunning())
        m_worker->start(QThread::LowPriority);
    try {
        // Waits for the release on the worker: it answers, or says why it could not run.
        callOn(m_calls.get(), [calls = m_calls.get()] { calls->release(); }).waitForFinished();
    } catch (const std::exception& error) {
        m_log->error("{}:{} the worker's objects were not released: {}", ZV_HERE, error.what());
    }
    {
        // What the worker released it did under the mutex: taken here, it is seen as done.
        const std::lock_guard lock(m_mutex);
    }
    m_worker->quit();
    m_worker->wait();
}

void Process_P::releaseOnWorker()
{
    // The data paths leave on the worker, and its objects come back to the engine's thread, so
    // that nothing calls into the engine and everything is destroyed where the engine is.
    const std::lock_guard lock(m_mutex);
    for (auto& [provider, listener] : m_listeners)
        provider->unregisterListener(listener.get());
    for (const QMetaObject::Connection& connection : m_connections)
        QObject::disconnect(connection);
    m_connections.clear();
    m_frameAccessor->moveToThread(m_home);
    m_postProcessing->moveToThread(m_home);
    m_providers.first->moveToThread(m_home);
    m_providers.second->moveToThread(m_home);
    m_calls->moveToThread(m_home);
}

namespace _private {

void WorkerCalls::request(quint64 index, double seconds)
{
    m_engine->handleRequest(static_cast<std::size_t>(index), Process_P::Seconds(seconds));
}

void WorkerCalls::release()
{
    m_engine->releaseOnWorker();
}

} // namespace _private

} // namespace zv::export_core
