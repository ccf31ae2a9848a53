// The refractive-index renderer (RIRenderer.h).

#include "rendering/RIRenderer.h"

#include "PrivateBaseData.h"
#include "rendering/LogAndThrow.h"

#include <properties/Quantity.h>
#include <zvtools/Exception.h>

#include <vtkColorTransferFunction.h>
#include <vtkPiecewiseFunction.h>

#include <memory>

namespace zv::Rendering {

namespace {

constexpr std::size_t DEFAULT_VOXELS = 512u * 512u * 96u;

void floatImporter(vtkImageImport& importer)
{
    importer.SetDataScalarTypeToFloat();
    importer.SetNumberOfScalarComponents(1);
}

void riTransfer(vtkVolumeProperty& property)
{
    property.SetIndependentComponents(1);
    auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    opacity->AddPoint(1.33, 0.0);
    // Opacity rises linearly in between, so 1.345 gives 0.495. This curve holds until
    // setRIMinMax() replaces it.
    opacity->AddPoint(1.36, 0.99);
    property.SetScalarOpacity(0, opacity);
    auto gradient = vtkSmartPointer<vtkPiecewiseFunction>::New();
    gradient->AddPoint(0.0, 1.0);
    gradient->AddPoint(0.005, 10.0);
    property.SetGradientOpacity(0, gradient);
}

void linearInterpolation(vtkVolumeProperty& property)
{
    property.SetInterpolationTypeToLinear();
}

// The address of this single instance also marks "no volume": setRIVolume() compares against it,
// so a copy would be treated as a real volume.
const framedata::RIVol& emptyRIVolume()
{
    using namespace zv::literals;
    static const framedata::RIVol volume = [] {
        auto voxel = std::make_unique<float[]>(1);
        voxel[0] = 0.0f;
        const annotations::RIVol record(annotations::RIVol::VoxelSize(200_um, 100_um, 100_um), 1, "air", RIType(1.0),
                                        RIType(1.0), RIType(1.0), false, false, 0, 0.0, annotations::Annotations());
        return framedata::RIVol({1, 1, 1}, std::move(voxel), record);
    }();
    return volume;
}

} // namespace

VtkRenderer::PrivateBaseData* RIRenderer::createScene()
{
    return buildScene({floatImporter, riTransfer, linearInterpolation});
}

RIRenderer::RIRenderer(QObject* parent) : VtkRenderer(createScene(), parent), m_riBuffer(DEFAULT_VOXELS, 0.0f)
{
    // Stored directly, without setRiDensity(), so the opacity curve from riTransfer() stays in
    // place for now.
    storedParams().riDensity = 0.5;
    // Also stores the map, which setRIMinMax() later reads back to rebuild the colours.
    setColorMap(&ColorMap::GRAYSCALE);
    pointImporterAt(m_riBuffer.data());
    scene().importer->Update();
    scene().renderer->Modified();
}

RIRenderer::~RIRenderer() = default;

void RIRenderer::setRIVolume(const framedata::RIVol& volume)
{
    const auto& dims = volume.dims();
    const int z = dims[0];
    const int y = dims[1];
    const int x = dims[2];
    checkVoxels(volume.data(), z, y, x);
    const auto& voxelSize = volume.annotations().voxelSize();
    // Resizing may move the storage, so the importer needs the address again. When the extents are
    // unchanged, the buffer and pointer are kept.
    if (adoptExtents(z, y, x)) {
        m_riBuffer.resize(static_cast<std::size_t>(x) * static_cast<std::size_t>(y) * static_cast<std::size_t>(z));
        pointImporterAt(m_riBuffer.data());
    }
    // Slices are stored in reverse z order: of three, source slice 2 lands first and slice 0 last.
    // The copy must precede adoptGeometry(), which makes the importer pass the buffer on.
    copyReversedSlices(m_riBuffer.data(), volume.data(), z,
                       static_cast<std::size_t>(y) * static_cast<std::size_t>(x) * sizeof(float));
    adoptGeometry(voxelSize.width().value().count(), voxelSize.height().value().count(),
                  voxelSize.depth().value().count());
    const bool empty = &volume == &emptyRIVolume();
    // The placeholder shows no axis labels, whatever the text switch says. Its default box has to
    // be set after adoptGeometry(), which would otherwise overwrite it with the single voxel's.
    setAxesTextsWanted(!empty);
    // No file: the box of a view that never had one, not the single voxel's.
    if (empty)
        showDefaultBox();
}

void RIRenderer::setEmptyRIVolume()
{
    setRIVolume(emptyRIVolume());
}

void RIRenderer::setRIMinMax(const std::pair<double, double>& range)
{
    // Kept first because setColorMap() below places its points with this member, and
    // setRiDensity() later replays it.
    m_riMinMax = range;
    const auto [min, max] = range;
    const double density = storedParams().riDensity;
    auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    opacity->AddPoint(min, 0.0);
    // The density sets how much of the range the ramp covers. For 1.33 to 1.38 and density 0.5, t
    // is 0.25 and lo is 1.33 + 0.05 * 0.0625 = 1.333125; by symmetry hi is 1.376875. Density 0
    // cuts a quarter off each end, giving 1.3425 to 1.3675, while density 1 cuts nothing and ramps
    // from min to max.
    const double t = 0.5 - 0.5 * density;
    const double lo = min + (max - min) * t * t;
    // At density 1 lo equals min, and the point already there suffices.
    if (lo > min)
        opacity->AddPoint(lo, 0.0);
    const double u = 0.5 * density - 0.5;
    const double hi = max - (max - min) * u * u;
    if (max > hi)
        opacity->AddPoint(hi, 1.0);
    // At an x already present (min = max) the point's value is replaced.
    opacity->AddPoint(max, 1.0);
    PrivateBaseData& s = scene();
    s.volumeProperty->SetScalarOpacity(0, opacity);
    // The colour points depend on the range.
    setColorMap(storedParams().colorMap);
    s.volumeProperty->Modified();
    s.volume->Modified();
    s.renderer->Modified();
}

void RIRenderer::setRIGradMinMax(const std::pair<double, double>& range)
{
    // Outside the range the end values continue: factor 1 below range.first, 10 above
    // range.second.
    auto gradient = vtkSmartPointer<vtkPiecewiseFunction>::New();
    gradient->AddPoint(range.first, 1.0);
    gradient->AddPoint(range.second, 10.0);
    PrivateBaseData& s = scene();
    s.volumeProperty->SetGradientOpacity(0, gradient);
    setColorMap(storedParams().colorMap);
    s.volumeProperty->Modified();
    s.volume->Modified();
    s.renderer->Modified();
}

void RIRenderer::setRiDensity(double density)
{
    storedParams().riDensity = density;
    // The opacity points depend on both density and range, so the whole curve is rebuilt from the
    // remembered range.
    setRIMinMax(m_riMinMax);
}

void RIRenderer::setRenderingParams(const RenderingParams& params)
{
    // The base version applies the plane, switches, colour map and camera but not the density,
    // which therefore follows separately. It is read up front because params may be the stored
    // record itself.
    const double density = params.riDensity;
    VtkRenderer::setRenderingParams(params);
    setRiDensity(density);
}

void RIRenderer::setColorMap(const ColorMap* func)
{
    // Null keeps the current map, colours and background.
    if (!func)
        return;
    // The map is stored as given, although its inverse supplies the points and the background.
    // Storing the inverse would flip the colours each time setRIMinMax() reapplies the stored map.
    storedParams().colorMap = func;
    const ColorMap* inverse = func->invert();
    const auto [min, max] = m_riMinMax;
    auto colors = vtkSmartPointer<vtkColorTransferFunction>::New();
    colors->SetColorSpaceToRGB();
    for (const auto& point : inverse->points()) {
        // Positions run backwards, 0 at max and 1 at min: with 1.33 to 1.38, a point at 0.25 lands
        // at 1.3675. AddRGBPoint() returns a negative index on failure.
        if (colors->AddRGBPoint(max - (max - min) * point[0], point[1], point[2], point[3]) < 0)
            logAndThrow<LogicError>(ZV_HERE, "Couldn't add RGB point to vtk transfer color function");
    }
    colors->SetScaleToLinear();
    PrivateBaseData& s = scene();
    s.volumeProperty->SetColor(0, colors);
    const auto background = inverse->background();
    s.renderer->SetBackground(background[0], background[1], background[2]);
    s.renderer->Modified();
}

} // namespace zv::Rendering
