#include "rendering/VtkRenderer.h"

#include "PrivateBaseData.h"
#include "rendering/LogAndThrow.h"

#include <zvtools/ElapsedTime.h>
#include <zvtools/Exception.h>

#include <QSettings>

#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPlane.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkTextProperty.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zv::Rendering {

namespace {

/// Origin far beyond the high z face, normal towards -z: nothing is clipped, the cut is empty.
constexpr double DEFAULT_PLANE[6] = {0.0, 0.0, 96.0, 0.0, 0.0, -1.0};
/// The share of the view's larger side that a framed box covers: the axes' labels and titles
/// outside it stay in the view.
constexpr double FRAMED_FRACTION = 0.7;

/// The importer's own whole extent. VTK takes a whole extent of zeros, a single voxel's, for one
/// never set, and warns in the log that only the buffered extent was given; with this callback
/// installed it knows the extent is the caller's.
int* ownWholeExtent(void* importer)
{
    return static_cast<vtkImageImport*>(importer)->GetWholeExtent();
}

void readStoredSwitches(VtkRenderer& renderer)
{
    const QSettings settings;
    renderer.toggleAxes(settings.value("3DWindow/AxesDisplay", true).toBool());
    renderer.toggleText(settings.value("3DWindow/TextDisplay", true).toBool());
}

/// The box of a scene of these extents with voxels twice as deep as wide, as one that never had a
/// volume shows it.
void placeDefaultBox(vtkCubeSource& box, int z, int y, int x)
{
    box.SetXLength(x);
    box.SetYLength(y);
    box.SetZLength(z * 2.0);
    box.SetCenter(x / 2.0, y / 2.0, z);
}

} // namespace

VtkRenderer::PrivateBaseData* VtkRenderer::buildScene(const SceneKind& kind)
{
    auto scene = std::make_unique<PrivateBaseData>();
    PrivateBaseData& s = *scene;

    s.importer = vtkSmartPointer<vtkImageImport>::New();
    s.importer->SetDataOrigin(0.0, 0.0, 0.0);
    s.importer->SetCallbackUserData(s.importer.Get());
    s.importer->SetWholeExtentCallback(ownWholeExtent);
    s.importer->SetWholeExtent(0, s.sizeX - 1, 0, s.sizeY - 1, 0, s.sizeZ - 1);
    s.importer->SetDataExtentToWholeExtent();
    // The default voxel size 0.18 x 0.18 x 0.36 relative to its width.
    s.importer->SetDataSpacing(1.0, 0.18 / 0.18, 0.36 / 0.18);
    kind.importer(*s.importer);

    s.volumeMapper = vtkSmartPointer<vtkSmartVolumeMapper>::New();
    s.volumeMapper->SetInputData(s.importer->GetOutput());

    s.volumeProperty = vtkSmartPointer<vtkVolumeProperty>::New();
    kind.transfer(*s.volumeProperty);
    s.volumeProperty->SetScalarOpacityUnitDistance(0, 5.0);
    s.volumeProperty->SetShade(0, 1);
    s.volumeProperty->SetAmbient(0, 0.25);
    s.volumeProperty->SetDiffuse(0, 1.0);
    s.volumeProperty->SetSpecular(0, 0.3);
    kind.interpolation(*s.volumeProperty);

    s.volume = vtkSmartPointer<vtkVolume>::New();
    s.volume->SetMapper(s.volumeMapper);
    s.volume->SetProperty(s.volumeProperty);

    s.cubeSource = vtkSmartPointer<vtkCubeSource>::New();
    placeDefaultBox(*s.cubeSource, PrivateBaseData::DEFAULT_SIZE_Z, PrivateBaseData::DEFAULT_SIZE_Y,
                    PrivateBaseData::DEFAULT_SIZE_X);

    s.cubeAxes = vtkSmartPointer<CubeAxes>::New();
    // The cube's output before its first update: the axes get their real bounds with the first volume.
    s.cubeAxes->SetBounds(s.cubeSource->GetOutput()->GetBounds());
    for (int axis = 0; axis < 3; ++axis) {
        s.cubeAxes->GetTitleTextProperty(axis)->SetColor(0.0, 0.0, 0.0);
        s.cubeAxes->GetLabelTextProperty(axis)->SetColor(0.0, 0.0, 0.0);
    }
    s.cubeAxes->DrawXGridlinesOn();
    s.cubeAxes->DrawYGridlinesOn();
    s.cubeAxes->DrawZGridlinesOn();
    s.cubeAxes->SetGridLineLocation(1);
    s.cubeAxes->XAxisMinorTickVisibilityOff();
    s.cubeAxes->YAxisMinorTickVisibilityOff();
    s.cubeAxes->ZAxisMinorTickVisibilityOff();
    s.cubeAxes->GetXAxesGridlinesProperty()->SetColor(0.8, 0.8, 0.8);
    s.cubeAxes->GetYAxesGridlinesProperty()->SetColor(0.8, 0.8, 0.8);
    s.cubeAxes->GetZAxesGridlinesProperty()->SetColor(0.8, 0.8, 0.8);
    s.cubeAxes->SetFlyModeToClosestTriad();
    s.cubeAxes->SetXTitle("X");
    s.cubeAxes->SetYTitle("Y");
    s.cubeAxes->SetZTitle("Z");
    s.cubeAxes->SetXUnits("um");
    s.cubeAxes->SetYUnits("um");
    s.cubeAxes->SetZUnits("um");

    s.outlineFilter = vtkSmartPointer<vtkOutlineFilter>::New();
    s.outlineFilter->SetInputConnection(s.cubeSource->GetOutputPort());
    s.outlineFilter->Update();
    s.outlineMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    s.outlineMapper->SetInputConnection(s.outlineFilter->GetOutputPort());
    s.outlineActor = vtkSmartPointer<vtkActor>::New();
    s.outlineActor->GetProperty()->SetColor(0.0, 0.0, 0.0);
    s.outlineActor->SetMapper(s.outlineMapper);

    s.cutter = vtkSmartPointer<vtkCutter>::New();
    s.cutter->SetInputConnection(s.cubeSource->GetOutputPort());
    s.cutMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    s.cutMapper->SetInputConnection(s.cutter->GetOutputPort());
    s.cutActor = vtkSmartPointer<vtkActor>::New();
    s.cutActor->GetProperty()->SetColor(0.0, 0.0, 0.0);
    s.cutActor->SetMapper(s.cutMapper);

    setPlaneParams(DEFAULT_PLANE, &s);

    s.textActor = vtkSmartPointer<vtkTextActor>::New();
    s.textActor->GetTextProperty()->SetFontSize(12);
    s.textActor->SetPosition(10.0, 40.0);
    s.textActor->GetTextProperty()->SetColor(0.0, 0.0, 0.0);
    s.textActor->SetVisibility(0);

    s.cubeAxes->keepClearOf(s.textActor);

    s.renderer = vtkSmartPointer<vtkRenderer>::New();
    s.renderer->AddActor(s.cutActor);
    s.renderer->AddActor(s.cubeAxes);
    s.renderer->AddActor(s.outlineActor);
    s.renderer->AddActor(s.textActor);
    s.renderer->AddViewProp(s.volume);

    vtkCamera* camera = s.renderer->GetActiveCamera();
    camera->SetPosition(256.0, 768.0, -1200.0);
    camera->SetViewUp(0.0, -1.0, 0.0);
    camera->SetFocalPoint(256.0, 256.0, 144.0);
    s.renderer->SetActiveCamera(camera);
    s.cubeAxes->SetCamera(camera);
    // Keeps this viewing direction and view-up, fitting the visible props.
    s.renderer->ResetCamera();
    s.renderer->Modified();
    return scene.release();
}

VtkRenderer::VtkRenderer(PrivateBaseData* scene, QObject* parent) : QObject(parent), m_scene(scene)
{
    m_scene->renderer->SetBackground(1.0, 1.0, 1.0);
    readStoredSwitches(*this);
    setPlaneParams(DEFAULT_PLANE);
}

VtkRenderer::~VtkRenderer() = default;

vtkSmartPointer<vtkRenderer> VtkRenderer::renderer()
{
    return m_scene->renderer;
}

RenderingParams VtkRenderer::renderingParams() const
{
    return m_params;
}

void VtkRenderer::setRenderingParams(const RenderingParams& params)
{
    // params may be the stored record itself (renderingParams() handed back): work on a copy.
    const RenderingParams p = params;
    setPlaneParams(p.planeParams.data());
    toggleAxes(p.showAxes);
    toggleText(p.showText);
    setColorMap(p.colorMap);
    copyCameraState(p.camera);
}

void VtkRenderer::setFrameTime(int64_t ms)
{
    const std::string text = "Time: " + formatElapsed(ms);
    m_scene->textActor->SetInput(text.c_str());
}

void VtkRenderer::clearFrameTime()
{
    m_scene->textActor->SetInput("");
}

void VtkRenderer::frameScene()
{
    PrivateBaseData& s = *m_scene;
    // The box, not every visible prop: the axes' labels and the caption would count as scene,
    // and a box seen along its long side would fill a fraction of the view.
    s.cubeSource->Update();
    double bounds[6];
    s.cubeSource->GetOutput()->GetBounds(bounds);
    s.renderer->ResetCamera(bounds);
    vtkCamera* camera = s.renderer->GetActiveCamera();
    const double aspect = s.renderer->GetRenderWindow() != nullptr && s.renderer->GetSize()[1] > 0
                              ? s.renderer->GetTiledAspectRatio()
                              : 1.0;
    // The box's corners on screen, centred, their larger extent made FRAMED_FRACTION of the view
    // by narrowing the view angle: a few rounds, as the centring shifts the perspective a little.
    for (int round = 0; round < 4; ++round) {
        vtkMatrix4x4* projection = camera->GetCompositeProjectionTransformMatrix(aspect, -1.0, 1.0);
        double low[2] = {1e300, 1e300};
        double high[2] = {-1e300, -1e300};
        for (int corner = 0; corner < 8; ++corner) {
            const double world[4] = {bounds[corner & 1], bounds[2 + ((corner >> 1) & 1)], bounds[4 + (corner >> 2)],
                                     1.0};
            double clip[4];
            projection->MultiplyPoint(world, clip);
            if (clip[3] <= 0.0)
                continue;
            for (int axis = 0; axis < 2; ++axis) {
                low[axis] = std::min(low[axis], clip[axis] / clip[3]);
                high[axis] = std::max(high[axis], clip[axis] / clip[3]);
            }
        }
        const double extent = std::max(high[0] - low[0], high[1] - low[1]);
        if (!(extent > 0.0))
            break;
        // Centring: the offset on screen as a move in the plane of the focal point.
        double position[3], focal[3], up[3], direction[3];
        camera->GetPosition(position);
        camera->GetFocalPoint(focal);
        camera->GetViewUp(up);
        camera->GetDirectionOfProjection(direction);
        double right[3];
        vtkMath::Cross(direction, up, right);
        vtkMath::Normalize(right);
        vtkMath::Cross(right, direction, up);
        const double halfHeight =
            camera->GetDistance() * std::tan(vtkMath::RadiansFromDegrees(camera->GetViewAngle()) / 2.0);
        const double dx = (low[0] + high[0]) / 2.0 * halfHeight * aspect;
        const double dy = (low[1] + high[1]) / 2.0 * halfHeight;
        for (int i = 0; i < 3; ++i) {
            const double shift = dx * right[i] + dy * up[i];
            position[i] += shift;
            focal[i] += shift;
        }
        camera->SetPosition(position);
        camera->SetFocalPoint(focal);
        const double tangent =
            std::tan(vtkMath::RadiansFromDegrees(camera->GetViewAngle()) / 2.0) * extent / (2.0 * FRAMED_FRACTION);
        camera->SetViewAngle(std::clamp(vtkMath::DegreesFromRadians(2.0 * std::atan(tangent)), 1.0, 60.0));
    }
    s.renderer->ResetCameraClippingRange();
    s.renderer->Modified();
}

void VtkRenderer::setPlaneParams(const double* params)
{
    std::copy(params, params + 6, m_params.planeParams.begin());
    setPlaneParams(params, m_scene.get());
}

void VtkRenderer::setPlaneParams(const double* p, PrivateBaseData* scene)
{
    auto plane = vtkSmartPointer<vtkPlane>::New();
    double spacing[3];
    scene->importer->GetDataSpacing(spacing);
    // Integer halves of the extents; only z is scaled by the spacing ratio.
    const double hx = scene->sizeX / 2;
    const double hy = scene->sizeY / 2;
    const double hz = (scene->sizeZ / 2) * spacing[2] / spacing[0];
    plane->SetOrigin(hx + hx * p[0], hy + hy * p[1], hz + hz * p[2]);
    plane->SetNormal(p[3], p[4], p[5]);
    for (vtkAbstractMapper* mapper : {static_cast<vtkAbstractMapper*>(scene->volumeMapper),
                                      static_cast<vtkAbstractMapper*>(scene->outlineMapper)}) {
        mapper->RemoveAllClippingPlanes();
        mapper->AddClippingPlane(plane);
        mapper->Modified();
    }
    scene->cutter->SetCutFunction(plane);
    scene->cutter->Update();
}

void VtkRenderer::copyCameraState(vtkCamera* source)
{
    vtkCamera* active = m_scene->renderer->GetActiveCamera();
    if (source && source != active)
        active->DeepCopy(source);
    m_params.camera = active;
}

void VtkRenderer::toggleAxes(bool show)
{
    m_params.showAxes = show;
    m_scene->outlineActor->SetVisibility(show);
    m_scene->cutActor->SetVisibility(show);
    m_scene->renderer->Modified();
}

void VtkRenderer::toggleText(bool show)
{
    m_params.showText = show;
    m_scene->textActor->SetVisibility(show);
    m_scene->cubeAxes->SetVisibility(show && m_axesTextsWanted);
    m_scene->renderer->Modified();
}

void VtkRenderer::setAxesTextsWanted(bool wanted)
{
    m_axesTextsWanted = wanted;
    m_scene->cubeAxes->SetVisibility(m_params.showText && wanted);
    m_scene->renderer->Modified();
}

void VtkRenderer::replaceScene(PrivateBaseData* scene)
{
    std::unique_ptr<PrivateBaseData> fresh(scene);
    vtkCamera* camera = fresh->renderer->GetActiveCamera();
    if (m_params.camera) {
        camera->DeepCopy(m_params.camera);
        m_params.camera = camera;
    }
    // The previous scene lives on only in the references its clients still hold.
    m_scene = std::move(fresh);
    m_scene->renderer->SetBackground(1.0, 1.0, 1.0);
    readStoredSwitches(*this);
}

bool VtkRenderer::adoptExtents(int z, int y, int x)
{
    PrivateBaseData& s = *m_scene;
    if (z == s.sizeZ && y == s.sizeY && x == s.sizeX && s.importer->GetImportVoidPointer())
        return false;
    s.sizeZ = z;
    s.sizeY = y;
    s.sizeX = x;
    s.importer->SetWholeExtent(0, x - 1, 0, y - 1, 0, z - 1);
    s.importer->SetDataExtentToWholeExtent();
    return true;
}

void VtkRenderer::pointImporterAt(void* buffer)
{
    m_scene->importer->SetImportVoidPointer(buffer);
}

void VtkRenderer::adoptGeometry(double w, double h, double d)
{
    PrivateBaseData& s = *m_scene;
    // A NaN width counts as given.
    const double ry = w != 0.0 ? h / w : 1.0;
    const double rz = w != 0.0 ? d / w : 2.0;
    s.importer->SetDataSpacing(1.0, ry, rz);

    const double x = s.sizeX;
    const double y = s.sizeY;
    const double z = s.sizeZ;
    s.cubeSource->SetXLength(x);
    s.cubeSource->SetYLength(y * ry);
    s.cubeSource->SetZLength(z * rz);
    s.cubeSource->SetCenter(x / 2.0, y * ry / 2.0, z * rz / 2.0);

    // The axes frame the box itself, labelled in micrometres: metres gave every label an
    // exponent and a title twice as long, and the labels of a short axis ran into each other.
    const double um = w * 1e6;
    s.cubeAxes->SetBounds(0.0, x, 0.0, y * ry, 0.0, z * rz);
    s.cubeAxes->SetXAxisRange(0.0, x * um);
    s.cubeAxes->SetYAxisRange(0.0, y * ry * um);
    s.cubeAxes->SetZAxisRange(-z * rz * um / 2.0, z * rz * um / 2.0);

    s.outlineFilter->SetInputConnection(s.cubeSource->GetOutputPort());
    // The buffer changed in place: the importer must hand the new voxels on even when its
    // pointer and extents stayed the same.
    s.importer->Modified();
    // The whole extent: a plain update would ask for the previous volume's extent.
    s.importer->UpdateWholeExtent();
    s.volume->Modified();
    s.renderer->Modified();
}

void VtkRenderer::showDefaultBox()
{
    PrivateBaseData& s = *m_scene;
    placeDefaultBox(*s.cubeSource, PrivateBaseData::DEFAULT_SIZE_Z, PrivateBaseData::DEFAULT_SIZE_Y,
                    PrivateBaseData::DEFAULT_SIZE_X);
    s.cubeSource->Update();
    s.cubeAxes->SetBounds(s.cubeSource->GetOutput()->GetBounds());
    s.outlineFilter->SetInputConnection(s.cubeSource->GetOutputPort());
    s.renderer->Modified();
}

void VtkRenderer::checkVoxels(const void* data, int z, int y, int x)
{
    if (!data)
        logAndThrow<LogicError>(ZV_HERE, "Volume holds no voxel data");
    if (z < 1 || y < 1 || x < 1)
        logAndThrow<LogicError>(ZV_HERE, fmt::format("Volume extents {} x {} x {} hold no voxels", z, y, x));
}

void VtkRenderer::copyReversedSlices(void* target, const void* source, int z, std::size_t sliceBytes)
{
    auto* out = static_cast<unsigned char*>(target);
    const auto* in = static_cast<const unsigned char*>(source);
    for (int k = 0; k < z; ++k)
        std::memcpy(out + static_cast<std::size_t>(k) * sliceBytes,
                    in + static_cast<std::size_t>(z - 1 - k) * sliceBytes, sliceBytes);
}

} // namespace zv::Rendering
