#include "AcquisitionStatePrivate.h"
#include "ArgumentAs.h"

#include "acquisition/LiveMetrics.h"
#include "acquisition/procedures/CustomAcquisition.h"
#include "acquisition/procedures/CustomAcquisitionParameters.h"
#include "acquisition/procedures/ZVAcquisitionRIContinuous.h"
#include "acquisition/procedures/ZVAcquisitionRIFluoDiscrete.h"
#include "acquisition/state/ConnectionState.h"
#include "acquisition/state/EntryGuard.h"

#include <devices/Morvane.h>
#include <devices/UserErrors.h>

#include <algochain/DummyVolumeGenerator.h>
#include <algochain/VolumeGenerator.h>
#include <definitions/ZvModel.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/sarnik/appsettings.h>
#include <foundation/PathUtils.h>
#include <foundation/ThreadUtils.h>
#include <framestore/IImageDispatcher.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/Callbacks.h>
#include <zvtools/JsonSerializer.h>
#include <zvtools/TState.h>

#include <QPointer>
#include <QStateMachine>

#include <exception>
#include <functional>

namespace zv::acquisition {

namespace {

const char* const processingTitle = "Processing";
const char* const processingMessage = "Advanced hologram processing ongoing...";

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Acquisition");
}

} // namespace

AcquisitionState::Pimpl::Pimpl(AcquisitionState& state, const zv::Callbacks& userCallbacks,
                               zv::devices::Morvane& device, zv::framedata::IImageDispatcher& imageDispatcher)
    : QObject(&state), algorithmSettings(zv::createAlgorithmSettings(zv::AlgorithmSettingsType::FromFiles)),
      owner(&state), microscope(device), callbacks(userCallbacks), dispatcher(imageDispatcher)
{
}

AcquisitionState::Pimpl::~Pimpl()
{
    // The pipeline first: it hands the generator back before the generator goes.
    pipeline.reset();
    queuingStrategy.reset();
    volumeGenerator.reset();
    procedure.reset();
}

void AcquisitionState::Pimpl::breakStageConnection()
{
    QObject::disconnect(stageConnection);
    stageConnection = {};
    QObject::disconnect(refusalConnection);
    refusalConnection = {};
}

// --- Entry and set-up ----------------------------------------------------------------------------

void AcquisitionState::Pimpl::setUp(QEvent* event)
{
    if (event == nullptr || event->type() != QEvent::StateMachineSignal)
        logAndThrow<LogicError>(ZV_HERE, "Transition for this object should only be triggered by the state machine");
    const QList<QVariant> arguments = static_cast<QStateMachine::SignalEvent*>(event)->arguments();
    if (arguments.size() != 2)
        logAndThrow<LogicError>(ZV_HERE, "Transition signal expects exactly two parameters");
    zv::FocusMap focus;
    if (const auto map = argumentAs<zv::FocusMap>(arguments.at(1))) {
        focus = *map;
        log()->info("{}:{} List of {} initial focus loaded", ZV_HERE, focus.perLocation.size());
    }
    if (const auto setupArgument = argumentAs<zv::SetupMetadata>(arguments.at(0)))
        setUpStandard(*setupArgument, focus);
    else if (const auto custom = argumentAs<procedure::CustomAcquisitionParameters>(arguments.at(0)))
        setUpCustom(*custom, focus);
    else
        logAndThrow<LogicError>(
            ZV_HERE,
            "Transition signal expects one parameter of type AcquisitionSettings or CustomAcquisitionParameters");
}

void AcquisitionState::Pimpl::setUpStandard(const zv::SetupMetadata& metadata, const zv::FocusMap& focus)
{
    if (procedure)
        logAndThrow<RuntimeError>(ZV_HERE, "Acquisition is not ready to be set-up");
    breakStageConnection();
    const AcquisitionSettings& settings = metadata.acquisitionSettings();
    const bool continuous = settings.measurementPeriod().value() <= std::chrono::duration<double>(0.0)
                            && settings.measurementNumber().value() != 1;
    const bool autofocus = settings.doAutofocus().value() && microscope.autofocusEnabled();
    const AutofocusState mode = !autofocus                          ? AutofocusState::NO_AUTOFOCUS
                                : microscope.hasHardwareAutofocus() ? AutofocusState::HARDWARE_AUTOFOCUS
                                                                    : AutofocusState::SOFTWARE_AUTOFOCUS;
    if (mode == AutofocusState::HARDWARE_AUTOFOCUS) {
        bool anyReference = false;
        for (const auto& [id, info] : focus.perLocation)
            anyReference = anyReference || info.spotCenter.has_value();
        if (!anyReference)
            logAndThrow<RuntimeError>(ZV_HERE, "No AF reference for any well");
    }
    const zv::FocusMap runFocus = focusHere(settings.locations(), focus);
    if (continuous) {
        const std::chrono::duration<double> total =
            static_cast<double>(settings.measurementNumber().value()) * microscope.minimalHoloshotDuration();
        procedure = std::make_unique<procedure::ZVAcquisitionRIContinuous>(
            settings.wellplate(), settings.locations(), total, std::chrono::duration<double>(1800.0), mode, runFocus);
    } else {
        procedure = std::make_unique<procedure::ZVAcquisitionRIFluoDiscrete>(settings, mode, runFocus);
    }
    commonSetUp(metadata);
}

void AcquisitionState::Pimpl::setUpCustom(const procedure::CustomAcquisitionParameters& parameters,
                                          const zv::FocusMap& focus)
{
    if (procedure)
        logAndThrow<RuntimeError>(ZV_HERE, "Acquisition is not ready to be set-up");
    const AcquisitionSettings& settings = parameters.settings.acquisitionSettings();
    const AutofocusState mode = !settings.doAutofocus().value()     ? AutofocusState::NO_AUTOFOCUS
                                : microscope.hasHardwareAutofocus() ? AutofocusState::HARDWARE_AUTOFOCUS
                                                                    : AutofocusState::SOFTWARE_AUTOFOCUS;
    auto custom = std::make_unique<procedure::CustomAcquisition>(
        settings.wellplate(), settings.locations(), settings.areas(), mode, focusHere(settings.locations(), focus));
    custom->stopAfterNumberOfIterations(parameters.iterationCountBeforeStop);
    for (const auto& action : parameters.actions)
        custom->addAction(action->clone());
    if (parameters.stopActions.empty())
        custom->setDefaultStopAction();
    else
        for (const auto& action : parameters.stopActions)
            custom->addStopAction(action->clone());
    breakStageConnection();
    procedure = std::move(custom);
    commonSetUp(parameters.settings);
}

zv::FocusMap AcquisitionState::Pimpl::focusHere(const LocationList& locations, const zv::FocusMap& focus) const
{
    // A request without locations runs where the stage stands, at the procedure's default
    // location, for which the caller has no focus: its focus is the stage's present height.
    zv::FocusMap completed = focus;
    if (!locations.empty())
        return completed;
    FocusInfo here;
    here.z = microscope.stagePosition().coord(Axis::Z).count();
    completed.perLocation.emplace(procedure::ZVAcquisition::defaultLocation().quickID(), here);
    return completed;
}

void AcquisitionState::Pimpl::commonSetUp(const zv::SetupMetadata& metadata)
{
    setup = std::make_unique<zv::SetupMetadata>(metadata);
    const AcquisitionSettings& settings = setup->acquisitionSettings();
    QObject::disconnect(badCalibrationConnection);
    badCalibrationConnection = connect(this, &Pimpl::badCalibration, this, &Pimpl::askAboutBadCalibration);
    const zv::AlgorithmSettings reconstruction =
        owner->makeAlgorithmSettings(settings.mountingMediumRI().value(), settings.mountingMediumName().value());
    if (!microscope.hasHardwareAutofocus())
        microscope.setupAutofocusVolGenerator(reconstruction, autofocusImplementation);
    microscope.setWellplateUuid(settings.wellplate().uuid().value());
}

// --- First location and calibration --------------------------------------------------------------

void AcquisitionState::Pimpl::onMoveTo1st()
{
    procedure->liveMetrics().setAcquisitionStartingTimestamp();
    takeFirstLocationWhenAllowed();
}

void AcquisitionState::Pimpl::takeFirstLocationWhenAllowed()
{
    // A stage still moving (the park that ended the acquisition before, a user's move) would refuse
    // the first requests of this one, and its stop would pass for the arrival at the first
    // location; a microscope still busy (a run that ended on a failure is being put back) refuses
    // every move until it is idle again. Either way the first location is asked for once the stage
    // may move. Each wait is connected before the stage is asked, so that a change in between is
    // not missed.
    breakStageConnection();
    const auto again = [this] {
        breakStageConnection();
        if (procedure)
            takeFirstLocationWhenAllowed();
    };
    stageConnection = connect(&microscope, &zv::devices::Morvane::stageMovementStopped, this, again);
    if (microscope.stageIsMoving()) {
        log()->debug("{}:{} The stage is moving: the 1st location is taken once it stops", ZV_HERE);
        return;
    }
    breakStageConnection();
    // A stage that is not ready at all never allows a move: asked all the same, its refusal ends
    // the run.
    if (microscope.stageIsReady() && !microscope.stageCanDoTranslation()) {
        stageConnection = connect(&microscope, &zv::devices::Morvane::stageMovementAllowed, this, again);
        if (!microscope.stageCanDoTranslation()) {
            log()->debug("{}:{} The microscope holds the stage: the 1st location is taken once it allows moves",
                         ZV_HERE);
            return;
        }
        breakStageConnection();
    }
    goTo1st();
}

void AcquisitionState::Pimpl::goTo1st()
{
    const Location first = procedure->locations()[0];
    firstLocationInWell = procedure->wellPlate().locationIsWithinWell(first);
    if (firstLocationInWell) {
        breakStageConnection();
        stageConnection =
            connect(&microscope, &zv::devices::Morvane::stageMovementStopped, this, &Pimpl::onArrivedAt1st);
        // A refused move never stops: the refusal ends the run with its reason.
        QObject::disconnect(refusalConnection);
        refusalConnection = connect(&microscope, &zv::devices::Morvane::movementNotAllowed, this, [this] {
            breakStageConnection();
            log()->error("{}:{} The stage refused the move to the 1st location", ZV_HERE);
            lastCalibrationError = zv::devices::UnexpectedDeviceError(
                "The stage refused to move to the first location: the microscope blocked its movement");
            emit firstLocationRefused();
        });
        log()->debug("{}:{} Moving to 1st location {}", ZV_HERE, first.str());
        procedure->moveToLocation(microscope, first);
    } else {
        log()->debug("{}:{} Location not valid, 1st location is here", ZV_HERE);
        emit atLocation();
    }
}

void AcquisitionState::Pimpl::onArrivedAt1st()
{
    if (!procedure) {
        log()->warn("{}:{} moveTo1stLocationConnection called with no acq object", ZV_HERE);
        return;
    }
    breakStageConnection();
    log()->trace("{}:{} At 1st location", ZV_HERE);
    emit atLocation();
}

void AcquisitionState::Pimpl::onCalibrationChecking()
{
    const ParametrizedAreaList areas = setup->acquisitionSettings().areas();
    bool anyRefractiveIndex = false;
    for (const auto& area : areas)
        anyRefractiveIndex = anyRefractiveIndex || area.riFireEach().value() != 0;
    if (!anyRefractiveIndex) {
        emit skipToAcquisition();
        return;
    }
    if (calibrationId.id() != -1 && !setup->acquisitionSettings().forceCalibration().value())
        emit requestCalibrationCheck(microscope.latestCalibrationId());
    else
        emit skipCalibrationCheck();
}

void AcquisitionState::Pimpl::askAboutBadCalibration()
{
    const std::map<zv::Callbacks::ButtonRole, std::string> buttons{{zv::Callbacks::ApplyRole, "Acquire"},
                                                                   {zv::Callbacks::ActionRole, "Calibrate"},
                                                                   {zv::Callbacks::RejectRole, "Abort"}};
    const zv::Callbacks::ButtonRole answer = callbacks.requestChoice(
        zv::Callbacks::Warning, "Bad calibration", "The signal quality is low", "", buttons, zv::Callbacks::RejectRole);
    switch (answer) {
    case zv::Callbacks::RejectRole:
        emit owner->abort();
        break;
    case zv::Callbacks::ActionRole:
        emit forceCalibration();
        break;
    case zv::Callbacks::ApplyRole:
        emit forceAcquisition();
        break;
    default:
        break;
    }
}

// --- The procedure -------------------------------------------------------------------------------

void AcquisitionState::Pimpl::startProcedure()
{
    if (!setup)
        logAndThrow<LogicError>(ZV_HERE, "Acquisition params are undefined");
    concurrentWrites = 0;
    algorithmSettings->setBandpass(microscope.bandPass());
    // The pipeline goes before the generator and the queue it uses.
    pipeline.reset();
    queuingStrategy.reset();
    if (reconstructionDisabled)
        volumeGenerator = std::make_unique<zv::algochain::DummyVolumeGenerator>();
    else
        volumeGenerator = std::make_unique<zv::algochain::VolumeGenerator>(algorithmSettings->settings(), 1);
    connect(volumeGenerator.get(), &zv::IVolumeGenerator::resultReady, this, &Pimpl::resultReady);
    queuingStrategy = zv::createQueuingStrategy(10);
    volumeGenerator->enableDigitalRefocus(!microscope.hasHardwareAutofocus());
    pipeline = std::make_unique<zv::Holo2VolPipeline>(*volumeGenerator, *queuingStrategy);
    if (reconstructionDisabled)
        pipeline->stopProcessingHolograms();

    const zv::devices::AutofocusLaserSettings laser = microscope.hwafSettings();
    const zv::devices::AutofocusSensitivity sensitivity = microscope.hwafSensitivity();
    const zv::HardwareAutofocusSettings autofocusSettings(
        laser.nbShots, laser.maxIterations, zv::DistanceMicrometres(laser.minStageDisplacement),
        sensitivity.sensitivity, {sensitivity.axisX, sensitivity.axisY});
    // The record names the file only once the dispatcher has created it: a kill before (during
    // the calibration) leaves no recovery offered for a file that never existed.
    bool created = false;
    try {
        created = dispatcher.start(microscope.description(), *setup, algorithmSettings->settings(), autofocusSettings);
    } catch (const std::exception& error) {
        // The file could not be made (a full disk): the run ends before it starts, told with the
        // failure's own text, as a failed write is.
        storageFailed = true;
        noteStorageFailure(error.what());
        throw;
    }
    if (created)
        lastAcquisition.setAcquisitionFile(zv::qstringFromPath(setup->acquisitionSettings().savePath().value()));

    procedure::ZVAcquisition* running = procedure.get();
    connect(owner, &AcquisitionState::acquisitionError, running, &procedure::ZVAcquisition::stop);
    connect(owner, &AcquisitionState::abort, running, [this, running] {
        aborted = true;
        running->stop();
    });
    running->connectToDevice(microscope);
    procedure::DataEvents* events = &running->dataEvents_;
    connect(events, &procedure::DataEvents::newFrameDataHolo, pipeline.get(), &zv::Holo2VolPipeline::addHolo);
    connect(events, &procedure::DataEvents::hologramSetComplete, pipeline.get(),
            &zv::Holo2VolPipeline::completeHoloStack);
    connect(events, &procedure::DataEvents::stopAcquisitionPrematurely, owner,
            &AcquisitionState::acquisitionStoppedPrematurely);
    connect(events, &procedure::DataEvents::stopAcquisitionPrematurely, running, &procedure::ZVAcquisition::stop);
    connect(events, &procedure::DataEvents::acquisitionFinished, this, &Pimpl::acquisitionToBeFinished,
            Qt::QueuedConnection);
    connect(events, &procedure::DataEvents::acquisitionFinished, running,
            &procedure::ZVAcquisition::disconnectFromDevice);
    connectRelays();

    emit owner->startProcedure(processingTitle, processingMessage, false, 2000, false);
    log()->info("{}:{} Starting acquisition with settings {}", ZV_HERE, zv::propertyToByteArray(*setup).toStdString());
    // The calibration made before the run counts as BAD for the procedure's own choices (a new
    // well starts from it only as from another well's); its real grade is stored by the quality
    // forwarder, which hears the calibration itself.
    running->onCalibrationReady(calibrationId, zv::CalibrationQuality::Bad);
    running->start();
    emit owner->acquisitionAcquiring(*setup);
}

void AcquisitionState::Pimpl::connectRelays()
{
    procedure::DataEvents* events = &procedure->dataEvents_;
    zv::Holo2VolPipeline* reconstruction = pipeline.get();
    procedure::ZVAcquisition* running = procedure.get();
    connect(
        events, &procedure::DataEvents::newFrameDataFluoImage, events,
        [this](const zv::framedata::FluoImage& image) { launchWrite([&] { return dispatcher.dispatch(image); }); },
        Qt::DirectConnection);
    connect(
        events, &procedure::DataEvents::newFrameDataWhiteLightImageToSave, events,
        [this](const zv::framedata::WhiteLight& image) { launchWrite([&] { return dispatcher.dispatch(image); }); },
        Qt::DirectConnection);
    connect(
        events, &procedure::DataEvents::newCalibQuality, events,
        [this](int cycle, const zv::Location& location, zv::CalibrationQuality quality) {
            launchWrite([&] { return dispatcher.dispatch(cycle, location, quality); });
        },
        Qt::DirectConnection);
    connect(
        events, &procedure::DataEvents::newFocusQuality, events,
        [this](int cycle, const zv::Location& location, int index, std::size_t count, zv::FocusQuality quality) {
            launchWrite([&] { return dispatcher.dispatch(cycle, location, index, count, quality); });
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::discardedStack, reconstruction,
        [this](const zv::framedata::HoloStack& stack) {
            launchWrite([&] { return dispatcher.dispatch(stack, false); });
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::reconstructionStarted, reconstruction,
        [running](const zv::framedata::HoloStack& stack) {
            running->liveMetrics().setLocationBeingReconstructed(stack.annotations());
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::riVolReady, reconstruction,
        [this](const zv::framedata::HoloStack& stack, const zv::framedata::RIVol& volume) {
            if (zv::appConfig::UserConfig::getInstance()->saveHolograms())
                launchWrite([&] { return dispatcher.dispatch(stack, true); });
            launchWrite([&] { return dispatcher.dispatch(volume); });
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::progress, reconstruction,
        [this](int percent) { emit owner->progress(percent, processingTitle, processingMessage, false); },
        Qt::DirectConnection);
}

void AcquisitionState::Pimpl::launchWrite(const std::function<QtPromise::QPromise<void>()>& dispatch)
{
    // Once a write has failed the run is ending: nothing more is handed to the store, whose
    // failed writes would not be kept anyway.
    if (storageFailed) {
        log()->warn("{}:{} An item of the run was dropped: the storage failed before", ZV_HERE);
        return;
    }
    QtPromise::QPromise<void> write = QtPromise::QPromise<void>::resolve();
    try {
        write = dispatch();
    } catch (...) {
        // A dispatcher that fails before it hands out its promise fails the write all the same.
        write = QtPromise::QPromise<void>::reject(std::current_exception());
    }
    addConcurrentWrite(std::move(write));
}

void AcquisitionState::Pimpl::addConcurrentWrite(QtPromise::QPromise<void> write)
{
    // Counted down either way: a rejected write is over too. The first failure ends the run in
    // "storageFailure", which waits for the rest to be over. The continuations run on this thread
    // (the one that registers them).
    QPointer<Pimpl> self(this);
    write.then(
        [self] {
            if (!self)
                return;
            --self->concurrentWrites;
            emit self->concurrentWriteNumberChanged(self->concurrentWrites);
        },
        [self](const std::exception_ptr& error) {
            std::string reason = "unknown failure";
            if (error) {
                logger::guard(
                    "Acquisition", ZV_HERE, "A write to storage failed", [&] { std::rethrow_exception(error); },
                    [&](const std::string& what) { reason = what; });
            } else {
                log()->error("{}:{} A write to storage failed: {}", ZV_HERE, reason);
            }
            if (!self)
                return;
            self->noteStorageFailure(reason);
            --self->concurrentWrites;
            emit self->concurrentWriteNumberChanged(self->concurrentWrites);
            emit self->writeFailed();
        });
    ++concurrentWrites;
    emit concurrentWriteNumberChanged(concurrentWrites);
}

void AcquisitionState::Pimpl::noteStorageFailure(const std::string& reason)
{
    if (storageFailureText.empty())
        storageFailureText = reason.empty() ? std::string("A write to storage failed") : reason;
}

// --- The end -------------------------------------------------------------------------------------

void AcquisitionState::Pimpl::onFinishing()
{
    // A write failed already: "storageFailing" is on its way and ends the run.
    if (!storageFailureText.empty())
        return;
    if (concurrentWrites == 0 && !pipeline->isProcessing()) {
        finalStep();
        return;
    }
    pipeline->stopProcessingHolograms();
    auto holder = std::make_shared<QMetaObject::Connection>();
    *holder = connect(this, &Pimpl::concurrentWriteNumberChanged, this, [this, holder](int count) {
        // A failed write takes the run to "storageFailing", which waits for the writes itself.
        if (storageFailed || !storageFailureText.empty()) {
            QObject::disconnect(*holder);
            return;
        }
        const bool processing = pipeline && pipeline->isProcessing();
        log()->debug("{}:{} AcquisitionFinishing - n{} - processing={}", ZV_HERE, count, processing);
        if (count == 0 && !processing) {
            QObject::disconnect(*holder);
            finalStep();
        }
    });
    emit owner->acquisitionFinishing();
}

void AcquisitionState::Pimpl::finalStep()
{
    // The save runs this thread's events: a failure met meanwhile closes the file once it is over.
    savingFile = true;
    dispatcher.finish(false);
    savingFile = false;
    if (closeAfterSave) {
        closeAfterSave = false;
        dispatcher.finish(true);
    }
    // A save that failed (told as writeError meanwhile) ends the run in "storageFailure", the
    // record left unfinished so that the file is offered for recovery.
    const bool saved = storageFailureText.empty();
    if (saved) {
        lastAcquisition.markAcquisitionFinished();
        emit acquisitionFinished();
    }
    if (firstLocationInWell && !aborted)
        microscope.stageMoveToPark();
}

void AcquisitionState::Pimpl::onStorageFailing()
{
    storageFailed = true;
    if (storageFailureText.empty())
        storageFailureText = "A write to storage failed";
    if (procedure)
        procedure->stop();
    if (pipeline)
        pipeline->stopProcessingHolograms();
    // The file is closed once every write handed out has ended: a write still under way may be
    // one the store acknowledges, which the closing must not cut off.
    if (concurrentWrites == 0) {
        emit writesSettled();
        return;
    }
    auto holder = std::make_shared<QMetaObject::Connection>();
    *holder = connect(this, &Pimpl::concurrentWriteNumberChanged, this, [this, holder](int count) {
        if (count != 0)
            return;
        QObject::disconnect(*holder);
        emit writesSettled();
    });
}

void AcquisitionState::Pimpl::onStorageFailure()
{
    if (savingFile)
        closeAfterSave = true;
    else
        dispatcher.finish(true);
    warnOfStorageFailure();
}

void AcquisitionState::Pimpl::warnOfStorageFailure()
{
    log()->error("{}:{} The acquisition ends on a storage failure: {}", ZV_HERE, storageFailureText);
    callbacks.warn("Error while trying to save acquisition data",
                   "You may be out of disk space, the file may be open in an other program or maybe even destroyed. "
                   "\n\nThe acquisition was terminated and the acquisition file has been closed.",
                   "", zv::Callbacks::Close);
}

void AcquisitionState::Pimpl::closeAfterCalibrationEnd()
{
    dispatcher.finish(true);
    lastAcquisition.markAcquisitionFinished();
}

void AcquisitionState::Pimpl::reportEnd()
{
    emit owner->acquisitionFinished();
    if (aborted || refused || storageFailed) {
        emit owner->acquisitionAbortedSkipOfflineReconstruction();
    } else if (disconnected && procedure && setup) {
        const zv::FocusMap focus = procedure->currentFocus();
        const zv::LocationList locations = procedure->locations();
        emit owner->acquisitionFinishedWithDisconnection(*setup, procedure->currentCycleNumber(), locations, focus);
    } else {
        emit owner->acquisitionFinishedWithoutDisconnection();
    }
}

void AcquisitionState::Pimpl::releaseRun()
{
    pipeline.reset();
    queuingStrategy.reset();
    volumeGenerator.reset();
    procedure.reset();
    setup.reset();
}

// --- The state -----------------------------------------------------------------------------------

AcquisitionState::AcquisitionState(const zv::Callbacks& callbacks, zv::devices::Morvane& morvane,
                                   zv::framedata::IImageDispatcher& dispatcher, QState* parent)
    : DeviceState(QStringLiteral("RiFluoAcquisition"), morvane, parent),
      d(new Pimpl(*this, callbacks, morvane, dispatcher))
{
    using zv::devices::CalibrationEvents;
    using zv::devices::Morvane;
    CalibrationEvents* calibration = &morvane.calibrationEvents;

    auto* procedureState = new zv::TraceableState(QStringLiteral("AcquisitionProcedure"), this);
    setInitialState(procedureState);
    auto* connection = new ConnectionState(callbacks, morvane, procedureState);
    connection->setObjectName(QStringLiteral("ConnectionState"));
    procedureState->setInitialState(connection);
    auto* connectionFailure = new zv::TraceableFinalState(QStringLiteral("connectionFailure"), procedureState);
    auto* moveTo1st = new zv::TraceableState(QStringLiteral("moveTo1st"), procedureState);
    auto* calibrationChecking = new zv::TraceableState(QStringLiteral("calibrationChecking"), procedureState);
    auto* calibrating = new zv::TraceableState(QStringLiteral("calibrating"), procedureState);
    auto* calibrationWarning = new zv::TraceableState(QStringLiteral("calibrationWarning"), procedureState);
    auto* calibrationFailure = new zv::TraceableFinalState(QStringLiteral("calibrationFailure"), procedureState);
    auto* calibrationWarningAbort =
        new zv::TraceableFinalState(QStringLiteral("calibrationWarningAbort"), procedureState);
    auto* calibrationAborted = new zv::TraceableFinalState(QStringLiteral("calibrationAborted"), procedureState);
    auto* waitForWhiteLight =
        new zv::TraceableState(QStringLiteral("calibrationFailureWaitForWhiteLightState"), procedureState);
    auto* acquisition = new zv::TraceableState(QStringLiteral("acquisition"), procedureState);
    auto* procedureRunning = new zv::TraceableState(QStringLiteral("procedureRunning"), acquisition);
    acquisition->setInitialState(procedureRunning);
    auto* finishing = new zv::TraceableState(QStringLiteral("acquisitionFinishing"), acquisition);
    auto* finished = new zv::TraceableFinalState(QStringLiteral("acquisitionFinished"), acquisition);
    auto* acquisitionFailure = new zv::TraceableFinalState(QStringLiteral("acquisitionFailure"), acquisition);
    auto* riFluoFinished = new zv::TraceableFinalState(QStringLiteral("riFluoAcquisitionFinished"), procedureState);
    // A failed write: the run stops and waits for its other writes, then the file is closed.
    auto* storageFailing = new zv::TraceableState(QStringLiteral("storageFailing"), procedureState);
    auto* storageFailure = new zv::TraceableFinalState(QStringLiteral("storageFailure"), procedureState);
    // Where a refused entry ends: nothing was set up.
    auto* setupRefused = new zv::TraceableFinalState(QStringLiteral("setupRefused"), procedureState);
    d->guard = new EntryGuard(*this, *setupRefused);

    connection->addTransition(connection, &ConnectionState::finishSuccess, moveTo1st);
    connection->addTransition(connection, &ConnectionState::finishError, connectionFailure);
    moveTo1st->addTransition(d, &Pimpl::atLocation, calibrationChecking);
    moveTo1st->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    moveTo1st->addTransition(d, &Pimpl::firstLocationRefused, calibrationFailure);
    calibrationChecking->addTransition(calibration, &CalibrationEvents::calibrated, acquisition);
    calibrationChecking->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    calibrationChecking->addTransition(d, &Pimpl::skipCalibrationCheck, calibrating);
    calibrationChecking->addTransition(d, &Pimpl::skipToAcquisition, acquisition);
    calibrationChecking->addTransition(calibration, &CalibrationEvents::badCalibration, calibrating);
    calibrationChecking->addTransition(calibration, &CalibrationEvents::unrecoverableBadCalibration, calibrating);
    calibrationChecking->addTransition(calibration, &CalibrationEvents::calibrationAborted, calibrationAborted);
    calibrating->addTransition(calibration, &CalibrationEvents::calibrated, acquisition);
    calibrating->addTransition(calibration, &CalibrationEvents::calibrationError, waitForWhiteLight);
    calibrating->addTransition(calibration, &CalibrationEvents::calibrationAborted, calibrationAborted);
    calibrating->addTransition(calibration, &CalibrationEvents::badCalibration, calibrationWarning);
    calibrating->addTransition(calibration, &CalibrationEvents::unrecoverableBadCalibration, waitForWhiteLight);
    calibrating->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    calibrationWarning->addTransition(d, &Pimpl::forceCalibration, calibrating);
    calibrationWarning->addTransition(d, &Pimpl::forceAcquisition, acquisition);
    calibrationWarning->addTransition(this, &AcquisitionState::abort, calibrationWarningAbort);
    calibrationWarning->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    waitForWhiteLight->addTransition(&morvane, &Morvane::newWhiteLightImage, calibrationFailure);
    // No white-light image comes after a lost camera or control unit, nor once the user gave up.
    waitForWhiteLight->addTransition(&morvane, &Morvane::connectionLost, calibrationFailure);
    waitForWhiteLight->addTransition(this, &AcquisitionState::abort, calibrationFailure);
    procedureRunning->addTransition(this, &AcquisitionState::acquisitionError, acquisitionFailure);
    procedureRunning->addTransition(&morvane, &Morvane::connectionLost, finishing);
    procedureRunning->addTransition(d, &Pimpl::acquisitionToBeFinished, finishing);
    finishing->addTransition(d, &Pimpl::acquisitionFinished, finished);
    finishing->addTransition(&dispatcher, &zv::framedata::IImageDispatcher::writeError, storageFailing);
    finishing->addTransition(d, &Pimpl::writeFailed, storageFailing);
    acquisition->addTransition(acquisition, &QState::finished, riFluoFinished);
    acquisition->addTransition(&dispatcher, &zv::framedata::IImageDispatcher::writeError, storageFailing);
    acquisition->addTransition(d, &Pimpl::writeFailed, storageFailing);
    storageFailing->addTransition(d, &Pimpl::writesSettled, storageFailure);

    connect(&dispatcher, &zv::framedata::IImageDispatcher::writeError, d, [this](const QString& text) {
        if (active())
            d->noteStorageFailure(text.toStdString());
    });
    // Not through the guard: the procedure is ending already, the failure ends nothing more.
    connect(storageFailing, &QState::entered, d, [this] { d->onStorageFailing(); });
    connect(storageFailure, &QState::entered, d, [this] { d->onStorageFailure(); });
    connect(d->guard, &EntryGuard::refused, d, [this] { d->refused = true; });
    // A file that could not be made refuses the procedure's start: told as a failed write is.
    connect(setupRefused, &QState::entered, d, [this] {
        if (d->storageFailed)
            d->warnOfStorageFailure();
    });
    connect(&morvane, &Morvane::motorisedStageDisconnected, d, [this] { d->breakStageConnection(); });
    connect(&morvane, &Morvane::connectionLost, d, [this] {
        if (!active())
            return;
        d->fieldOfView.reset();
        d->translationVectors.clear();
        d->disconnected = true;
    });
    // Whichever step calibrated (the state's own calibration or the procedure's corrections at
    // a location), its error is what a run without a frame is told with.
    connect(calibration, &CalibrationEvents::calibrationError, d, [this](const ZVError& error) {
        if (active())
            d->lastCalibrationError = error;
    });
    connect(this, &AcquisitionState::acquisitionStoppedPrematurely, d, [this] {
        if (active())
            d->stoppedEarly = true;
    });
    connect(procedureState, &QState::finished, d, [this] { d->reportEnd(); });
    connect(moveTo1st, &QState::entered, d, [this] { d->guard->run([this] { d->onMoveTo1st(); }); });
    connect(calibrationChecking, &QState::entered, d,
            [this] { d->guard->run([this] { d->onCalibrationChecking(); }); });
    connect(d, &Pimpl::requestCalibrationCheck, &morvane, &Morvane::startCheckCalibration);
    connect(calibrating, &QState::entered, d, [this, calibration, &morvane] {
        QObject::disconnect(d->calibrationErrorConnection);
        d->calibrationErrorConnection =
            connect(calibration, &CalibrationEvents::calibrationError, this, &AcquisitionState::acquisitionError);
        morvane.startCalibration();
    });
    connect(calibrating, &QState::exited, d, [this] {
        QObject::disconnect(d->calibrationErrorConnection);
        d->calibrationErrorConnection = {};
    });
    connect(calibrationWarning, &QState::entered, d, [this] { emit d->badCalibration(); });
    connect(procedureRunning, &QState::entered, d, [this] { d->guard->run([this] { d->startProcedure(); }); });
    connect(finishing, &QState::entered, d, [this] { d->guard->run([this] { d->onFinishing(); }); });
    connect(acquisition, &QState::exited, d, [&morvane] {
        zv::devices::Morvane* microscope = &morvane;
        zv::postTo(microscope, [microscope] {
            microscope->resetAutofocusVolGenerator();
            microscope->resetDevices(true);
        });
    });
    connect(d, &Pimpl::acquisitionToBeFinished, &morvane, &Morvane::onStopAcquisitionRequest);
    connect(calibration, &CalibrationEvents::calibrated, d,
            [this](zv::devices::calibration::CalibId id, zv::CalibrationQuality) { d->calibrationId = id; });
    connect(calibrationAborted, &QState::entered, d, [this] { d->closeAfterCalibrationEnd(); });
    connect(calibrationFailure, &QState::entered, d, [this] { d->closeAfterCalibrationEnd(); });
    connect(d, &Pimpl::resultReady, this, &AcquisitionState::resultReady);
}

AcquisitionState::~AcquisitionState() = default;

void AcquisitionState::onEntry(QEvent* event)
{
    d->disconnected = false;
    d->aborted = false;
    d->refused = false;
    d->storageFailed = false;
    d->storageFailureText.clear();
    d->lastCalibrationError.reset();
    d->stoppedEarly = false;
    zv::TraceableState::onEntry(event);
    d->guard->run([this, event] { d->setUp(event); });
}

void AcquisitionState::onExit(QEvent* event)
{
    d->breakStageConnection();
    d->releaseRun();
    device().resetCalibrationFuture();
    device().resetCalibrationCheckFuture();
    QObject::disconnect(d->badCalibrationConnection);
    d->badCalibrationConnection = {};
    zv::TraceableState::onExit(event);
}

bool AcquisitionState::isAcquiring() const
{
    return d->procedure && d->procedure->isStarted() && !d->procedure->isFinished();
}

void AcquisitionState::stopWhenPossible()
{
    if (auto* discrete = dynamic_cast<procedure::ZVAcquisitionRIFluoDiscrete*>(d->procedure.get()))
        discrete->stopWhenPossible();
}

procedure::IPausable* AcquisitionState::pauseInterface()
{
    if (auto* discrete = dynamic_cast<procedure::ZVAcquisitionRIFluoDiscrete*>(d->procedure.get()))
        return &discrete->pauseInterface();
    return nullptr;
}

LiveMetrics* AcquisitionState::liveMetrics()
{
    return d->procedure ? &d->procedure->liveMetrics() : nullptr;
}

std::string AcquisitionState::storageFailure() const
{
    return d->storageFailed ? d->storageFailureText : std::string();
}

std::string AcquisitionState::refusal() const
{
    return d->refused ? d->guard->lastRefusal() : std::string();
}

std::optional<ZVError> AcquisitionState::lastCalibrationError() const
{
    return d->lastCalibrationError;
}

bool AcquisitionState::stoppedEarly() const
{
    return d->stoppedEarly;
}

bool AcquisitionState::lostConnection() const
{
    return d->disconnected;
}

const zv::SetupMetadata* AcquisitionState::parameters() const
{
    return d->setup.get();
}

QFuture<void> AcquisitionState::calibrationFuture() const
{
    return device().calibrationFuture();
}

QFuture<void> AcquisitionState::calibrationCheckFuture() const
{
    return device().calibrationCheckFuture();
}

std::chrono::duration<double> AcquisitionState::minimalHoloshotDuration() const
{
    return device().minimalHoloshotDuration();
}

void AcquisitionState::disableReconstruction()
{
    if (active())
        logAndThrow<LogicError>(ZV_HERE,
                                "Flag to disable reconstruction can only be set while AcquisitionState isn't active");
    d->reconstructionDisabled = true;
}

void AcquisitionState::setAutofocusImplementation(zv::VolumeGeneratorType type)
{
    d->autofocusImplementation = type;
}

zv::AlgorithmSettings AcquisitionState::makeAlgorithmSettings(const zv::RIType& mediumRI,
                                                              const std::string& mediumName) const
{
    zv::devices::Morvane& microscope = device();
    d->algorithmSettings->setMorvaneValues(microscope.fourierFilter(), microscope.fourierFilterApod(),
                                           microscope.magnification(), microscope.waveLength(), microscope.bandPass(),
                                           microscope.cameraPixelSize());
    d->algorithmSettings->setMountingMedium(mediumRI, mediumName);
    return d->algorithmSettings->settings();
}

zv::Size3DProperty AcquisitionState::fieldOfView() const
{
    if (!d->fieldOfView)
        d->fieldOfView.emplace(zv::getFieldOfView(makeAlgorithmSettings(zv::RIType(1.0), "void")));
    return *d->fieldOfView;
}

LocalTranslationVectors AcquisitionState::localTranslationVectors(double overlap) const
{
    const auto cached = d->translationVectors.find(overlap);
    if (cached != d->translationVectors.end())
        return cached->second;
    const std::array<zv::Vec2D, 2> axes = device().gridscanMotionVectors();
    LocalTranslationVectors vectors =
        getLocalTranslation(axes[0], axes[1], overlap, makeAlgorithmSettings(zv::RIType(1.0), "void"));
    log()->info("{}:{} Gridscan translation vectors: Vx=({}, {}) Vy=({}, {})", ZV_HERE, axes[0].x, axes[0].y, axes[1].x,
                axes[1].y);
    d->translationVectors.emplace(overlap, vectors);
    return vectors;
}

} // namespace zv::acquisition
