#pragma once

// Slots and event handlers of the stages run their work through runGuarded: a refusal (already
// logged by whoever threw it) or any other failure is logged once more with the slot's name and
// stops there, so that no exception crosses the event loop.

#include <logging/Logger.h>

#include <exception>

namespace zv::postprocessing {

template <class Body>
bool runGuarded(const char* where, Body&& body) noexcept
{
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        try {
            logger::getLogger("Processing")->error("{} failed: {}", where, error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            logger::getLogger("Processing")->error("{} failed", where);
        } catch (...) {
        }
    }
    return false;
}

} // namespace zv::postprocessing
