#pragma once

// Slots and event handlers of the stages run their work through runGuarded: a refusal (already
// logged by whoever threw it) or any other failure is logged once more with the slot's name and
// stops there, so that no exception crosses the event loop.

#include <logging/Guard.h>
#include <logging/Logger.h>

#include <string>
#include <string_view>

namespace zv::postprocessing {

/// Runs body; gives false, after logging "<source>:<line> <where> failed: <what>", when it throws.
/// Call as runGuarded(ZV_HERE, "Stage::slot", [&] { ... }).
template <class Body>
bool runGuarded(std::string_view source, int line, std::string_view where, Body&& body)
{
    return logger::guard(
        "Processing", source, line, std::string(where) + " failed",
        [&] {
            body();
            return true;
        },
        [] { return false; });
}

} // namespace zv::postprocessing
