#pragma once

// The stained volume renderer: every voxel carries its colour (bytes red, green, blue) and an
// alpha byte that a fixed transfer function turns into opacity. No colour map, range or density.
//
// Thread: as every renderer, one thread at a time (see VtkRenderer.h).

#include <rendering/VtkRenderer.h>

#include <framestore/FrameKinds.h>

#include <cstdint>
#include <vector>

namespace zv::Rendering {

class StainingRenderer : public VtkRenderer
{
    Q_OBJECT

public:
    explicit StainingRenderer(QObject* parent = nullptr);
    ~StainingRenderer() override;

    /// Shows a copy of volume's voxels, its first slice at the highest z. A volume without voxel
    /// data or with an empty extent is refused (zv::LogicError, logged on "rendering") and the
    /// previous volume stays.
    void setStainedRIVolume(const zv::framedata::StainedRIVol& volume);
    /// Shows the empty, fully transparent 1 x 1 x 1 volume.
    void setEmptyStainedRIVolume();
    /// Replaces the scene by a freshly built one (default extents, plane and camera, or the
    /// stored camera's state); clients fetch the new one with renderer().
    void clearScene();

public slots:
    /// Background only: the map's own, or for the grayscale map and its inverse the complement.
    void setColorMap(const zv::ColorMap* func) override;

private:
    static PrivateBaseData* createScene();

    std::vector<std::uint8_t> m_rgbaBuffer;
};

} // namespace zv::Rendering
