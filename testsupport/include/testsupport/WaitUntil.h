#pragma once

#include <chrono>
#include <functional>

namespace zv::test {

/// Serves the calling thread's Qt events until condition holds or limit has passed; whether it
/// holds. The wait also wakes every few milliseconds, for conditions that other threads change
/// without posting an event.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace zv::test
