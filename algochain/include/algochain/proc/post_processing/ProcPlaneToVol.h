#pragma once

// A volume frame of depth copies of one plane, so that volume steps can follow plane steps. The
// volume's record is built by the volume frame from the plane's record. A plane without pixels
// leaves the output as it was; depth 0 gives a volume without elements; depth must not be
// negative. Caller's thread; no state.

#include <algochain/proc/Proc.h>

#include <framestore/FrameKinds.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace zv::algochain {

/// The plane frame kind that a volume frame kind slices into.
template <class Vol>
using PlaneOf = framedata::FrameData<typename Vol::ElementType, 2, framedata::SliceKind<Vol::TYPE>::type,
                                     typename framedata::SliceKind<Vol::TYPE>::Annotations>;

template <class Vol>
class ProcPlaneToVol : public Proc<Vol, PlaneOf<Vol>, int>
{
    using Plane = PlaneOf<Vol>;
    using T = typename Vol::ElementType;

    void applyImpl(Vol* out, const Plane* in, const int& depth) const override
    {
        const T* plane = in->data();
        if (!plane)
            return;
        const auto& dims = in->dims();
        const std::size_t planeSize = static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]);
        const std::size_t slices = static_cast<std::size_t>(depth);
        auto elements = std::make_unique_for_overwrite<T[]>(slices * planeSize);
        for (std::size_t z = 0; z < slices; ++z)
            std::copy(plane, plane + planeSize, elements.get() + z * planeSize);
        *out = Vol({depth, dims[0], dims[1]}, std::move(elements), in->annotations());
    }
};

} // namespace zv::algochain

namespace zv::algochain {

extern template class ProcPlaneToVol<framedata::StainAlphaVol>;
extern template class ProcPlaneToVol<framedata::HoloStack>;
extern template class ProcPlaneToVol<framedata::StainedRIVol>;
extern template class ProcPlaneToVol<framedata::ImagRIVol>;
extern template class ProcPlaneToVol<framedata::RIGradVol>;

} // namespace zv::algochain
