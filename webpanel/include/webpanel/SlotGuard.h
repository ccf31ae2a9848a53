#pragma once

// The guard of every slot that the page calls: no exception reaches the web channel. A failure
// is logged on "Webpanel" and the slot answers its neutral value (nothing, false, -1, 0, an empty
// text, an empty JSON object or array), which the caller names.

#include <logging/Guard.h>
#include <logging/Logger.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zv::webpanel {

/// Runs body and returns its result; when it throws, logs "<source>:<line> <slot> failed:
/// <what>" and returns neutral. Call as guardSlot(ZV_HERE, "slotName", [&] { ... }, neutral)
/// (neutral defaults to an empty value of the body's result; a body returning nothing needs none).
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) R
    guardSlot(std::string_view source, int line, std::string_view slot, F&& body, R neutral = R{})
{
    return logger::guard("Webpanel", source, line, std::string(slot) + " failed", body,
                         [&] { return std::move(neutral); });
}

template <class F>
requires std::is_void_v<std::invoke_result_t<F&>>
void guardSlot(std::string_view source, int line, std::string_view slot, F&& body)
{
    logger::guard("Webpanel", source, line, std::string(slot) + " failed", body);
}

} // namespace zv::webpanel
