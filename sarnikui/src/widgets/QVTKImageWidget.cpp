#include "sarnikui/widgets/QVTKImageWidget.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/vtk/QVTKHostWidget.h"
#include "sarnikui/widgets/vtk/VtkEventSlotConnect.h"
#include "widgets/vtk/FfmpegMovieWriter.h"
#include "widgets/vtk/VtkLogOutputWindow.h"
#include "widgets/vtk/VtkSimpleInteractorStyle.h"

#include <logging/Logger.h>
#include <rendering/RIRenderer.h>
#include <properties/Quantity.h>
#include <rendering/StainingRenderer.h>

#include <QFileInfo>
#include <QSettings>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkErrorCode.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkImageData.h>
#include <vtkMatrix4x4.h>
#include <vtkOrientationMarkerWidget.h>
#include <vtkPNGWriter.h>
#include <vtkPointData.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkTransform.h>
#include <vtkUnsignedCharArray.h>
#include <vtkWindowToImageFilter.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace zv::sarnikui {

namespace {

constexpr const char* AXES_KEY = "3DWindow/AxesDisplay";
constexpr const char* TEXT_KEY = "3DWindow/TextDisplay";
constexpr int MOVIE_FPS = 25;
constexpr int FRAME_MS = 1000 / MOVIE_FPS;
/// A pan or a zoom moves the camera's position and focal point together, and the direction
/// between them, recomputed, changes in its last bits: that is no rotation.
constexpr double ROTATION_TOLERANCE = 1e-12;

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QVTKImageWidget::QVTKImageWidget(QWidget* parent)
    : QWidget(parent), vtkWidget(new QVTKHostWidget(this)), stainingRenderer(new Rendering::StainingRenderer(this)),
      riRenderer(new Rendering::RIRenderer(this)), renderWindow(vtkSmartPointer<vtkGenericOpenGLRenderWindow>::New()),
      aviWriter(std::make_unique<FfmpegMovieWriter>()), eventConnections(vtkSmartPointer<VtkEventSlotConnect>::New()),
      lastCameraMatrix(vtkSmartPointer<vtkMatrix4x4>::New()), orientationWidget(vtkOrientationMarkerWidget::New())
{
    // Warnings of the OpenGL back-end are noise on the software drivers; every other message of
    // VTK reaches the log, so that a failed write is never silent.
    VtkLogOutputWindow::install();

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    resize(128, 128);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vtkWidget);
    vtkWidget->setRenderWindow(renderWindow);

    auto axes = vtkSmartPointer<vtkAxesActor>::New();
    auto flip = vtkSmartPointer<vtkTransform>::New();
    flip->Scale(1.0, 1.0, -1.0);
    axes->SetUserTransform(flip);
    orientationWidget->SetOrientationMarker(axes);
    // The lower right: the time caption is at the lower left.
    orientationWidget->SetViewport(0.8, 0.0, 1.0, 0.2);
    orientationWidget->SetInteractor(renderWindow->GetInteractor());

    auto style = vtkSmartPointer<VtkSimpleInteractorStyle>::New();
    renderWindow->GetInteractor()->SetInteractorStyle(style);
    eventConnections->Connect(style, vtkCommand::UserEvent, this, "getTransform", nullptr, 0.0f, Qt::AutoConnection);

    // The scene goes in first: the marker can only be enabled once the window has a renderer.
    toggleRIRendererActive(riRendererActive);
    const bool axesShown = QSettings().value(AXES_KEY, true).toBool();
    orientationWidget->SetEnabled(axesShown ? 1 : 0);
    if (axesShown)
        orientationWidget->InteractiveOff();

    lastCameraMatrix->DeepCopy(cameraViewMatrix());
    freshCamera = vtkSmartPointer<vtkCamera>::New();
    freshCamera->DeepCopy(riRenderer->renderer()->GetActiveCamera());
    repaintView();

    filterTimer.setSingleShot(false);
    recordingTimer.setSingleShot(false);
    connect(&filterTimer, &QTimer::timeout, this, &QVTKImageWidget::updateFilterAVI);
    connect(&recordingTimer, &QTimer::timeout, this, &QVTKImageWidget::recording);
}

QVTKImageWidget::~QVTKImageWidget()
{
    filterTimer.stop();
    recordingTimer.stop();
    if (movieFilter != nullptr) {
        movieFilter->Delete();
        movieFilter = nullptr;
    }
    eventConnections->Disconnect();
    orientationWidget->SetEnabled(0);
    orientationWidget->SetInteractor(nullptr);
    orientationWidget->Delete();
    renderWindow->GetRenderers()->RemoveAllItems();
}

QSize QVTKImageWidget::sizeHint() const
{
    return {640, heightForWidth(640)};
}

QSize QVTKImageWidget::minimumSizeHint() const
{
    return {256, 256};
}

int QVTKImageWidget::heightForWidth(int width) const
{
    return width;
}

vtkMatrix4x4* QVTKImageWidget::cameraViewMatrix()
{
    vtkRenderer* first = renderWindow->GetRenderers()->GetFirstRenderer();
    return first == nullptr ? nullptr : first->GetActiveCamera()->GetViewTransformMatrix();
}

void QVTKImageWidget::repaintView()
{
    vtkWidget->update();
}

void QVTKImageWidget::showScene(const vtkSmartPointer<vtkRenderer>& scene)
{
    // The marker keeps a renderer of its own in the window: it leaves with the scene and comes
    // back on top of the new one.
    const bool markerShown = orientationWidget->GetEnabled() != 0;
    if (markerShown)
        orientationWidget->SetEnabled(0);
    vtkRendererCollection* renderers = renderWindow->GetRenderers();
    std::vector<vtkSmartPointer<vtkRenderer>> present;
    renderers->InitTraversal();
    while (vtkRenderer* renderer = renderers->GetNextItem())
        present.emplace_back(renderer);
    for (const auto& renderer : present)
        renderWindow->RemoveRenderer(renderer);
    renderWindow->AddRenderer(scene);
    orientationWidget->SetDefaultRenderer(scene);
    orientationWidget->SetCurrentRenderer(scene);
    if (markerShown) {
        orientationWidget->SetEnabled(1);
        orientationWidget->InteractiveOff();
    }
}

void QVTKImageWidget::toggleRIRendererActive(bool isActive)
{
    vtkRendererCollection* renderers = renderWindow->GetRenderers();
    if (isActive == riRendererActive && renderers->GetNumberOfItems() > 0)
        return;
    riRendererActive = isActive;
    Rendering::VtkRenderer* target = isActive ? static_cast<Rendering::VtkRenderer*>(riRenderer)
                                              : static_cast<Rendering::VtkRenderer*>(stainingRenderer);
    Rendering::VtkRenderer* source = isActive ? static_cast<Rendering::VtkRenderer*>(stainingRenderer)
                                              : static_cast<Rendering::VtkRenderer*>(riRenderer);

    target->copyCameraState(source->renderer()->GetActiveCamera());
    showScene(target->renderer());
    repaintView();
}

void QVTKImageWidget::onNewVolume(zv::framedata::StainedRIVol vol)
{
    stainingRenderer->setEmptyStainedRIVolume();
    stainingRenderer->setStainedRIVolume(vol);
    repaintView();
}

void QVTKImageWidget::clearStainedVolume()
{
    stainingRenderer->clearScene();
    showFramedBoxInStainedScene();
    // The stained scene is rebuilt: while it is shown, the window takes the new renderer in place
    // of the old one, which would go on showing the cleared volume.
    if (!riRendererActive)
        showScene(stainingRenderer->renderer());
    repaintView();
}

void QVTKImageWidget::onNewVolume(zv::framedata::RIVol vol)
{
    riRenderer->setEmptyRIVolume();
    const auto& dims = vol.dims();
    if (vol.data() == nullptr || dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) {
        // The camera framed the last volume's box: framing no volume, it would show the empty
        // box as a dot, where a new view shows its outline.
        if (std::exchange(framedGeometry, std::nullopt)) {
            riRenderer->copyCameraState(freshCamera);
            stainingRenderer->copyCameraState(freshCamera);
        }
        repaintView();
        return;
    }
    riRenderer->setRIVolume(vol);
    const auto& voxel = vol.annotations().voxelSize();
    const std::array<double, 6> geometry{static_cast<double>(dims[0]),   static_cast<double>(dims[1]),
                                         static_cast<double>(dims[2]),   voxel.width().value().count(),
                                         voxel.height().value().count(), voxel.depth().value().count()};
    // Frames of one acquisition share their geometry: the user's view of them stays.
    if (framedGeometry != geometry) {
        framedGeometry = geometry;
        riRenderer->frameScene();
        stainingRenderer->copyCameraState(riRenderer->renderer()->GetActiveCamera());
        showFramedBoxInStainedScene();
    }
    repaintView();
}

void QVTKImageWidget::showFramedBoxInStainedScene()
{
    // Until the first stains of this geometry arrive, the stained scene shows a transparent volume
    // of it, so that its box and axes are the ones the camera frames, not the default volume's.
    if (!framedGeometry)
        return;
    const std::array<double, 6>& g = *framedGeometry;
    const int z = static_cast<int>(g[0]);
    const int y = static_cast<int>(g[1]);
    const int x = static_cast<int>(g[2]);
    const annotations::VolumeAnnotations record(
        annotations::VolumeAnnotations::VoxelSize{Distance(g[3]), Distance(g[4]), Distance(g[5])}, z, RIType(1.0),
        RIType(1.0), 0.0, 0.0, annotations::Annotations(annotations::Annotations::Seconds(0.0)));
    auto voxels = std::make_unique<unsigned int[]>(static_cast<std::size_t>(z) * static_cast<std::size_t>(y)
                                                   * static_cast<std::size_t>(x));
    stainingRenderer->setStainedRIVolume(framedata::StainedRIVol({z, y, x}, std::move(voxels), record));
}

void QVTKImageWidget::onFrameRequested(int64_t ms)
{
    riRenderer->setFrameTime(ms);
    stainingRenderer->setFrameTime(ms);
}

void QVTKImageWidget::clearFrameTime()
{
    riRenderer->clearFrameTime();
    stainingRenderer->clearFrameTime();
    repaintView();
}

void QVTKImageWidget::setRIDynamics(double min, double max)
{
    riRenderer->setRIMinMax({min, max});
    repaintView();
}

void QVTKImageWidget::setRIGradDynamics(double min, double max)
{
    riRenderer->setRIGradMinMax({min, max});
    repaintView();
}

void QVTKImageWidget::toggleAxes(bool show)
{
    riRenderer->toggleAxes(show);
    stainingRenderer->toggleAxes(show);
    orientationWidget->SetEnabled(show ? 1 : 0);
    if (show)
        orientationWidget->InteractiveOff();
    repaintView();
    QSettings().setValue(AXES_KEY, show);
}

void QVTKImageWidget::toggleText(bool show)
{
    riRenderer->toggleText(show);
    stainingRenderer->toggleText(show);
    repaintView();
    QSettings().setValue(TEXT_KEY, show);
}

void QVTKImageWidget::newPlaneParams(double* params)
{
    riRenderer->setPlaneParams(params);
    stainingRenderer->setPlaneParams(params);
    repaintView();
}

void QVTKImageWidget::setColorMap(const zv::ColorMap* func)
{
    riRenderer->setColorMap(func);
    repaintView();
}

void QVTKImageWidget::setRiDensity(double density)
{
    riRenderer->setRiDensity(density);
    repaintView();
}

zv::Rendering::RenderingParams QVTKImageWidget::renderingParams()
{
    Rendering::RenderingParams params = riRenderer->renderingParams();
    if (!riRendererActive)
        params.camera = stainingRenderer->renderingParams().camera;
    return params;
}

bool QVTKImageWidget::capture(const QString& filename)
{
    if (!vtkWidget->hasContext()) {
        sarnikuiLogger()->error("{}:{} {} not written: the view was never shown", ZV_HERE, filename.toStdString());
        return false;
    }
    // Rendered as a repaint renders, with the OpenGL state Qt left read again; the picture it
    // leaves is in the back buffer (the front one holds the one shown before).
    vtkWidget->renderNow();
    auto filter = vtkSmartPointer<vtkWindowToImageFilter>::New();
    filter->SetInput(vtkWidget->renderWindow());
    filter->SetInputBufferTypeToRGBA();
    filter->ShouldRerenderOff();
    filter->ReadFrontBufferOff();
    filter->Update();
    auto writer = vtkSmartPointer<vtkPNGWriter>::New();
    const QByteArray name = filename.toUtf8();
    writer->SetFileName(name.constData());
    writer->SetInputConnection(filter->GetOutputPort(0));
    writer->Write();
    const unsigned long code = writer->GetErrorCode();
    const QFileInfo written(filename);
    if (code != vtkErrorCode::NoError || !written.isFile() || written.size() == 0) {
        sarnikuiLogger()->error("{}:{} {} not written: {}", ZV_HERE, filename.toStdString(),
                                code != vtkErrorCode::NoError ? vtkErrorCode::GetStringFromErrorCode(code) : "no file");
        return false;
    }
    return true;
}

bool QVTKImageWidget::saveScreenShot(QString filenameImage)
{
    return capture(filenameImage);
}

bool QVTKImageWidget::savePng(int timeLapse)
{
    QString prefix;
    if (timeLapse <= 9)
        prefix = QStringLiteral("frame_000");
    else if (timeLapse <= 99)
        prefix = QStringLiteral("frame_00");
    else if (timeLapse <= 999)
        prefix = QStringLiteral("frame_0");
    else
        prefix = QStringLiteral("frame_");
    return capture(prefix + QString::number(timeLapse) + QStringLiteral(".png"));
}

bool QVTKImageWidget::saveMovie(bool start, QString filename)
{
    if (start) {
        if (movieFilter != nullptr) {
            // The size limits saved at the first start must survive, and its capture goes on.
            sarnikuiLogger()->warn("{}:{} Movie {} not started: a movie is being recorded", ZV_HERE,
                                   filename.toStdString());
            return false;
        }
        if (!vtkWidget->hasContext()) {
            sarnikuiLogger()->error("{}:{} Movie {} not started: the view was never shown", ZV_HERE,
                                    filename.toStdString());
            return false;
        }
        savedMinimumSize = minimumSize();
        savedMaximumSize = maximumSize();
        setMinimumSize(size());
        setMaximumSize(size());

        movieFilter = vtkWindowToImageFilter::New();
        movieFilter->SetInput(renderWindow);
        movieFilter->SetInputBufferTypeToRGB();
        movieFilter->ShouldRerenderOff();
        movieFilter->ReadFrontBufferOff();
        vtkWidget->renderNow();
        movieFilter->Update();
        int dims[3] = {0, 0, 0};
        movieFilter->GetOutput()->GetDimensions(dims);
        if (!aviWriter->start(filename, dims[0], dims[1], MOVIE_FPS)) {
            movieFilter->Delete();
            movieFilter = nullptr;
            setMaximumSize(savedMaximumSize);
            setMinimumSize(savedMinimumSize);
            return false;
        }
        recordedFrames = 0;
        recordingFailed = false;
        filterTimer.start(10);
        filterTimer.setTimerType(Qt::PreciseTimer);
        recordingStart = steadyNanoseconds();
        recordingTimer.setTimerType(Qt::PreciseTimer);
        recordingTimer.start(5);
        return true;
    }

    if (movieFilter == nullptr)
        return false;
    // The frames due up to now, so that the movie lasts as long as the recording did.
    recording();
    filterTimer.stop();
    recordingTimer.stop();
    const bool written = aviWriter->end() && !recordingFailed;
    movieFilter->Delete();
    movieFilter = nullptr;
    setMaximumSize(savedMaximumSize);
    setMinimumSize(savedMinimumSize);
    update();
    return written;
}

void QVTKImageWidget::updateFilterAVI()
{
    if (movieFilter != nullptr)
        movieFilter->Modified();
}

void QVTKImageWidget::recording()
{
    if (movieFilter == nullptr)
        return;
    const std::int64_t elapsed = (steadyNanoseconds() - recordingStart) / 1000000;
    while (elapsed >= static_cast<std::int64_t>(recordedFrames + 1) * FRAME_MS) {
        ++recordedFrames;
        if (recordingFailed)
            continue;
        // The filter was invalidated since the last capture: the window is rendered again for it.
        if (movieFilter->GetMTime() > movieFilter->GetOutput()->GetMTime())
            vtkWidget->renderNow();
        movieFilter->Update();
        vtkImageData* image = movieFilter->GetOutput();
        auto* scalars = vtkUnsignedCharArray::SafeDownCast(image->GetPointData()->GetScalars());
        const bool written =
            scalars != nullptr
            && aviWriter->write(scalars->GetPointer(0), static_cast<std::size_t>(scalars->GetNumberOfValues()));
        if (!written)
            recordingFailed = true;
    }
}

void QVTKImageWidget::getTransform()
{
    vtkMatrix4x4* matrix = cameraViewMatrix();
    if (matrix == nullptr)
        return;
    double largest = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            largest = std::max(largest, std::abs(matrix->GetElement(i, j) - lastCameraMatrix->GetElement(i, j)));
    if (largest <= ROTATION_TOLERANCE)
        return;
    emit sendMatrix(matrix);
    lastCameraMatrix->DeepCopy(matrix);
    lastCameraMatrix->Modified();
}

} // namespace zv::sarnikui
