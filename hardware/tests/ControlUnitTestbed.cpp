#include "ControlUnitTestbed.h"

#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testing/ScriptedSerialDevice.h>

#include <gtest/gtest.h>

#include <logging/Logger.h>

namespace zv::devices::testing {

std::vector<std::string> unitAnswers(const std::string& command)
{
    const auto startsWith = [&](const char* prefix) { return command.rfind(prefix, 0) == 0; };
    if (startsWith("HS "))
        return {command};
    if (command == "LSR 0")
        return {"LSRoff"};
    if (command == "LSR RI 1" || command == "LSR AF 1")
        return {"LSRon"};
    for (const char* silent : {"MEMS BM ", "MEMS OBST ", "EREV SET ", "SN SET", "WL BURST", "ZVMODEL SET", "RAW"}) {
        if (startsWith(silent))
            return {};
    }
    return {"OK"};
}

ControlUnitEmulator::ControlUnitEmulator(std::shared_ptr<MockSerialPortController> controller, const LineHandler& lines,
                                         const LossHandler& loss, Answer answer)
    : ControlUnitEmulator(std::move(controller), lines, loss, std::move(answer), std::make_shared<Delivery>())
{
}

ControlUnitEmulator::ControlUnitEmulator(std::shared_ptr<MockSerialPortController> controller, const LineHandler& lines,
                                         const LossHandler& loss, Answer answer, std::shared_ptr<Delivery> delivery)
    : MockSerialPort(
        std::move(controller), nullptr,
        [lines, delivery](const std::string& line) {
            if (lines)
                lines(line);
            {
                const std::lock_guard lock(delivery->mutex);
                ++delivery->delivered;
            }
            delivery->handedOn.notify_all();
        },
        loss),
      m_delivery(std::move(delivery)), m_answer(std::move(answer))
{
}

ControlUnitEmulator::~ControlUnitEmulator()
{
    stopWorker();
}

std::vector<std::string> ControlUnitEmulator::commands() const
{
    const std::lock_guard lock(m_mutex);
    return m_commands;
}

bool ControlUnitEmulator::waitForCommands(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_recorded.wait_for(lock, timeout, [&] { return m_commands.size() >= count; });
}

void ControlUnitEmulator::handleCommand(const std::string& command)
{
    {
        const std::lock_guard lock(m_mutex);
        m_commands.push_back(command);
    }
    m_recorded.notify_all();
    std::uint64_t queued = 0;
    for (const auto& line : m_answer(command))
        queued = queue(line);
    // Bounded: a line the port drops (its controller closed) is never handed on, and the write
    // then returns as the port's own does, without waiting for the answer.
    std::unique_lock lock(m_delivery->mutex);
    m_delivery->handedOn.wait_for(lock, std::chrono::seconds(5), [&] { return m_delivery->delivered >= queued; });
}

std::uint64_t ControlUnitEmulator::queue(const std::string& line)
{
    {
        const std::lock_guard lock(m_delivery->mutex);
        if (!line.empty())
            ++m_delivery->queued;
    }
    sendToHost(line);
    const std::lock_guard lock(m_delivery->mutex);
    return m_delivery->queued;
}

ControlTestDevice::ControlTestDevice(int portNumber)
    : ZVControlSerial(info, trigger, std::chrono::milliseconds(100), std::chrono::milliseconds(100)),
      m_portNumber(portNumber)
{
    setReadyCheck([this] { return readyFlag.load(); });
}

ControlTestDevice::~ControlTestDevice()
{
    // The worker calls the handlers of this object: it stops before the object goes.
    stop();
}

ControlUnitTestbed::ControlUnitTestbed(ControlUnitEmulator::Answer answer)
{
    SerialPortEnumerator::instance().registerMockPort(
        {PORT, L"Control under test", L""},
        [this, answer](const SerialPortOptions&, const LineHandler& lines, const LossHandler& loss) {
            auto port = std::make_unique<ControlUnitEmulator>(m_controller, lines, loss, answer);
            m_unit = port.get();
            return port;
        });
    m_device = std::make_unique<ControlTestDevice>(PORT);
    m_device->start();
    EXPECT_EQ(m_device->portNumber(), PORT);
}

ControlUnitTestbed::~ControlUnitTestbed()
{
    m_device.reset();
    SerialPortEnumerator::instance().unregisterAllMockPorts();
}

void ControlUnitTestbed::disconnect()
{
    m_device->readyFlag = false;
    emit m_device->disconnected();
}

std::vector<std::string> ControlUnitTestbed::written(std::size_t count)
{
    unit().waitForCommands(count);
    return unit().commands();
}

} // namespace zv::devices::testing
