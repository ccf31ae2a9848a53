#pragma once

// How a test waits for a promise of the system's (a QtPromise) to settle: this thread's events are
// served meanwhile, as the promise's continuations run on it.

#include <testsupport/WaitUntil.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace zv::test {

/// What the failure says (its what(), or "an unknown failure").
std::string describeFailure(const std::exception_ptr& failure);

/// The outcome of promise once it has settled, within limit (scaled): an empty exception pointer
/// when it was fulfilled, its rejection otherwise; std::nullopt when it did not settle in time.
/// A promise that settles after the wait has given up writes nowhere.
template <class Promise>
std::optional<std::exception_ptr> promiseOutcome(const Promise& promise, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<std::optional<std::exception_ptr>>();
    promise.then([outcome] { *outcome = std::exception_ptr(); }).fail([outcome](const std::exception_ptr& failure) {
        *outcome = failure;
    });
    waitUntil([&] { return outcome->has_value(); }, limit);
    return *outcome;
}

} // namespace zv::test
