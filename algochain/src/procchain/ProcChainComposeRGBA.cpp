/*
 * Blends a list of stain alpha images, planes or volumes, into one RGBA buffer. The constructor
 * registers a body that hands each call to compose, which adds the stains in list order, each with
 * its own colour, and returns the buffer with the extents and annotations from the parameter.
 */
#include "algochain/procchain/ProcChainComposeRGBA.h"

#include "algochain/LogAndThrow.h"
#include "algochain/StainColor.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cstddef>

#include <fmt/format.h>

namespace zv::algochain {

template <class Out, int N, class Stained>
ProcChainComposeRGBA<Out, N, Stained>::ProcChainComposeRGBA()
{
    this->init(configure());
}

template <class Out, int N, class Stained>
ProcChainComposeRGBA<Out, N, Stained>::~ProcChainComposeRGBA() = default;

template <class Out, int N, class Stained>
typename ProcChainComposeRGBA<Out, N, Stained>::Body ProcChainComposeRGBA<Out, N, Stained>::configure()
{
    // Created before the body that dereferences it; the body also holds this, so it must not
    // outlive the chain.
    m_compose = std::make_unique<ProcComposeRGBA>();
    return [this](Param param, std::vector<Stained> stains) { return compose(param, stains); };
}

template <class Out, int N, class Stained>
Out ProcChainComposeRGBA<Out, N, Stained>::compose(const Param& param, const std::vector<Stained>& stains) const
{
    std::size_t n = 1;
    for (int extent : param.first) {
        // Checked before the cast, which would turn -1 into a huge unsigned size. A zero extent
        // passes and gives an empty result.
        if (extent < 0)
            logAndThrow<LogicError>(ZV_HERE,
                                    fmt::format("Stain composition: a dimension of {} is not supported", extent));
        n *= static_cast<std::size_t>(extent);
    }
    // make_unique zeroes the elements, so without a matching stain the result is all zero.
    auto rgba = std::make_unique<unsigned int[]>(n);
    auto* bytes = reinterpret_cast<unsigned char*>(rgba.get());
    for (const Stained& stain : stains) {
        std::size_t count = 1;
        for (int extent : stain.dims())
            count *= extent > 0 ? static_cast<std::size_t>(extent) : 0;
        // A null pointer is accepted only when there is nothing to read.
        if (count != n || (n > 0 && !stain.data()))
            continue;
        const StainColor color(stain.annotations().stainColor().value());
        m_compose->apply(bytes, stain.data(), {color.r, color.g, color.b}, n);
    }
    return Out(param.first, std::move(rgba), param.second);
}

template class ProcChainComposeRGBA<framedata::StainedRIVol, 3, framedata::StainAlphaVol>;
template class ProcChainComposeRGBA<framedata::StainedRIPlane, 2, framedata::StainAlphaPlane>;

} // namespace zv::algochain
