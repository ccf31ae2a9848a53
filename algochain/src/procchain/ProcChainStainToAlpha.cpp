/*
 * Computes a one-byte-per-element alpha frame for a stain from a gradient frame, either a volume
 * or a plane. The constructor passes init the callable from configure, which also makes the
 * m_alpha that alpha works with.
 */
#include "algochain/procchain/ProcChainStainToAlpha.h"

#include "ElementCount.h"

#include <cstddef>
#include <type_traits>

namespace zv::algochain {

template <class GradFrame, class Stained>
ProcChainStainToAlpha<GradFrame, Stained>::ProcChainStainToAlpha()
{
    this->init(configure());
}

template <class GradFrame, class Stained>
ProcChainStainToAlpha<GradFrame, Stained>::~ProcChainStainToAlpha() = default;

template <class GradFrame, class Stained>
typename ProcChainStainToAlpha<GradFrame, Stained>::Body ProcChainStainToAlpha<GradFrame, Stained>::configure()
{
    m_alpha = std::make_unique<ProcStainToAlpha>();
    // The callable holds this, so it must not be used once the object is gone.
    return [this](const Stainwise& stain, GradFrame frame) { return alpha(stain, frame); };
}

template <class GradFrame, class Stained>
Stained ProcChainStainToAlpha<GradFrame, Stained>::alpha(const Stainwise& stain, const GradFrame& frame) const
{
    // A frame without data gives a default-made result before its annotations are read.
    if (!frame.data())
        return Stained();
    const std::size_t n = detail::elementCount(frame.dims());
    // The bytes start uninitialised, so apply has to write all n of them.
    auto result = std::make_unique_for_overwrite<unsigned char[]>(n);
    m_alpha->apply(result.get(), frame.data(), stain, n);
    const auto& record = frame.annotations();
    const annotations::StainedVol volume(stain.color.toHexString(), record);
    // A plane's annotation also takes z from the record, so a plane frame has to carry one.
    if constexpr (std::is_same_v<Stained, framedata::StainAlphaPlane>)
        return Stained(frame.dims(), std::move(result), annotations::StainedPlane(volume, record.z().value()));
    else
        return Stained(frame.dims(), std::move(result), volume);
}

template class ProcChainStainToAlpha<framedata::RIGradVol, framedata::StainAlphaVol>;
template class ProcChainStainToAlpha<framedata::RIGradPlane, framedata::StainAlphaPlane>;

} // namespace zv::algochain
