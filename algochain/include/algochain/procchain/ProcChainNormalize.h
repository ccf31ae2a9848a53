#pragma once

// Linear rescaling of one displayed frame: the parameter (a, b, lo, hi) maps the input value a
// to lo and b to hi, clamped to [lo, hi]; lo = hi takes the frame's own minimum and maximum as
// the output interval. Bytes are truncated toward zero. A frame without data gives an empty
// frame; a = b (no input width) is logged and thrown as zv::LogicError before any work. The
// result carries a copy of the input's annotations. Host only; one call at a time.

#include <algochain/proc/numeric/ProcNormalize.h>
#include <algochain/procchain/ProcChain.h>

#include <framestore/FrameKinds.h>

#include <QString>

#include <array>
#include <memory>

namespace zv::algochain {

template <class Frame, class T>
class ProcChainNormalize : public ProcChain<Frame, std::array<T, 4>, Frame>
{
public:
    using Body = typename ProcChain<Frame, std::array<T, 4>, Frame>::Body;

    ProcChainNormalize();
    ~ProcChainNormalize() override;

    /// "normalizeRI", "normalizeRI2D" or "normalizeFluo".
    virtual QString name() const;

private:
    Body configure() override;
    Frame normalize(const std::array<T, 4>& param, const Frame& frame) const;

    std::unique_ptr<ProcNormalize<T>> m_normalize;
};

extern template class ProcChainNormalize<framedata::RIVol, float>;
extern template class ProcChainNormalize<framedata::FluoImage, unsigned char>;
extern template class ProcChainNormalize<framedata::RIPlane, float>;

} // namespace zv::algochain
