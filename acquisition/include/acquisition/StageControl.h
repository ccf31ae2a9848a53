#pragma once

// The acquisition library's stage interface: stage queries and moves forwarded to the microscope,
// every move refused (logged on "Acquisition", movementNotAllowed emitted, the device untouched)
// while the acquisition machine is in none of the states in which the user may move the stage
// (idle, white light, fluorescence set-up). A paused acquisition may still park the stage.
//
// The permission is re-read after every entry into and exit from those states and after every
// stage-permission change of the microscope: the re-check is posted to this object's event loop
// (so the states are read once their machine has returned to it), and movementAllowed or
// movementBlocked is emitted only when the value differs from the one last published.
//
// Lifetime: built by the Api (Api::stageControl) and owned by whoever takes the pointer (the stage
// wrapper); it has no Qt parent. It watches the Api and the machine's states: once the Api is gone
// nothing is read from it any more, canDoTranslation is false and every move is refused, so the
// owner may outlive the Api. The microscope must outlive this object.
//
// Threads: the thread of the Api and its machine (the Qt main thread); the moves return at once,
// the microscope carries them out on its device thread.

#include <devices/stage/IStageControl.h>

#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <properties/Quantity.h>

#include <memory>

class QAbstractState;

namespace zv::devices {
class Morvane;
}

namespace zv::acquisition {

class Api;
class AcquisitionState;

class StageControl : public zv::devices::stage::IStageControl
{
public:
    /// The states of the Api's machine that the permission reads: the three in which the user may
    /// move the stage, and the acquisition state, whose paused run may park the stage.
    struct MachineStates
    {
        const QAbstractState* idle = nullptr;
        const QAbstractState* whiteLight = nullptr;
        const QAbstractState* fluoSetup = nullptr;
        AcquisitionState* acquiring = nullptr;
    };

    /// api is the object whose machine holds the states (the Api builds its control through
    /// Api::stageControl with its own states); device must outlive this object. Takes the current
    /// permission as the last published value.
    StageControl(QObject& api, const MachineStates& states, zv::devices::Morvane& device);
    ~StageControl() override;

    zv::Position position() override;
    bool isReady() const override;
    bool isMoving() const override;
    /// One of idle, white light or fluorescence set-up is active and the microscope's stage can
    /// translate; false once the Api is gone. Read anew at every call.
    bool canDoTranslation() const override;

    void moveAxisAbsolute(zv::Axis axis, zv::Distance coord) override;
    void safeMoveAbsolute(const zv::Position& position, zv::Distance zSafetyMargin) override;
    void moveAbsolute(const zv::Position& position) override;
    void moveXYAbsolute(const zv::Position& position) override;
    /// Also allowed while the running acquisition is paused.
    void moveToPark() override;

    /// Focus offset between refractive-index and fluorescence imaging of the channel.
    zv::DistanceMicrometres dzRIToFluo(const zv::FluoChannel& channel) const;
    /// Focus offset between refractive-index and white-light imaging.
    zv::DistanceMicrometres dzRIToWL() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::acquisition
