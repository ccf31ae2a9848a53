#pragma once

#include <chrono>
#include <functional>

namespace zv::test {

/// Runs the Qt events of this thread until condition holds; false after the timeout. The thread
/// sleeps between events (woken every few milliseconds for conditions that other threads change
/// without an event), so a waiting test takes no core from the threads it waits for.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

} // namespace zv::test
