/*
 * Blends two RGBA frames of equal dimensions into a new one by a weight. The constructor installs
 * a body that forwards to overlay, which hands back the other frame when one is empty and
 * otherwise lets the overlay step work in place on a copy of the second frame.
 */
#include "algochain/procchain/ProcChainOverlay.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cstddef>

namespace zv::algochain {

namespace {

template <class Frame>
std::size_t elementCount(const Frame& frame)
{
    if (!frame.data())
        return 0;
    std::size_t n = 1;
    // A single extent of zero or less makes the whole count 0, so such a frame counts as empty.
    for (int extent : frame.dims())
        n *= extent > 0 ? static_cast<std::size_t>(extent) : 0;
    return n;
}

} // namespace

template <class Frame>
ProcChainOverlay<Frame>::ProcChainOverlay()
{
    this->init(configure());
}

template <class Frame>
ProcChainOverlay<Frame>::~ProcChainOverlay() = default;

template <class Frame>
typename ProcChainOverlay<Frame>::Body ProcChainOverlay<Frame>::configure()
{
    m_overlay = std::make_unique<ProcOverlayRGBA>();
    return [this](float weight, Frame first, Frame second) { return overlay(weight, first, second); };
}

template <class Frame>
Frame ProcChainOverlay<Frame>::overlay(float weight, const Frame& first, const Frame& second) const
{
    const std::size_t size1 = elementCount(first);
    if (size1 == 0)
        return second;
    if (elementCount(second) == 0)
        return first;
    if (first.dims() != second.dims())
        logAndThrow<LogicError>(ZV_HERE, "Data dimensions for in1 and in2 are different");
    auto rgba = std::make_unique_for_overwrite<unsigned int[]>(size1);
    // The inputs stay untouched. The dimensions were found equal above, so size1 also bounds the
    // read from second; it counts pixels of four bytes, not bytes.
    std::copy(second.data(), second.data() + size1, rgba.get());
    m_overlay->apply(reinterpret_cast<unsigned char*>(rgba.get()), reinterpret_cast<const unsigned char*>(first.data()),
                     weight, size1);
    return Frame(first.dims(), std::move(rgba), first.annotations());
}

template class ProcChainOverlay<framedata::StainedRIVol>;
template class ProcChainOverlay<framedata::StainedRIPlane>;

} // namespace zv::algochain
