#pragma once

// The one guard of every slot that the page calls: no exception reaches the web channel. A
// failure is logged on "Webpanel" and the slot answers its neutral value (nothing, false, -1, 0,
// an empty text, an empty JSON object or array), which the caller names.

#include <logging/Logger.h>

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zv::webpanel {

namespace slot_guard_detail {
/// Logs "<source>:<line> <slot> failed: <what>" at error level on "Webpanel".
void logFailure(std::string_view source, int line, std::string_view slot, std::string_view what) noexcept;
} // namespace slot_guard_detail

/// Runs body and returns its result; when it throws, logs the failure and returns neutral.
/// Call as guardSlot(ZV_HERE, "slotName", [&] { ... }, neutral) (neutral defaults to an empty
/// value of the body's result; a body returning nothing needs none).
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) R
    guardSlot(std::string_view source, int line, std::string_view slot, F&& body, R neutral = R{})
noexcept
{
    try {
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        slot_guard_detail::logFailure(source, line, slot, e.what());
    } catch (...) {
        slot_guard_detail::logFailure(source, line, slot, "unknown exception");
    }
    return neutral;
}

template <class F>
requires std::is_void_v<std::invoke_result_t<F&>>
void guardSlot(std::string_view source, int line, std::string_view slot, F&& body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (const std::exception& e) {
        slot_guard_detail::logFailure(source, line, slot, e.what());
    } catch (...) {
        slot_guard_detail::logFailure(source, line, slot, "unknown exception");
    }
}

} // namespace zv::webpanel
