#pragma once

// The maximum projections of the open archive into the .seg: from an .xvol the stored
// projections, corrected for the well curvature, grid scans stitched; from a single .vol one
// projection per time point of the refractive-index volume centred on its best-focus slice.

#include "data_ops/SegWithDataUpdater.h"

#include <framestore/FrameKinds.h>

namespace zv::data_ops {

class SegWithMipsUpdaterImpl : public SegWithDataUpdater
{
public:
    SegWithMipsUpdaterImpl(storage::OpenedFilesCoordinator& coordinator, storage::SegmentationStorage& storage);

protected:
    bool updateSegFromXvol() override;
    bool updateSegFromVol() override;
    std::uint64_t numberOfImagesToUpdateFromXvol() const override;
    std::uint64_t numberOfImagesToUpdateFromVol() const override;
};

/// The volume rolled along its slices: output slice k is input slice (k + offset) mod depth, in a
/// new buffer, with a copy of the annotations. |offset| < depth.
framedata::RIVol shiftVolumeSlices(const framedata::RIVol& volume, int offset);

} // namespace zv::data_ops
