/*
 * Measures one stain in a frame: the properties step fills the result from the frame's elements,
 * and the voxel count it leaves there is then scaled to a physical volume using the frame's
 * annotated voxel size.
 */
#include "algochain/procchain/ProcChainPropertiesForStain.h"

#include "ElementCount.h"

#include <cstddef>

namespace zv::algochain {

template <class GradFrame>
ProcChainPropertiesForStain<GradFrame>::ProcChainPropertiesForStain()
{
    this->init(configure());
}

template <class GradFrame>
ProcChainPropertiesForStain<GradFrame>::~ProcChainPropertiesForStain() = default;

template <class GradFrame>
typename ProcChainPropertiesForStain<GradFrame>::Body ProcChainPropertiesForStain<GradFrame>::configure()
{
    m_properties = std::make_unique<ProcPropertiesForStain>();
    return [this](Stainwise stain, GradFrame frame) { return measure(stain, frame); };
}

template <class GradFrame>
StainProperties ProcChainPropertiesForStain<GradFrame>::measure(const Stainwise& stain, const GradFrame& frame) const
{
    // A frame without data is passed on with a count of 0, whatever its dimensions say.
    const std::size_t n = frame.data() ? detail::elementCount(frame.dims()) : 0;
    StainProperties result;
    result.stainId = stain.id;
    m_properties->apply(&result, frame.data(), stain, n);
    const auto& voxel = frame.annotations().voxelSize();
    const double voxelVolume =
        voxel.height().value().count() * voxel.width().value().count() * voxel.depth().value().count();
    // Has to follow apply, which sets voxelCount: 1000 voxels of 0.5 x 0.5 x 2 give a volume of
    // 500.
    result.volume = static_cast<double>(result.voxelCount) * voxelVolume;
    return result;
}

template class ProcChainPropertiesForStain<framedata::RIGradVol>;
template class ProcChainPropertiesForStain<framedata::RIGradPlane>;

} // namespace zv::algochain
