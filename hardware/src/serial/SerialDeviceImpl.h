#pragma once

// The transaction queue behind a SerialDevice: owns the port and the worker thread.
// Locks: queueMutex guards the queue state, portMutex the port and each write; start takes
// portMutex then queueMutex; the worker never holds both; stop takes queueMutex, joins, then
// takes portMutex.

#include "hardware/serial/ISerialPort.h"
#include "hardware/serial/SerialDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zv::devices {

/// A command or a line in double quotes for a message, cut short: lines reach 64 KiB.
std::string quotedForMessage(const std::string& text);

class SerialDeviceImpl
{
public:
    using Clock = std::chrono::steady_clock;

    SerialDeviceImpl(const SerialPortOptions& options, const SerialDevice::MessageHandler& messageHandler,
                     const LossHandler& lossHandler, const SerialDevice::SynchroniseFactory& synchroniseFactory,
                     SerialVerbosityArgument::Level verbosity);
    ~SerialDeviceImpl();

    bool start(int portNumber);
    void stop();
    void enqueue(std::unique_ptr<SerialTransaction> transaction);
    void onLineReceived(const std::string& line);
    bool isQueueEmpty() const;
    Clock::time_point lastSendTime() const;
    bool skipOptionalReplies() const;
    void setSkipOptionalReplies(bool skip);
    int openPortNumber() const;
    /// Whether the open port is an emulated one.
    bool portEmulated() const;
    /// Whether the calling thread is the worker.
    bool onWorker() const;
    /// Waits until every transaction queued before the call has been written to the port (or
    /// dropped with the link), at the latest until deadline; false when the deadline ended it.
    bool waitUntilWritten(Clock::time_point deadline);

private:
    enum State
    {
        Stopped = 0,
        Running = 1,
        StopRequested = 2,
    };

    void run();
    void loop();
    std::string handleResult(TransactionResult result, const std::string& line);
    void dispatch(const std::string& line);
    void finish();
    void markWritten(std::uint64_t number);

    std::mutex m_portMutex;
    std::atomic<int> m_openPortNumber{-1};
    std::atomic<bool> m_portEmulated{false};
    std::unique_ptr<ISerialPort> m_port;
    SerialPortOptions m_options;
    SerialDevice::MessageHandler m_messageHandler;
    LossHandler m_lossHandler;

    mutable std::recursive_mutex m_queueMutex;
    std::condition_variable_any m_wakeUp;
    std::thread m_worker;
    std::unique_ptr<SerialTransaction> m_current;
    std::deque<std::unique_ptr<SerialTransaction>> m_pending;
    // Transactions queued, taken from the queue and written so far, counted in queue order; the
    // written count is the worker's alone to raise, and it wakes the settle waits only when one
    // is waiting, so that the link's own pace stays as it is.
    std::uint64_t m_enqueued = 0;
    std::uint64_t m_taken = 0;
    std::atomic<std::uint64_t> m_written{0};
    std::atomic<int> m_settleWaiters{0};
    std::deque<std::string> m_received;
    std::int64_t m_resendCount = 0;
    std::optional<Clock::time_point> m_deadline;
    std::chrono::milliseconds m_timeoutInForce{0};
    Clock::time_point m_waitStart;
    std::atomic<Clock::time_point> m_lastSendTime{Clock::time_point{}};
    SerialDevice::SynchroniseFactory m_synchroniseFactory;
    std::atomic<bool> m_resynchronise{false};
    State m_state = Stopped;
    std::uint64_t m_runs = 0; // workers started so far: start waits for its own
    SerialVerbosityArgument::Level m_verbosity;
    std::atomic<bool> m_skipOptionalReplies{false};
};

} // namespace zv::devices
