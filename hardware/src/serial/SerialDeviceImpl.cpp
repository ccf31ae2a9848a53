#include "SerialDeviceImpl.h"

#include "hardware/Disconnection.h"
#include "hardware/serial/SerialPortEnumerator.h"

#include <logging/Logger.h>

#include <algorithm>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

constexpr std::chrono::milliseconds NO_WAIT{1};

// The queue whose lock this worker thread holds while it runs transaction calls and the message
// handler: a follow-up transaction they send is queued without taking the lock again.
thread_local const SerialDeviceImpl* t_workerOf = nullptr;
// The queue whose worker this thread is, for as long as it runs.
thread_local const SerialDeviceImpl* t_runningWorker = nullptr;

class WorkerScope
{
public:
    explicit WorkerScope(const SerialDeviceImpl* queue) { t_workerOf = queue; }
    ~WorkerScope() { t_workerOf = nullptr; }
    WorkerScope(const WorkerScope&) = delete;
    WorkerScope& operator=(const WorkerScope&) = delete;
};

} // namespace

std::string quotedForMessage(const std::string& text)
{
    constexpr std::size_t LONGEST_QUOTE = 80;
    if (text.size() <= LONGEST_QUOTE)
        return "\"" + text + "\"";
    return "\"" + text.substr(0, LONGEST_QUOTE) + "...\"";
}

SerialDeviceImpl::SerialDeviceImpl(const SerialPortOptions& options, const SerialDevice::MessageHandler& messageHandler,
                                   const LossHandler& lossHandler,
                                   const SerialDevice::SynchroniseFactory& synchroniseFactory,
                                   SerialVerbosityArgument::Level verbosity)
    : m_options(options), m_messageHandler(messageHandler), m_lossHandler(lossHandler),
      m_synchroniseFactory(synchroniseFactory), m_verbosity(verbosity)
{
}

SerialDeviceImpl::~SerialDeviceImpl()
{
    stop();
}

bool SerialDeviceImpl::start(int portNumber)
{
    const std::lock_guard portLock(m_portMutex);
    bool running = false;
    {
        const std::lock_guard lock(m_queueMutex);
        running = m_state == Running;
    }
    if (!running) {
        // Whatever an earlier connection left goes before the new port opens: an instrument that
        // speaks as soon as it is connected must not have its first lines cleared away. A worker
        // that left its loop is joined without the lock its exit needs.
        std::thread previous = std::move(m_worker);
        if (previous.joinable())
            previous.join();
        m_port.reset();
        m_portEmulated = false;
        const std::lock_guard lock(m_queueMutex);
        m_pending.clear();
        m_received.clear();
        m_written = m_enqueued;
        m_taken = m_enqueued;
        m_state = Stopped;
    }
    try {
        m_port = SerialPortEnumerator::instance().createPort(
            portNumber, m_options, [this](const std::string& line) { onLineReceived(line); }, m_lossHandler);
        if (!m_port || !m_port->open())
            return false;
        m_portEmulated = m_port->emulated();
    } catch (const std::exception& failure) {
        log()->error("{}:{} Opening port {} failed: {}", ZV_HERE, portNumber, failure.what());
        return false;
    }
    m_openPortNumber = portNumber;

    std::unique_lock lock(m_queueMutex);
    if (m_state != Running) {
        const std::uint64_t runsBefore = m_runs;
        m_worker = std::thread([this] { run(); });
        m_wakeUp.wait(lock, [this, runsBefore] { return m_runs != runsBefore; });
    }
    return true;
}

void SerialDeviceImpl::stop()
{
    m_openPortNumber = -1;
    {
        const std::lock_guard lock(m_queueMutex);
        if (m_state == Running)
            m_state = StopRequested;
    }
    m_wakeUp.notify_all();
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
    const std::lock_guard portLock(m_portMutex);
    m_port.reset();
    m_portEmulated = false;
}

void SerialDeviceImpl::enqueue(std::unique_ptr<SerialTransaction> transaction)
{
    if (t_workerOf == this) {
        if (m_verbosity > 0)
            log()->trace("{}:{} Enqueue command {} on top of {}", ZV_HERE, transaction->command(), m_pending.size());
        if (m_state != Running)
            throw Disconnection(m_options.moduleType,
                                "the link is down, " + quotedForMessage(transaction->command()) + " not sent");
        m_pending.push_back(std::move(transaction));
        ++m_enqueued;
        return;
    }
    {
        const std::lock_guard lock(m_queueMutex);
        if (m_verbosity > 0)
            log()->trace("{}:{} Enqueue command {} on top of {}", ZV_HERE, transaction->command(), m_pending.size());
        if (m_state != Running)
            throw Disconnection(m_options.moduleType,
                                "the link is down, " + quotedForMessage(transaction->command()) + " not sent");
        m_pending.push_back(std::move(transaction));
        ++m_enqueued;
    }
    m_wakeUp.notify_all();
}

void SerialDeviceImpl::onLineReceived(const std::string& line)
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_received.push_back(line);
    }
    m_wakeUp.notify_all();
}

bool SerialDeviceImpl::isQueueEmpty() const
{
    const std::lock_guard lock(m_queueMutex);
    return m_pending.empty();
}

SerialDeviceImpl::Clock::time_point SerialDeviceImpl::lastSendTime() const
{
    return m_lastSendTime.load();
}

bool SerialDeviceImpl::skipOptionalReplies() const
{
    return m_skipOptionalReplies.load();
}

void SerialDeviceImpl::setSkipOptionalReplies(bool skip)
{
    m_skipOptionalReplies = skip;
}

int SerialDeviceImpl::openPortNumber() const
{
    return m_openPortNumber.load();
}

bool SerialDeviceImpl::portEmulated() const
{
    return m_portEmulated.load();
}

bool SerialDeviceImpl::onWorker() const
{
    return t_runningWorker == this;
}

bool SerialDeviceImpl::waitUntilWritten(Clock::time_point deadline)
{
    std::unique_lock lock(m_queueMutex);
    const std::uint64_t target = m_enqueued;
    // Counted before the written count is read: the worker, which raises the count before it
    // reads this one, either sees the waiter or is seen by it.
    ++m_settleWaiters;
    const bool written =
        m_wakeUp.wait_until(lock, deadline, [this, target] { return m_written >= target || m_state != Running; });
    --m_settleWaiters;
    return written;
}

void SerialDeviceImpl::markWritten(std::uint64_t number)
{
    if (number == 0 || number <= m_written)
        return;
    m_written = number;
    if (m_settleWaiters == 0)
        return;
    // Through the lock, so that a waiter between its check and its wait is not passed by.
    {
        const std::lock_guard lock(m_queueMutex);
    }
    m_wakeUp.notify_all();
}

void SerialDeviceImpl::run()
{
    t_runningWorker = this;
    {
        const std::lock_guard lock(m_queueMutex);
        m_state = Running;
        ++m_runs;
    }
    m_wakeUp.notify_all();
    loop();
    finish();
}

void SerialDeviceImpl::dispatch(const std::string& line)
{
    // An unsolicited line that its handler cannot take is logged; the link itself is fine.
    try {
        m_messageHandler(line);
    } catch (const std::exception& failure) {
        log()->error("{}:{} Handling the line \"{}\" failed: {}", ZV_HERE, line, failure.what());
    }
}

void SerialDeviceImpl::loop()
{
    for (;;) {
        std::string text;
        bool lost = false;
        bool lineTaken = false;
        // The queue number of the transaction taken this round, 0 when none.
        std::uint64_t taken = 0;
        {
            std::unique_lock lock(m_queueMutex);
            const WorkerScope scope(this);
            const auto wakeCondition = [this] {
                return m_state != Running || !m_received.empty() || (!m_current && !m_pending.empty());
            };
            bool timedOut = false;
            if (!m_deadline)
                m_wakeUp.wait(lock, wakeCondition);
            else
                timedOut = !m_wakeUp.wait_until(lock, *m_deadline, wakeCondition);
            if (m_state != Running)
                return;
            try {
                if (timedOut && m_current) {
                    log()->warn("{}:{} Command '{}' timed out after ~{} ms", ZV_HERE, m_current->command(),
                                m_timeoutInForce.count());
                    text = handleResult(m_current->onTimeout(), std::string());
                } else if (timedOut) {
                    m_deadline.reset();
                } else if (!m_received.empty()) {
                    const std::string line = std::move(m_received.front());
                    m_received.pop_front();
                    lineTaken = true;
                    if (m_verbosity > 0)
                        log()->trace("{}:{} Now receiving {}", ZV_HERE, line);
                    if (m_current) {
                        const auto now = Clock::now();
                        const TransactionResult result = m_current->onReply(line);
                        if (m_verbosity > 1 && result == TransactionResult::Done)
                            log()->trace(
                                "{}:{} {} responded {} after {}ms", ZV_HERE, m_current->command(), line,
                                std::chrono::duration_cast<std::chrono::milliseconds>(now - m_waitStart).count());
                        text = handleResult(result, line);
                    } else {
                        dispatch(line);
                    }
                } else {
                    std::unique_ptr<SerialTransaction> next = std::move(m_pending.front());
                    m_pending.pop_front();
                    taken = ++m_taken;
                    text = next->command();
                    const auto timeout = next->timeout();
                    if ((m_skipOptionalReplies && next->replyOptional()) || timeout < NO_WAIT) {
                        m_deadline.reset();
                    } else {
                        m_timeoutInForce = timeout;
                        m_waitStart = Clock::now();
                        m_deadline = m_waitStart + timeout;
                        m_current = std::move(next);
                    }
                }
            } catch (const Disconnection& loss) {
                log()->error("{}:{} Device has been marked as disconnected: {}", ZV_HERE, loss.what());
                lost = true;
            } catch (const std::exception& failure) {
                // A transaction that cannot judge its line leaves the link in an unknown state.
                log()->error("{}:{} Transaction failed: {}", ZV_HERE, failure.what());
                log()->error("{}:{} Device has been marked as disconnected", ZV_HERE);
                lost = true;
            }
        }
        if (lost) {
            markWritten(taken);
            m_lossHandler();
            return;
        }
        if (lineTaken) {
            // The port learns that the line and everything its handling emitted are out of the way.
            const std::lock_guard portLock(m_portMutex);
            if (m_port)
                m_port->lineHandled();
        }
        if (text.empty()) {
            markWritten(taken);
            continue;
        }
        bool written = false;
        {
            const std::lock_guard portLock(m_portMutex);
            if (!m_port) {
                log()->error("{}:{} Not connected", ZV_HERE);
                const std::lock_guard lock(m_queueMutex);
                m_state = StopRequested;
                return;
            }
            if (m_verbosity > 0)
                log()->trace("{}:{} Now sending {}", ZV_HERE, text);
            try {
                written = m_port->write(text);
            } catch (const std::exception& failure) {
                log()->error("{}:{} Writing \"{}\" failed: {}", ZV_HERE, text, failure.what());
            }
            if (written)
                m_lastSendTime = Clock::now();
            else
                log()->warn("{}:{} Failed to send command {}", ZV_HERE, text);
        }
        // An emulator behind the port has applied it now (or the link is lost).
        markWritten(taken);
        if (written)
            continue;
        m_lossHandler();
        return;
    }
}

std::string SerialDeviceImpl::handleResult(TransactionResult result, const std::string& line)
{
    const auto restartWait = [this](std::chrono::milliseconds timeout) {
        m_timeoutInForce = timeout;
        m_waitStart = Clock::now();
        m_deadline = m_waitStart + timeout;
    };
    switch (result) {
    case TransactionResult::Done:
        if (m_resynchronise.exchange(false) && m_synchroniseFactory) {
            m_current = m_synchroniseFactory();
            log()->debug("{}:{} Sychronisation after resending...", ZV_HERE);
            std::string command = m_current->command();
            const auto timeout = m_current->timeout();
            if (timeout < NO_WAIT) {
                m_current.reset();
                m_deadline.reset();
            } else {
                restartWait(timeout);
            }
            return command;
        }
        m_resendCount = 0;
        m_deadline.reset();
        m_current.reset();
        return {};
    case TransactionResult::Continue:
        restartWait(m_current->timeout());
        return {};
    case TransactionResult::NotMine:
        if (!line.empty())
            dispatch(line);
        return {};
    case TransactionResult::Resend:
        if (!line.empty())
            dispatch(line);
        ++m_resendCount;
        if (m_resendCount > m_current->maxResends()) {
            log()->error("{}:{} Command resent {} times, still no proper answer", ZV_HERE, m_resendCount);
            throw Disconnection(m_options.moduleType, quotedForMessage(m_current->command()) + " resent "
                                                          + std::to_string(m_current->maxResends())
                                                          + " times without a proper answer");
        }
        log()->trace("{}:{} Resending {}", ZV_HERE, m_current->command());
        restartWait(m_current->timeout());
        if (m_synchroniseFactory)
            m_resynchronise = true;
        return m_current->command();
    case TransactionResult::Fail:
        // Lines are never empty: an empty one stands for the time-out.
        if (line.empty())
            throw Disconnection(m_options.moduleType, quotedForMessage(m_current->command()) + " timed out after "
                                                          + std::to_string(m_timeoutInForce.count()) + " ms");
        throw Disconnection(m_options.moduleType,
                            quotedForMessage(m_current->command()) + " failed on the line " + quotedForMessage(line));
    }
    return {};
}

void SerialDeviceImpl::finish()
{
    {
        const std::lock_guard lock(m_queueMutex);
        m_current.reset();
        m_pending.clear();
        m_resynchronise = false;
        m_received.clear();
        m_resendCount = 0;
        m_deadline.reset();
        // What is left in the queue will never be written.
        m_taken = m_enqueued;
        m_written = m_enqueued;
        m_state = Stopped;
    }
    m_wakeUp.notify_all();
}

} // namespace zv::devices
