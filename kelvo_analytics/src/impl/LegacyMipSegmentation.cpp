// Clustering, cluster representatives, previews and the full run of protocols whose steps run as
// separate Python processes on the projection files of the working directory, and the storing of
// a run's outcome (LegacyMipSegmentationStoring.cpp).

#include "impl/LegacyMipSegmentation.h"

#include "EngineUtils.h"

#include <kelvo_analytics/Definitions.h>
#include <kelvo_analytics/KelvoAnalyticsEvents.h>
#include <kelvo_analytics/LogAndThrow.h>
#include <kelvo_analytics/protocols/AnalyticsTimings.h>
#include <kelvo_analytics/protocols/IProtocol.h>
#include <kelvo_analytics/protocols/InputFileList.h>
#include <kelvo_analytics/protocols/EventResults.h>
#include <kelvo_analytics/protocols/InputMask.h>
#include <kelvo_analytics/protocols/MetricResults.h>
#include <kelvo_analytics/protocols/ScriptRunner.h>

#include "metrics/MetricsManager.h"

#include <data_ops/FileLoader.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <data_ops/ImageManip.h>
#include <foundation/NumberFormat.h>
#include <foundation/PathUtils.h>
#include <framestore/processing/FrameDataUtils.h>
#include <propstore/PropertyToJson.h>
#include <record_store/RecordStore.h>
#include <record_store/ResultEntry.h>
#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <QJsonDocument>
#include <QObject>

#include <boost/filesystem/operations.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

namespace zv::kelvo_analytics {

namespace {

using Step = protocols::Script::Step;

/// A clustering stopped by the user.
struct CancelStep : public zv::Exception
{
    explicit CancelStep(const std::string& message) : zv::Exception(message) {}
    // Throws with this type, so a cancel raised through a base reference can still be told from
    // other errors.
    void raise() const override { throw *this; }
    CancelStep* clone() const override { return new CancelStep(*this); }
};

constexpr const char* CANCELLED = "Compute cluster canceled.";

// To be called between steps. The text is written to errorMessage before the throw because the
// outer handler of createClusters does not read the exception: what is not in errorMessage does
// not reach the event.
void checkCancelled(const std::atomic<bool>& cancelled, std::string& errorMessage)
{
    if (!cancelled.load())
        return;
    errorMessage = CANCELLED;
    logAndThrow<CancelStep>(ZV_HERE, CANCELLED);
}

std::string textOf(const property::Property& property)
{
    return propertyToJson(property, false);
}

// Joins the inputs for the log, so that two of them read "[a, b]" and an empty list reads "[]".
std::string textOf(const std::vector<protocols::InputMip>& inputs)
{
    std::string text;
    for (const auto& input : inputs)
        text += (text.empty() ? "" : ", ") + textOf(input);
    return "[" + text + "]";
}

// Shows each location by its quick id: ids 3 and 7 give "[3, 7]".
std::string textOf(const LocationList& locations)
{
    std::string text;
    for (const Location& location : locations)
        text += (text.empty() ? "" : ", ") + std::to_string(location.quickID());
    return "[" + text + "]";
}

} // namespace

// The protocol is held as a reference to the owner's slot, not taken over. The slot must already
// be filled here, because the timings are parsed from the protocol's metadata, and the owner has
// to keep it filled for as long as steps run.
LegacyMipSegmentation::LegacyMipSegmentation(
    KelvoAnalyticsEvents& events, std::unique_ptr<protocols::IProtocol>& protocol, storage::RecordStore& recordStore,
    const std::optional<protocols::InstallInfo>& nextProtocol, const std::optional<storage::ResultId>& parentResult,
    MetricsManager& metricsManager, std::map<QString, QString> environment, std::vector<QString> unsetVariables,
    FreeSpace freeSpace, FreeSpace extractionSpace)
    : m_events(events), m_recordStore(recordStore), m_protocol(protocol), m_metricsManager(metricsManager),
      m_environment(std::move(environment)), m_unsetVariables(std::move(unsetVariables)),
      m_timings(protocols::parseTimings(protocol->installInfo().metadata())), m_nextProtocol(nextProtocol),
      m_parentResult(parentResult), m_freeSpace(std::move(freeSpace)), m_extractionSpace(std::move(extractionSpace))
{
    // Calling an empty std::function throws, which would make the disk space test of
    // createClusters fail for the wrong reason. An empty argument is therefore replaced by the
    // real query.
    if (!m_freeSpace)
        m_freeSpace = [](const boost::filesystem::path& path) { return getAvailableSpace(path); };
    // Shared by the previews and the full run. The percentage is cut, not rounded, so 42.9 is sent
    // as 42. The lambda holds this object, so no reporter using it may outlive the strategy.
    m_progress = [this](double percent, ProgressTimings::Seconds remaining) {
        emit m_events.segmentationProgress(static_cast<int>(percent), remaining.count());
    };
}

LegacyMipSegmentation::~LegacyMipSegmentation() = default;

// Created at first use and then kept, so the projections extracted by createClusters are the ones
// that later previews and the run find. A second manager would know nothing of them.
WorkingDirectoriesManager& LegacyMipSegmentation::workingDirectoriesManager()
{
    if (!m_workingDirectories)
        m_workingDirectories = std::make_unique<WorkingDirectoriesManager>(m_recordStore, m_extractionSpace);
    return *m_workingDirectories;
}

// Adds up the bytes of the named files, which serve as the measure of work for progress and disk
// space. An empty list gives 0. A file that cannot be read throws, and the calling step then ends
// as failed.
std::uint64_t LegacyMipSegmentation::imagesSize(const boost::filesystem::path& folder,
                                                const InitialParameter::StringList& names)
{
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < names.size(); ++i)
        size += boost::filesystem::file_size(folder / names[i].value());
    return size;
}

// Turns a script's fraction into the bytes still to do over a series of previews. Here size is the
// bytes of this preview and remaining the bytes left before it starts: with size 100 and remaining
// 300, a fraction of 0.25 reports 275. The timings are captured by reference and must outlive the
// callback, while the reporter is captured by value.
IMipSegmentation::PreviewProgress LegacyMipSegmentation::resetablePreviewReporter(
    const Reporter& reporter, std::uint64_t size, std::uint64_t remaining, const protocols::AnalyticsTimings& timings)
{
    return [reporter, size, remaining, &timings](double fraction, Step step) {
        // Exactly -1.0 is a signal to restart the timer, not progress. Other values have to lie
        // between 0 and 1: a negative product cannot be converted to the unsigned type, and more
        // than 1 would take off more than this preview's share.
        if (fraction == -1.0) {
            reporter->resetLastTimer();
            return;
        }
        reporter->updateRemainingSize(timings.step(step, true),
                                      remaining - static_cast<std::uint64_t>(static_cast<double>(size) * fraction));
    };
}

std::function<void(double)> LegacyMipSegmentation::resetableReporter(const Reporter& reporter, std::uint64_t size,
                                                                     std::uint64_t remaining,
                                                                     ProgressTimings::Step step)
{
    return [reporter, size, remaining, step](double fraction) {
        if (fraction == -1.0) {
            reporter->resetLastTimer();
            return;
        }
        reporter->updateRemainingSize(step,
                                      remaining - static_cast<std::uint64_t>(static_cast<double>(size) * fraction));
    };
}

int LegacyMipSegmentation::checkedApiVersion() const
{
    const auto& installInfo = m_protocol->installInfo().installInfo();
    const int apiVersion = installInfo.APIVersion().value();
    // Called only for its exception; the converted value is dropped. The handler replaces the
    // error with one that names the protocol and its version, which says more than the failed
    // conversion.
    try {
        toPythonApiVersion(apiVersion);
    } catch (const std::exception&) {
        const std::string message =
            "Unsupported protocol: " + installInfo.displayName() + " API:" + std::to_string(apiVersion);
        logAndThrow<RuntimeError>(fmt::format("{}:{} :{}", ZV_HERE, message), message, spdlog::level::err);
    }
    return apiVersion;
}

// ---- clustering ----

void LegacyMipSegmentation::createClusters(const LocationList& locations, std::uint64_t first, std::uint64_t last,
                                           std::uint64_t stride,
                                           const std::optional<protocols::ProtocolRunParameter>& parameter)
{
    analyticsLog()->info("{}:{} Clusters creation started", ZV_HERE);
    // The text sent with clustersCreated. Only failures that fill it give the listener a reason;
    // the others arrive with an empty text and are explained in the log.
    std::string errorMessage;
    bool success = false;
    QJsonObject parameterObject;
    QList<ClusterId> ids;
    // Set from the thread that emits cancel, at once: the engine thread is busy in this call, so a
    // queued setter would only run after the extraction it is meant to stop.
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    {
        // Limits the connection to this block. When the context is destroyed, on success or by an
        // exception, Qt drops the connection, so a later cancel no longer reaches this call.
        QObject context;
        // The direct connection runs the setter in the emitting thread, and the single-shot flag
        // removes it after the first cancel. The lambda shares ownership of the flag, so the flag
        // exists for as long as the setter can run.
        QObject::connect(
            &m_events, &KelvoAnalyticsEvents::cancel, &context, [cancelled] { cancelled->store(true); },
            static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
        try {
            if (!m_recordStore.hasSegmentationOpen())
                logAndThrow<RuntimeError>(ZV_HERE, "Could not create clusters. Did you call prepareSegmentation?");
            // Cleared before the extraction can fail, so that ids from an earlier clustering do
            // not resolve to old clusters afterwards.
            m_clusters.clear();
            // Starts afresh for this clustering. Previews and the run test this pointer to learn
            // whether createClusters came first.
            m_runSettings = std::make_unique<RunSettings>(RunSettings{first, last, stride, {}, {}, {}});
            // Kept in the settings rather than used once, because the scripts of the previews and
            // of the full run receive it too.
            if (parameter)
                m_runSettings->runParameters.push_back(*parameter);

            const storage::CycleRange cycles{static_cast<std::int64_t>(first), static_cast<std::int64_t>(last),
                                             static_cast<std::int64_t>(stride)};
            analyticsLog()->debug("{}:{} Extracting MIPs for locations {} and cycles from {} to {} with stride {}",
                                  ZV_HERE, textOf(locations), first, last, stride);
            // The inner handler only saves the text for the user, then lets the error go on to the
            // outer one, which ends the step. Errors of other types pass without a text.
            try {
                workingDirectoriesManager().extractMips(locations, cycles, *cancelled);
            } catch (const RuntimeError& error) {
                errorMessage = error.what();
                throw;
            }
            // Last check before the preparation script, which cannot be interrupted once it has
            // started.
            checkCancelled(*cancelled, errorMessage);

            auto& script = m_protocol->script(Step::DataPreparation);
            const protocols::ProtocolInfo& info = m_protocol->installInfo();
            const auto& populations = info.populations();
            // Tested before any output folder is created, so a protocol with an unsupported
            // version stops here without running its script.
            const int apiVersion = checkedApiVersion();

            auto& folders = workingDirectoriesManager();
            const auto inputs = folders.inputMips(locations, cycles, apiVersion);
            const OutputFolders outputs = folders.createOutputFolders(populations);
            const protocols::InputFileList inputList(inputs, {}, "input_file_list", "");
            // Run without a runner: cancel cannot stop this step.
            script.run(info.pythonDistrib().exe(), protocols::Script::Input(inputList), outputs.folder.path,
                       m_runSettings->runParameters, m_environment, m_unsetVariables, {}, [](double) {});

            // The script hands its clusters back through this file in its output folder, so the
            // file can be read only after the script has returned.
            const ClusteringInfoList clusters = loadClusteringInfoList(outputs.folder.path / "clusters.json");
            // Summed up again for this clustering. The total serves the disk space test below and
            // later the progress of runSegmentation.
            m_totalImageBytes = 0;
            const boost::filesystem::path images = folders.imagesFolder();
            for (std::size_t c = 0; c < clusters.size(); ++c) {
                const ClusteringInfo& cluster = clusters[c];
                // Asked for each cluster, as a cancel given while the script ran is seen only now.
                checkCancelled(*cancelled, errorMessage);
                m_totalImageBytes += imagesSize(images, cluster.images());
                // The first cluster sets the parameter's name, display name and JSON description
                // for the whole clustering. The list was emptied above, so this branch is taken
                // once.
                if (m_clusters.empty()) {
                    m_runSettings->paramName = cluster.parameter().name().value();
                    m_runSettings->paramDisplayName = cluster.parameter().displayName().value();
                    parameterObject =
                        QJsonDocument::fromJson(QByteArray::fromStdString(propertyToJson(cluster.parameter(), false)))
                            .object();
                } else if (cluster.parameter().name().value() != m_runSettings->paramName) {
                    // The run settings hold one parameter name for all clusters. A cluster with
                    // another name would have its value passed to the mask script under the wrong
                    // one.
                    logAndThrow<RuntimeError>(ZV_HERE,
                                              "The back-end is not ready for different segmentationGroupParamName");
                }
                analyticsLog()->debug("{}:{} Cluster created. {}. {}. {}", ZV_HERE, textOf(cluster.representatives()),
                                      textOf(cluster.parameter().estimated()), textOf(cluster.outliers()));
                // The id is the index the cluster is about to get, so it must be taken before the
                // push_back. The first cluster gets 0, and later calls use the id directly as an
                // index into m_clusters.
                ids.append(ClusterId(m_clusters.size()));
                m_clusters.push_back(cluster);
            }

            // A protocol that lists no population is counted as having one; otherwise the space
            // required would always come out as 0.
            const std::size_t populationCount = std::max<std::size_t>(populations.size(), 1);
            // Reckons half the image bytes for each population. Images of 4 GB with three
            // populations need 4 * 0.5 * 3 = 6 GB, and with no population listed 2 GB.
            const auto required = static_cast<std::uint64_t>(static_cast<double>(m_totalImageBytes) * 0.5
                                                             * static_cast<double>(populationCount));
            // Asked for the place of the segmentation file, since that is where the results will
            // be stored.
            const std::uint64_t available = m_freeSpace(m_recordStore.getCurrentSegmentationPath());
            // Exactly enough space passes. When the test fails, the clusters and ids are already
            // filled, so a listener has to go by the success flag and not by an empty id list.
            if (required > available) {
                errorMessage = "Not enough disk space (available: " + byteAsCorrectUnit(available)
                               + ", required: " + byteAsCorrectUnit(required) + ")";
                logAndThrow<RuntimeError>(ZV_HERE, errorMessage);
            }
            success = true;
        } catch (const std::exception&) {
            // Logged where it was raised.
        }
    }
    analyticsLog()->info("{}:{} Clusters creation finished", ZV_HERE);
    // Emitted after the block, when the cancel connection is gone, and on failure as well as on
    // success.
    emit m_events.clustersCreated(success, QString::fromStdString(errorMessage), ids, parameterObject);
}

// Counts images, not bytes. The checked at() turns an unknown id into an exception, which is
// logged and answered with 0.
std::uint64_t LegacyMipSegmentation::getClusterSize(ClusterId cluster)
{
    try {
        return m_clusters.at(cluster.value()).images().size();
    } catch (const std::exception& error) {
        analyticsLog()->error("{}:{} Cannot get size of cluster {}, did you call createClusters? {}", ZV_HERE,
                              cluster.value(), error.what());
        return 0;
    }
}

// The representatives are known only by file name. Each name is parsed back into a location and a
// cycle, and the preview is then read from the segmentation file. It is all or nothing: one
// failure gives an empty list, even if some images had been loaded.
std::vector<std::pair<QImage, annotations::Annotations>> LegacyMipSegmentation::loadClusterRepresentatives(
    ClusterId cluster)
{
    std::vector<std::pair<QImage, annotations::Annotations>> images;
    try {
        const auto& extracted = workingDirectoriesManager().extractedMips();
        // One transaction serves the whole loop, so all previews are read through the same view of
        // the segmentation.
        const auto transaction = m_recordStore.getCurrentSegmentation().readTransaction();
        const auto& names = m_clusters.at(cluster.value()).representatives();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& name = names[i];
            // Folder and extension are removed, as the parser expects the bare unique name.
            const QString stem = QString::fromStdString(boost::filesystem::path(name.value()).stem().string());
            const ImageIdentifier id = framedata::utils::parseUniqueName(stem, extracted);
            images.push_back(transaction->getMipPreview(id.location, id.cycle));
        }
    } catch (const std::exception&) {
        analyticsLog()->error("{}:{} Cannot load representative images of cluster {}", ZV_HERE, cluster.value());
        return {};
    }
    return images;
}

// ---- previews ----

std::vector<protocols::InputMip> LegacyMipSegmentation::projectionInputs(const InitialParameter::StringList& names,
                                                                         int apiVersion)
{
    auto& folders = workingDirectoriesManager();
    std::vector<protocols::InputMip> inputs;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const boost::filesystem::path path = folders.imagesFolder() / names[i].value();
        // The details come from the manager that made the projections, so createClusters must have
        // extracted them before.
        const MipInfo& info = folders.mipInfo(path);
        // Protocols below version 3 take just the path and the standard deviation. From version 3
        // on, an input also carries its time and location: version 2 uses the first form, version
        // 3 the second.
        if (apiVersion < 3)
            inputs.emplace_back(path, info.stdDev, "input_mip", "");
        else
            inputs.emplace_back(path, info.stdDev, info.time, info.locationQuickId, "input_mip", "");
    }
    return inputs;
}

// Previews work on a cluster's representatives only, which keeps them short; the full run passes
// all images of the cluster to projectionInputs instead.
std::vector<protocols::InputMip> LegacyMipSegmentation::representativeInputs(const ClusteringInfo& cluster,
                                                                             int apiVersion)
{
    return projectionInputs(cluster.representatives(), apiVersion);
}

// Runs preprocessing, masks and postprocessing on the representatives, then draws the masks over
// the projections. The images go out with the event. The return value is for
// computeInitialPreviews and refinePreview, which stop at the first false.
bool LegacyMipSegmentation::computePreview(ClusterId cluster, ClusterParameterIndex parameter,
                                           PreviewProgress&& progress)
{
    analyticsLog()->info("{}:{} Preview computation started", ZV_HERE);
    bool success = false;
    QList<QImage> overlays;
    try {
        // The settings are missing before createClusters and again after a successful run, which
        // releases them.
        if (!m_runSettings || !m_recordStore.hasSegmentationOpen())
            logAndThrow<RuntimeError>(
                ZV_HERE, "Could not compute preview. Did you call prepareSegmentation and createClusters?");
        // Tested here because the cluster is fetched below with an unchecked index. With three
        // clusters, ids 0 to 2 pass.
        if (cluster.value() >= m_clusters.size())
            logAndThrow<RuntimeError>(ZV_HERE, "Could not compute preview for cluster "
                                                   + std::to_string(cluster.value())
                                                   + ", did you call createClusters?");
        const int apiVersion = checkedApiVersion();
        const ClusteringInfo& clustering = m_clusters[cluster.value()];
        const auto inputs = representativeInputs(clustering, apiVersion);
        const std::string value = valueAtOrEmpty(clustering.parameter().values(), parameter.value());

        // A copy, because the chosen value is appended to it below. Appending to the shared
        // settings would carry the value into every later preview and into the run.
        std::vector<protocols::ProtocolRunParameter> parameters = m_runSettings->runParameters;
        const protocols::ProtocolInfo& info = m_protocol->installInfo();
        const OutputFolders outputs = workingDirectoriesManager().createOutputFolders(info.populations());
        analyticsLog()->trace("{}:{} Preview will be computed for MIPs path {} and parameter {}", ZV_HERE,
                              textOf(inputs), value);

        // Each preview has its own runner, so a cancel stops this preview without marking the next
        // one as cancelled.
        protocols::ScriptRunner runner;
        // The connection is direct because this thread is busy in run and would not handle a
        // queued call in time. The runner is the receiver, so its destruction also ends the
        // connection when a step throws.
        const auto connection = QObject::connect(&m_events, &KelvoAnalyticsEvents::cancel, &runner,
                                                 &protocols::ScriptRunner::cancel, Qt::DirectConnection);
        const protocols::InputFileList inputList(inputs, {}, "input_file_list", "");
        const boost::filesystem::path python = info.pythonDistrib().exe();
        // Adds the step to the script's plain fraction. The caller's callback is held by
        // reference, so the result may be used only during this call.
        const auto stepProgress = [&progress](Step step) {
            return [&progress, step](double fraction) { progress(fraction, step); };
        };

        runner.run(m_protocol->script(Step::Preprocessing), python, protocols::Script::Input(inputList),
                   outputs.folder.path, parameters, m_environment, m_unsetVariables, {"--preview"},
                   stepProgress(Step::Preprocessing));
        // Marks the step as complete even if the script stopped reporting earlier. With size 100
        // and remaining 300, the step now stands at 200.
        progress(1.0, Step::Preprocessing);

        // Added only after preprocessing, so the mask and postprocessing scripts receive the value
        // and the preprocessing script does not. An empty value adds no parameter at all.
        if (!value.empty())
            parameters.emplace_back(m_runSettings->paramDisplayName, m_runSettings->paramName, value);
        // The masks go to their own folder, where computeOverlays looks for them under the names
        // of the input files.
        runner.run(m_protocol->script(Step::ProcessingMasks), python, protocols::Script::Input(inputList),
                   outputs.masksFolder, parameters, m_environment, m_unsetVariables,
                   {"--preview", "--cp_path", cellProfilerExecutable().string()}, stepProgress(Step::ProcessingMasks));
        progress(1.0, Step::ProcessingMasks);

        runner.run(m_protocol->script(Step::Postprocessing), python, protocols::Script::Input(inputList),
                   outputs.folder.path, parameters, m_environment, m_unsetVariables, {"--preview"},
                   stepProgress(Step::Postprocessing));
        progress(1.0, Step::Postprocessing);
        // From here on a cancel no longer reaches the runner: the scripts are done and only the
        // overlays are left.
        QObject::disconnect(connection);

        auto [complete, images] = computeOverlays(inputs, outputs.masksFolder);
        if (!complete)
            logAndThrow<RuntimeError>(ZV_HERE, "Could not compute overlays");
        // Assigned only when every overlay was made, so a failed preview is sent with an empty
        // list and not with some of its images.
        overlays = std::move(images);
        success = true;
    } catch (const std::exception&) {
        // Logged where it was raised.
    }
    analyticsLog()->info("{}:{} Preview computation finished", ZV_HERE);
    emit m_events.previewComputed(success, QString(), cluster, parameter, overlays);
    return success;
}

// Pairs each input with its mask by file name: the mask of "a.png" is "a.png" in the masks folder,
// and the stem "a" gives the location and cycle of the projection. The first missing projection
// ends the loop with false and the overlays made so far, which computePreview discards.
std::pair<bool, QList<QImage>> LegacyMipSegmentation::computeOverlays(const std::vector<protocols::InputMip>& inputs,
                                                                      const boost::filesystem::path& masksFolder)
{
    const auto& extracted = workingDirectoriesManager().extractedMips();
    const auto transaction = m_recordStore.getCurrentSegmentation().readTransaction();
    QList<QImage> overlays;
    for (const auto& input : inputs) {
        const boost::filesystem::path maskPath = masksFolder / boost::filesystem::path(input.path()).filename();
        const data_ops::image_manip::Mask mask = data_ops::file_loader::loadMask(maskPath);
        const ImageIdentifier id =
            framedata::utils::parseUniqueName(QString::fromStdString(maskPath.stem().string()), extracted);
        const auto projection = transaction->getMip(id.location, id.cycle);
        if (!projection)
            return {false, overlays};
        overlays.append(data_ops::image_manip::createOverlay(projection->first, mask, {}));
    }
    return {true, overlays};
}

void LegacyMipSegmentation::computeInitialPreviews(const std::vector<ClusterId>& clusters)
{
    analyticsLog()->info("{}:{} Initial previews computation started", ZV_HERE);
    bool success = false;
    try {
        if (m_clusters.empty())
            logAndThrow<RuntimeError>(ZV_HERE, "Cannot compute previews. Did you call createClusters?");
        const boost::filesystem::path images = workingDirectoriesManager().imagesFolder();
        std::vector<std::uint64_t> sizes;
        std::uint64_t total = 0;
        for (const ClusterId id : clusters) {
            const ClusteringInfo& cluster = m_clusters.at(id.value());
            sizes.push_back(imagesSize(images, cluster.representatives()));
            // Each estimated value means one more preview of the same representatives. Two
            // clusters of 10 and 20 bytes with three and two estimates make 10 * 3 + 20 * 2 = 70.
            total += sizes.back() * cluster.parameter().estimated().size();
        }
        // The three steps each go through the same files, so each is announced with the full
        // total.
        const Reporter reporter = m_timings->startReporting({{m_timings->stepByName("PreprocessingPreview"), total},
                                                             {m_timings->stepByName("MasksPreview"), total},
                                                             {m_timings->stepByName("PostprocessingPreview"), total}},
                                                            m_progress, ProgressTimings::Seconds(1.0));
        std::uint64_t remaining = total;
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const ClusterId id = clusters[i];
            analyticsLog()->debug("{}:{} Computing initial previews for cluster id {}", ZV_HERE, id.value());
            const auto& estimates = m_clusters.at(id.value()).parameter().estimated();
            for (std::size_t e = 0; e < estimates.size(); ++e) {
                const auto& estimated = estimates[e];
                IMipSegmentation& self = *this;
                // A failed preview ends the series, but those already finished have been sent by
                // their own previewComputed events.
                if (!self.computePreview(id, ClusterParameterIndex(static_cast<std::uint64_t>(estimated.value())),
                                         resetablePreviewReporter(reporter, sizes[i], remaining, *m_timings)))
                    logAndThrow<RuntimeError>(ZV_HERE, "Error during initial previews computation, stopping here");
                // Lowered only once the whole preview is done, since its three steps all count
                // down from the same start. In the example above the values are 70, 60, 50, 40, 20
                // and finally 0.
                remaining -= sizes[i];
            }
        }
        success = true;
    } catch (const std::exception&) {
        // Logged where it was raised.
    }
    analyticsLog()->info("{}:{} Initial previews computation finished", ZV_HERE);
    emit m_events.initialPreviewsFinished(success, QString());
}

// Repeats computePreview for one cluster with the parameter indexes asked for. Progress covers the
// series as a whole, while each preview still sends its own event.
void LegacyMipSegmentation::refinePreview(ClusterId cluster, const std::vector<ClusterParameterIndex>& parameters)
{
    analyticsLog()->info("{}:{} Refine preview started", ZV_HERE);
    bool success = false;
    try {
        // An unknown id throws here and ends as a failed refinement, before any progress is
        // reported.
        const ClusteringInfo& clustering = m_clusters.at(cluster.value());
        const std::uint64_t size = imagesSize(workingDirectoriesManager().imagesFolder(), clustering.representatives());
        // One pass over the representatives for each index: 10 bytes and three indexes make 30.
        const std::uint64_t total = size * parameters.size();
        const Reporter reporter = m_timings->startReporting({{m_timings->stepByName("PreprocessingPreview"), total},
                                                             {m_timings->stepByName("MasksPreview"), total},
                                                             {m_timings->stepByName("PostprocessingPreview"), total}},
                                                            m_progress, ProgressTimings::Seconds(1.0));
        std::uint64_t remaining = total;
        for (const ClusterParameterIndex index : parameters) {
            IMipSegmentation& self = *this;
            if (!self.computePreview(cluster, index, resetablePreviewReporter(reporter, size, remaining, *m_timings)))
                logAndThrow<RuntimeError>(ZV_HERE, "Error during refine preview, stopping here");
            remaining -= size;
        }
        success = true;
    } catch (const std::exception&) {
        // Logged where it was raised, or an unknown cluster.
    }
    analyticsLog()->info("{}:{} Refine preview finished", ZV_HERE);
    emit m_events.refinePreviewFinished(success, QString());
}

// ---- run ----

bool LegacyMipSegmentation::runSegmentation(const std::string& resultName,
                                            const std::vector<std::pair<ClusterId, ClusterParameterIndex>>& choices,
                                            const IKelvoAnalytics::FluoPopulations&)
{
    analyticsLog()->info("{}:{} Segmentation run started", ZV_HERE);
    bool success = false;
    int resultId = -1;
    // Filled either by storeResults, which receives it by reference, or from a caught exception;
    // it becomes the reason shown to the user.
    std::string failure;
    try {
        if (!m_runSettings || !m_recordStore.hasSegmentationOpen())
            logAndThrow<RuntimeError>(
                ZV_HERE, "Could not run the segmentation. Did you call prepareSegmentation and createClusters?");
        const int apiVersion = checkedApiVersion();
        auto& folders = workingDirectoriesManager();
        const boost::filesystem::path images = folders.imagesFolder();
        const protocols::ProtocolInfo& info = m_protocol->installInfo();
        const auto& populations = info.populations();
        const OutputFolders outputs = folders.createOutputFolders(populations);

        if (choices.size() != m_clusters.size()) {
            std::uint64_t chosen = 0;
            for (const auto& [id, index] : choices)
                chosen += imagesSize(images, m_clusters.at(id.value()).images());
            m_totalImageBytes = chosen;
        }
        const std::uint64_t total = m_totalImageBytes;
        // The full run has step names separate from those of the previews, so its remaining time
        // is estimated from its own timings.
        const ProgressTimings::Step preprocessingStep = m_timings->stepByName("PreprocessingFullRun");
        const ProgressTimings::Step masksStep = m_timings->stepByName("MasksFullRun");
        const ProgressTimings::Step metricsStep = m_timings->stepByName("Metrics");
        const ProgressTimings::Step postprocessingStep = m_timings->stepByName("PostprocessingFullRun");
        const Reporter reporter = m_timings->startReporting(
            {{preprocessingStep, total}, {masksStep, total}, {metricsStep, total}, {postprocessingStep, total}},
            m_progress, ProgressTimings::Seconds(1.0));

        // A cancel between two steps leaves the runner cancelled: every later step returns at once.
        protocols::ScriptRunner runner;
        const auto connection = QObject::connect(&m_events, &KelvoAnalyticsEvents::cancel, &runner,
                                                 &protocols::ScriptRunner::cancel, Qt::DirectConnection);
        const boost::filesystem::path python = info.pythonDistrib().exe();
        // The parameters common to all clusters. Metrics and postprocessing cover every chosen
        // cluster in one go, so they get only these and not the value of a single cluster.
        const std::vector<protocols::ProtocolRunParameter> baseParameters = m_runSettings->runParameters;
        const std::string cellProfiler = cellProfilerExecutable().string();
        // Gathers the inputs of all chosen clusters, in the order of the choices, for the two
        // steps that run once at the end.
        std::vector<protocols::InputMip> projections;
        std::uint64_t remaining = total;

        for (const auto& [id, index] : choices) {
            // An unknown id throws out_of_range, which has its own handler below with a text the
            // user can understand.
            const ClusteringInfo& cluster = m_clusters.at(id.value());
            const auto inputs = projectionInputs(cluster.images(), apiVersion);
            projections.insert(projections.end(), inputs.begin(), inputs.end());
            const std::string value = valueAtOrEmpty(cluster.parameter().values(), index.value());
            analyticsLog()->debug("{}:{} Segmentation will be run for MIPs path {} and parameter {}", ZV_HERE,
                                  textOf(inputs), value);
            const std::uint64_t size = imagesSize(images, cluster.images());
            const protocols::InputFileList inputList(inputs, {}, "input_file_list", "");

            runner.run(m_protocol->script(Step::Preprocessing), python, protocols::Script::Input(inputList),
                       outputs.folder.path, baseParameters, m_environment, m_unsetVariables, {},
                       resetableReporter(reporter, size, remaining, preprocessingStep));
            // The count itself is not lowered yet, because the mask step of this cluster starts
            // from the same point. With 300 left and a cluster of 100, preprocessing ends at 200,
            // and the masks then go from 300 to 200 as well.
            reporter->updateRemainingSize(preprocessingStep, remaining - size);

            // A new copy for every cluster, so that the value chosen for one is not passed on with
            // the next.
            std::vector<protocols::ProtocolRunParameter> maskParameters = baseParameters;
            if (!value.empty())
                maskParameters.emplace_back(m_runSettings->paramDisplayName, m_runSettings->paramName, value);
            runner.run(m_protocol->script(Step::ProcessingMasks), python, protocols::Script::Input(inputList),
                       outputs.masksFolder, maskParameters, m_environment, m_unsetVariables,
                       {"--cp_path", cellProfiler}, resetableReporter(reporter, size, remaining, masksStep));
            // Both steps of this cluster are now done, so the next cluster starts from the lower
            // count.
            remaining -= size;
            reporter->updateRemainingSize(masksStep, remaining);
        }

        std::vector<protocols::InputMask> masks;
        for (const auto& projection : projections) {
            const boost::filesystem::path name = boost::filesystem::path(projection.path()).filename();
            // Lists the masks projection by projection. For "a.png" and "b.png" with populations 1
            // and 2 the order is 1/a.png, 2/a.png, 1/b.png, 2/b.png.
            for (const auto& population : populations) {
                // With a single population the masks lie directly in the masks folder; with
                // several, each has a subfolder named after its id, such as "2/a.png".
                masks.emplace_back(populations.size() == 1
                                       ? outputs.masksFolder / name
                                       : outputs.masksFolder / std::to_string(population.id()) / name,
                                   "input_mask", "");
            }
        }
        const protocols::InputFileList everything(projections, masks, "input_file_list", "");

        // Runs once over all projections and masks, so it must wait until the loop has produced
        // the masks of every cluster. Size and remaining are both the total: a fraction of 0.25
        // leaves three quarters.
        runner.run(m_protocol->script(Step::ProcessingMetrics), python, protocols::Script::Input(everything),
                   outputs.metricsFolder, baseParameters, m_environment, m_unsetVariables, {"--cp_path", cellProfiler},
                   resetableReporter(reporter, total, total, metricsStep));
        reporter->updateRemainingSize(metricsStep, 0);
        // Comes after the metrics step, and is started with "--metrics" where the preview passes
        // "--preview".
        runner.run(m_protocol->script(Step::Postprocessing), python, protocols::Script::Input(everything),
                   outputs.folder.path, baseParameters, m_environment, m_unsetVariables, {"--metrics"},
                   resetableReporter(reporter, total, total, postprocessingStep));
        reporter->updateRemainingSize(postprocessingStep, 0);
        // Storing the results is no longer tied to the runner, so a cancel from here on does not
        // reach it.
        QObject::disconnect(connection);

        resultId =
            storeResults(resultName, choices, outputs.folder.path, outputs.masksFolder, outputs.metricsFolder, failure);
        // A negative id means that nothing was stored, with the reason in failure; an id of 0
        // counts as success.
        success = resultId >= 0;
        // After a success the settings are released, and createClusters has to be called before
        // another preview or run. A failed run keeps them, so it can be repeated with the same
        // clusters.
        if (success)
            m_runSettings.reset();
    } catch (const std::out_of_range&) {
        // A chosen cluster or value out of range: the container's own words mean nothing to a user.
        success = false;
        resultId = -1;
        failure = "a chosen cluster or parameter value is not one of the clusters made";
    } catch (const std::exception& error) {
        // Logged where it was raised.
        success = false;
        resultId = -1;
        failure = error.what();
    }
    // The user reads the reason where the run was started: the log says the same.
    QString message;
    if (success) {
        analyticsLog()->info("{}:{} Segmentation run finished", ZV_HERE);
    } else {
        // Happens when the exception or storeResults gave no text; the user then still gets a
        // complete sentence.
        if (failure.empty())
            failure = "no reason was given";
        analyticsLog()->error("{}:{} Segmentation run failed: {}", ZV_HERE, failure);
        message = QString::fromStdString("The segmentation failed: " + failure);
    }
    // The next protocol is sent on failure too, so a listener must look at the success flag first.
    // It is cleared only after this, or the event would go out without it.
    emit m_events.segmentationFinished(success, message, resultId, m_nextProtocol);
    if (success)
        m_nextProtocol.reset();
    // On true, KelvoAnalytics_P::runSegmentation resets the protocol and so destroys this object;
    // nothing may use the strategy after that.
    return success;
}

} // namespace zv::kelvo_analytics
