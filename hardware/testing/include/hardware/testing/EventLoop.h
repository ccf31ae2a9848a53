#pragma once

#include <testsupport/WaitUntil.h>

#include <chrono>
#include <functional>

namespace zv::devices::testing {

/// zv::test::waitUntil with the five seconds that the device tests give a device's answer.
inline bool processEventsUntil(const std::function<bool()>& condition,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    return zv::test::waitUntil(condition, timeout);
}

} // namespace zv::devices::testing
