#pragma once

// The refractive-index volume renderer: a colour map spread over a display range, an opacity
// ramp over the same range whose steepness is the density, and an opacity modulation by the
// refractive-index gradient.
//
// Thread: as every renderer, one thread at a time (see VtkRenderer.h).

#include <rendering/VtkRenderer.h>

#include <framestore/FrameKinds.h>

#include <utility>
#include <vector>

namespace zv::Rendering {

class RIRenderer : public VtkRenderer
{
    Q_OBJECT

public:
    explicit RIRenderer(QObject* parent = nullptr);
    ~RIRenderer() override;

    /// Shows a copy of volume's voxels, its first slice at the highest z. A volume without voxel
    /// data or with an empty extent is refused (zv::LogicError, logged on "rendering") and the
    /// previous volume stays.
    void setRIVolume(const zv::framedata::RIVol& volume);
    /// Shows the empty 1 x 1 x 1 volume that stands for none (only its box is drawn, without axis
    /// titles or labels).
    void setEmptyRIVolume();
    /// Display range (min, max) of colour and opacity.
    void setRIMinMax(const std::pair<double, double>& range);
    /// Gradient range (min, max) of the gradient opacity.
    void setRIGradMinMax(const std::pair<double, double>& range);
    /// Stores the density and rebuilds the opacity ramp.
    void setRiDensity(double density);

    /// The base operation, then the density.
    void setRenderingParams(const zv::Rendering::RenderingParams& params) override;

public slots:
    /// Stores the map and rebuilds colours and background over the display range; null changes
    /// nothing. zv::LogicError when VTK refuses a colour point.
    void setColorMap(const zv::ColorMap* func) override;

private:
    static PrivateBaseData* createScene();

    std::vector<float> m_riBuffer;
    std::pair<double, double> m_riMinMax{1.33, 1.36};
};

} // namespace zv::Rendering
