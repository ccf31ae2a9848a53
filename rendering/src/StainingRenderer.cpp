/*
 * Shows volumes whose voxels already carry their own colour and opacity as four bytes.
 * createScene() supplies the base class with the importer format, the transfer functions and the
 * interpolation. A new volume then passes through a check, a slice-reversing copy into
 * m_rgbaBuffer and an update of the geometry. The importer reads that buffer in place, so it has
 * to be pointed at it again whenever the buffer is resized or the scene is replaced.
 */
#include "rendering/StainingRenderer.h"

#include "PrivateBaseData.h"

#include <properties/Quantity.h>

#include <vtkPiecewiseFunction.h>

#include <memory>

namespace zv::Rendering {

namespace {

constexpr std::size_t DEFAULT_BYTES = 512u * 512u * 96u * 4u;

void rgbaImporter(vtkImageImport& importer)
{
    importer.SetDataScalarTypeToUnsignedChar();
    importer.SetNumberOfScalarComponents(4);
}

void stainTransfer(vtkVolumeProperty& property)
{
    // Components 0 to 2 are the colour, component 3 drives the opacity.
    property.IndependentComponentsOff();
    auto opacity = vtkSmartPointer<vtkPiecewiseFunction>::New();
    opacity->AddPoint(0.0, 0.0);
    // Linear in alpha: 128 gives about 0.50. The top stays just below full opacity.
    opacity->AddPoint(255.0, 0.99);
    property.SetScalarOpacity(0, opacity);
    auto gradient = vtkSmartPointer<vtkPiecewiseFunction>::New();
    // Gradient opacity multiplies the scalar one, so uniform regions nearly vanish and edges stand
    // out: alpha 255 without a gradient gives 0.99 * 0.05, about 0.05.
    gradient->AddPoint(0.0, 0.05);
    gradient->AddPoint(255.0, 0.99);
    property.SetGradientOpacity(0, gradient);
}

void linearInterpolation(vtkVolumeProperty& property)
{
    property.SetInterpolationTypeToLinear();
}

const framedata::StainedRIVol& emptyStainedVolume()
{
    using namespace zv::literals;
    static const framedata::StainedRIVol volume = [] {
        auto voxel = std::make_unique<unsigned int[]>(1);
        voxel[0] = 0u;
        // Width, height, depth: adoptGeometry() divides by the width, so this voxel becomes a box
        // of 1 x 0.5 x 0.5.
        const annotations::VolumeAnnotations record(annotations::VolumeAnnotations::VoxelSize(200_um, 100_um, 100_um),
                                                    1, RIType(1.0), RIType(1.0), 0.0, 0.0,
                                                    annotations::Annotations(annotations::Annotations::Seconds(0.0)));
        return framedata::StainedRIVol({1, 1, 1}, std::move(voxel), record);
    }();
    return volume;
}

} // namespace

VtkRenderer::PrivateBaseData* StainingRenderer::createScene()
{
    return buildScene({rgbaImporter, stainTransfer, linearInterpolation});
}

StainingRenderer::StainingRenderer(QObject* parent)
    : VtkRenderer(createScene(), parent), m_rgbaBuffer(DEFAULT_BYTES, 0u)
{
    // The base constructor receives the scene before the buffer member exists, so the address can
    // be handed over only here, and it must be set before Update() reads from it.
    pointImporterAt(m_rgbaBuffer.data());
    scene().importer->Update();
    scene().renderer->Modified();
}

StainingRenderer::~StainingRenderer() = default;

void StainingRenderer::setStainedRIVolume(const framedata::StainedRIVol& volume)
{
    const auto& dims = volume.dims();
    const int z = dims[0];
    const int y = dims[1];
    const int x = dims[2];
    // Null data or an extent below 1 is rejected before the buffer or the scene is touched.
    checkVoxels(volume.data(), z, y, x);
    const auto& voxelSize = volume.annotations().voxelSize();
    // False means same extents and an importer that already has a buffer, so the storage is reused
    // and only its contents change.
    if (adoptExtents(z, y, x)) {
        m_rgbaBuffer.resize(4u * static_cast<std::size_t>(x) * static_cast<std::size_t>(y)
                            * static_cast<std::size_t>(z));
        pointImporterAt(m_rgbaBuffer.data());
    }
    // Each 32-bit voxel is its four bytes in memory order: red, green, blue, alpha.
    copyReversedSlices(m_rgbaBuffer.data(), volume.data(), z,
                       4u * static_cast<std::size_t>(y) * static_cast<std::size_t>(x));
    adoptGeometry(voxelSize.width().value().count(), voxelSize.height().value().count(),
                  voxelSize.depth().value().count());
}

void StainingRenderer::setEmptyStainedRIVolume()
{
    setStainedRIVolume(emptyStainedVolume());
}

void StainingRenderer::setColorMap(const ColorMap* func)
{
    if (!func)
        return;
    const ColorMap* chosen = func;
    // Only the background depends on the map here. GRAYSCALE and its inverse are swapped for each
    // other; other maps use their own background.
    if (func == &ColorMap::GRAYSCALE || func->invert() == &ColorMap::GRAYSCALE)
        chosen = func->invert();
    const auto background = chosen->background();
    scene().renderer->SetBackground(background[0], background[1], background[2]);
    scene().renderer->Modified();
}

void StainingRenderer::clearScene()
{
    // The fresh importer has no buffer yet. That makes adoptExtents() return true for the next
    // volume, even one of equal size, and so the pointer is set again.
    replaceScene(createScene());
}

} // namespace zv::Rendering
