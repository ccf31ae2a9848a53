#include "devices/state/FluoContinuous.h"

#include "devices/impls/Morvane_P.h"

namespace zv::devices::state {

FluoContinuous::FluoContinuous(QState* parent) : TraceableState(QStringLiteral("fluoContinuous"), parent) {}

FluoContinuous::~FluoContinuous() = default;

void FluoContinuous::setup(Morvane_P& p)
{
    auto* initializing = new TraceableState(QStringLiteral("initializing"), this);
    auto* cameraInit = new TraceableState(QStringLiteral("cameraInit"), this);
    auto* acquiring = new TraceableState(QStringLiteral("acquiring"), this);
    auto* armError = new TraceableFinalState(QStringLiteral("armError"), this);
    auto* cameraError = new TraceableFinalState(QStringLiteral("cameraError"), this);
    auto* disconnected = new TraceableFinalState(QStringLiteral("disconnected"), this);
    setInitialState(initializing);

    connect(initializing, &QAbstractState::entered, this, &FluoContinuous::initialise);
    connect(cameraInit, &QAbstractState::entered, this, &FluoContinuous::initialiseCamera);
    connect(acquiring, &QAbstractState::entered, this, &FluoContinuous::acquire);
    connect(armError, &QAbstractState::entered, this, &FluoContinuous::exitArmError);
    connect(cameraError, &QAbstractState::entered, this, &FluoContinuous::exitCameraError);

    initializing->addTransition(&p, &Morvane_P::armStopped, cameraInit);
    initializing->addTransition(&p, &Morvane_P::unexpectedTimeOut, armError);
    cameraInit->addTransition(this, &FluoContinuous::cameraStarted, acquiring);
    cameraInit->addTransition(&p, &Morvane_P::unexpectedTimeOut, cameraError);
    // Acquiring has no time-out: the preview runs until the top machine leaves the state or a device
    // is lost.
    for (QState* working : {initializing, cameraInit, acquiring}) {
        working->addTransition(&p, &Morvane_P::disconnected, disconnected);
    }
}

} // namespace zv::devices::state
