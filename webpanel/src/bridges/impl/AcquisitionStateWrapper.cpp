#include "webpanel/bridges/AcquisitionStateWrapper.h"

#include "AcquisitionStateWrapperImpl.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/QJsonSerializer.h"
#include "webpanel/SlotGuard.h"

#include <acquisition/Api.h>
#include <acquisition/LiveMetrics.h>
#include <acquisition/procedures/IPausable.h>
#include <acquisition/state/AcquisitionState.h>
#include <definitions/FrameIdentifier.h>
#include <definitions/acquisition/PauseInformation.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <logging/Logger.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <zvtools/ZVError.h>

#include <QMetaType>

#include <cmath>
#include <optional>

namespace zv::webpanel::widgets {

namespace {

using PauseStatus = zv::acquisition::procedure::IPausable::PauseStatus;

/// The argument types of the acquisition's signals, for queued delivery to the main thread.
void registerArgumentTypes()
{
    qRegisterMetaType<zv::Location>("zv::Location");
    qRegisterMetaType<zv::Position>("zv::Position");
    qRegisterMetaType<zv::SetupMetadata>("zv::SetupMetadata");
    qRegisterMetaType<zv::acquisition::PauseInformation>("zv::acquisition::PauseInformation");
    qRegisterMetaType<ZVError>("ZVError");
    qRegisterMetaType<PauseStatus>("zv::acquisition::procedure::IPausable::PauseStatus");
}

} // namespace

AcquisitionStateWrapper::AcquisitionStateWrapper(zv::acquisition::Api& api, zv::framedata::IImageDispatcher& dispatcher,
                                                 zv::storage::OpenedFilesCoordinator& coordinator)
    : QStateWrapper(api, RunPart::Acquisition),
      m_impl(std::make_unique<Impl>(
          *api.acquiringState(), dispatcher, coordinator,
          [this](const zv::FrameIdentifier& frame, const QString& contentType) { onNewImage(frame, contentType); },
          [this](int cycle, const QJsonObject& location, const QString& quality) {
              emit newAvailableCalibQuality(cycle, location, quality);
          },
          [this](int cycle, const QJsonObject& location, const QString& quality) {
              emit newAvailableFocusQuality(cycle, location, quality);
          }))
{
    registerArgumentTypes();
    zv::acquisition::AcquisitionState& state = *api.acquiringState();
    connect(&state, &zv::acquisition::AcquisitionState::acquisitionAcquiring, this,
            &AcquisitionStateWrapper::onAcquisitionAcquiring);
    // A run begins: its calibrations are watched, and no problem of the last run is told again.
    connect(&api, &zv::acquisition::Api::runPhaseChanged, this, [this](zv::acquisition::RunPhase phase) {
        if (phase != zv::acquisition::RunPhase::Calibrating)
            return;
        watchCalibrationFutures();
        m_reportedProblem.clear();
    });
    connect(&state, &zv::acquisition::AcquisitionState::acquisitionFinishing, this,
            &AcquisitionStateWrapper::acquisitionFinishing);
    connect(&state, &zv::acquisition::AcquisitionState::acquisitionError, this, [this](const ZVError& error) {
        emit acquisitionError();
        reportError(error);
    });
    // A calibration that failed at a location leaves the run going on without its volumes: its
    // error is told at the end.
    connect(&state, &zv::acquisition::AcquisitionState::acquisitionFinished, this, [this] {
        if (const std::optional<ZVError> error = m_impl->state().lastCalibrationError())
            reportError(*error);
    });
    connect(&state, &zv::acquisition::AcquisitionState::acquisitionStoppedPrematurely, this,
            &AcquisitionStateWrapper::acquisitionStoppedPrematurely);
    connect(&state, &zv::acquisition::AcquisitionState::startProcedure, this, &AcquisitionStateWrapper::startProcedure);
    connect(&state, &zv::acquisition::AcquisitionState::progress, this, &AcquisitionStateWrapper::progress);
    connect(&m_calibrationWatcher, &QFutureWatcher<void>::progressValueChanged, this, [this] {
        emit calibrationProgress(m_calibrationWatcher.progressValue(), m_calibrationWatcher.progressMaximum());
    });
    connect(&m_calibrationCheckWatcher, &QFutureWatcher<void>::progressValueChanged, this, [this] {
        emit calibrationProgress(m_calibrationCheckWatcher.progressValue(),
                                 m_calibrationCheckWatcher.progressMaximum());
    });
}

AcquisitionStateWrapper::~AcquisitionStateWrapper()
{
    m_calibrationWatcher.setFuture(QFuture<void>());
    m_calibrationCheckWatcher.setFuture(QFuture<void>());
    m_impl.reset();
}

zv::framedata::IImageDispatcher& AcquisitionStateWrapper::imageDispatcher()
{
    return *m_impl;
}

void AcquisitionStateWrapper::reportError(const ZVError& error)
{
    const QString problem = QString::fromStdString(error.problem);
    if (problem == m_reportedProblem)
        return;
    m_reportedProblem = problem;
    emit errorReported(problem, QString::fromStdString(error.userAction), QString::fromStdString(error.explanation));
}

bool AcquisitionStateWrapper::writingArchive() const
{
    return m_impl->coordinator().mode() == zv::storage::OpenedFilesCoordinator::Mode::XVOL_WRITING;
}

void AcquisitionStateWrapper::watchCalibrationFutures()
{
    zv::acquisition::AcquisitionState& state = m_impl->state();
    // Giving a watcher the future it already watches changes nothing.
    m_calibrationWatcher.setFuture(state.calibrationFuture());
    m_calibrationCheckWatcher.setFuture(state.calibrationCheckFuture());
}

void AcquisitionStateWrapper::onAcquisitionAcquiring(const zv::SetupMetadata& setup)
{
    guardSlot(ZV_HERE, "onAcquisitionAcquiring", [&] {
        registerArgumentTypes();
        // A pause that the previous acquisition ended in is over: the first running status of this
        // one is no resume.
        m_paused = false;
        zv::acquisition::AcquisitionState& state = m_impl->state();
        if (zv::acquisition::procedure::IPausable* pause = state.pauseInterface()) {
            connect(pause, &zv::acquisition::procedure::IPausable::pauseStatusChanged, this,
                    [this](PauseStatus status) { onPauseStatus(static_cast<int>(status)); });
            connect(pause, &zv::acquisition::procedure::IPausable::pauseFinished, this,
                    [this](const zv::acquisition::PauseInformation& information) {
                        guardSlot(ZV_HERE, "pauseFinished", [&] {
                            if (writingArchive())
                                m_impl->coordinator().mainXvolFile().storePauseInfo(information);
                        });
                    });
        }
        emit acquisitionAcquiring(propertyToQJson(setup.acquisitionSettings()));
        zv::acquisition::LiveMetrics* metrics = state.liveMetrics();
        if (!metrics)
            return;
        connect(metrics, &zv::acquisition::LiveMetrics::movingToLocation, this,
                [this](const zv::Location& location) { emit movingToLocation(propertyToQJson(location)); });
        if (writingArchive())
            m_impl->coordinator().mainXvolFile().storeLastKnownCycle(metrics->getCurrentCycle());
        // The page hears of a cycle once the archive holds it: the relay below waits for the store.
        connect(metrics, &zv::acquisition::LiveMetrics::cycleStarted, this, [this](int cycle) {
            guardSlot(ZV_HERE, "cycleStarted", [&] {
                if (!writingArchive()) {
                    emit cycleStarted(cycle);
                    return;
                }
                const QFuture<void> storing = m_impl->coordinator().mainXvolFile().storeLastKnownCycle(cycle);
                auto* stored = new QFutureWatcher<void>(this);
                connect(stored, &QFutureWatcher<void>::finished, this, [this, stored, cycle] {
                    stored->deleteLater();
                    emit cycleStarted(cycle);
                });
                stored->setFuture(storing);
            });
        });
        connect(metrics, &zv::acquisition::LiveMetrics::visitsDoneChanged, this, &AcquisitionStateWrapper::visitsDone);
        connect(metrics, &zv::acquisition::LiveMetrics::movingToGridscanPos, this,
                [this](const zv::Location& location, int gridscanIndex, const zv::Position&) {
                    emit movingToGridscanPos(propertyToQJson(location), gridscanIndex);
                });
        connect(metrics, &zv::acquisition::LiveMetrics::reconstructingVolume, this,
                [this](const zv::Location& location, int gridscanIndex, int cycle) {
                    emit reconstructingVolume(propertyToQJson(location), gridscanIndex, cycle);
                });
    });
}

void AcquisitionStateWrapper::onPauseStatus(int status)
{
    switch (status) {
    case PauseStatus::RUNNING:
    case PauseStatus::WAITING_FOR_NEXT_CYCLE_START:
        if (m_paused) {
            m_paused = false;
            emit resumed();
        }
        break;
    case PauseStatus::PAUSED:
        m_paused = true;
        emit paused();
        break;
    default:
        break;
    }
}

void AcquisitionStateWrapper::onNewImage(const zv::FrameIdentifier& frame, const QString& contentType)
{
    emit newAvailableImage(frame.cycle.value(), propertyToQJson(frame.location), frame.index, contentType);
}

void AcquisitionStateWrapper::abort()
{
    guardSlot(ZV_HERE, "abort", [&] { emit m_impl->state().abort(); });
}

void AcquisitionStateWrapper::stopWhenPossible()
{
    guardSlot(ZV_HERE, "stopWhenPossible", [&] { m_impl->state().stopWhenPossible(); });
}

void AcquisitionStateWrapper::pauseWhenPossible()
{
    guardSlot(ZV_HERE, "pauseWhenPossible", [&] {
        zv::acquisition::procedure::IPausable* pause = m_impl->state().pauseInterface();
        if (!pause) {
            webpanelLog()->error("{}:{} Pause interface not available.", ZV_HERE);
            return;
        }
        pause->pauseWhenPossible();
    });
}

void AcquisitionStateWrapper::pauseASAP()
{
    guardSlot(ZV_HERE, "pauseASAP", [&] {
        zv::acquisition::procedure::IPausable* pause = m_impl->state().pauseInterface();
        if (!pause) {
            webpanelLog()->error("{}:{} Pause interface not available.", ZV_HERE);
            return;
        }
        pause->pauseASAP();
    });
}

void AcquisitionStateWrapper::resume()
{
    guardSlot(ZV_HERE, "resume", [&] {
        zv::acquisition::procedure::IPausable* pause = m_impl->state().pauseInterface();
        if (!pause) {
            webpanelLog()->error("{}:{} Pause interface not available.", ZV_HERE);
            return;
        }
        pause->resume(std::string());
        // A withdrawn request never set the flag: the page still hears of the resume.
        if (!m_paused)
            emit resumed();
    });
}

bool AcquisitionStateWrapper::isRunning()
{
    zv::acquisition::AcquisitionState& state = m_impl->state();
    const zv::acquisition::procedure::IPausable* pause = state.pauseInterface();
    return state.active() && pause && pause->pauseStatus() != PauseStatus::PAUSED;
}

bool AcquisitionStateWrapper::isPaused()
{
    zv::acquisition::AcquisitionState& state = m_impl->state();
    const zv::acquisition::procedure::IPausable* pause = state.pauseInterface();
    return state.active() && pause && pause->pauseStatus() == PauseStatus::PAUSED;
}

bool AcquisitionStateWrapper::isAcquiring()
{
    return m_impl->state().isAcquiring();
}

void AcquisitionStateWrapper::cancelCalibration()
{
    m_calibrationWatcher.cancel();
    m_calibrationCheckWatcher.cancel();
}

QJsonObject AcquisitionStateWrapper::acquisitionSettings() const
{
    const zv::SetupMetadata* setup = m_impl->state().parameters();
    if (!setup)
        return {};
    return propertyToQJson(setup->acquisitionSettings());
}

qlonglong AcquisitionStateWrapper::timeSinceStart() const
{
    const zv::acquisition::LiveMetrics* metrics = m_impl->state().liveMetrics();
    if (!metrics) {
        webpanelLog()->error("{}:{} Called timeSinceStart() while no acquisition is ongoing", ZV_HERE);
        return 0;
    }
    // The clock starts with the move to the first location, just after the state's entry.
    if (!metrics->acquisitionTimerStarted())
        return 0;
    return static_cast<qlonglong>(std::llround(metrics->timeSinceStart().count()));
}

int AcquisitionStateWrapper::currentCycle() const
{
    const zv::acquisition::LiveMetrics* metrics = m_impl->state().liveMetrics();
    if (!metrics) {
        webpanelLog()->error("{}:{} Called currentCycle() while no acquisition is ongoing", ZV_HERE);
        return -1;
    }
    return metrics->getCurrentCycle();
}

int AcquisitionStateWrapper::visitsDoneSoFar() const
{
    const zv::acquisition::LiveMetrics* metrics = m_impl->state().liveMetrics();
    return metrics ? metrics->visitsDone() : 0;
}

QJsonObject AcquisitionStateWrapper::getCurrentLocation() const
{
    const zv::acquisition::LiveMetrics* metrics = m_impl->state().liveMetrics();
    if (!metrics) {
        webpanelLog()->error("{}:{} Called getCurrentLocation() while no acquisition is ongoing", ZV_HERE);
        return {};
    }
    return propertyToQJson(metrics->getCurrentLocation().first);
}

QJsonObject AcquisitionStateWrapper::getLastLocationReconstructed() const
{
    const zv::acquisition::LiveMetrics* metrics = m_impl->state().liveMetrics();
    if (!metrics) {
        webpanelLog()->error("{}:{} Called getLastLocationReconstructed() while no acquisition is ongoing", ZV_HERE);
        return {};
    }
    return propertyToQJson(metrics->getLastLocationReconstructed());
}

} // namespace zv::webpanel::widgets
