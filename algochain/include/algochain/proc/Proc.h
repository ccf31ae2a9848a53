#pragma once

// The shape of every processing step: one output array, one input array and a fixed list of
// parameters, applied through the non-virtual apply. A GPU failure that leaves a step arrives
// as ProcessingFatalError after one error line on "Algochain"; any other exception passes.
// A step is configured once in its constructor and used by one thread at a time.

#include <algochain/LogAndThrow.h>
#include <algochain/ProcessingFatalError.h>
#include <algochain/proc/cuda/CudaException.h>

#include <logging/Logger.h>

#include <string_view>

namespace zv::algochain {
/// Where apply's failure line says the failure was turned into a fatal error.
inline constexpr std::string_view PROC_FAILURE_SOURCE = logger::sourceName(__FILE__);
inline constexpr int PROC_FAILURE_LINE = 18;
} // namespace zv::algochain

template <typename Out, typename In, typename... Params>
class Proc
{
public:
    Proc() = default;
    Proc(const Proc&) = default;
    Proc& operator=(const Proc&) = default;
    virtual ~Proc() = default;

    /// out and in lie where the step's memory tag says; the step says which sizes they need and
    /// whether they may be the same array.
    void apply(Out* out, const In* in, const Params&... params) const
    {
        try {
            applyImpl(out, in, params...);
        } catch (const zv::CudaException& e) {
            zv::algochain::logAndThrow<zv::algochain::ProcessingFatalError>(
                zv::algochain::PROC_FAILURE_SOURCE, zv::algochain::PROC_FAILURE_LINE, e.what(), e.what());
        }
    }

private:
    virtual void applyImpl(Out* out, const In* in, const Params&... params) const = 0;
};
