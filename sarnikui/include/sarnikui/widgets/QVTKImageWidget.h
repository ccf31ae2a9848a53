#pragma once

// The 3D view of the acquisition window: the refractive-index scene or the stained scene of the
// rendering library in one render window (switching carries the camera over), an axes marker in
// the lower-left corner, camera rotations reported as sendMatrix, the sphere's cutting plane and
// the display settings forwarded to both scenes, and PNG screenshots, numbered PNG frames and AVI
// movies of what it shows. Every write reports whether it succeeded; a failure is logged.
//
// GUI thread only.

#include <framestore/FrameKinds.h>
#include <rendering/RenderingParams.h>

#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <vtkMatrix4x4.h>
#include <vtkSmartPointer.h>

#include <cstdint>
#include <array>
#include <memory>
#include <optional>

class vtkCamera;
class vtkOrientationMarkerWidget;
class vtkRenderWindow;
class vtkRenderer;
class vtkWindowToImageFilter;

namespace zv {
struct ColorMap;
} // namespace zv

namespace zv::Rendering {
class RIRenderer;
class StainingRenderer;
} // namespace zv::Rendering

namespace zv::sarnikui {

class FfmpegMovieWriter;
class QVTKHostWidget;
class VtkEventSlotConnect;

class QVTKImageWidget : public QWidget
{
    Q_OBJECT

public:
    explicit QVTKImageWidget(QWidget* parent = nullptr);
    ~QVTKImageWidget() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

    /// The view-transform matrix of the active camera of the window's first renderer.
    vtkMatrix4x4* cameraViewMatrix();

signals:
    /// The active camera's own view matrix, after its rotation changed; read it during the call.
    void sendMatrix(vtkMatrix4x4* matrix);

public slots:
    void toggleRIRendererActive(bool isActive);
    void onNewVolume(zv::framedata::StainedRIVol vol);
    void clearStainedVolume();
    /// A volume of other extents or voxel sizes than the one on view (and the first after an
    /// empty one, which a closed file leaves) is framed: the camera, in its direction, fits it.
    void onNewVolume(zv::framedata::RIVol vol);
    void onFrameRequested(int64_t ms);
    /// No time caption until a frame's is given.
    void clearFrameTime();
    void setRIDynamics(double min, double max);
    void setRIGradDynamics(double min, double max);
    void toggleAxes(bool show);
    void toggleText(bool show);
    void newPlaneParams(double* params);
    void setColorMap(const zv::ColorMap* func);
    void setRiDensity(double density);
    zv::Rendering::RenderingParams renderingParams();
    /// A PNG of the view; false (logged) when it could not be written.
    bool saveScreenShot(QString filenameImage);
    /// "frame_000<n>.png" and so on, in the current folder; false (logged) when not written.
    bool savePng(int timeLapse);
    /// Starts (true) or ends (false) an AVI movie of the view. A start while recording is ignored
    /// and a stop while idle does nothing; both return false. A start returns false when the
    /// movie cannot be begun, a stop when it could not be written.
    bool saveMovie(bool start, QString filename);

private slots:
    void updateFilterAVI();
    void recording();
    void getTransform();

private:
    void repaintView();
    /// Puts scene alone (with the axes marker) into the render window.
    void showScene(const vtkSmartPointer<vtkRenderer>& scene);
    bool capture(const QString& filename);
    /// Gives the stained scene an empty volume of the framed geometry.
    void showFramedBoxInStainedScene();

    QVTKHostWidget* vtkWidget = nullptr;
    Rendering::StainingRenderer* stainingRenderer = nullptr;
    Rendering::RIRenderer* riRenderer = nullptr;
    vtkSmartPointer<vtkRenderWindow> renderWindow;
    bool riRendererActive = true;
    vtkWindowToImageFilter* movieFilter = nullptr;
    std::unique_ptr<FfmpegMovieWriter> aviWriter;
    QTimer recordingTimer;
    QTimer filterTimer;
    QSize savedMinimumSize;
    QSize savedMaximumSize;
    vtkSmartPointer<VtkEventSlotConnect> eventConnections;
    vtkSmartPointer<vtkMatrix4x4> lastCameraMatrix;
    vtkOrientationMarkerWidget* orientationWidget = nullptr;
    /// Extents (z, y, x) and voxel sizes of the volume last framed; empty after an empty volume.
    std::optional<std::array<double, 6>> framedGeometry;
    /// The view a new widget has, which the view returns to once it shows no volume again.
    vtkSmartPointer<vtkCamera> freshCamera;
    int recordedFrames = 0;
    std::int64_t recordingStart = 0;
    bool recordingFailed = false;
};

} // namespace zv::sarnikui
