#pragma once

#include "zvpython/PythonFuture.h"

#include <QFuture>
#include <QPromise>

#include <atomic>

namespace zv {

// Hidden like the Python value it holds. Whichever thread ends the work, and whichever drops the
// last reference, the future owns no object of a waiting thread that another could destroy while
// that thread delivers an event to it: each wait watches the end on its own stack.
class __attribute__((visibility("hidden"))) PythonFuture::Pimpl
{
public:
    explicit Pimpl(const std::string& futureName) : name(futureName), value(pybind11::none()) { end.start(); }

    /// Ends every wait under way, and every one to come.
    void wake() { end.finish(); }

    std::string name;
    pybind11::object value;
    // Written by any thread before the waits are woken, read by the waiting thread.
    std::atomic<State> state{State::IN_PROGRESS};
    std::function<void()> cancelFunction;
    // Finished once the state has left IN_PROGRESS.
    QPromise<void> end;
};

} // namespace zv
