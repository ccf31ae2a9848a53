/*
 * A future leaves its in-progress state when the work is ready or aborted: the ending call stores
 * the state, then finishes the promise whose future every wait watches. A waiting thread serves
 * its events until then or until its time runs out. The value is stored apart from the state and
 * ends no wait.
 */
#include "PythonFuturePimpl.h"

#include "Evaluator.h"

#include <foundation/WaitServingEvents.h>
#include <logging/Logger.h>

#include <cstdint>

namespace zv {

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
    // State before wake: a waiter woken first could still read IN_PROGRESS and report a time-out.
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
    // The reason goes in first, so a waiter woken by the abort finds it as the value.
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
    // Throws std::bad_function_call when no function was set; the state stays as it is.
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
    // Zero stands for a minute, 60000 ms below; 0.5 gives 500 ms.
    const double seconds = timeout.count() == 0.0 ? 60.0 : timeout.count();
    const auto milliseconds = static_cast<std::int32_t>(seconds * 1000.0);
    python::detail::receiveOnCallingThread();
    waitServingEvents(m_pimpl->end.future(), std::chrono::milliseconds(milliseconds));
    // The state decides, so work that ended right at the deadline still counts as done.
    if (m_pimpl->state == State::IN_PROGRESS) {
        logger::getLogger("Python")->warn("{}:{} {} timed out", ZV_HERE, m_pimpl->name);
        return false;
    }
    return true;
}

} // namespace zv
