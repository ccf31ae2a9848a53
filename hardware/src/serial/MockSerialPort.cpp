#include "hardware/serial/MockSerialPort.h"

#include "hardware/serial/MockSerialPortController.h"

#include <logging/Logger.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace zv::devices {

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

} // namespace

std::string mockSerialNumber()
{
    return "MO-CK-MO-CK-MO-CK-MO-CK";
}

struct MockSerialPort::Private
{
    std::shared_ptr<MockSerialPortController> controller;
    OnOpen onOpen;
    LineHandler messageHandler;
    LossHandler disconnection;

    mutable std::mutex mutex;
    std::condition_variable wakeUp;
    // A line taken from incoming whose handler has not returned yet.
    bool delivering = false;
    // Lines handed to the handler, and how many of them the serial device reported handled. A
    // host that never reports (a bare line handler) has its lines counted as taken once its
    // handler returned.
    std::uint64_t handedOver = 0;
    std::uint64_t handled = 0;
    bool hostReports = false;
    bool stopping = false;
    std::optional<Clock::time_point> deadline;
    std::function<void()> task;
    std::deque<std::string> incoming;
    std::thread worker;

    void run();
};

void MockSerialPort::Private::run()
{
    for (;;) {
        std::function<void()> dueTask;
        std::optional<std::string> line;
        {
            std::unique_lock lock(mutex);
            // Without a message handler, queued lines wait: only the stop or a task wakes it.
            const auto canDeliver = [this] { return messageHandler && !incoming.empty(); };
            bool due = false;
            while (!stopping && !canDeliver()) {
                if (deadline && Clock::now() >= *deadline) {
                    due = true;
                    break;
                }
                if (deadline)
                    wakeUp.wait_until(lock, *deadline);
                else
                    wakeUp.wait(lock);
            }
            if (stopping)
                return;
            if (due && task) {
                dueTask = std::move(task);
                task = nullptr;
                deadline.reset();
            } else if (due) {
                deadline.reset();
            } else {
                line = std::move(incoming.front());
                incoming.pop_front();
                delivering = true;
                if (!line->empty())
                    ++handedOver;
            }
        }
        try {
            if (dueTask)
                dueTask();
            else if (line && !line->empty())
                messageHandler(*line);
        } catch (const std::exception& failure) {
            log()->error("{}:{} Emulated port worker: {}", ZV_HERE, failure.what());
        }
        if (line) {
            const std::lock_guard lock(mutex);
            delivering = false;
        }
    }
}

MockSerialPort::MockSerialPort(std::shared_ptr<MockSerialPortController> controller, const OnOpen& onOpen,
                               const LineHandler& messageHandler, const LossHandler& disconnection)
    : m_d(std::make_unique<Private>())
{
    if (!disconnection)
        throw std::logic_error("Please provide a disconnection function (even empty)");
    m_d->controller = std::move(controller);
    m_d->onOpen = onOpen;
    m_d->messageHandler = messageHandler;
    m_d->disconnection = disconnection;
    m_d->worker = std::thread([d = m_d.get()] { d->run(); });
}

MockSerialPort::~MockSerialPort()
{
    stopWorker();
    m_d->controller->clearHooks();
    m_d->controller->portClosed();
}

void MockSerialPort::stopWorker()
{
    {
        const std::lock_guard lock(m_d->mutex);
        m_d->stopping = true;
    }
    m_d->wakeUp.notify_all();
    if (m_d->worker.joinable() && m_d->worker.get_id() != std::this_thread::get_id())
        m_d->worker.join();
}

bool MockSerialPort::open()
{
    if (!m_d->controller->canOpen())
        return false;
    m_d->controller->setHooks(m_d->disconnection, [this](const std::string& line) { sendToHost(line); });
    if (m_d->onOpen)
        m_d->onOpen(*this);
    return true;
}

bool MockSerialPort::write(const std::string& line)
{
    if (!m_d->controller->isOpen())
        return false;
    const int verdict = m_d->controller->filterCommand(line);
    if (verdict == 1)
        return true;
    if (verdict != 0)
        return false;
    try {
        handleCommand(line);
    } catch (const std::exception& failure) {
        log()->error("{}:{} {} cannot handle \"{}\": {}", ZV_HERE, description(), line, failure.what());
        return false;
    }
    return true;
}

void MockSerialPort::sendToHost(const std::string& line)
{
    if (!m_d->controller->isOpen())
        return;
    const int verdict = m_d->controller->filterReply(line);
    if (verdict == 1)
        return;
    if (verdict == 2) {
        m_d->disconnection();
        return;
    }
    {
        const std::lock_guard lock(m_d->mutex);
        m_d->incoming.push_back(line);
    }
    m_d->wakeUp.notify_all();
}

void MockSerialPort::sendToHost(const std::vector<std::string>& lines)
{
    if (!m_d->controller->isOpen())
        return;
    std::vector<std::string> passed;
    bool disconnect = false;
    for (const auto& line : lines) {
        const int verdict = m_d->controller->filterReply(line);
        if (verdict == 2) {
            disconnect = true;
            break;
        }
        if (verdict != 1)
            passed.push_back(line);
    }
    {
        const std::lock_guard lock(m_d->mutex);
        m_d->incoming.insert(m_d->incoming.end(), passed.begin(), passed.end());
    }
    m_d->wakeUp.notify_all();
    if (disconnect)
        m_d->disconnection();
}

void MockSerialPort::postDelayed(std::int64_t delayMs, std::function<void()> task)
{
    {
        const std::lock_guard lock(m_d->mutex);
        m_d->deadline = Clock::now() + std::chrono::milliseconds(delayMs);
        m_d->task = std::move(task);
    }
    m_d->wakeUp.notify_all();
}

void MockSerialPort::lineHandled()
{
    const std::lock_guard lock(m_d->mutex);
    m_d->hostReports = true;
    if (m_d->handled < m_d->handedOver)
        ++m_d->handled;
}

bool MockSerialPort::repliesPending() const
{
    const std::lock_guard lock(m_d->mutex);
    return m_d->delivering || !m_d->incoming.empty() || (m_d->hostReports && m_d->handled < m_d->handedOver);
}

MockSerialPortController& MockSerialPort::controller() const
{
    return *m_d->controller;
}

} // namespace zv::devices
