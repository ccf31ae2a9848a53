#pragma once

// The fluorescence images of the open archive into the .seg: from an .xvol the stored previews,
// grid scans stitched; from a single .vol every fluorescence frame of every time point.

#include "data_ops/SegWithDataUpdater.h"

namespace zv::data_ops {

class SegWithFluoUpdaterImpl : public SegWithDataUpdater
{
public:
    SegWithFluoUpdaterImpl(storage::OpenedFilesCoordinator& coordinator, storage::SegmentationStorage& storage);

protected:
    bool updateSegFromXvol() override;
    bool updateSegFromVol() override;
    std::uint64_t numberOfImagesToUpdateFromXvol() const override;
    std::uint64_t numberOfImagesToUpdateFromVol() const override;
};

} // namespace zv::data_ops
