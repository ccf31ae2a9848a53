#pragma once

// The one guard of a slot, a Qt handler, a posted task or a request handler: nothing it runs
// lets an exception out to the event loop. A thread being cancelled unwinds through it, and so
// does the one type the caller names as passing; any other failure is logged once, then the
// caller's failure action runs. Every library's guard is a use of this one.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zv::logger {

/// What a guard says of a failure that is not a std::exception.
inline constexpr const char* UNKNOWN_EXCEPTION = "unknown exception";

namespace guard_detail {
/// Never thrown: the pass-through type of a guard that lets only a forced unwind go on.
struct Nothing
{
};

/// Called inside a catch block: rethrows a forced unwind, otherwise gives what the current
/// exception says (UNKNOWN_EXCEPTION when it is not a std::exception).
std::string describeCurrent();

/// Logs "<source>:<line> <text>: <what>" at error level on the named logger; a failure to log
/// is dropped, a forced unwind goes on.
void logFailure(std::string_view loggerName, std::string_view source, int line, std::string_view text,
                const std::string& what);
} // namespace guard_detail

/// Runs body and gives its result. When body throws, a forced unwind and PassThrough go on;
/// anything else is logged once as "<source>:<line> <text>: <what>" on the named logger at error
/// level, then onFailure runs (given what, when it takes a text) and gives the result. The
/// failure action runs outside the catch block; it must not throw. Call as
/// guard<Disconnection>("Devices", ZV_HERE, "Arm turn failed", [&] { ... }, [&] { ... }).
template <class PassThrough = guard_detail::Nothing, class Body, class OnFailure>
std::invoke_result_t<Body&> guard(std::string_view loggerName, std::string_view source, int line, std::string_view text,
                                  Body&& body, OnFailure&& onFailure)
{
    std::string what;
    try {
        return body();
    } catch (const PassThrough&) {
        throw;
    } catch (...) {
        what = guard_detail::describeCurrent();
    }
    guard_detail::logFailure(loggerName, source, line, text, what);
    if constexpr (std::is_invocable_v<OnFailure&, const std::string&>) {
        return onFailure(std::as_const(what));
    } else {
        return onFailure();
    }
}

/// The same with no failure action: a failure gives an empty value of the body's result.
template <class PassThrough = guard_detail::Nothing, class Body>
std::invoke_result_t<Body&> guard(std::string_view loggerName, std::string_view source, int line, std::string_view text,
                                  Body&& body)
{
    using Result = std::invoke_result_t<Body&>;
    return guard<PassThrough>(loggerName, source, line, text, std::forward<Body>(body), [] { return Result(); });
}

} // namespace zv::logger
