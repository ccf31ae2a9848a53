#include "devices/state/HoloContinuous.h"

#include "TargetlessTransition.h"
#include "impls/Morvane_P.h"

namespace zv::devices::state {

HoloContinuous::HoloContinuous(QState* parent) : TraceableState(QStringLiteral("holoContinuous"), parent) {}

HoloContinuous::~HoloContinuous() = default;

void HoloContinuous::setup(Morvane_P& p)
{
    auto* initializing = new TraceableState(QStringLiteral("initializing"), this);
    auto* waitingForLaunch = new TraceableState(QStringLiteral("waitForArmLaunched"), this);
    auto* starting = new TraceableState(QStringLiteral("startAcquiring"), this);
    auto* acquiring = new TraceableState(QStringLiteral("acquiring"), this);
    auto* armError = new TraceableFinalState(QStringLiteral("armError"), this);
    auto* cameraError = new TraceableFinalState(QStringLiteral("cameraError"), this);
    auto* disconnected = new TraceableFinalState(QStringLiteral("disconnected"), this);
    setInitialState(initializing);

    connect(initializing, &QAbstractState::entered, this, &HoloContinuous::initialise);
    connect(waitingForLaunch, &QAbstractState::entered, this, &HoloContinuous::waitForArmLaunched);
    connect(starting, &QAbstractState::entered, this, &HoloContinuous::startAcquiring);
    connect(acquiring, &QAbstractState::entered, this, &HoloContinuous::acquire);
    connect(acquiring, &QAbstractState::exited, this, &HoloContinuous::stopAcquiring);
    connect(armError, &QAbstractState::entered, this, &HoloContinuous::exitArmError);
    connect(cameraError, &QAbstractState::entered, this, &HoloContinuous::exitCameraError);

    initializing->addTransition(&p, &Morvane_P::armStopped, waitingForLaunch);
    initializing->addTransition(&p, &Morvane_P::unexpectedTimeOut, armError);
    waitingForLaunch->addTransition(&p, &Morvane_P::armTurn, starting);
    waitingForLaunch->addTransition(&p, &Morvane_P::unexpectedTimeOut, armError);
    starting->addTransition(this, &HoloContinuous::cameraStarted, acquiring);
    starting->addTransition(&p, &Morvane_P::unexpectedTimeOut, cameraError);
    // Acquiring has no time-out: it ends when the top machine leaves the state or a device is lost.
    addTargetlessTransition(acquiring, &p, &Morvane_P::armTurn, this, &HoloContinuous::armTurn);
    for (QState* working : {initializing, waitingForLaunch, starting, acquiring}) {
        working->addTransition(&p, &Morvane_P::disconnected, disconnected);
    }
}

} // namespace zv::devices::state
