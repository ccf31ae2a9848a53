#include "acquisition/StageControl.h"

#include <acquisition/acquisition_utils.h>
#include <acquisition/procedures/IPausable.h>
#include <acquisition/state/AcquisitionState.h>

#include <devices/Morvane.h>
#include <logging/Logger.h>

#include <QAbstractState>
#include <QPointer>
#include <QTimer>

#include <string_view>

namespace zv::acquisition {

struct StageControl::Private
{
    Private(QObject& owner, const MachineStates& states, zv::devices::Morvane& microscope)
        : api(&owner), idle(states.idle), whiteLight(states.whiteLight), fluoSetup(states.fluoSetup),
          acquiring(states.acquiring), device(microscope)
    {
    }

    /// The Api and its states are watched: once one is gone nothing is read from it.
    QPointer<QObject> api;
    QPointer<const QAbstractState> idle;
    QPointer<const QAbstractState> whiteLight;
    QPointer<const QAbstractState> fluoSetup;
    QPointer<AcquisitionState> acquiring;
    zv::devices::Morvane& device;
    bool translationAllowed = false;
};

namespace {

void refuse(StageControl& control, std::string_view source, int line, const char* text)
{
    logger::getLogger("Acquisition")->error("{}:{} {}", source, line, text);
    emit control.movementNotAllowed();
}

} // namespace

StageControl::StageControl(QObject& api, const MachineStates& states, zv::devices::Morvane& device)
    : d(std::make_unique<Private>(api, states, device))
{
    d->translationAllowed = canDoTranslation();

    // The states are read once the emitter has returned to the event loop, so that a transition
    // under way has completed.
    const auto recheck = [this] {
        QTimer::singleShot(0, this, [this] {
            const bool allowed = canDoTranslation();
            if (allowed == d->translationAllowed)
                return;
            d->translationAllowed = allowed;
            if (allowed)
                emit movementAllowed();
            else
                emit movementBlocked();
        });
    };
    for (const QAbstractState* state : {states.idle, states.whiteLight, states.fluoSetup}) {
        if (state == nullptr)
            continue;
        connect(state, &QAbstractState::entered, this, recheck);
        connect(state, &QAbstractState::exited, this, recheck);
    }
    connect(&device, &zv::devices::Morvane::stageMovementAllowed, this, recheck);
    connect(&device, &zv::devices::Morvane::stageMovementBlocked, this, recheck);
    connect(&device, &zv::devices::Morvane::stageMovementStarted, this, &StageControl::movementStarted);
    connect(&device, &zv::devices::Morvane::stageMovementStopped, this, &StageControl::movementStopped);
    connect(&device, &zv::devices::Morvane::movementNotAllowed, this, &StageControl::movementNotAllowed);
}

StageControl::~StageControl() = default;

zv::Position StageControl::position()
{
    return d->device.stagePosition();
}

bool StageControl::isReady() const
{
    return d->device.isReady() && d->device.stageIsReady();
}

bool StageControl::isMoving() const
{
    return d->device.stageIsMoving();
}

bool StageControl::canDoTranslation() const
{
    if (d->api.isNull())
        return false;
    const auto activeState = [](const QPointer<const QAbstractState>& state) {
        return !state.isNull() && state->active();
    };
    return (activeState(d->idle) || activeState(d->whiteLight) || activeState(d->fluoSetup))
           && d->device.stageCanDoTranslation();
}

void StageControl::moveAxisAbsolute(zv::Axis axis, zv::Distance coord)
{
    if (!canDoTranslation())
        return refuse(*this, ZV_HERE, "Requested moveAxisAbsolute() but canDoTranslation() is false.");
    d->device.stageMoveAxisAbsolute(axis, coord);
}

void StageControl::safeMoveAbsolute(const zv::Position& position, zv::Distance zSafetyMargin)
{
    if (!canDoTranslation())
        return refuse(*this, ZV_HERE, "Requested safeMoveAbsolute() but canDoTranslation() is false.");
    d->device.stageSafeMoveToAbsolute(position, zSafetyMargin);
}

void StageControl::moveAbsolute(const zv::Position& position)
{
    if (!canDoTranslation())
        return refuse(*this, ZV_HERE, "Requested stageMoveToAbsolute() but canDoTranslation() is false.");
    d->device.stageMoveToAbsolute(position);
}

void StageControl::moveXYAbsolute(const zv::Position& position)
{
    if (!canDoTranslation())
        return refuse(*this, ZV_HERE, "Requested stageMoveXYAbsolute() but canDoTranslation() is false.");
    d->device.stageMoveXYAbsolute(position);
}

void StageControl::moveToPark()
{
    bool paused = false;
    if (!d->api.isNull() && !d->acquiring.isNull() && d->acquiring->isAcquiring()) {
        const procedure::IPausable* pausable = d->acquiring->pauseInterface();
        paused = pausable != nullptr && pausable->pauseStatus() == procedure::IPausable::PAUSED;
    }
    if (!canDoTranslation() && !paused)
        return refuse(*this, ZV_HERE, "Requested stageMoveToPark() but canDoTranslation() is false.");
    d->device.stageMoveToPark();
}

zv::DistanceMicrometres StageControl::dzRIToFluo(const zv::FluoChannel& channel) const
{
    return d->device.dzRIToFluo(channel);
}

zv::DistanceMicrometres StageControl::dzRIToWL() const
{
    return d->device.dzRIToWL();
}

} // namespace zv::acquisition
