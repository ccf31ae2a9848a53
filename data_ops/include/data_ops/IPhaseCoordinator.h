#pragma once

#include <cstdint>

namespace zv::data_ops {

class DataOpsEvents;

/// One extraction run: connect to events, then extract once; cancel at any time.
class IPhaseCoordinator
{
public:
    virtual ~IPhaseCoordinator() = default;

    /// Prepares the run on the caller's thread and starts the worker thread; returns at once.
    virtual void extract() = 0;
    virtual void cancel() = 0;
    /// The phases of the current run; 0 before extract and after a failed preparation.
    virtual std::uint64_t phaseCount() = 0;
    /// Lives as long as the coordinator.
    virtual DataOpsEvents& events() = 0;
};

} // namespace zv::data_ops
