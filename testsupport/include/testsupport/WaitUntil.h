#pragma once

#include <chrono>
#include <functional>

namespace zv::test {

/// How many times slower this build runs the product than a plain build (several times under a
/// sanitizer). The tests' limits on waiting for the product's work are this many times longer.
int timeScale();

/// limit x timeScale().
std::chrono::milliseconds scaled(std::chrono::milliseconds limit);

/// Serves the calling thread's Qt events until condition holds or limit (scaled) has passed; whether it
/// holds. The wait also wakes every few milliseconds, for conditions that other threads change
/// without posting an event.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

} // namespace zv::test
