#pragma once

// The control unit's sub-devices on the serial layer's real device, over the emulated port, with
// a small emulator that records each written line and answers as a unit would (or as a test's
// script says: errors, silence, late lines, which the emulated unit never gives). Lines no
// transaction claims go to the reply handlers a test registers in the control unit's own registry.
//
// Threads: the emulator answers on the writing thread; replies and handlers run on the port's
// and the device's worker threads; the records are locked. A write returns once the port's
// worker has handed the device the answer to it: the device looks at its time-out only after
// the answer is in, so a test's short time-outs count the unit's silences, never the host's
// threads running late on a busy machine.

#include <hardware/DeviceEvents.h>
#include <hardware/control/ControlCommands.h>
#include <hardware/control/ReplyHandler.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/serial/MockSerialPortController.h>
#include <hardware/serial/SerialDevice.h>
#include <hardware/testing/PortSettings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <testsupport/ScopedLogLevel.h>

#include <spdlog/common.h>

namespace zv::devices::testing {

/// The "Hardware" logger at a given level while it lives (trace and debug lines are tested).
class HardwareLogLevel : public zv::test::ScopedLogLevel
{
public:
    explicit HardwareLogLevel(spdlog::level::level_enum level) : ScopedLogLevel("Hardware", level) {}
};

/// The lines a unit answers to a command: the echo of "HS", "LSRon"/"LSRoff" to the laser
/// switch, nothing to the commands written without a reply, "OK" to the rest.
std::vector<std::string> unitAnswers(const std::string& command);

class ControlUnitEmulator : public MockSerialPort
{
public:
    using Answer = std::function<std::vector<std::string>(const std::string&)>;

    ControlUnitEmulator(std::shared_ptr<MockSerialPortController> controller, const LineHandler& lines,
                        const LossHandler& loss, Answer answer);
    ~ControlUnitEmulator() override;

    std::string description() const override { return "Control unit under test"; }
    std::vector<std::string> commands() const;
    bool waitForCommands(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    /// The unit speaks unasked.
    void say(const std::string& line) { queue(line); }

protected:
    void handleCommand(const std::string& command) override;

private:
    // The lines queued for the host and those the port's worker has handed on, in order.
    struct Delivery
    {
        std::mutex mutex;
        std::condition_variable handedOn;
        std::uint64_t queued = 0;
        std::uint64_t delivered = 0;
    };

    ControlUnitEmulator(std::shared_ptr<MockSerialPortController> controller, const LineHandler& lines,
                        const LossHandler& loss, Answer answer, std::shared_ptr<Delivery> delivery);
    /// Queues line for the host; returns how many lines were queued with it.
    std::uint64_t queue(const std::string& line);

    std::shared_ptr<Delivery> m_delivery;
    Answer m_answer;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::vector<std::string> m_commands;
};

// The records the control unit's serial device refers to, built before it.
struct ControlTestRecords
{
    ZVControlInfoStore info;
    TriggerParams trigger;
};

/// The control unit's own serial device (its handler registry, its synchronisation after a
/// resend), on the test's port, ready while readyFlag says so.
class ControlTestDevice : private ControlTestRecords, public ZVControlSerial
{
public:
    explicit ControlTestDevice(int portNumber);
    ~ControlTestDevice() override;

    bool acceptsPort(const SerialPortInfo& port) const override { return port.portNumber == m_portNumber; }
    void checkConfiguration() override {}

    void addHandler(std::unique_ptr<ReplyHandler> handler) { addReplyHandler(std::move(handler)); }

    std::atomic<bool> readyFlag{true};

private:
    int m_portNumber;
};

class ControlUnitTestbed
{
public:
    static constexpr int PORT = 72;

    explicit ControlUnitTestbed(ControlUnitEmulator::Answer answer = unitAnswers);
    ~ControlUnitTestbed();

    ControlTestDevice& device() { return *m_device; }
    ControlUnitEmulator& unit() { return *m_unit.load(); }
    ZVControlDeviceEvents& events() { return m_events; }
    /// The device stops being ready and says it is disconnected, as its life cycle would.
    void disconnect();
    /// The commands written, once count of them arrived (fewer after the timeout).
    std::vector<std::string> written(std::size_t count);

private:
    PortSettings m_settings;
    std::shared_ptr<MockSerialPortController> m_controller = std::make_shared<MockSerialPortController>();
    std::atomic<ControlUnitEmulator*> m_unit{nullptr};
    ZVControlDeviceEvents m_events;
    std::unique_ptr<ControlTestDevice> m_device;
};

} // namespace zv::devices::testing
