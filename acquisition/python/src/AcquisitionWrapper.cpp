#include "AcquisitionWrapper.h"

#include "ApiThread.h"
#include "LightWrappers.h"
#include "RoughFocuses.h"

#include <acquisition/Api.h>
#include <acquisition/FocusMap.h>
#include <acquisition/interpolation/Interpolators.h>
#include <acquisition/procedures/IPausable.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/OfflineReconstructionState.h>

#include <data_ops/DataOps.h>
#include <framestore/processing/LaserSpotDetection.h>
#include <data_ops/DataOpsEvents.h>
#include <data_ops/IPhaseCoordinator.h>
#include <definitions/acquisition/BoundingBox.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <logging/Logger.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <system/ZVSystem.h>
#include <zvpython/Python.h>

#include <pymodule/Future.h>

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace zv::acquisition {

namespace py = pybind11;
using python::onThreadOf;

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Acquisition");
}

/// "Missing line: <letter>" per missing column, then "Missing line: <number>" per missing row.
std::string coverageError(const std::set<int>& columns, const std::set<int>& rows)
{
    std::string text;
    for (const int column : columns)
        text += "Missing line: " + std::string(1, static_cast<char>('A' + column)) + "\n";
    for (const int row : rows)
        text += "Missing line: " + std::to_string(row + 1) + "\n";
    return text;
}

using Weak = std::weak_ptr<AcquisitionWrapper_P>;
/// The future a handler was connected for: a handler of an earlier start that runs late finds
/// another future in the private part and leaves it alone.
using WeakFuture = std::weak_ptr<PythonFuture>;

// The handlers of the chain. Each takes the interpreter lock, then claims the future it
// completes from the private part before anything that may let the lock go (a log line reaches
// Python's streams): of two handlers that meet, only the one that claimed the future acts.

/// The private part, while it lives and its future `slot` is still the one `mine` was connected
/// for; null otherwise. Called under the interpreter lock.
std::shared_ptr<AcquisitionWrapper_P> owner(const Weak& weak, FuturePtr AcquisitionWrapper_P::*slot,
                                            const WeakFuture& mine)
{
    std::shared_ptr<AcquisitionWrapper_P> d = weak.lock();
    if (!d || !((*d).*slot) || (*d).*slot != mine.lock())
        return nullptr;
    return d;
}

/// The value of an extraction's future that was cancelled, and of an acquisition that was
/// aborted without a failure of its own.
constexpr const char* extractionCancelled = "The extraction was cancelled";
/// The value of a reconstruction's future that was cancelled: nothing is extracted after it.
constexpr const char* reconstructionCancelledText = "The offline reconstruction was cancelled";
constexpr const char* acquisitionAborted = "The acquisition was aborted";

/// Ends the acquisition's future aborted, and with it the two that would have followed; the
/// failure's text is the value of each. Called under the interpreter lock with the private part
/// that still holds the acquisition's future.
void abortChain(AcquisitionWrapper_P& d, const std::string& failure)
{
    const FuturePtr acquired = std::move(d.acquisitionFuture);
    // Nothing follows an aborted acquisition: its reconstruction and extraction end with it.
    const FuturePtr reconstruction = std::move(d.reconstructionFuture);
    const FuturePtr extract = std::move(d.extractFuture);
    d.disconnectChain();
    acquired->setAborted(failure);
    for (const FuturePtr& following : {reconstruction, extract})
        if (following)
            following->setAborted(failure);
}

/// Why an acquisition stored no frame, or stopped before its end with every location failed: the
/// calibration's error when one was reported.
std::string nothingStored(const AcquisitionState& acquiring)
{
    std::string text = acquiring.stoppedEarly() ? "The acquisition stopped early, every location having failed"
                                                : "The acquisition stored no frame";
    if (const std::optional<ZVError> error = acquiring.lastCalibrationError()) {
        text += ": " + error->problem;
        if (!error->explanation.empty())
            text += " (" + error->explanation + ")";
        return text;
    }
    if (!acquiring.stoppedEarly())
        text += ": no location could be acquired";
    return text;
}

void onReconstructionStarted(const Weak& weak, const WeakFuture& mine, const AcquisitionState* acquiring)
{
    py::gil_scoped_acquire lock;
    const auto d = owner(weak, &AcquisitionWrapper_P::acquisitionFuture, mine);
    if (!d)
        return;
    // An acquisition whose calibration failed ends without a file to reconstruct, and one whose
    // every location failed stops early with its file: neither is a finished acquisition. Its
    // future stays pending until the reconstruction state is left (the machine back at rest),
    // then says why.
    using Mode = storage::OpenedFilesCoordinator::Mode;
    const Mode mode = d->filesCoordinator->mode();
    if ((mode != Mode::XVOL_WRITING && mode != Mode::XVOL_READING) || acquiring->stoppedEarly())
        return;
    const FuturePtr acquired = std::move(d->acquisitionFuture);
    const FuturePtr reconstruction = d->reconstructionFuture;
    QObject::disconnect(d->reconstructionStartedConnection);
    QObject::disconnect(d->abortedConnection);
    QObject::disconnect(d->pauseConnection);
    QObject::disconnect(d->extractConnection);
    QObject::disconnect(d->extractErrorConnection);
    log()->info("{}:{} Acquisition finished; reconstruction started", ZV_HERE);
    acquired->setValue(py::cast(reconstruction));
    acquired->setReady();
}

/// A failed write's text, else the refused step's (a set-up the acquiring state would not take),
/// else none: the user aborted.
void onAborted(const Weak& weak, const WeakFuture& mine, const std::string& storageFailure, const std::string& refusal)
{
    py::gil_scoped_acquire lock;
    const auto d = owner(weak, &AcquisitionWrapper_P::acquisitionFuture, mine);
    if (!d)
        return;
    std::string failure = storageFailure;
    if (!failure.empty()) {
        log()->error("{}:{} Acquisition ended by a storage failure: {}", ZV_HERE, failure);
    } else if (!refusal.empty()) {
        failure = refusal;
        log()->error("{}:{} Acquisition refused: {}", ZV_HERE, failure);
    } else {
        failure = acquisitionAborted;
        log()->info("{}:{} Acquisition aborted, stopping", ZV_HERE);
    }
    abortChain(*d, failure);
}

/// `archive`: the file the extraction read, the future's value (a run that resumed after a lost
/// microscope wrote into a recovery file of its own).
void onExtractDone(const Weak& weak, const WeakFuture& mine, const std::string& archive)
{
    py::gil_scoped_acquire lock;
    const auto d = owner(weak, &AcquisitionWrapper_P::extractFuture, mine);
    if (!d)
        return;
    const FuturePtr extracted = std::move(d->extractFuture);
    QObject::disconnect(d->extractConnection);
    QObject::disconnect(d->extractErrorConnection);
    log()->info("{}:{} Auto extract finished", ZV_HERE);
    extracted->setValue(py::str(archive));
    extracted->setReady();
}

/// The first error of the run ends the extraction's future with its text, whether the run's end
/// is told afterwards or not: a later end finds no future to complete.
void onExtractError(const Weak& weak, const WeakFuture& mine, const std::string& error)
{
    py::gil_scoped_acquire lock;
    const auto d = owner(weak, &AcquisitionWrapper_P::extractFuture, mine);
    if (!d)
        return;
    const FuturePtr extracted = std::move(d->extractFuture);
    QObject::disconnect(d->extractConnection);
    QObject::disconnect(d->extractErrorConnection);
    log()->error("{}:{} Auto extract failed: {}", ZV_HERE, error);
    extracted->setAborted(error);
}

/// Kept until the reconstruction's end is told: the state reports its error before it is left.
void onReconstructionError(const Weak& weak, const WeakFuture& mine, const std::string& error)
{
    py::gil_scoped_acquire lock;
    const auto d = owner(weak, &AcquisitionWrapper_P::reconstructionFuture, mine);
    if (d && d->reconstructionFailure.empty())
        d->reconstructionFailure = error;
}

void onReconstructionStopped(const Weak& weak, const WeakFuture& mine, const AcquisitionState* acquiring)
{
    py::gil_scoped_acquire lock;
    const auto d = owner(weak, &AcquisitionWrapper_P::reconstructionFuture, mine);
    if (!d)
        return;
    if (d->acquisitionFuture) {
        // The acquisition stored nothing, or stopped early (see onReconstructionStarted).
        const std::string failure = nothingStored(*acquiring);
        log()->error("{}:{} {}", ZV_HERE, failure);
        abortChain(*d, failure);
        return;
    }
    const FuturePtr reconstruction = std::move(d->reconstructionFuture);
    const bool cancelled = d->reconstructionCancelled;
    const std::string failure = std::move(d->reconstructionFailure);
    QObject::disconnect(d->reconstructionStoppedConnection);
    QObject::disconnect(d->reconstructionErrorConnection);
    log()->info("{}:{} Reconstruction stopped", ZV_HERE);
    if (cancelled) {
        // Nothing is extracted of an archive that holds only part of its volumes.
        const FuturePtr extract = std::move(d->extractFuture);
        reconstruction->setAborted(reconstructionCancelledText);
        if (extract)
            extract->setAborted(reconstructionCancelledText);
        return;
    }
    if (!failure.empty()) {
        // The archive holds only part of the volumes (a write that failed, a full disk): an
        // extraction of it would stitch what is there and say it is done.
        const FuturePtr extract = std::move(d->extractFuture);
        log()->error("{}:{} The offline reconstruction failed, nothing is extracted: {}", ZV_HERE, failure);
        reconstruction->setAborted(failure);
        if (extract)
            extract->setAborted(failure);
        return;
    }
    // The extraction may end, and its handler drop the future, before this handler is over.
    const FuturePtr extracting = d->extractFuture;
    // The file the run wrote last: a recovery file when the microscope was lost and the run
    // resumed, which the caller knows of only by this warning and the extraction's value.
    const std::string archive = d->filesCoordinator->currentFile().string();
    if (!d->requestedArchive.empty() && boost::filesystem::path(archive) != d->requestedArchive)
        log()->warn("{}:{} The acquisition was written into {}, not into {}", ZV_HERE, archive,
                    d->requestedArchive.string());
    std::unique_ptr<data_ops::IPhaseCoordinator> previous;
    try {
        std::unique_ptr<data_ops::IPhaseCoordinator> coordinator =
            data_ops::createPhaseCoordinator(*d->filesCoordinator);
        data_ops::DataOpsEvents* events = &coordinator->events();
        d->extractConnection = QObject::connect(
            events, &data_ops::DataOpsEvents::extractDone, events,
            [weak, extract = WeakFuture(d->extractFuture), archive] { onExtractDone(weak, extract, archive); },
            Qt::DirectConnection);
        // An error may come from extract itself, on this thread, before it returns.
        d->extractErrorConnection = QObject::connect(
            events, &data_ops::DataOpsEvents::extractError, events,
            [weak, extract = WeakFuture(d->extractFuture)](const QString& message) {
                onExtractError(weak, extract, message.toStdString());
            },
            Qt::DirectConnection);
        previous = std::move(d->phaseCoordinator);
        d->phaseCoordinator = std::move(coordinator);
        d->phaseCoordinator->extract();
    } catch (const std::exception& error) {
        // The reconstruction ended, its extraction cannot start (the file was closed after a
        // failed write): both futures end with the reason.
        QObject::disconnect(d->extractConnection);
        QObject::disconnect(d->extractErrorConnection);
        const FuturePtr extract = std::move(d->extractFuture);
        log()->error("{}:{} The extraction cannot start: {}", ZV_HERE, error.what());
        reconstruction->setAborted(error.what());
        if (extract)
            extract->setAborted(error.what());
        py::gil_scoped_release release;
        previous.reset();
        return;
    }
    reconstruction->setValue(py::cast(extracting));
    reconstruction->setReady();
    // An earlier extraction still under way ends with its worker, whose handler may be
    // waiting for the interpreter lock.
    py::gil_scoped_release release;
    previous.reset();
}

void onPauseFinished(const Weak& weak, const PauseInformation& pause)
{
    const auto d = weak.lock();
    if (!d)
        return;
    // The file may have been closed meanwhile (a failed write): the pause is then not recorded.
    try {
        if (d->filesCoordinator->mode() == storage::OpenedFilesCoordinator::Mode::XVOL_WRITING)
            d->filesCoordinator->mainXvolFile().storePauseInfo(pause);
    } catch (const std::exception& error) {
        log()->error("{}:{} The pause was not recorded: {}", ZV_HERE, error.what());
    }
}

} // namespace

AcquisitionWrapper_P::~AcquisitionWrapper_P()
{
    disconnectChain();
    for (const QMetaObject::Connection& connection : operationConnections)
        QObject::disconnect(connection);
}

void AcquisitionWrapper_P::disconnectChain()
{
    QObject::disconnect(abortedConnection);
    QObject::disconnect(reconstructionStartedConnection);
    QObject::disconnect(reconstructionStoppedConnection);
    QObject::disconnect(reconstructionErrorConnection);
    QObject::disconnect(pauseConnection);
    QObject::disconnect(extractConnection);
    QObject::disconnect(extractErrorConnection);
}

AcquisitionWrapper::AcquisitionWrapper() : d(std::make_shared<AcquisitionWrapper_P>())
{
    ZVSystem* system = zv::python::getZVSystem();
    if (!system)
        throw std::runtime_error("No system is running");
    d->system = system;
    d->api = &system->acquisitionApi();
    d->filesCoordinator = &system->openedFilesCoordinator();
}

AcquisitionWrapper::~AcquisitionWrapper()
{
    // No handler may find the private part once the object has gone: the connections end first,
    // and a handler already under way finds the weak reference empty.
    d->disconnectChain();
    for (const QMetaObject::Connection& connection : d->operationConnections)
        QObject::disconnect(connection);
    d->operationConnections.clear();
    // The extraction's worker ends with its coordinator, here on the Python thread, and its
    // handler may be waiting for the interpreter lock meanwhile.
    std::unique_ptr<data_ops::IPhaseCoordinator> coordinator = std::move(d->phaseCoordinator);
    d.reset();
    if (coordinator && Py_IsInitialized() && PyGILState_Check()) {
        py::gil_scoped_release release;
        coordinator.reset();
    }
}

Api& AcquisitionWrapper::api() const
{
    if (zv::python::getZVSystem() != d->system)
        throw std::runtime_error("No system is running");
    return *d->api;
}

void AcquisitionWrapper::setupAcquisitionFutures()
{
    // The handlers of an earlier start would complete the new futures too.
    d->disconnectChain();
    d->reconstructionCancelled = false;
    d->reconstructionFailure.clear();
    d->requestedArchive.clear();
    d->acquisitionFuture = zv::python::makeFuture("RI Fluo Discrete Acquisition");
    d->reconstructionFuture = zv::python::makeFuture("Offline reconstruction");
    d->extractFuture = zv::python::makeFuture("Auto Extract");

    const Weak weak = d;
    Api& interface = api();
    d->extractFuture->setCancellable([weak, mine = WeakFuture(d->extractFuture)] {
        py::gil_scoped_acquire lock;
        const auto d = owner(weak, &AcquisitionWrapper_P::extractFuture, mine);
        if (!d)
            return;
        const FuturePtr extract = std::move(d->extractFuture);
        data_ops::IPhaseCoordinator* coordinator = d->phaseCoordinator.get();
        log()->warn("{}:{} Cancelling auto extract", ZV_HERE);
        try {
            if (coordinator)
                coordinator->cancel();
        } catch (const std::exception& error) {
            log()->error("{}:{} The extraction did not take the cancel: {}", ZV_HERE, error.what());
        }
        extract->setAborted(extractionCancelled);
    });
    OfflineReconstructionState* reconstruction = interface.offlineReconstructionState();
    d->reconstructionFuture->setCancellable([weak, reconstruction, mine = WeakFuture(d->reconstructionFuture)] {
        {
            py::gil_scoped_acquire lock;
            const auto d = owner(weak, &AcquisitionWrapper_P::reconstructionFuture, mine);
            if (!d || zv::python::getZVSystem() != d->system)
                return;
            d->reconstructionCancelled = true;
            log()->warn("{}:{} Cancelling offline reconstruction", ZV_HERE);
        }
        onThreadOf(*reconstruction, [reconstruction] { reconstruction->cancel(); });
    });

    AcquisitionState* acquiring = interface.acquiringState();
    // The run's phases: Reconstructing as the reconstruction begins; Done, or Failed after its
    // error, as it is left (a Failed before any reconstruction is an abort, handled below).
    d->reconstructionStoppedConnection = QObject::connect(
        &interface, &Api::runPhaseChanged, reconstruction,
        [weak, acquiring, mine = WeakFuture(d->reconstructionFuture),
         began = std::make_shared<bool>(false)](RunPhase phase, const QString&) {
            if (phase == RunPhase::Reconstructing)
                *began = true;
            else if (*began && (phase == RunPhase::Done || phase == RunPhase::Failed))
                onReconstructionStopped(weak, mine, acquiring);
        },
        Qt::DirectConnection);
    d->reconstructionErrorConnection = QObject::connect(
        reconstruction, &OfflineReconstructionState::reconstructionError, reconstruction,
        [weak, mine = WeakFuture(d->reconstructionFuture)](const QString& error) {
            onReconstructionError(weak, mine, error.toStdString());
        },
        Qt::DirectConnection);
    d->reconstructionStartedConnection = QObject::connect(
        &interface, &Api::runPhaseChanged, reconstruction,
        [weak, acquiring, mine = WeakFuture(d->acquisitionFuture),
         seen = std::make_shared<RunPhase>(RunPhase::Done)](RunPhase phase, const QString& reason) {
            // Only this start's own refusal: it is told after its ReachingIdle, before any
            // beginning (an earlier run's end may still be told as this start is set up).
            if (phase == RunPhase::Failed && *seen == RunPhase::ReachingIdle)
                onAborted(weak, mine, std::string(), reason.toStdString());
            else if (phase == RunPhase::Reconstructing)
                onReconstructionStarted(weak, mine, acquiring);
            if (phase == RunPhase::ReachingIdle || phase == RunPhase::Calibrating)
                *seen = phase;
        },
        Qt::DirectConnection);
    d->abortedConnection = QObject::connect(
        acquiring, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, acquiring,
        [weak, acquiring, mine = WeakFuture(d->acquisitionFuture)] {
            onAborted(weak, mine, acquiring->storageFailure(), acquiring->refusal());
        },
        Qt::DirectConnection);
    // Only a running time-lapse has a pause interface.
    if (procedure::IPausable* pause = onThreadOf(*acquiring, [acquiring] { return acquiring->pauseInterface(); }))
        d->pauseConnection = QObject::connect(
            pause, &procedure::IPausable::pauseFinished, pause,
            [weak](const PauseInformation& information) { onPauseFinished(weak, information); }, Qt::DirectConnection);
}

FuturePtr AcquisitionWrapper::startRiFluoDiscrete(const SetupMetadata& setup, const RoughFocuses& focus)
{
    setupAcquisitionFutures();
    d->requestedArchive = setup.acquisitionSettings().savePath().value();
    // The handlers may complete and drop it while the interface's thread starts the acquisition.
    const FuturePtr acquired = d->acquisitionFuture;
    try {
        std::set<WellAddress> wells;
        for (const auto& entry : focus.perWell())
            wells.insert(entry.first);
        const acquisition::ParametrizedAreaList& areas = setup.acquisitionSettings().areas();
        const BoundingBoxValidation coverage(areas, wells);
        if (!coverage.missingCols().empty() || !coverage.missingRows().empty())
            throw std::runtime_error(coverageError(coverage.missingCols(), coverage.missingRows()));
        const std::unique_ptr<IWellplateInterpolation> interpolator = createInterpolator(focus.perWell());
        // The focus of the locations the acquisition visits (the settings' own), and of the
        // areas' pattern (one location per well), which the interface checks a request against.
        // Out of the reach of the wells with focus the interpolation answers 0 m, which would send
        // the objective into the plate.
        const AcquisitionPlan plan = planAcquisition(setup.acquisitionSettings(), {});
        std::map<Location, FocusInfo> perLocation;
        const auto focusAt = [&](const Location& location) {
            if (!interpolator->covers(location.well()))
                throw std::runtime_error("No focus for " + location.str()
                                         + ": its well is out of reach of the wells given a focus");
            perLocation.emplace(location, interpolator->focusFor(location.well()));
        };
        // The place where the stage stands takes its own height: no well's focus is its.
        for (const PlannedLocation& planned : plan.locations)
            if (!planned.whereTheStageStands)
                focusAt(planned.location);
        for (const Location& location : plan.pattern)
            focusAt(location);
        const FocusMap focusMap(perLocation);
        Api& interface = api();
        onThreadOf(interface, [&] { interface.run(setup, focusMap); });
    } catch (const std::exception& error) {
        // Nothing of this start may complete a future later.
        d->disconnectChain();
        d->acquisitionFuture.reset();
        log()->warn("{}:{} Couldn't start Acquisition: {}", ZV_HERE, error.what());
        acquired->setAborted(error.what());
    }
    return acquired;
}

bool AcquisitionWrapper::canStartOfflineReconstruction()
{
    Api& interface = api();
    return onThreadOf(interface, [&] { return interface.offlineReconstructionState()->canReconstruct(); });
}

WellPlate* AcquisitionWrapper::wellplate()
{
    Api& interface = api();
    return onThreadOf(interface, [&] { return interface.wellplate(); });
}

std::shared_ptr<GridScan> AcquisitionWrapper::generateGridscan(int columns, int rows, double overlap)
{
    if (columns < 0 || rows < 0)
        throw std::invalid_argument("A grid scan cannot have a negative number of positions");
    const appConfig::AppConfig configuration(getAppConfigPath());
    const double byDefault = configuration.gridscan.overlap;
    // A NaN differs from every default.
    if (!(overlap == byDefault))
        log()->warn("{}:{} Using overlap of {}, default would be {}", ZV_HERE, overlap, byDefault);
    Api& interface = api();
    const LocalTranslationVectors vectors =
        onThreadOf(interface, [&] { return interface.acquiringState()->localTranslationVectors(overlap); });
    return std::make_shared<GridScan>(
        GridScan::generateGridscan(static_cast<unsigned>(columns), static_cast<unsigned>(rows), vectors));
}

int AcquisitionWrapper::laserShotsNumber()
{
    Api& interface = api();
    return onThreadOf(interface, [&] { return interface.hwafSettings().nbShots; });
}

double AcquisitionWrapper::sensitivityCalibrationStepsNumber()
{
    Api& interface = api();
    const devices::AutofocusLaserSettings settings = onThreadOf(interface, [&] { return interface.hwafSettings(); });
    return settings.range / settings.step;
}

std::unique_ptr<WhiteLightWrapper> AcquisitionWrapper::whiteLight()
{
    return std::make_unique<WhiteLightWrapper>(api());
}

std::optional<std::pair<double, double>> AcquisitionWrapper::laserSpot(const framedata::HardwareAutofocus& image)
{
    Api& interface = api();
    const devices::AutofocusLaserSettings settings = onThreadOf(interface, [&] { return interface.hwafSettings(); });
    py::gil_scoped_release release;
    const std::optional<framedata::SpotCenter> spot =
        framedata::detectLaserSpot(image, {settings.gaussianBlurSigmaX, settings.gaussianBlurSigmaY},
                                   settings.minSpotDiameter, settings.minSpotIntensity, nullptr, false);
    if (!spot)
        return std::nullopt;
    return std::make_pair(spot->x, spot->y);
}

std::unique_ptr<FluoShotWrapper> AcquisitionWrapper::takeFluoShot(const FluoParameters& parameters)
{
    Api& interface = api();
    auto shot = std::make_unique<FluoShotWrapper>(interface, parameters);
    // As the autofocus shot: taken from idle only, asked again when the machine left idle as it
    // was asked; refused while another activity runs.
    if (!python::askFromIdle(interface, *interface.fluoShotState(), d->operationConnections,
                             [&interface, parameters] { interface.takeFluoShot(parameters); }))
        logger::getLogger("Acquisition")
            ->warn("{}:{} The acquisition is busy: the fluorescence shot starts from idle only", ZV_HERE);
    return shot;
}

} // namespace zv::acquisition
