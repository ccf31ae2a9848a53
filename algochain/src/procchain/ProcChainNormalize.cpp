/*
 * Maps the values of a frame from an input interval to an output interval and returns a new frame
 * with the same extents and annotations. The four parameters are the two input limits followed by
 * the two output limits. The input frame is left unchanged.
 */
#include "algochain/procchain/ProcChainNormalize.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cstddef>
#include <type_traits>

#include <fmt/format.h>

namespace zv::algochain {

template <class Frame, class T>
ProcChainNormalize<Frame, T>::ProcChainNormalize()
{
    this->init(configure());
}

template <class Frame, class T>
ProcChainNormalize<Frame, T>::~ProcChainNormalize() = default;

// The key is built once per instantiation, as each has its own static. A frame type other than the
// two tested gets the fluorescence key.
template <class Frame, class T>
QString ProcChainNormalize<Frame, T>::name() const
{
    static const QString key = [] {
        if constexpr (std::is_same_v<Frame, framedata::RIVol>)
            return QStringLiteral("normalizeRI");
        else if constexpr (std::is_same_v<Frame, framedata::RIPlane>)
            return QStringLiteral("normalizeRI2D");
        else
            return QStringLiteral("normalizeFluo");
    }();
    return key;
}

template <class Frame, class T>
typename ProcChainNormalize<Frame, T>::Body ProcChainNormalize<Frame, T>::configure()
{
    m_normalize = std::make_unique<ProcNormalize<T>>();
    return [this](std::array<T, 4> param, Frame frame) { return normalize(param, frame); };
}

template <class Frame, class T>
Frame ProcChainNormalize<Frame, T>::normalize(const std::array<T, 4>& param, const Frame& frame) const
{
    // Comes before the interval check, so a frame without data gives an empty frame even when the
    // interval has no width.
    if (!frame.data())
        return Frame();
    if (param[0] == param[1])
        logAndThrow<LogicError>(ZV_HERE, fmt::format("Normalisation: the input interval {} to {} has no width",
                                                     static_cast<double>(param[0]), static_cast<double>(param[1])));
    std::size_t n = 1;
    // An extent of zero or less makes the whole count zero instead of wrapping to a huge size.
    for (int extent : frame.dims())
        n *= extent > 0 ? static_cast<std::size_t>(extent) : 0;
    // The array starts uninitialised, so the step has to write all n values.
    auto result = std::make_unique_for_overwrite<T[]>(n);
    // The step maps its second interval onto its first in the inverse direction: the input
    // interval goes first, the output interval (or the data range) second.
    m_normalize->apply(result.get(), frame.data(), n, param[0], param[1], param[2], param[3], true);
    return Frame(frame.dims(), std::move(result), frame.annotations());
}

// The parameter type follows the pixel type: fluorescence images take their limits as bytes, the
// others as floats.
template class ProcChainNormalize<framedata::RIVol, float>;
template class ProcChainNormalize<framedata::FluoImage, unsigned char>;
template class ProcChainNormalize<framedata::RIPlane, float>;

} // namespace zv::algochain
