#pragma once

#include <chrono>
#include <functional>

namespace zv::devices::testing {

/// Runs the Qt events of this thread until condition holds; false after the timeout.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace zv::devices::testing
