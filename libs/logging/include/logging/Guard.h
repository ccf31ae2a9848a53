#pragma once

// The one guard of a slot, a Qt handler, a posted task or a request handler: nothing it runs
// lets an exception out to the event loop. A thread being cancelled unwinds through it, and so
// does the one type the caller names as passing; any other failure is logged once (not again
// when the caller names it as logged where it was raised), then the caller's failure action
// runs. Every library's guard is a use of this one.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zv::logger {

/// What a guard says of a failure that is not a std::exception.
inline constexpr const char* UNKNOWN_EXCEPTION = "unknown exception";

/// Never thrown: the types a guard names when it lets nothing but a forced unwind pass, and when
/// no failure it meets was logged before.
struct NothingPasses
{
};
struct NothingLogged
{
};

namespace guard_detail {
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
/// level (an AlreadyLogged, logged where it was raised, is not logged again), then onFailure runs
/// (given what, when it takes a text) and gives the result. The failure action runs outside the
/// catch block; it must not throw. Call as
/// guard<Disconnection>("Devices", ZV_HERE, "Arm turn failed", [&] { ... }, [&] { ... }).
template <class PassThrough = NothingPasses, class AlreadyLogged = NothingLogged, class Body, class OnFailure>
std::invoke_result_t<Body&> guard(std::string_view loggerName, std::string_view source, int line, std::string_view text,
                                  Body&& body, OnFailure&& onFailure)
{
    std::string what;
    bool logged = false;
    try {
        return body();
    } catch (const PassThrough&) {
        throw;
    } catch (const AlreadyLogged&) {
        what = guard_detail::describeCurrent();
        logged = true;
    } catch (...) {
        what = guard_detail::describeCurrent();
    }
    if (!logged)
        guard_detail::logFailure(loggerName, source, line, text, what);
    if constexpr (std::is_invocable_v<OnFailure&, const std::string&>) {
        return onFailure(std::as_const(what));
    } else {
        return onFailure();
    }
}

/// The same with no failure action: a failure gives an empty value of the body's result.
template <class PassThrough = NothingPasses, class AlreadyLogged = NothingLogged, class Body>
std::invoke_result_t<Body&> guard(std::string_view loggerName, std::string_view source, int line, std::string_view text,
                                  Body&& body)
{
    using Result = std::invoke_result_t<Body&>;
    return guard<PassThrough, AlreadyLogged>(loggerName, source, line, text, std::forward<Body>(body),
                                             [] { return Result(); });
}

} // namespace zv::logger
