#pragma once

// The value histogram of one displayed frame: RI volumes and planes and fluorescence images
// count their values, RI-gradient volumes the gradient norm of each pair over the range that
// their annotations give ("min_ri_grad" to "max_ri_grad"). The parameter is (bins, lower,
// upper): bins 0 means 256, lower = upper = 0 takes the range from the data. Host only; one
// call at a time.
//
// A bin count below 2, or a range whose two ends are equal and not both 0, has no bin width and
// is logged and thrown as zv::LogicError before any value is read. An empty frame counted over
// its own range gives an empty histogram (no bins).

#include <algochain/parameters/Histogram.h>
#include <algochain/proc/numeric/ProcHistogram.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

#include <array>
#include <memory>

namespace zv::algochain {

template <class Frame, class T>
class ProcChainHistogram : public ProcChain<parameters::Histogram, std::array<T, 3>, Frame>
{
public:
    using Body = typename ProcChain<parameters::Histogram, std::array<T, 3>, Frame>::Body;

    ProcChainHistogram();
    ~ProcChainHistogram() override;

private:
    Body configure() override;
    parameters::Histogram count(const std::array<T, 3>& param, const Frame& frame) const;

    std::unique_ptr<ProcHistogram<T>> m_histogram;
};

extern template class ProcChainHistogram<framedata::RIVol, float>;
extern template class ProcChainHistogram<framedata::RIGradVol, float>;
extern template class ProcChainHistogram<framedata::RIPlane, float>;
extern template class ProcChainHistogram<framedata::FluoImage, unsigned char>;

} // namespace zv::algochain
