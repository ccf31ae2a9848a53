#include "acquisition/Api.h"

#include "impl/Api_P.h"

#include "acquisition/AcquisitionMetaTypes.h"
#include "acquisition/AskFromIdle.h"
#include "acquisition/IReconstructionProvider.h"
#include "acquisition/StageControl.h"
#include "acquisition/procedures/AcquisitionAction.h"
#include "acquisition/procedures/ZVAcquisition.h"
#include "acquisition/state/AcquisitionState.h"
#include "acquisition/state/FluoSetupState.h"
#include "acquisition/state/FluoShotState.h"
#include "acquisition/state/HardwareAutofocusShotState.h"
#include "acquisition/state/HardwareAutofocusState.h"
#include "acquisition/state/OfflineReconstructionState.h"
#include "acquisition/state/SensitivityCalibrationState.h"
#include "acquisition/state/WaitForReconnectionState.h"
#include "acquisition/state/WhiteLightState.h"

#include <devices/DevicesMetaTypes.h>
#include <devices/Morvane.h>
#include <devices/MorvaneInfo.h>

#include <cuda/Cuda.h>
#include <definitions/ZvModel.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/stage/CoordinateSystem.h>
#include <foundation/CallOn.h>
#include <foundation/ThreadUtils.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <zvtools/Callbacks.h>
#include <zvtools/Exception.h>
#include <zvtools/MetaTypes.h>
#include <zvtools/TState.h>

#include <fmt/format.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

namespace zv::acquisition {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Acquisition");
}

const char* const noHardwareAutofocus = "Device has no HWAF capability";

} // namespace

Api::Api(const zv::Callbacks& callbacks, const zv::appConfig::AppConfig& configuration,
         zv::devices::Morvane& microscope, zv::framedata::IImageDispatcher& dispatcher,
         std::unique_ptr<IReconstructionProvider> reconstructionProvider, bool enableAcquisition, bool primaryInstance,
         QObject* parent)
    : QObject(parent), d(new Api_P(callbacks, configuration, microscope, dispatcher, std::move(reconstructionProvider)))
{
    // The microscope's signals carry these across from its device thread.
    zv::registerZVToolsMetaTypes();
    zv::registerDefinitionsMetaTypes();
    zv::registerDevicesMetaTypes();
    zv::registerAcquisitionMetaTypes();

    std::string reason;
    bool canAcquire = false;
    if (enableAcquisition) {
        const bool gpu = zv::Cuda::device() >= 0;
        if (!gpu)
            reason = zv::Cuda::errorString();
        else if (!primaryInstance)
            reason = "Another program is already controlling the device.";
        // Without a usable GPU acquisition stays impossible even when no error text came with it.
        canAcquire = gpu && reason.empty();
    } else {
        log()->info("{}:{} Acquisition disabled", ZV_HERE);
    }
    log()->info("{}:{} Can acquire: {} ({})", ZV_HERE, canAcquire, reason);
    d->machine->setInitialState(canAcquire ? d->waitForDevice : d->idleCantAcquire);
    wireMachine(callbacks, primaryInstance, reason);
    zv::TraceableStateMachine* machine = d->machine;
    QTimer::singleShot(0, machine, [machine] { machine->start(); });
}

Api::~Api()
{
    delete d;
}

void Api::wireMachine(const zv::Callbacks& callbacks, bool primaryInstance, const std::string& cantAcquireReason)
{
    using zv::devices::Morvane;
    Api_P* p = d;
    Morvane* microscope = d->microscope;
    const zv::devices::MorvaneInfo* info = &microscope->info();

    // 1: waiting for the device.
    p->waitForDevice->addTransition(p, &Api_P::ZVReady, p->idle);
    p->waitForDevice->addTransition(microscope, &Morvane::idleEntered, p->idle);
    p->waitForDevice->addTransition(p, &Api_P::offlineReconstructionRequested, p->offlineReconstruction);
    p->waitForDevice->addTransition(p, &Api_P::requestExit, p->exiting);
    connect(p->waitForDevice, &QState::entered, p, [p] {
        if (p->microscope->isReady())
            emit p->ZVReady();
    });

    // 2: idle, the one state that starts activities.
    p->idle->addTransition(p, &Api_P::startWhiteLight, p->whiteLight);
    p->idle->addTransition(p, &Api_P::startFluoSetup, p->fluoSetup);
    p->idle->addTransition(p, &Api_P::takeFluoShot, p->fluoShot);
    p->idle->addTransition(p, &Api_P::takeHardwareAutofocusShot, p->hardwareAutofocusShot);
    p->idle->addTransition(p, &Api_P::requestHardwareAutofocus, p->hardwareAutofocus);
    p->idle->addTransition(p, &Api_P::requestSensitivityCalibration, p->sensitivityCalibration);
    p->idle->addTransition(p, &Api_P::startAcquisition, p->acquiring);
    p->idle->addTransition(p, &Api_P::startCustomAcquisition, p->acquiring);
    p->idle->addTransition(p, &Api_P::offlineReconstructionRequested, p->offlineReconstruction);
    p->idle->addTransition(microscope, &Morvane::connectionLost, p->waitForDevice);
    p->idle->addTransition(p, &Api_P::ZVNotReady, p->waitForDevice);
    p->idle->addTransition(p, &Api_P::requestExit, p->exiting);
    connect(p->idle, &QState::entered, p, [p] {
        if (p->exitRequested) {
            emit p->requestExit();
            return;
        }
        p->waitForReconnection->resetCounter();
        // Once the requests of this turn are taken: a stop and the next start asked for together
        // (the fluorescence set-up's switch from a live channel to white light) find the
        // microscope settling from the stop, which the started activity's own connection check
        // waits for; leaving idle at once would drop that start.
        QTimer::singleShot(0, p, [p] {
            if (p->idle->active() && !p->microscope->isReady())
                emit p->ZVNotReady();
        });
        p->offlineReconstruction->setFramesToRecontruct({});
    });

    // 3: a process that cannot acquire says why, once the user has not dismissed it for good.
    p->idleCantAcquire->addTransition(p, &Api_P::requestExit, p->exiting);
    connect(
        p->idleCantAcquire, &QState::entered, p,
        [&callbacks, cantAcquireReason] {
            if (!cantAcquireReason.empty())
                callbacks.warnDontShowAgain("SkipCantAcquire", "Acquisition And Reconstruction are disabled",
                                            cantAcquireReason, "", zv::Callbacks::Ok);
        },
        Qt::DirectConnection);

    // 4: only the instance that controls the device tells the user about it.
    if (primaryInstance) {
        const auto warn = [&callbacks](const ZVError& error) {
            callbacks.warn(error.problem, error.userAction, error.explanation, zv::Callbacks::Ok);
        };
        connect(info, &zv::devices::MorvaneInfo::firmwareUpdateFailed, p, warn);
        connect(microscope, &Morvane::connectionLost, p, warn);
    }

    // 5: the activities.
    p->whiteLight->addTransition(p->whiteLight, &QState::finished, p->idle);
    p->whiteLight->addTransition(p, &Api_P::startFluoSetup, p->fluoSetup);
    p->whiteLight->addTransition(p, &Api_P::requestExit, p->exiting);
    p->fluoShot->addTransition(p->fluoShot, &QState::finished, p->idle);
    p->fluoShot->addTransition(p, &Api_P::requestExit, p->exiting);
    p->fluoSetup->addTransition(p, &Api_P::stopFluoSetup, p->idle);
    p->fluoSetup->addTransition(p->fluoSetup, &QState::finished, p->idle);
    p->fluoSetup->addTransition(p, &Api_P::startWhiteLight, p->whiteLight);
    p->fluoSetup->addTransition(p, &Api_P::requestExit, p->exiting);
    p->hardwareAutofocusShot->addTransition(p->hardwareAutofocusShot, &QState::finished, p->idle);
    p->hardwareAutofocusShot->addTransition(p, &Api_P::requestExit, p->exiting);
    p->hardwareAutofocus->addTransition(p->hardwareAutofocus, &QState::finished, p->idle);
    p->hardwareAutofocus->addTransition(p, &Api_P::requestExit, p->exiting);
    p->sensitivityCalibration->addTransition(p->sensitivityCalibration, &QState::finished, p->idle);
    p->sensitivityCalibration->addTransition(p, &Api_P::requestExit, p->exiting);
    p->acquiring->addTransition(p->acquiring, &AcquisitionState::acquisitionFinishedWithoutDisconnection,
                                p->offlineReconstruction);
    p->acquiring->addTransition(p->acquiring, &AcquisitionState::acquisitionFinishedWithDisconnection,
                                p->waitForReconnection);
    p->acquiring->addTransition(p->acquiring, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, p->idle);
    p->waitForReconnection->addTransition(p->waitForReconnection, &WaitForReconnectionState::abort,
                                          p->offlineReconstruction);
    p->waitForReconnection->addTransition(p, &Api_P::requestExit, p->exiting);
    p->waitForReconnection->addTransition(p->waitForReconnection, &WaitForReconnectionState::restartAcquisition,
                                          p->acquiring);
    connect(microscope, &Morvane::idleEntered, p, [p] { p->waitForReconnection->uponDevicesReconnection(); });
    connect(p->waitForReconnection, &QAbstractState::activeChanged, p, [p](bool active) {
        if (active && p->microscope->isReady())
            p->waitForReconnection->uponDevicesReconnection();
    });

    // 6: the microscope shuts its devices down on its own thread.
    p->offlineReconstruction->addTransition(p->offlineReconstruction, &QState::finished, p->idle);
    connect(p->exiting, &QState::entered, microscope, &Morvane::onExit, Qt::QueuedConnection);

    // 7: set before the machine handles the request.
    connect(
        p, &Api_P::requestExit, p, [p] { p->exitRequested = true; }, Qt::DirectConnection);

    // 8
    p->exiting->addTransition(microscope, &Morvane::exited, p->finalState);

    // 9: a run's phases, the rests and the other activities, told once from the states for every
    // front end.
    wireRunPhases();
    wireRestsAndActivities();

    // 10 to 12: what the user interfaces show of the microscope.
    const auto announceCapabilities = [this, microscope] {
        emit morvaneCapabilitiesChanged(microscope->capabilities());
    };
    connect(info, &zv::devices::MorvaneInfo::firmwareUpdateFailed, this, announceCapabilities);
    connect(microscope, &Morvane::connectionLost, this, announceCapabilities);
    connect(microscope, &Morvane::capabilitiesChanged, this, &Api::morvaneCapabilitiesChanged);
    connect(microscope, &Morvane::microscopeDescriptionChanged, this, &Api::morvaneDescriptionChanged);
    connect(microscope, &Morvane::updateMotorisedStagePresence, this, [this, p, microscope](bool present) {
        p->catalogue =
            zv::stage::WellplateCatalogue(present ? microscope->stageCoordinateSystem() : zv::CoordinateSystem());
        emit morvaneCapabilitiesChanged(microscope->capabilities());
    });
    // A stage that announced itself before this Api listened is taken as it stands: a catalogue on
    // the empty coordinate system would place every plate at positive stage coordinates, which
    // the stage refuses.
    if (microscope->stageIsReady())
        p->catalogue = zv::stage::WellplateCatalogue(microscope->stageCoordinateSystem());
}

// --- Acquisitions --------------------------------------------------------------------------------

void Api::run(const zv::SetupMetadata& setup, const zv::FocusMap& focus)
{
    const bool whiteLight = d->whiteLight->active();
    const bool fluoSetup = d->fluoSetup->active();
    if (d->idle->active() || (!whiteLight && !fluoSetup && !d->waitForDevice->active())) {
        startAcquiring(setup, focus);
        return;
    }
    emit runPhaseChanged(RunPhase::ReachingIdle, QString());
    // The run is asked from idle as any activity is (a stop leaves the machine settling a moment
    // in waitForDevice), and the limit ends what was not taken by then.
    struct Asking
    {
        std::vector<QMetaObject::Connection> connections;
        bool over = false;

        /// Ends the ask once: false when it had ended already.
        bool end()
        {
            if (over)
                return false;
            over = true;
            for (const QMetaObject::Connection& connection : connections)
                QObject::disconnect(connection);
            return true;
        }
    };
    const auto asking = std::make_shared<Asking>();
    const auto fail = [this, asking](const std::string& failure) {
        if (!asking->end())
            return;
        log()->warn("{}:{} Couldn't start the acquisition: {}", ZV_HERE, failure);
        emit runPhaseChanged(RunPhase::Failed, QString::fromStdString(failure));
    };
    const auto ask = [this, setup, focus, fail] {
        try {
            startAcquiring(setup, focus);
        } catch (const std::exception& error) {
            fail(error.what());
        }
    };
    // Taken: nothing of the ask is left connected.
    asking->connections.push_back(connect(d->acquiring, &QAbstractState::entered, this, [asking] { asking->end(); }));
    QTimer::singleShot(IDLE_WAIT_LIMIT, this, [fail] {
        fail(fmt::format("The microscope did not come back to idle within {} s", IDLE_WAIT_LIMIT.count()));
    });
    std::function<void()> leave;
    if (whiteLight)
        leave = [this] { stopWhiteLight(); };
    else if (fluoSetup)
        leave = [this] { stopFluoSetup(); };
    // The rest is told as the machine enters it, in the middle of its transition: the ask waits
    // for the transition's end.
    reachIdle(*this, leave)
        .then(QtFuture::Launch::Sync, [self = QPointer<Api>(this), asking, ask, fail](QFuture<void>) {
            if (!self)
                return;
            Api* api = self.data();
            QTimer::singleShot(0, api, [api, asking, ask, fail] {
                if (asking->over)
                    return;
                if (!askFromIdle(*api, *api->d->acquiring, asking->connections, ask))
                    fail("The microscope did not come back to idle");
            });
        });
}

void Api::startAcquiring(const zv::SetupMetadata& setup, const zv::FocusMap& focus)
{
    // A negative period would pass for the continuous recording (a custom program has none).
    const zv::AcquisitionSettings& settings = setup.acquisitionSettings();
    zv::AcquisitionSettings::checkMeasurementPeriod(settings.measurementPeriod().value(),
                                                    settings.measurementNumber().value());
    validateSettings(settings, focus);
    emit d->startAcquisition(setup, focus);
}

void Api::startAcquiring(const procedure::CustomAcquisitionParameters& parameters, const zv::FocusMap& focus)
{
    const auto autofocusActions =
        std::count_if(parameters.actions.begin(), parameters.actions.end(), [](const auto& action) {
            return dynamic_cast<const procedure::AutofocusAction*>(action.get()) != nullptr;
        });
    zv::AcquisitionSettings settings = parameters.settings.acquisitionSettings();
    settings.doAutofocus().setValue(autofocusActions > 0);
    validateSettings(settings, focus);
    if (parameters.actions.empty()) {
        log()->error("{}:{} Won't start the acquisition: parameters are invalid", ZV_HERE);
        return;
    }
    if (!d->idle->active()) {
        log()->error("{}:{} Won't start the acquisition: not in idle state", ZV_HERE);
        return;
    }
    emit d->startCustomAcquisition(parameters, focus);
}

void Api::validateSettings(const zv::AcquisitionSettings& settings, const zv::FocusMap& focus) const
{
    const ParametrizedAreaList areas = settings.areas();
    d->checkRequest(settings.savePath().value(), areas, settings.locations(), settings.wellplate(),
                    settings.doAutofocus().value());
    // A height or a place that is no number would send the stage nowhere: the device refuses the
    // move on its own thread, where no run hears of it.
    const auto refuseNonFinite = [](const FocusInfo& info, const std::string& where) {
        if (!std::isfinite(info.z))
            throw zv::ValidationError("The focus " + where + " is not a finite height: " + fmt::format("{}", info.z));
        if (info.spotCenter && (!std::isfinite(info.spotCenter->first) || !std::isfinite(info.spotCenter->second)))
            throw zv::ValidationError("The laser spot's centre " + where + " is not a finite position: ("
                                      + fmt::format("{}, {}", info.spotCenter->first, info.spotCenter->second) + ")");
    };
    for (const auto& [id, info] : focus.perLocation)
        refuseNonFinite(info, "at location " + std::to_string(id));
    for (const auto& [well, info] : focus.perWell)
        refuseNonFinite(info, "of well " + well.wellName());
    for (const Location& location : settings.locations()) {
        for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
            if (!std::isfinite(location.centerOffset().coord(axis).count()))
                throw zv::ValidationError("The location " + location.str() + " is not at a finite position");
        }
    }
    const auto refuseWithoutFocus = [&focus](const Location& location) {
        if (focus.perLocation.count(location.quickID()) == 0)
            throw zv::ValidationError("Missing focus at location " + location.well().wellName() + " ("
                                      + std::to_string(location.quickID()) + ")");
    };
    // An area whose corners are not set yet (the one area of a shot where the stage stands) leaves
    // the plan without a pattern to check the focus of: a normal request, asked without the
    // pattern's refusal.
    for (const Location& location : planAreas(areas).pattern)
        refuseWithoutFocus(location);
    // The run starts from the focus of each location it visits, the pattern's and those added to
    // it (the spots of the free navigation): one without would refuse the run once it is under
    // way. The default location is where the stage stands, whose height the run takes itself.
    const Location here = procedure::ZVAcquisition::defaultLocation();
    for (const Location& location : settings.locations()) {
        if (location.quickID() != here.quickID())
            refuseWithoutFocus(location);
    }
}

AcquisitionPlan Api::plan(const zv::AcquisitionSettings& settings) const
{
    return planAcquisition(settings, {d->microscope->autofocusEnabled(), d->microscope->hasHardwareAutofocus()});
}

EstimatedDuration Api::estimatedDuration(const zv::AcquisitionSettings& settings)
{
    return acquisition::estimatedDuration(settings, zv::modelFromId(d->microscope->description().model().value()));
}

void Api::abortAcquisition()
{
    emit d->acquiring->abort();
}

void Api::requestExit()
{
    d->offlineReconstruction->requestExit();
    if (d->acquiring->active())
        emit d->acquiring->abort();
    emit d->requestExit();
}

void Api::printStateMachine() const
{
    log()->info("{}:{} Acquisition state machine:\n{}", ZV_HERE, d->machine->makeDotChildrenGraphs(true).toStdString());
}

// --- The other activities ------------------------------------------------------------------------

void Api::startWhiteLight()
{
    emit d->startWhiteLight();
}

void Api::stopWhiteLight()
{
    emit d->whiteLight->stopWhiteLight();
}

void Api::startFluoSetup(const zv::FluoParameters& parameters)
{
    emit d->startFluoSetup(parameters);
}

void Api::stopFluoSetup()
{
    emit d->stopFluoSetup();
}

void Api::updateFluoParameters(const zv::FluoParameters& parameters)
{
    d->fluoSetup->newFluoParameters(parameters);
}

void Api::takeFluoShot(const zv::FluoParameters& parameters)
{
    emit d->takeFluoShot(parameters);
}

void Api::changeFluoConfiguration(const QString& configurationName)
{
    zv::devices::Morvane* microscope = d->microscope;
    // The answer comes back to the Api's thread, and only while the Api lives.
    const QPointer<Api> api(this);
    QObject* home = QCoreApplication::instance();
    // Both hand-overs carry their values through the courier the thread checker sees.
    zv::postTo(microscope, [microscope, api, home, name = configurationName.toStdString()] {
        if (!microscope->setFluoFilterConfiguration(name))
            return;
        const zv::devices::CapabilitiesDescription capabilities = microscope->capabilities();
        zv::postTo(home, [api, capabilities] {
            if (api)
                emit api->morvaneCapabilitiesChanged(capabilities);
        });
    });
}

void Api::takeHardwareAutofocusShot()
{
    if (hasHardwareAutofocus())
        emit d->takeHardwareAutofocusShot();
    else
        log()->error("{}:{} {}", ZV_HERE, noHardwareAutofocus);
}

void Api::requestHardwareAutofocus(const zv::FocusInfo::Coordinates& spotReference) const
{
    if (hasHardwareAutofocus())
        emit d->requestHardwareAutofocus(spotReference);
    else
        log()->error("{}:{} {}", ZV_HERE, noHardwareAutofocus);
}

void Api::calibrateSensitivity()
{
    if (hasHardwareAutofocus())
        emit d->requestSensitivityCalibration();
    else
        log()->error("{}:{} {}", ZV_HERE, noHardwareAutofocus);
}

void Api::startOfflineReconstruction(const std::vector<std::chrono::duration<double>>& frameTimes)
{
    if (!d->offlineReconstruction->canReconstruct()) {
        log()->error("{}:{} called Api::startOfflineReconstruction() while offline reconstruction not needed", ZV_HERE);
        return;
    }
    d->offlineReconstruction->setFramesToRecontruct(frameTimes);
    emit d->offlineReconstructionRequested();
}

// --- Pass-through queries ------------------------------------------------------------------------

zv::MicroscopeDescription Api::description()
{
    return d->microscope->description();
}

zv::devices::CapabilitiesDescription Api::capabilities()
{
    return d->microscope->capabilities();
}

zv::devices::AutofocusLaserSettings Api::hwafSettings()
{
    return d->microscope->hwafSettings();
}

bool Api::hasHardwareAutofocus() const
{
    return d->microscope->hasHardwareAutofocus();
}

double Api::getWLGain() const
{
    return d->microscope->getWLGain();
}

void Api::updateAndSetWLGain(double gain)
{
    d->microscope->updateAndSetWLGain(gain);
}

double Api::gridscanOverlap() const
{
    return d->gridscanOverlap;
}

void Api::setWellplate(zv::WellPlate* plate)
{
    d->wellplate = plate;
}

zv::WellPlate* Api::wellplate() const
{
    return d->wellplate;
}

const zv::stage::WellplateCatalogue& Api::wellplateCatalogue() const
{
    const zv::CoordinateSystem& coordinates = d->catalogue.coordinates();
    if (zv::CoordinateSystem::wellplateTypeFromString(coordinates.wellplateType().value()) == zv::WellplateType::Invalid
        && zv::CoordinateSystem::incubatorTypeFromString(coordinates.incubatorType().value())
               == zv::IncubatorType::Invalid)
        log()->warn("{}:{} Using wellplate catalogue with empty coordinate system", ZV_HERE);
    return d->catalogue;
}

std::unique_ptr<StageControl> Api::stageControl()
{
    return std::make_unique<StageControl>(
        *this, StageControl::MachineStates{d->idle, d->whiteLight, d->fluoSetup, d->acquiring}, *d->microscope);
}

// --- States --------------------------------------------------------------------------------------

const zv::TraceableState* Api::waitForDeviceState() const
{
    return d->waitForDevice;
}

const zv::TraceableState* Api::idleState() const
{
    return d->idle;
}

const zv::TraceableState* Api::idleCantAcquireState() const
{
    return d->idleCantAcquire;
}

const zv::TraceableState* Api::exitingState() const
{
    return d->exiting;
}

const zv::TraceableFinalState* Api::finalState() const
{
    return d->finalState;
}

const WhiteLightState* Api::whiteLightState() const
{
    return d->whiteLight;
}

const FluoSetupState* Api::fluoSetupState() const
{
    return d->fluoSetup;
}

const FluoShotState* Api::fluoShotState() const
{
    return d->fluoShot;
}

const HardwareAutofocusShotState* Api::hardwareAutofocusShotState() const
{
    return d->hardwareAutofocusShot;
}

const HardwareAutofocusState* Api::hardwareAutofocusState() const
{
    return d->hardwareAutofocus;
}

const SensitivityCalibrationState* Api::sensitivityCalibrationState() const
{
    return d->sensitivityCalibration;
}

AcquisitionState* Api::acquiringState()
{
    return d->acquiring;
}

const AcquisitionState* Api::acquiringState() const
{
    return d->acquiring;
}

OfflineReconstructionState* Api::offlineReconstructionState()
{
    return d->offlineReconstruction;
}

const OfflineReconstructionState* Api::offlineReconstructionState() const
{
    return d->offlineReconstruction;
}

WaitForReconnectionState* Api::waitForReconnectionState()
{
    return d->waitForReconnection;
}

const WaitForReconnectionState* Api::waitForReconnectionState() const
{
    return d->waitForReconnection;
}

} // namespace zv::acquisition
