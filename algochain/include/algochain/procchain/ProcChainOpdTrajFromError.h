#pragma once

// A corrected optical-path motor trajectory. A trajectory is a list of change points (tick,
// position): the motor holds a position from its tick to the next change point, over a cycle of
// T ticks, and wraps around at the end. A call takes the path errors measured on the c holograms
// of one cycle and one weight per hologram; each error covers T / c consecutive ticks. The
// current positions minus the errors are smoothed by a weighted Fourier series of the chain's
// order over the cycle, rounded to whole positions (x + 0.5 truncated toward zero) and returned
// as the change points of that curve, sorted by tick. Tick 0 is a change point only when the
// curve changes there, taking the wrap into account.
//
// Refused before anything is computed, each logged and thrown as zv::RuntimeError: T <= 0, more
// errors than ticks, more initial change points than ticks, errors and weights of different
// lengths, no errors at all. One call at a time.

#include <algochain/procchain/ProcChain.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zv::algochain {

class ProcChainOpdTrajFromError
    : public ProcChain<std::vector<std::pair<int, int>>, std::vector<float>, std::vector<float>>
{
public:
    /// initial: the current trajectory, change points sorted by tick.
    ProcChainOpdTrajFromError(const std::vector<std::pair<int, int>>& initial, std::size_t order, int ticks);
    ~ProcChainOpdTrajFromError() override;

protected:
    Body configure() override;

private:
    struct Settings
    {
        std::size_t order;
        std::int64_t ticks;
        std::vector<std::pair<int, int>> initial;
    };

    Settings m_settings;
};

} // namespace zv::algochain
