#include "hardware/serial/SerialDevice.h"

#include "SerialDeviceImpl.h"
#include "hardware/Disconnection.h"
#include "hardware/serial/SerialPortEnumerator.h"

#include <logging/Logger.h>

#include <QTimer>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

} // namespace

SerialDevice::SerialDevice(const SerialPortOptions& options, const MessageHandler& messageHandler,
                           const SynchroniseFactory& synchroniseFactory, SerialVerbosityArgument::Level verbosity)
    : m_options(options), m_impl(std::make_unique<SerialDeviceImpl>(
                              options, messageHandler, [this] { onLoss(); }, synchroniseFactory, verbosity)),
      m_settleDelays(*m_impl)
{
}

SerialDevice::~SerialDevice()
{
    m_impl->stop();
}

void SerialDevice::setLifecycleHandlers(const LifecycleHandler& initialiseHandler,
                                        const LifecycleHandler& configureHandler)
{
    m_initialiseHandler = initialiseHandler;
    m_configureHandler = configureHandler;
}

bool SerialDevice::isQueueEmpty() const
{
    return m_impl->isQueueEmpty();
}

std::chrono::steady_clock::time_point SerialDevice::lastSendTime() const
{
    return m_impl->lastSendTime();
}

bool SerialDevice::skipOptionalReplies() const
{
    return m_impl->skipOptionalReplies();
}

void SerialDevice::setSkipOptionalReplies(bool skip)
{
    m_impl->setSkipOptionalReplies(skip);
}

int SerialDevice::portNumber() const
{
    return m_impl->openPortNumber();
}

const DelayProvider& SerialDevice::settleDelays() const
{
    return m_settleDelays;
}

bool SerialDevice::settlesAtOnce() const
{
    return m_impl->portEmulated();
}

void SerialDevice::SettleDelays::delay(std::chrono::duration<double, std::milli> duration) const
{
    if (duration.count() <= 0)
        return;
    if (!m_impl.portEmulated() || m_impl.onWorker()) {
        DelayProvider::delay(duration);
        return;
    }
    const auto now = SerialDeviceImpl::Clock::now();
    const auto headroom = std::chrono::duration<double, std::milli>(SerialDeviceImpl::Clock::time_point::max() - now);
    const auto deadline = duration >= headroom
                              ? SerialDeviceImpl::Clock::time_point::max()
                              : now + std::chrono::duration_cast<SerialDeviceImpl::Clock::duration>(duration);
    m_impl.waitUntilWritten(deadline);
}

void SerialDevice::start()
{
    m_connectionLost = false;
    log()->debug("{}:{} Serial device {} starting", ZV_HERE, name());
    const auto ports = SerialPortEnumerator::instance().availablePorts();
    for (const auto& port : ports) {
        if (!acceptsPort(port))
            continue;
        if (m_impl->start(port.portNumber)) {
            QTimer::singleShot(0, this, [this] { emit connected(); });
            return;
        }
        break; // only the first accepted port is tried
    }
    log()->error("{}:{} Cannot open a port for {}", ZV_HERE, name());
    emit connectionFailed();
}

void SerialDevice::runLifecycleHandler(const LifecycleHandler& handler, void (GenericDevice::*succeeded)() const,
                                       void (GenericDevice::*failed)() const)
{
    Action action = Action::Succeeded;
    try {
        if (handler)
            action = handler();
    } catch (const Disconnection&) {
        emit connectionLost();
        return;
    } catch (const std::exception& failure) {
        // A slot lets nothing escape: a handler that throws has failed.
        log()->error("{}:{} Serial device {}: {}", ZV_HERE, name(), failure.what());
        action = Action::Failed;
    }
    if (action == Action::Succeeded)
        (this->*succeeded)();
    else if (action == Action::Failed)
        (this->*failed)();
}

void SerialDevice::initialise()
{
    runLifecycleHandler(m_initialiseHandler, &GenericDevice::initialised, &GenericDevice::initialisationFailed);
}

void SerialDevice::configure()
{
    runLifecycleHandler(m_configureHandler, &GenericDevice::configured, &GenericDevice::configurationFailed);
}

void SerialDevice::disconnectDevice()
{
    log()->debug("{}:{} Serial device {} disconnected", ZV_HERE, name());
    prepareDisconnection();
    m_impl->stop();
    emit disconnected();
}

void SerialDevice::stop()
{
    log()->debug("{}:{} Serial device {} stopping", ZV_HERE, name());
    prepareDisconnection();
    m_impl->stop();
}

void SerialDevice::setReadyCheck(std::function<bool()> readyCheck)
{
    m_readyCheck = std::move(readyCheck);
}

bool SerialDevice::isReady() const
{
    if (m_connectionLost)
        return false;
    return m_readyCheck ? m_readyCheck() : false;
}

void SerialDevice::send(std::unique_ptr<SerialTransaction> transaction, bool force)
{
    if (!force && !isReady())
        throw Disconnection(m_options.moduleType, "not ready for " + quotedForMessage(transaction->command()));
    m_impl->enqueue(std::move(transaction));
}

void SerialDevice::onLoss()
{
    m_connectionLost = true;
    emit connectionLost();
}

} // namespace zv::devices
