#pragma once

// The control unit emulated behind an emulated serial port. At open it reports the arm parked and
// the optical path stopped ("PK", "PK2") and, 5 ms later, "READY". It echoes handshakes, answers
// every command line of the driver with its reply in the unit's command table (the welcome block,
// "ZV_PING", "OK", the laser states, "PK2" after an optical-path move) and turns the arm freely on "MOT FREE 1 <n>",
// reporting "POS FND" every 3 ms until a "MOT HOME 1 <n>" parks it ("OK", "PK"). A line without a
// row is logged critical and fails the write.
//
// Threads: handleCommand (and the arm rotation callback) runs on the writing thread; replies,
// "READY" and the full-turn ticks on the port's worker; setFullTurnPaused on the caller's thread.
// The rotating and paused flags are atomic. The destruction callback runs on the destroying thread.

#include <definitions/ZvModel.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/serial/MockSerialPortController.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace zv::devices {

/// Told every command line the emulated unit accepted (arm, mirrors, optical path, lasers, white
/// light...), on the writing thread, after its replies were queued. The emulated unit calls it
/// when its controller also implements this interface.
class IControlUnitObserver
{
public:
    virtual ~IControlUnitObserver() = default;
    virtual void commandAccepted(const std::string& command) = 0;
};

class ZVControlMockPort : public MockSerialPort
{
public:
    ZVControlMockPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                      const LineHandler& lineHandler, const LossHandler& lossHandler, ZvModel model);
    ~ZVControlMockPort() override;

    bool open() override;
    std::string description() const override { return "Fake ZVControl"; }

    /// Suspends or resumes the full-turn messages; a change runs one full-turn tick.
    void setFullTurnPaused(bool paused);
    /// Told the rotation state after every free-rotation or home command of the arm.
    void setArmRotationCallback(std::function<void(bool)> callback);
    /// Runs when the port is destroyed. A second non-empty callback is logged and refused with
    /// zv::LogicError "Multiple destuction callbacks not supported"; an empty one clears it.
    void setDestructionCallback(std::function<void()> callback);
    /// Queues the full-turn message "POS FND".
    void sendPositionFound();

protected:
    /// Fails (std::logic_error carrying the line, after a critical log) for a line without a row;
    /// the port's write then returns false.
    void handleCommand(const std::string& command) override;

private:
    void postFullTurn();
    void accepted(const std::string& command);

    const bool m_autofocus;
    const std::vector<std::string> m_welcome;
    std::atomic<bool> m_rotating{false};
    std::atomic<bool> m_paused{false};
    std::function<void(bool)> m_armRotationCallback;
    std::function<void()> m_destructionCallback;
};

/// The emulated control unit's port number.
constexpr int ZV_CONTROL_MOCK_PORT = 63;

/// Registers the emulated control unit of model on emulated port 63 ("3D MORVANE", "Bus does not
/// matter"); every port it creates shares controller and calls onOpen when it opens.
void registerZVControlSerialMock(
    ZvModel model, std::shared_ptr<MockSerialPortController> controller = std::make_shared<MockSerialPortController>(),
    const MockSerialPort::OnOpen& onOpen = nullptr);

} // namespace zv::devices
