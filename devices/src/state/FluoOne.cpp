/*
 * Builds the state machine that takes one fluorescence image: wait for the devices, start the
 * camera, acquire, stop the camera, finish. Entering a state calls the matching FluoOne method,
 * and signals from this object or from Morvane_P move the machine on. A failed start or stop, too
 * many retries and a lost device each lead to a final state.
 */
#include "devices/state/FluoOne.h"

#include "TargetlessTransition.h"
#include "impls/Morvane_P.h"

namespace zv::devices::state {

FluoOne::FluoOne(QState* parent) : TraceableState(QStringLiteral("fluoShot"), parent) {}

FluoOne::~FluoOne() = default;

// Call it once per object, since another call would add a second set of states and connections.
void FluoOne::setup(Morvane_P& p)
{
    // The states are children of this object, which deletes them with itself.
    auto* initializing = new TraceableState(QStringLiteral("initializing"), this);
    auto* starting = new TraceableState(QStringLiteral("startAcquiring"), this);
    auto* acquiring = new TraceableState(QStringLiteral("acquiring"), this);
    auto* finishingState = new TraceableState(QStringLiteral("finishing"), this);
    auto* finished = new TraceableFinalState(QStringLiteral("finished"), this);
    auto* imageError = new TraceableFinalState(QStringLiteral("cameraImageError"), this);
    auto* captureError = new TraceableFinalState(QStringLiteral("cameraCaptureError"), this);
    auto* disconnected = new TraceableFinalState(QStringLiteral("disconnected"), this);
    setInitialState(initializing);

    connect(initializing, &QAbstractState::entered, this, &FluoOne::initialise);
    connect(starting, &QAbstractState::entered, this, &FluoOne::startAcquiring);
    connect(acquiring, &QAbstractState::entered, this, &FluoOne::acquire);
    connect(finishingState, &QAbstractState::entered, this, &FluoOne::finishing);
    connect(finished, &QAbstractState::entered, this, &FluoOne::hasFinished);
    connect(imageError, &QAbstractState::entered, this, &FluoOne::exitCameraImageError);
    connect(captureError, &QAbstractState::entered, this, &FluoOne::exitCameraStartCaptureError);

    // The devices are prepared without a watchdog: initializing waits for readiness alone.
    initializing->addTransition(&p, &Morvane_P::fluoContinuousReady, starting);
    starting->addTransition(this, &FluoOne::cameraStarted, acquiring);
    // A time-out while starting shares its ending with one while stopping: both mean the camera
    // did not confirm the change.
    starting->addTransition(&p, &Morvane_P::unexpectedTimeOut, captureError);
    acquiring->addTransition(&p, &Morvane_P::fluoImageReceived, finishingState);
    acquiring->addTransition(&p, &Morvane_P::cameraNumberOfReTryExceeded, imageError);
    // Without a target the machine stays in acquiring, so entered does not fire and acquire is not
    // run again; only the retry is. The loop ends with an image or with
    // cameraNumberOfReTryExceeded.
    addTargetlessTransition(acquiring, &p, &Morvane_P::unexpectedTimeOut, this, &FluoOne::retryTriggeringCameraAndFluo);
    finishingState->addTransition(this, &FluoOne::cameraStopped, finished);
    finishingState->addTransition(&p, &Morvane_P::unexpectedTimeOut, captureError);
    // Only the working states are listed, because a final state cannot have outgoing transitions.
    for (QState* working : {initializing, starting, acquiring, finishingState}) {
        working->addTransition(&p, &Morvane_P::disconnected, disconnected);
    }
}

} // namespace zv::devices::state
