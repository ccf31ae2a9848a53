#pragma once

// What the sources of MorvaneImpl share: how long a caller on another thread waits for the device
// thread, and the one way to ask it for a value.

#include "devices/impls/Morvane_P.h"

#include "devices/impls/MorvaneImpl.h"

#include <foundation/ThreadUtils.h>
#include <logging/Logger.h>

#include <chrono>
#include <functional>
#include <optional>

namespace zv::devices {

namespace detail {

// How long a caller on another thread waits for the device thread's answer, and how long the
// destructor waits for the device thread to hand the object back.
inline constexpr auto answerWait = std::chrono::milliseconds(2000);

} // namespace detail

template <typename T>
T MorvaneImpl::askDeviceThread(const std::function<T()>& query, T fallback, const char* what) const
{
    // A device thread that is stopping (or held up) may never run the query.
    const std::optional<T> answer = zv::askThread<T>(
        [this](std::function<void()> call) { d->runOnDeviceThread(std::move(call)); }, query, detail::answerWait,
        [what] {
            zv::logger::getLogger("Devices")->warn("{}:{} No answer from the device thread for {}", ZV_HERE, what);
        });
    return answer ? *answer : fallback;
}

} // namespace zv::devices
