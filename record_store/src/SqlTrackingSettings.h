#pragma once

// The process-wide switch of the statement layer's slow-step reports. Written by the record
// store's enableTrackingSql, read by statements on every thread around every step: the fields
// are atomics, so that readers need no lock.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zv::storage::detail {

struct SqlTrackingSettings
{
    std::atomic<bool> enabled{false};
    std::atomic<std::int64_t> thresholdMs{-1};

    /// The one instance, created on first use (thread-safe) and kept until the library unloads.
    static SqlTrackingSettings& instance();
};

/// Switches tracking on with the given threshold; there is no way back. A step lasting at least
/// the threshold is reported.
void enableTrackingSql(std::chrono::milliseconds threshold);

} // namespace zv::storage::detail
