#pragma once

#include <foundation/DelayProvider.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zv {

/// Runs action until it returns, at most once per delay. After an attempt that throws
/// RuntimeError (or a subclass) it waits that attempt's delay and tries again; any other
/// exception leaves at once. When every attempt has failed, logs failureMessage on "Tools" and
/// throws RuntimeError with it; with no delays the action never runs.
void retry(const std::function<void()>& action, DelayProvider& delayProvider,
           const std::vector<std::chrono::duration<double, std::milli>>& delays, const std::string& failureMessage);

} // namespace zv
