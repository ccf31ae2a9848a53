#pragma once

// What the sources of MorvaneImpl share: the one way to ask the device thread for a value, waiting
// Morvane_P::ANSWER_WAIT for it.

#include "impls/Morvane_P.h"

#include "devices/impls/MorvaneImpl.h"

#include <logging/Logger.h>

#include <functional>
#include <optional>

namespace zv::devices {

template <typename T>
T MorvaneImpl::askDeviceThread(const std::function<T()>& query, T fallback, const char* what) const
{
    const std::optional<T> answer = d->askDeviceThread<T>(query, [what] {
        zv::logger::getLogger("Devices")->warn("{}:{} No answer from the device thread for {}", ZV_HERE, what);
    });
    return answer ? *answer : fallback;
}

} // namespace zv::devices
