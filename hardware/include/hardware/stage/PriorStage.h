#pragma once

// The motorised stage on its serial controller. It homes itself when its life cycle reaches
// "configure" (Z up to its switch, XY into the switches and back, the controller's own homing, Y
// travel from the configuration, software limit, park), and turns absolute moves into safe
// sequences of controller moves (see PriorStageImpl). Every position the controller reports
// reaches the last stage built, through the stage transactions' process-wide position listener.
//
// Threads: built, called and destroyed on the device thread, which must run an event loop (the
// homing steps run from it). The position listener runs on the serial worker. position and
// coordinateSystem may be read from any thread.

#include <hardware/stage/IMotorisedStageDevice.h>
#include <hardware/serial/SerialDevice.h>

#include <deque>
#include <functional>
#include <memory>

namespace zv::devices {

class PriorStageImpl;
class PriorStageSerial;

class PriorStage : public IMotorisedStageDevice
{
public:
    /// Takes the serial device (its life cycle may already be attached) and installs this stage as
    /// the receiver of the controller's positions.
    explicit PriorStage(std::unique_ptr<PriorStageSerial> serial);
    /// Halts a running move, then stops the serial device.
    ~PriorStage() override;
    PriorStage(const PriorStage&) = delete;
    PriorStage& operator=(const PriorStage&) = delete;

    bool isReady() const override;
    MotorisedStageDeviceEvents* events() override;
    void moveToThread(QThread* thread) override;
    void setConfiguration(const StageConfiguration& configuration) override;
    void disableBacklash() override;
    void moveToPark() override;
    void moveAxisAbsolute(Axis axis, const Distance& coord) override;
    void moveXYAbsolute(const Position& target) override;
    void moveAbsolute(const Position& target) override;
    void safeMoveAbsolute(const Position& target, const Distance& zSafetyMargin) override;
    CoordinateSystem coordinateSystem() const override;
    Position position() const override;
    void retrievePosition(bool final) override;
    void skipLimits() override;
    void moveRelative(const Position& displacement) override;
    void moveAxisRelative(Axis axis, const Distance& distance) override;

    /// The serial device the stage owns.
    PriorStageSerial& serialDevice();

private:
    struct ListenerSlot;

    void positionReported(const Position& position, bool final);
    SerialDevice::Action configure();
    std::deque<std::function<void()>> configurationSteps();

    std::unique_ptr<PriorStageImpl> m_impl;
    std::shared_ptr<ListenerSlot> m_listenerSlot;
};

} // namespace zv::devices
