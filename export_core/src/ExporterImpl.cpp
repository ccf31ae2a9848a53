#include "ExporterImpl.h"

#include "ExportXvolHelper.h"
#include "export_core/ExportApi.h"
#include "export_core/ExportOptions.h"
#include "export_core/LogAndThrow.h"

#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <foundation/PathUtils.h>
#include <foundation/WaitServingEvents.h>
#include <framestore/processing/FrameDataUtils.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QEventLoop>
#include <QtConcurrent/QtConcurrentRun>

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <set>

namespace zv::export_core {

namespace {

using Mode = storage::OpenedFilesCoordinator::Mode;

std::set<int> quickIDs(const LocationList& locations)
{
    std::set<int> ids;
    for (const Location& location : locations)
        ids.insert(location.quickID());
    return ids;
}

/// The grid positions of the location's area; 1 when no area holds it (as a location without
/// grid scan).
std::size_t gridPositions(const AcquisitionSettings& settings, const Location& location)
{
    const acquisition::ParametrizedAreaList& areas = settings.areas();
    const auto area = areas.areaForLocation(location);
    return area == areas.end() ? 1 : area->gridscan().size();
}

/// A stride below 1 would never advance: such a stored stride steps by 1.
int frameStep(const IndexRange& range)
{
    return std::max(range.stride, 1);
}

} // namespace

IndexRange selectedRange(const RangeOptions& options)
{
    if (options.mode == 0)
        return IndexRange{options.current, options.current, 1};
    if (options.mode == 2)
        return options.range;
    return options.all;
}

int positionCount(const IndexRange& range)
{
    if (range.last - range.first < 0 || range.stride == 0)
        return 0;
    return (range.last - range.first) / std::abs(range.stride) + 1;
}

// ---- construction and the acquisition ----

ExporterImpl::ExporterImpl(const storage::OpenedFilesCoordinator& coordinator,
                           const PostProcessingManager& postProcessing, const LocationList& preselection,
                           int currentFrame, const std::pair<int, int>& frameRange, bool rendering,
                           const Rendering::RenderingParams& params)
    : coordinator(coordinator), loadedFiles(nullptr), postProcessingManager(postProcessing),
      renderingAvailable(rendering), renderingParams(params)
{
    runs.setCancelOnWait(false);
    namingOptions.prefix = qstringFromPath(coordinator.currentFile().stem());
    const Mode mode = coordinator.mode();
    if (mode != Mode::VOL && mode != Mode::XVOL_READING)
        logAndThrow<RuntimeError>(ZV_HERE, "Mode must be either VOL_OPEN or XVOL_OPEN");
    locationOptions.preselection = preselection;
    frameOptions.current = std::max(currentFrame, 0);
    frameOptions.range.first = frameRange.first;
    frameOptions.range.last = frameRange.second;
    slicingOptions.mode = 0;
    slicingOptions.range.first = -5;
    slicingOptions.range.last = 5;
    computeFrameBounds();
}

ExporterImpl::~ExporterImpl()
{
    // The runs use the process and the location file: they end before either goes. A run's
    // failure was reported by the process; the future rethrows it on every wait.
    logger::guard(LOGGER_NAME, ZV_HERE, "export run failed", [&] {
        waitForRuns();
        runs.waitForFinished();
    });
    runs.clearFutures();
    delete xvolHelper.data();
}

bool ExporterImpl::xvolOpen() const
{
    return coordinator.mode() == Mode::XVOL_READING;
}

bool ExporterImpl::hasLocationOptions() const
{
    return xvolOpen() && coordinator.acquisitionSettings().locations().size() >= 2
           && !locationOptions.preselection.empty();
}

bool ExporterImpl::hasGridscanOptions() const
{
    if (!xvolOpen())
        return false;
    const LocationList selected = selectedLocations();
    // A copy: the coordinator makes the settings of an .xvol anew on every call.
    const AcquisitionSettings settings = coordinator.acquisitionSettings();
    for (const Location& location : selected) {
        if (gridPositions(settings, location) > 1)
            return true;
    }
    logger::getLogger(LOGGER_NAME)->debug("{}:{} None of the selected locations has gridscan", ZV_HERE);
    return false;
}

bool ExporterImpl::hasFrameOptions() const
{
    return frameOptions.all.first < frameOptions.all.last;
}

bool ExporterImpl::hasContentOptions() const
{
    return contentOptions.availableTypes.size() > 1 || contentOptions.availableChannels.size() > 1;
}

bool ExporterImpl::hasSlicingOptions() const
{
    const ContentType type = contentOptions.contentType;
    return !contentOptions.availableTypes.empty()
           && (type == ContentType::RI || type == ContentType::Stained || type == ContentType::Overlayed);
}

LocationList ExporterImpl::selectedLocations() const
{
    if (locationOptions.mode != 0 && hasLocationOptions())
        return locationOptions.preselection;
    return coordinator.acquisitionSettings().locations();
}

storage::VolFileManager& ExporterImpl::exportedVolFile()
{
    if (xvolOpen())
        return loadedFiles.mainVolFile();
    // Reading frames changes nothing of the application's file; its reads are not const.
    return const_cast<storage::VolFileManager&>(coordinator.mainVolFile());
}

void ExporterImpl::warn(const std::string& text)
{
    initialWarnings.push_back(text);
    logger::getLogger(LOGGER_NAME)->error("{}:{} {}", ZV_HERE, text);
}

void ExporterImpl::openSelectedVolFile()
{
    if (loadedFiles.mode() != Mode::NO_FILE)
        loadedFiles.close(true);
    const std::set<int> selected = quickIDs(selectedLocations());
    const boost::filesystem::path folder = coordinator.currentFile().parent_path();
    // The names were checked when the index was read: none leaves the folder of the .xvol.
    const storage::AssayIndex index = coordinator.mainXvolFile().index();
    for (const storage::VolMetaData& vol : index.volMetaData()) {
        if (selected.count(vol.location().quickID()) == 0)
            continue;
        const boost::filesystem::path path = folder / vol.filename().value();
        try {
            boost::system::error_code ignored;
            if (boost::filesystem::exists(path, ignored) && loadedFiles.load(path)) {
                const storage::VolArchive* archive = loadedFiles.mainVolFile().archive();
                if (archive != nullptr && archive->frameCount() > 0)
                    return;
                if (loadedFiles.mode() == Mode::VOL)
                    loadedFiles.close(false);
                warn("File " + path.string() + " is empty.");
            } else {
                warn("Failed to load file " + path.string() + ".");
            }
        } catch (const std::exception&) {
            // A load that failed half-way leaves nothing the next one could stumble over.
            if (loadedFiles.mode() != Mode::NO_FILE)
                loadedFiles.close(true);
            warn("File " + path.string() + " is opened in a different application or corrupt.");
        }
    }
    exportPossible = false;
    warn("Not a single selected vol file could be loaded. Export cannot proceed.");
}

void ExporterImpl::computeExportedLocations()
{
    std::vector<std::pair<Location, int>> pairs;
    bool gridscansVary = false;
    bool locationsVary = false;
    if (xvolOpen()) {
        const LocationList selected = selectedLocations();
        const AcquisitionSettings settings = coordinator.acquisitionSettings();
        for (const Location& location : selected) {
            const std::size_t positions = gridPositions(settings, location);
            if (positions <= 1) {
                pairs.emplace_back(location, -1);
            } else if (gridscanOptions.mode == 1) {
                pairs.emplace_back(location, 0);
            } else {
                for (std::size_t i = 0; i < positions; ++i)
                    pairs.emplace_back(location, static_cast<int>(i));
                gridscansVary = true;
            }
        }
        locationsVary = selected.size() > 1;
    }
    namingOptions.locations = std::move(pairs);
    namingOptions.gridscansVary = gridscansVary;
    namingOptions.locationsVary = locationsVary;
    // Both depend on the locations: the later confirmations make them again.
    namingOptions.frames.clear();
    namingOptions.slices.clear();
}

void ExporterImpl::computeFrameBounds()
{
    IndexRange& all = frameOptions.all;
    if (xvolOpen()) {
        const std::set<int> selected = quickIDs(selectedLocations());
        int last = 0;
        const storage::AssayIndex index = coordinator.mainXvolFile().index();
        for (const storage::VolMetaData& vol : index.volMetaData()) {
            if (selected.count(vol.location().quickID()) != 0)
                last = std::max(last, vol.numberOfFrames().value() - 1);
        }
        all.last = last;
    } else {
        auto& file = const_cast<storage::VolFileManager&>(coordinator.mainVolFile());
        all.last = static_cast<int>(file.index().frames().size()) - 1;
    }
    IndexRange& range = frameOptions.range;
    if (range.first < 0)
        range.first = 0;
    if (range.last < 0 || range.last > all.last)
        range.last = all.last;
}

// ---- frames, contents, slices and formats ----

void ExporterImpl::computeFrameList()
{
    using Seconds = NamingOptions::Seconds;
    std::vector<std::pair<int, Seconds>> frames;
    storage::VolArchive* archive = exportedVolFile().archive();
    // No file to read (an .xvol none of whose selected files opened), or one without frames: no
    // time to give, not even an estimated one.
    const std::size_t n = archive == nullptr ? 0 : archive->frameCount();
    if (n > 0) {
        if (!hasFrameOptions()) {
            frames.emplace_back(0, archive->indexToFrame(0));
        } else {
            const IndexRange range = selectedRange(frameOptions);
            const Seconds lastTime = archive->indexToFrame(n - 1);
            const int step = frameStep(range);
            // Frames before the first have no place in the acquisition.
            for (long long i = std::max(range.first, 0); i <= range.last; i += step) {
                const auto index = static_cast<std::size_t>(i);
                // Another location of an .xvol may have frames this file lacks: their time is
                // estimated from this file's pace.
                const Seconds time = index < n ? archive->indexToFrame(index)
                                               : lastTime * (static_cast<double>(i + 1) / static_cast<double>(n));
                frames.emplace_back(static_cast<int>(i), time);
            }
        }
    }
    namingOptions.frames = std::move(frames);
}

void ExporterImpl::recomputeContentOptions()
{
    ContentOptions& content = contentOptions;
    content.availableTypes.clear();
    content.availableChannels.clear();
    content.postProcessingAvailable = !postProcessingManager.processingChainsEmpty();

    const IndexRange range = selectedRange(frameOptions);
    const storage::VolArchive* archive = exportedVolFile().archive();
    const auto n = archive == nullptr ? 0 : static_cast<long long>(archive->frameCount());
    // The frame pass addresses frames of this file: a range that starts outside it, or ends before
    // it starts, offers nothing.
    if (range.first >= 0 && range.first <= range.last && range.first < n) {
        const storage::OpenedFilesCoordinator& source = xvolOpen() ? loadedFiles : coordinator;
        const Api api(source, postProcessingManager);
        for (const ExportedContent& pair : api.exportableTypes(range.first, range.last, frameStep(range))) {
            content.availableTypes.insert(pair.first);
            if (pair.first == ContentType::Fluo)
                content.availableChannels.insert(pair.second);
        }
    }
    if (!renderingAvailable) {
        content.availableTypes.erase(ContentType::Staining3DRendering);
        content.availableTypes.erase(ContentType::RI3DRendering);
    }
    if (content.availableTypes.empty())
        return;
    const bool offered =
        content.availableTypes.count(content.contentType) != 0
        && (content.contentType != ContentType::Fluo || content.availableChannels.count(content.fluoChannel) != 0);
    if (!offered) {
        content.contentType = *content.availableTypes.begin();
        content.fluoChannel =
            content.contentType == ContentType::Fluo ? *content.availableChannels.begin() : FluoChannel::INVALID;
    }
}

void ExporterImpl::computeSliceBounds()
{
    const NewStainsManager& stains = postProcessingManager.stainsManager();
    const int n = stains.numberOfSlices();
    IndexRange& all = slicingOptions.all;
    IndexRange& range = slicingOptions.range;
    if (n <= 0) {
        // Without a slice there is no middle to count from.
        all.first = all.last = 0;
        range.first = range.last = 0;
        slicingOptions.current = 0;
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    all.first = framedata::utils::convertZeroBasedSliceIndexToCenterBased(0, count);
    all.last = framedata::utils::convertZeroBasedSliceIndexToCenterBased(count - 1, count);
    range.first = std::max(range.first, all.first);
    range.last = std::min(range.last, all.last);
    slicingOptions.current =
        framedata::utils::convertZeroBasedSliceIndexToCenterBased(static_cast<std::size_t>(stains.currentZ()), count);
}

void ExporterImpl::computeSliceList()
{
    std::vector<int> slices;
    if (hasSlicingOptions()) {
        const IndexRange range = selectedRange(slicingOptions);
        // Every slice from first to last: the system has no slice stride.
        const int count = positionCount(range);
        for (int i = 0; i < count; ++i)
            slices.push_back(range.first + i);
    } else {
        slices.push_back(0);
    }
    namingOptions.slices = std::move(slices);
    recomputeFormatOptions();
}

void ExporterImpl::recomputeFormatOptions()
{
    using Choice = FormatOptions::Choice;
    FormatOptions& format = formatOptions;
    format.availableChoices.clear();
    format.stack3DAvailable = hasSlicingOptions() && positionCount(selectedRange(slicingOptions)) >= 2;
    switch (contentOptions.contentType) {
    case ContentType::RI:
        format.availableChoices = {Choice::TiffFloat, Choice::Tiff8, Choice::Tiff16,
                                   Choice::Raw,       Choice::PNG,   Choice::AVI};
        break;
    case ContentType::Fluo:
        format.availableChoices = {Choice::Tiff8, Choice::Raw, Choice::PNG, Choice::AVI};
        break;
    case ContentType::Stained:
    case ContentType::Overlayed:
    case ContentType::FluoMix:
    case ContentType::Staining3DRendering:
    case ContentType::RI3DRendering:
        format.availableChoices = {Choice::TiffRGBA, Choice::PNG, Choice::AVI};
        break;
    case ContentType::MIP:
        format.availableChoices = {Choice::TiffFloat};
        break;
    default:
        break;
    }
    if (positionCount(selectedRange(frameOptions)) < Api::MIN_FRAME_COUNT_FOR_AVI)
        format.availableChoices.erase(Choice::AVI);
    if (contentOptions.contentType == ContentType::RI && contentOptions.postProcessingAvailable
        && contentOptions.postProcessing)
        format.availableChoices.erase(Choice::TiffFloat);
    if (!format.availableChoices.empty() && format.availableChoices.count(format.choice) == 0)
        format.choice = *format.availableChoices.begin();
}

// ---- expected files and the export ----

std::vector<boost::filesystem::path> ExporterImpl::listOutputCandidates() const
{
    using Choice = FormatOptions::Choice;
    std::vector<boost::filesystem::path> paths;
    if (!formatConfirmed)
        return paths;
    const FormatOptions& format = formatOptions;
    std::vector<std::pair<Location, int>> locations = namingOptions.locations;
    if (locations.empty())
        locations.emplace_back(defaultLocation(), -1);
    // A movie is one file per location, named after its first frame.
    const bool movie = format.choice == Choice::AVI;
    const std::vector<std::pair<int, NamingOptions::Seconds>> movieFrame{{1, NamingOptions::Seconds(0.0)}};
    const auto& frames = movie ? movieFrame : namingOptions.frames;
    const bool stack = format.choice != Choice::PNG && !movie && format.stack3DAvailable && format.stack3D;
    const std::vector<int> stackSlice{0};
    const std::vector<int>& slices = stack ? stackSlice : namingOptions.slices;
    paths.reserve(locations.size() * frames.size() * slices.size());
    const ExportedContent content{contentOptions.contentType, contentOptions.fluoChannel};
    for (const auto& [location, gridscan] : locations) {
        const ContentBasedOptions options(namingOptions.root, namingOptions.pattern, namingOptions.prefix, location,
                                          gridscan, 0, 0, 1, content, format.choice, stack, 0, 0, format.fps, false);
        for (const auto& [index, time] : frames) {
            for (const int slice : slices)
                paths.push_back(options.filenameFor(static_cast<std::size_t>(index), slice, time));
        }
    }
    return paths;
}

void ExporterImpl::createProcess(const storage::VolFileManager& volFile, const Location& location, int gridscan)
{
    using Choice = FormatOptions::Choice;
    dropProcess();
    const IndexRange frames = selectedRange(frameOptions);
    // A content without slices (a rendering, a picture) is written once per frame, as slice 0: the
    // slice range kept from an earlier choice is no part of it.
    const IndexRange slices = hasSlicingOptions() ? selectedRange(slicingOptions) : IndexRange{0, 0};
    const storage::VolArchive* archive = volFile.archive();
    const long long n = archive == nullptr ? 0 : static_cast<long long>(archive->frameCount());
    const long long last = std::min<long long>(frames.last, n - 1);
    // Frames before the first have no place in the file.
    const int first = std::max(frames.first, 0);
    if (last < first)
        return;
    const FormatOptions& format = formatOptions;
    const bool stack =
        format.choice != Choice::PNG && format.choice != Choice::AVI && format.stack3DAvailable && format.stack3D;
    const ContentBasedOptions options(namingOptions.root, namingOptions.pattern, namingOptions.prefix, location,
                                      gridscan, first, static_cast<int>(last), frameStep(frames),
                                      {contentOptions.contentType, contentOptions.fluoChannel}, format.choice, stack,
                                      slices.first, slices.last, format.fps,
                                      contentOptions.postProcessingAvailable && contentOptions.postProcessing);
    const ContentType type = contentOptions.contentType;
    if (type == ContentType::Staining3DRendering || type == ContentType::RI3DRendering)
        process = std::make_unique<Process>(_3DRenderingOptions(options, renderingParams), volFile,
                                            postProcessingManager, nullptr);
    else
        process = std::make_unique<Process>(options, volFile, postProcessingManager, nullptr);
}

void ExporterImpl::startProcess()
{
    if (!process)
        logAndThrow<LogicError>(ZV_HERE, "No export process to start");
    processRun = QtConcurrent::run(process->exportFunction());
    runs.addFuture(processRun);
}

void ExporterImpl::dropProcess()
{
    if (!process)
        return;
    // The run holds a plain pointer to its process: the process goes only once the run returned.
    zv::waitServingEvents(processRun, std::nullopt, QEventLoop::ExcludeUserInputEvents);
    process.reset();
    processRun = QFuture<void>();
}

void ExporterImpl::waitForRuns()
{
    // Serving events may start runs (the next location of an .xvol): looked at until none is left.
    for (bool waited = true; waited;) {
        waited = false;
        for (const QFuture<void>& run : runs.futures()) {
            if (!run.isFinished()) {
                zv::waitServingEvents(run, std::nullopt, QEventLoop::ExcludeUserInputEvents);
                waited = true;
            }
        }
    }
}

} // namespace zv::export_core
