#include "devices/state/WhiteLight.h"

#include "devices/impls/Morvane_P.h"

namespace zv::devices::state {

WhiteLight::WhiteLight(QState* parent) : TraceableState(QStringLiteral("whiteLight"), parent) {}

WhiteLight::~WhiteLight() = default;

void WhiteLight::setup(Morvane_P& p)
{
    auto* initializing = new TraceableState(QStringLiteral("initializing"), this);
    auto* cameraInit = new TraceableState(QStringLiteral("cameraInit"), this);
    auto* acquiring = new TraceableState(QStringLiteral("acquiring"), this);
    auto* armError = new TraceableFinalState(QStringLiteral("armError"), this);
    auto* cameraError = new TraceableFinalState(QStringLiteral("cameraError"), this);
    auto* disconnected = new TraceableFinalState(QStringLiteral("disconnected"), this);
    setInitialState(initializing);

    connect(initializing, &QAbstractState::entered, this, &WhiteLight::initialise);
    connect(cameraInit, &QAbstractState::entered, this, &WhiteLight::initialiseCamera);
    connect(acquiring, &QAbstractState::entered, this, &WhiteLight::acquire);
    connect(armError, &QAbstractState::entered, this, &WhiteLight::exitArmError);
    connect(cameraError, &QAbstractState::entered, this, &WhiteLight::exitCameraError);

    initializing->addTransition(&p, &Morvane_P::armStopped, cameraInit);
    initializing->addTransition(&p, &Morvane_P::unexpectedTimeOut, armError);
    cameraInit->addTransition(this, &WhiteLight::cameraStarted, acquiring);
    cameraInit->addTransition(&p, &Morvane_P::unexpectedTimeOut, cameraError);
    // Images that stop coming while previewing are a camera failure too.
    acquiring->addTransition(&p, &Morvane_P::unexpectedTimeOut, cameraError);
    for (QState* working : {initializing, cameraInit, acquiring}) {
        working->addTransition(&p, &Morvane_P::disconnected, disconnected);
    }
}

} // namespace zv::devices::state
