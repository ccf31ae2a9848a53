#include "PythonFuturePimpl.h"

#include "Evaluator.h"

#include <logging/Logger.h>

#include <QThread>
#include <QTimer>

#include <cstdint>
#include <vector>

namespace zv {

void PythonFuture::Pimpl::wake()
{
    const std::lock_guard<std::mutex> lock(waitsMutex);
    for (QEventLoop* loop : waits)
        QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
}

PythonFuture::PythonFuture(const std::string& name) : m_pimpl(std::make_unique<Pimpl>(name)) {}

PythonFuture::~PythonFuture() = default;

PythonFuture::State PythonFuture::status() const
{
    return m_pimpl->state;
}

const pybind11::object& PythonFuture::value() const
{
    return m_pimpl->value;
}

void PythonFuture::setValue(const pybind11::object& value)
{
    if (!value.is(m_pimpl->value))
        m_pimpl->value = value;
}

void PythonFuture::setReady()
{
    m_pimpl->state = State::READY;
    m_pimpl->wake();
}

void PythonFuture::setAborted()
{
    m_pimpl->state = State::ABORTED;
    m_pimpl->wake();
}

void PythonFuture::setAborted(const std::string& reason)
{
    setValue(pybind11::str(reason));
    setAborted();
}

void PythonFuture::setCancellable(const std::function<void()>& cancelFunction)
{
    m_pimpl->cancelFunction = cancelFunction;
}

bool PythonFuture::isCancellable() const
{
    return static_cast<bool>(m_pimpl->cancelFunction);
}

void PythonFuture::cancel()
{
    m_pimpl->cancelFunction();
}

std::string PythonFuture::repr() const
{
    switch (m_pimpl->state.load()) {
    case State::ABORTED:
        return "<" + m_pimpl->name + ": aborted>";
    case State::READY:
        return "<" + m_pimpl->name + ": ready>";
    case State::IN_PROGRESS:
        break;
    }
    return "<" + m_pimpl->name + ": in progress...>";
}

bool PythonFuture::wait(std::chrono::duration<double> timeout)
{
    if (m_pimpl->state != State::IN_PROGRESS)
        return true;
    const double seconds = timeout.count() == 0.0 ? 60.0 : timeout.count();
    const auto milliseconds = static_cast<std::int32_t>(seconds * 1000.0);
    python::detail::setReceiverThread(QThread::currentThread());
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    {
        // The work's end is either seen here or wakes this loop.
        const std::lock_guard<std::mutex> lock(m_pimpl->waitsMutex);
        if (m_pimpl->state != State::IN_PROGRESS)
            return true;
        m_pimpl->waits.push_back(&loop);
    }
    timer.start(milliseconds);
    loop.exec(QEventLoop::AllEvents);
    {
        const std::lock_guard<std::mutex> lock(m_pimpl->waitsMutex);
        std::erase(m_pimpl->waits, &loop);
    }
    if (m_pimpl->state == State::IN_PROGRESS) {
        logger::getLogger("Python")->warn("{}:{} {} timed out", ZV_HERE, m_pimpl->name);
        return false;
    }
    return true;
}

} // namespace zv
