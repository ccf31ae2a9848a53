#include "hardware/serial/SerialPortEnumerator.h"

#include "hardware/GlobalInstance.h"
#include "hardware/serial/SerialPort.h"
#include "hardware/serial/SystemPorts.h"

#include <logging/Logger.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace zv::devices {

namespace {

GlobalInstance<SerialPortEnumerator>& holder()
{
    static GlobalInstance<SerialPortEnumerator> instance;
    return instance;
}

} // namespace

struct SerialPortEnumerator::Private
{
    struct MockPort
    {
        SerialPortInfo info;
        SerialPortFactory factory;
    };

    mutable std::mutex mutex;
    std::vector<MockPort> mockPorts;
    std::map<ModuleType, LossHandler> lossHandlers;
};

SerialPortEnumerator::SerialPortEnumerator() : m_d(std::make_unique<Private>()) {}

SerialPortEnumerator::~SerialPortEnumerator() = default;

SerialPortEnumerator& SerialPortEnumerator::instance()
{
    return holder().get([] { return std::make_unique<SerialPortEnumerator>(); });
}

void SerialPortEnumerator::setInstance(SerialPortEnumerator& enumerator)
{
    holder().set(enumerator, "SerialPortEnumerator");
}

SerialPortEnumerator* SerialPortEnumerator::existingInstance()
{
    return holder().held();
}

void SerialPortEnumerator::registerMockPort(const SerialPortInfo& info, const SerialPortFactory& factory)
{
    const std::lock_guard lock(m_d->mutex);
    m_d->mockPorts.push_back({info, factory});
}

void SerialPortEnumerator::unregisterMockPort(int portNumber)
{
    const std::lock_guard lock(m_d->mutex);
    auto& ports = m_d->mockPorts;
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [portNumber](const auto& mock) { return mock.info.portNumber == portNumber; }),
                ports.end());
}

void SerialPortEnumerator::unregisterAllMockPorts()
{
    const std::lock_guard lock(m_d->mutex);
    m_d->mockPorts.clear();
    m_d->lossHandlers.clear();
}

std::vector<SerialPortInfo> SerialPortEnumerator::availablePorts() const
{
    std::vector<SerialPortInfo> ports;
    {
        const std::lock_guard lock(m_d->mutex);
        for (const auto& mock : m_d->mockPorts)
            ports.push_back(mock.info);
    }
    enumerateSystemPorts(ports);
    return ports;
}

std::unique_ptr<ISerialPort> SerialPortEnumerator::createPort(int portNumber, const SerialPortOptions& options,
                                                              const LineHandler& lineHandler,
                                                              const LossHandler& lossHandler)
{
    SerialPortFactory factory;
    {
        const std::lock_guard lock(m_d->mutex);
        m_d->lossHandlers[options.moduleType] = lossHandler;
        for (const auto& mock : m_d->mockPorts) {
            if (mock.info.portNumber == portNumber) {
                factory = mock.factory;
                break;
            }
        }
    }
    // The factory builds outside the lock: an emulator may consult the enumerator.
    if (factory)
        return factory(options, lineHandler, lossHandler);
    return std::make_unique<SerialPort>(portNumber, options, lineHandler, lossHandler);
}

void SerialPortEnumerator::simulateDisconnection(ModuleType moduleType)
{
    LossHandler handler;
    {
        const std::lock_guard lock(m_d->mutex);
        const auto found = m_d->lossHandlers.find(moduleType);
        if (found != m_d->lossHandlers.end())
            handler = found->second;
    }
    if (!handler) {
        logger::getLogger("Hardware")
            ->error("{}:{} Could not execute disconnection. No device ever registered a module of type {}", ZV_HERE,
                    static_cast<int>(moduleType));
        return;
    }
    handler();
}

void simulateDisconnection(const ModuleType& moduleType)
{
    SerialPortEnumerator::instance().simulateDisconnection(moduleType);
}

} // namespace zv::devices
