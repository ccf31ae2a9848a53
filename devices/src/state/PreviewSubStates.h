#pragma once

// The sub-states of a live preview (white light, continuous fluorescence): the arm is parked,
// then the camera started, then images stream until the operation is stopped or a device is lost.
// The two previews differ in one point: whether images that stop coming while previewing are a
// camera failure.

#include "impls/Morvane_P.h"

#include <zvtools/TState.h>

namespace zv::devices::state {

enum class PreviewTimeOut
{
    Ignored,
    IsCameraError
};

template <class Preview>
void setupPreviewSubStates(Preview& preview, Morvane_P& p, PreviewTimeOut whileAcquiring)
{
    auto* initializing = new TraceableState(QStringLiteral("initializing"), &preview);
    auto* cameraInit = new TraceableState(QStringLiteral("cameraInit"), &preview);
    auto* acquiring = new TraceableState(QStringLiteral("acquiring"), &preview);
    auto* armError = new TraceableFinalState(QStringLiteral("armError"), &preview);
    auto* cameraError = new TraceableFinalState(QStringLiteral("cameraError"), &preview);
    auto* disconnected = new TraceableFinalState(QStringLiteral("disconnected"), &preview);
    preview.setInitialState(initializing);

    QObject::connect(initializing, &QAbstractState::entered, &preview, &Preview::initialise);
    QObject::connect(cameraInit, &QAbstractState::entered, &preview, &Preview::initialiseCamera);
    QObject::connect(acquiring, &QAbstractState::entered, &preview, &Preview::acquire);
    QObject::connect(armError, &QAbstractState::entered, &preview, &Preview::exitArmError);
    QObject::connect(cameraError, &QAbstractState::entered, &preview, &Preview::exitCameraError);

    initializing->addTransition(&p, &Morvane_P::armStopped, cameraInit);
    initializing->addTransition(&p, &Morvane_P::unexpectedTimeOut, armError);
    cameraInit->addTransition(&preview, &Preview::cameraStarted, acquiring);
    cameraInit->addTransition(&p, &Morvane_P::unexpectedTimeOut, cameraError);
    if (whileAcquiring == PreviewTimeOut::IsCameraError)
        acquiring->addTransition(&p, &Morvane_P::unexpectedTimeOut, cameraError);
    for (QState* working : {initializing, cameraInit, acquiring}) {
        working->addTransition(&p, &Morvane_P::disconnected, disconnected);
    }
}

} // namespace zv::devices::state
