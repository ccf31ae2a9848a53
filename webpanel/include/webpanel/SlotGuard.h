#pragma once

// The guard of every slot that the page calls: no exception reaches the web channel. A failure
// is logged on "Webpanel" and the slot answers its neutral value (nothing, false, -1, 0, an empty
// text, an empty JSON object or array), which the caller names. A part of a slot with a failure
// of its own (a read of the open file that the page is told of in its own words) is guarded the
// same way under its own text and answers its own fallback.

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

/// The text a guarded part of a slot logs its failure under, in place of "<slot> failed".
struct FailureText
{
    std::string_view text;
};

/// Runs body and returns its result; when it throws, logs "<source>:<line> <text>: <what>" and
/// returns fallback. Call as guardSlot(ZV_HERE, FailureText{"Error reading the pauses"}, [&] { ... },
/// QJsonObject()). A thread being cancelled unwinds through it.
template <class F, class R = std::invoke_result_t<F&>>
requires(!std::is_void_v<R>) R guardSlot(std::string_view source, int line, FailureText failure, F&& body, R fallback)
{
    return logger::guard("Webpanel", source, line, failure.text, body, [&] { return std::move(fallback); });
}

/// The same for a body that answers nothing: a failure is logged under text and the rest of the
/// body is skipped.
template <class F>
requires std::is_void_v<std::invoke_result_t<F&>>
void guardSlot(std::string_view source, int line, FailureText failure, F&& body)
{
    logger::guard("Webpanel", source, line, failure.text, body);
}

} // namespace zv::webpanel
