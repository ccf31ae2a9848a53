#pragma once

// A chain of one processing step: it owns one kernel and, per call, applies it to a fresh
// output, the input and the parameter, and returns the output. The processing back-end wraps
// its single-step operations (slicing, plane-to-volume, channel picks, thresholds, fluorescence
// alphas) in it. CPU only; one call at a time, like the kernel it owns.

#include <algochain/procchain/ProcChain.h>

#include <algochain/LogAndThrow.h>
#include <algochain/proc/Proc.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <memory>
#include <utility>

namespace zv::algochain {

template <typename Out, typename Param, typename In>
class AutoProcChain : public ProcChain<Out, Param, In>
{
public:
    using Body = typename ProcChain<Out, Param, In>::Body;
    using Kernel = Proc<Out, In, Param>;

    /// Takes the kernel over; a null kernel is logged and refused as zv::InvalidArgument.
    explicit AutoProcChain(std::unique_ptr<Kernel> kernel) : m_kernel(std::move(kernel))
    {
        if (!m_kernel) {
            logAndThrow<InvalidArgument>(ZV_HERE, "AutoProcChain: no processing kernel");
        }
        this->init(configure());
    }
    ~AutoProcChain() override = default;

private:
    Body configure() override
    {
        return [this](Param param, In in) {
            Out out{};
            m_kernel->apply(&out, &in, param);
            return out;
        };
    }

    std::unique_ptr<Kernel> m_kernel;
};

} // namespace zv::algochain

namespace zv::algochain {

// The single-step chains of the processing back-end, compiled once in the library.
extern template class AutoProcChain<framedata::Hologram, int, framedata::HoloStack>;
extern template class AutoProcChain<framedata::RIPlane, int, framedata::RIVol>;
extern template class AutoProcChain<framedata::ImagRIPlane, int, framedata::ImagRIVol>;
extern template class AutoProcChain<framedata::StainedRIPlane, int, framedata::StainedRIVol>;
extern template class AutoProcChain<framedata::StainAlphaPlane, int, framedata::StainAlphaVol>;
extern template class AutoProcChain<framedata::RIGradPlane, int, framedata::RIGradVol>;
extern template class AutoProcChain<framedata::HoloStack, int, framedata::Hologram>;
extern template class AutoProcChain<framedata::RIVol, int, framedata::RIPlane>;
extern template class AutoProcChain<framedata::ImagRIVol, int, framedata::ImagRIPlane>;
extern template class AutoProcChain<framedata::StainedRIVol, int, framedata::StainedRIPlane>;
extern template class AutoProcChain<framedata::StainAlphaVol, int, framedata::StainAlphaPlane>;
extern template class AutoProcChain<framedata::RIGradVol, int, framedata::RIGradPlane>;
extern template class AutoProcChain<framedata::FluoImage, FluoChannel, FluoImagesMap>;
extern template class AutoProcChain<double, parameters::ThresholdingType, parameters::Histogram>;
extern template class AutoProcChain<framedata::StainAlphaPlane, std::tuple<StainColor, double>, framedata::FluoImage>;

} // namespace zv::algochain
