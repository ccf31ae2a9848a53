#pragma once

#include "zvpython/PythonFuture.h"

#include <QEventLoop>

#include <atomic>
#include <mutex>
#include <vector>

namespace zv {

// Hidden like the Python value it holds. Whichever thread ends the work, and whichever drops the
// last reference, the loops of the waits live on the waiting thread's stack: the future owns no
// object of that thread that another could destroy while that thread delivers an event to it.
class __attribute__((visibility("hidden"))) PythonFuture::Pimpl
{
public:
    explicit Pimpl(const std::string& futureName) : name(futureName), value(pybind11::none()) {}

    /// Ends every wait under way (each loop quits on its own thread).
    void wake();

    std::string name;
    pybind11::object value;
    // Written by any thread before the waits are woken, read by the waiting thread.
    std::atomic<State> state{State::IN_PROGRESS};
    std::function<void()> cancelFunction;
    std::mutex waitsMutex;
    // The loops of the waits under way; a wait leaves the list before its loop goes.
    std::vector<QEventLoop*> waits;
};

} // namespace zv
