#pragma once

// Base of every driver that talks over a serial line. It opens the first enumerated port that the
// driver accepts and runs the driver's command transactions strictly one at a time on a worker
// thread of its own: writes a command, offers every received line to it, resends on request,
// times it out, and hands every line that no transaction claims to the message handler.
//
// Threads: the life-cycle operations run on the device's (QObject's) thread. send may be called
// from any thread. The message handler, the synchronise factory and every transaction call run
// on the worker thread; the worker may emit connectionLost, which reaches other threads queued.
// disconnectDevice and stop may be repeated.

#include <hardware/GenericDevice.h>
#include <hardware/serial/SerialPortInfo.h>
#include <hardware/serial/SerialPortOptions.h>
#include <hardware/serial/SerialTransaction.h>
#include <hardware/serial/SerialVerbosityArgument.h>

#include <foundation/DelayProvider.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace zv::devices {

class SerialDeviceImpl;

class SerialDevice : public GenericDevice
{
    Q_OBJECT
public:
    enum class Action
    {
        Succeeded = 0,
        Failed = 1,
        Deferred = 2, // the outcome is signalled later, by a reply
    };

    using MessageHandler = std::function<void(const std::string&)>;
    using SynchroniseFactory = std::function<std::unique_ptr<SerialTransaction>()>;
    using LifecycleHandler = std::function<Action()>;

    SerialDevice(const SerialPortOptions& options, const MessageHandler& messageHandler,
                 const SynchroniseFactory& synchroniseFactory, SerialVerbosityArgument::Level verbosity);
    ~SerialDevice() override;

    /// Called by the owning driver before the device is started.
    void setLifecycleHandlers(const LifecycleHandler& initialiseHandler, const LifecycleHandler& configureHandler);

    /// Nothing pending (the transaction in flight is not counted).
    bool isQueueEmpty() const;
    std::chrono::steady_clock::time_point lastSendTime() const;
    bool skipOptionalReplies() const;
    void setSkipOptionalReplies(bool skip);
    /// Number of the port in use; -1 when none.
    int portNumber() const;
    /// The waits for the hardware behind the port to settle after the commands sent so far (a
    /// laser's power, mirrors, a stored table): the steady clock for a computer's port. Behind an
    /// emulated port, which applies each command as it is written, a wait ends as soon as every
    /// command queued before it has been written (at the latest when its duration has passed).
    /// Called on any thread but the worker (which keeps the clock there).
    const DelayProvider& settleDelays() const;
    /// Whether the settle waits end once the commands are written (an emulated port).
    bool settlesAtOnce() const;

    void start() override;
    void initialise() override;
    void configure() override;
    void disconnectDevice() override;
    void stop() override;
    void setReadyCheck(std::function<bool()> readyCheck) override;
    bool isReady() const override;

    /// Display name used in the log lines.
    virtual std::string name() const = 0;
    /// Whether an enumerated port is this device's; only the first accepted port is tried.
    virtual bool acceptsPort(const SerialPortInfo& port) const = 0;
    /// Queues transaction. Unless force, a device that is not ready drops it and throws
    /// Disconnection; a device whose worker is not running throws Disconnection in any case.
    virtual void send(std::unique_ptr<SerialTransaction> transaction, bool force);
    /// Runs just before the port is closed by disconnectDevice or stop.
    virtual void prepareDisconnection() = 0;

private:
    void runLifecycleHandler(const LifecycleHandler& handler, void (GenericDevice::*succeeded)() const,
                             void (GenericDevice::*failed)() const);
    void onLoss();

    class SettleDelays : public DelayProvider
    {
    public:
        explicit SettleDelays(SerialDeviceImpl& impl) : m_impl(impl) {}
        void delay(std::chrono::duration<double, std::milli> duration) const override;

    private:
        SerialDeviceImpl& m_impl;
    };

    SerialPortOptions m_options;
    std::unique_ptr<SerialDeviceImpl> m_impl;
    SettleDelays m_settleDelays;
    std::atomic<bool> m_connectionLost{false};
    std::function<bool()> m_readyCheck;
    LifecycleHandler m_initialiseHandler;
    LifecycleHandler m_configureHandler;
};

} // namespace zv::devices
