// The 3D view: which scene the window shows and the camera it carries over, the rendering
// parameters it hands out, the camera rotations it reports, the stored switches, and the PNG
// pictures and AVI movies it writes (read back with OpenCV and ffprobe).

#include "SarnikuiTestSupport.h"
#include "VtkTestSupport.h"

#include <sarnikui/widgets/QVTKImageWidget.h>

#include <framestore/FrameKinds.h>
#include <properties/Quantity.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/ColorMap.h>

#include <QDir>
#include <QImage>
#include <QRect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QWheelEvent>

#include <rendering/CubeAxes.h>

#include <vtkCamera.h>
#include <vtkCoordinate.h>
#include <vtkPropCollection.h>
#include <vtkTextActor.h>
#include <vtkPNGWriter.h>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::sarnikui {
namespace {

constexpr int SIDE = 64;

/// A sphere of index 1.37 and radius 20 voxels in a medium of 1.337, in a 64^3 volume.
framedata::RIVol sphereVolume()
{
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(SIDE) * SIDE * SIDE);
    std::size_t n = 0;
    for (int z = 0; z < SIDE; ++z)
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) {
                const double dz = z - 31.5, dy = y - 31.5, dx = x - 31.5;
                voxels[n++] = dx * dx + dy * dy + dz * dz < 400.0 ? 1.37f : 1.337f;
            }
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(2e-7), Distance(2e-7), Distance(2e-7)), SIDE,
                                    "water", RIType(1.337), RIType(1.337), RIType(1.37), false, false, 0, 0.0,
                                    annotations::Annotations());
    return framedata::RIVol({SIDE, SIDE, SIDE}, std::move(voxels), record);
}

/// The same sphere stained opaque red, the medium transparent.
framedata::StainedRIVol stainedSphereVolume()
{
    auto voxels = std::make_unique<unsigned int[]>(static_cast<std::size_t>(SIDE) * SIDE * SIDE);
    std::size_t n = 0;
    for (int z = 0; z < SIDE; ++z)
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) {
                const double dz = z - 31.5, dy = y - 31.5, dx = x - 31.5;
                voxels[n++] = dx * dx + dy * dy + dz * dz < 400.0 ? 0xff0000ffu : 0u;
            }
    const annotations::VolumeAnnotations record(
        annotations::VolumeAnnotations::VoxelSize(Distance(2e-7), Distance(2e-7), Distance(2e-7)), SIDE, RIType(1.337),
        RIType(1.37), 0.0, 0.01, annotations::Annotations());
    return framedata::StainedRIVol({SIDE, SIDE, SIDE}, std::move(voxels), record);
}

struct CameraState
{
    std::array<double, 3> position, focalPoint, viewUp;
    double viewAngle;
};

CameraState stateOf(vtkCamera* camera)
{
    CameraState state{};
    camera->GetPosition(state.position.data());
    camera->GetFocalPoint(state.focalPoint.data());
    camera->GetViewUp(state.viewUp.data());
    state.viewAngle = camera->GetViewAngle();
    return state;
}

void expectSameCamera(vtkCamera* actual, vtkCamera* expected)
{
    const CameraState a = stateOf(actual);
    const CameraState e = stateOf(expected);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.position[i], e.position[i], 1e-9) << "position " << i;
        EXPECT_NEAR(a.focalPoint[i], e.focalPoint[i], 1e-9) << "focal point " << i;
        EXPECT_NEAR(a.viewUp[i], e.viewUp[i], 1e-9) << "view up " << i;
    }
    EXPECT_NEAR(a.viewAngle, e.viewAngle, 1e-9);
}

/// The first video stream of the movie as ffprobe reads it, its frames counted.
QJsonObject probeMovie(const std::filesystem::path& movie)
{
    const std::string ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe")).toStdString();
    const zv::test::ChildOutcome outcome =
        zv::test::runProgram({ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                              "stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=format_name", "-of",
                              "json", movie.string()});
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
    const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(outcome.output)).object();
    const QJsonArray streams = document.value(QStringLiteral("streams")).toArray();
    QJsonObject stream = streams.isEmpty() ? QJsonObject() : streams.first().toObject();
    stream.insert(QStringLiteral("format_name"),
                  document.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")));
    return stream;
}

/// Each test has a view of its own, shown at 256 x 256, and settings of its own.
class QVTKImageWidgetTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().setValue(QStringLiteral("Export/FfmpegPath"),
                             QStandardPaths::findExecutable(QStringLiteral("ffmpeg")));
        view = std::make_unique<QVTKImageWidget>();
        view->setFixedSize(256, 256);
        ASSERT_TRUE(test::showAndExpose(*view));
        host = test::hostOf(*view);
        ASSERT_NE(host, nullptr);
        ASSERT_TRUE(test::waitFor([this] { return host->hasContext() && host->renderWindow()->GetSize()[0] == 256; }));
    }

    void TearDown() override
    {
        view.reset();
        QDir::setCurrent(previousFolder);
    }

    vtkRenderer* shown() { return test::firstRenderer(*view); }
    int renderers() { return host->renderWindow()->GetRenderers()->GetNumberOfItems(); }

    /// The view with the sphere in both scenes, seen at an angle.
    void showSphere()
    {
        view->onNewVolume(sphereVolume());
        view->onNewVolume(stainedSphereVolume());
        view->setRIDynamics(1.335, 1.372);
        view->onFrameRequested(3723000);
        shown()->ResetCamera();
        shown()->GetActiveCamera()->Azimuth(30.0);
        shown()->GetActiveCamera()->Elevation(20.0);
    }

    zv::test::IsolatedSettings settings;
    const QString previousFolder = QDir::currentPath();
    std::unique_ptr<QVTKImageWidget> view;
    QVTKHostWidget* host = nullptr;
};

TEST_F(QVTKImageWidgetTest, TheSecondRequestForTheShownSceneChangesNothing)
{
    ASSERT_EQ(renderers(), 2) << "the scene and the axes marker";
    vtkRenderer* ri = shown();
    ri->GetActiveCamera()->Azimuth(40.0);
    const CameraState turned = stateOf(ri->GetActiveCamera());

    view->toggleRIRendererActive(true);
    EXPECT_EQ(shown(), ri);
    EXPECT_EQ(renderers(), 2);
    const CameraState after = stateOf(ri->GetActiveCamera());
    EXPECT_EQ(after.position, turned.position) << "no camera was carried over";

    view->toggleRIRendererActive(false);
    vtkRenderer* stained = shown();
    EXPECT_NE(stained, ri);
    view->toggleRIRendererActive(false);
    EXPECT_EQ(shown(), stained);
    EXPECT_EQ(renderers(), 2);
}

TEST_F(QVTKImageWidgetTest, SwitchingScenesKeepsTheCamera)
{
    showSphere();
    vtkRenderer* ri = shown();
    ri->GetActiveCamera()->Zoom(1.5);
    view->toggleRIRendererActive(false);
    vtkRenderer* stained = shown();
    ASSERT_NE(stained, ri);
    expectSameCamera(stained->GetActiveCamera(), ri->GetActiveCamera());

    stained->GetActiveCamera()->Roll(25.0);
    stained->GetActiveCamera()->Azimuth(-60.0);
    view->toggleRIRendererActive(true);
    ASSERT_EQ(shown(), ri);
    expectSameCamera(ri->GetActiveCamera(), stained->GetActiveCamera());
}

TEST_F(QVTKImageWidgetTest, RenderingParamsOfTheStainedSceneCarryItsCamera)
{
    double plane[6] = {0.2, -0.3, 0.1, 0.0, 1.0, 1.0};
    view->newPlaneParams(plane);
    view->toggleAxes(false);
    view->toggleText(true);
    view->setColorMap(&ColorMap::GRAYSCALE);
    view->setRiDensity(0.7);
    vtkCamera* riCamera = shown()->GetActiveCamera();

    const Rendering::RenderingParams riParams = view->renderingParams();
    EXPECT_EQ(riParams.camera, riCamera);

    view->toggleRIRendererActive(false);
    const Rendering::RenderingParams params = view->renderingParams();
    for (int i = 0; i < 6; ++i)
        EXPECT_DOUBLE_EQ(params.planeParams[i], plane[i]) << i;
    EXPECT_FALSE(params.showAxes);
    EXPECT_TRUE(params.showText);
    EXPECT_EQ(params.colorMap, &ColorMap::GRAYSCALE);
    EXPECT_DOUBLE_EQ(params.riDensity, 0.7);
    EXPECT_EQ(params.camera, shown()->GetActiveCamera());
    EXPECT_NE(params.camera, riCamera);
}

TEST_F(QVTKImageWidgetTest, OnlyARotationOfTheCameraIsReported)
{
    showSphere();
    std::vector<std::array<double, 9>> reported;
    QObject::connect(view.get(), &QVTKImageWidget::sendMatrix, [&reported, this](vtkMatrix4x4* matrix) {
        EXPECT_EQ(matrix, view->cameraViewMatrix()) << "the camera's own matrix";
        std::array<double, 9> rotation{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                rotation[i * 3 + j] = matrix->GetElement(i, j);
        reported.push_back(rotation);
    });
    const QPointF centre(128.0, 128.0);
    const auto drag = [this, centre](Qt::MouseButton button) {
        test::sendMouse(host, QEvent::MouseButtonPress, centre, button, button);
        for (int step = 1; step <= 6; ++step)
            test::sendMouse(host, QEvent::MouseMove, centre + QPointF(8.0 * step, 5.0 * step), Qt::NoButton, button);
        test::sendMouse(host, QEvent::MouseButtonRelease, centre + QPointF(48.0, 30.0), button, Qt::NoButton);
        // The style reports at the move after the camera moved.
        test::sendMouse(host, QEvent::MouseMove, centre + QPointF(48.0, 30.0), Qt::NoButton, Qt::NoButton);
    };

    // The turn of showSphere is reported at the first move; from then on only changes are.
    test::sendMouse(host, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(reported.size(), 1u);
    reported.clear();

    const struct
    {
        const char* what;
        Qt::MouseButton button;
    } still[] = {{"pan", Qt::MiddleButton}, {"zoom", Qt::RightButton}};
    for (const auto& gesture : still) {
        SCOPED_TRACE(gesture.what);
        drag(gesture.button);
        EXPECT_TRUE(reported.empty());
    }
    for (int notch : {120, -240}) {
        QWheelEvent wheel(centre, host->mapToGlobal(centre), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(host, &wheel);
        test::sendMouse(host, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    }
    EXPECT_TRUE(reported.empty()) << "wheel zoom";

    vtkSmartPointer<vtkMatrix4x4> before = vtkSmartPointer<vtkMatrix4x4>::New();
    before->DeepCopy(view->cameraViewMatrix());
    drag(Qt::LeftButton);
    ASSERT_FALSE(reported.empty()) << "rotation";
    const std::array<double, 9>& last = reported.back();
    vtkMatrix4x4* now = view->cameraViewMatrix();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(last[i * 3 + j], now->GetElement(i, j));
    EXPECT_FALSE(test::sameMatrix(before, now, 1e-6));
}

TEST_F(QVTKImageWidgetTest, TheSwitchesAreStoredAndTheMarkerFollows)
{
    for (bool show : {false, true, false}) {
        SCOPED_TRACE(show);
        view->toggleAxes(show);
        view->toggleText(!show);
        EXPECT_EQ(QSettings().value(QStringLiteral("3DWindow/AxesDisplay")).toBool(), show);
        EXPECT_EQ(QSettings().value(QStringLiteral("3DWindow/TextDisplay")).toBool(), !show);
        EXPECT_EQ(renderers(), show ? 2 : 1) << "the marker's renderer";
        EXPECT_EQ(view->renderingParams().showAxes, show);
        EXPECT_EQ(view->renderingParams().showText, !show);
    }
}

TEST(QVTKImageWidgetStartTest, AMarkerStoredHiddenStartsHidden)
{
    zv::test::IsolatedSettings settings;
    QSettings().setValue(QStringLiteral("3DWindow/AxesDisplay"), false);
    QVTKImageWidget view;
    view.setFixedSize(256, 256);
    ASSERT_TRUE(test::showAndExpose(view));
    QVTKHostWidget* host = test::hostOf(view);
    EXPECT_EQ(host->renderWindow()->GetRenderers()->GetNumberOfItems(), 1);
    EXPECT_EQ(view.size(), QSize(256, 256));
    view.toggleAxes(true);
    EXPECT_EQ(host->renderWindow()->GetRenderers()->GetNumberOfItems(), 2);
    EXPECT_TRUE(QSettings().value(QStringLiteral("3DWindow/AxesDisplay")).toBool());
}

TEST_F(QVTKImageWidgetTest, NumberedFramesAreNamedByTheirNumberInTheCurrentFolder)
{
    const zv::test::TemporaryDir folder;
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder.path().string())));
    const struct
    {
        int number;
        const char* name;
    } frames[] = {{5, "frame_0005.png"},    {9, "frame_0009.png"},      {10, "frame_0010.png"},
                  {99, "frame_0099.png"},   {100, "frame_0100.png"},    {999, "frame_0999.png"},
                  {1000, "frame_1000.png"}, {12345, "frame_12345.png"}, {-1, "frame_000-1.png"}};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.number);
        EXPECT_TRUE(view->savePng(frame.number));
        const cv::Mat picture = cv::imread((folder / frame.name).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(picture.empty()) << frame.name;
        EXPECT_EQ(picture.cols, 256);
        EXPECT_EQ(picture.rows, 256);
        EXPECT_EQ(picture.channels(), 4) << "RGBA";
    }
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder.path()),
                                                     std::filesystem::directory_iterator())),
              std::size(frames));
}

TEST_F(QVTKImageWidgetTest, TheScreenshotShowsTheSphereVolume)
{
    showSphere();
    const zv::test::TemporaryDir folder;
    const std::filesystem::path file = folder / "sphere.png";
    ASSERT_TRUE(view->saveScreenShot(QString::fromStdString(file.string())));
    const cv::Mat picture = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.cols, 256);
    EXPECT_EQ(picture.rows, 256);
    EXPECT_TRUE(
        zv::test::matchesScreenshot(QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32),
                                    test::screen("view3d-ri-sphere.png")));

    view->toggleRIRendererActive(false);
    const std::filesystem::path stained = folder / "stained.png";
    ASSERT_TRUE(view->saveScreenShot(QString::fromStdString(stained.string())));
    EXPECT_TRUE(zv::test::matchesScreenshot(
        QImage(QString::fromStdString(stained.string())).convertToFormat(QImage::Format_RGB32),
        test::screen("view3d-stained-sphere.png")));
}

/// A thin slab like an acquisition's: depth slices of side x side voxels (0.2 x 0.2 x 0.8 um),
/// a brighter block in its middle.
framedata::RIVol slabVolume(int depth, int side)
{
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(depth) * side * side);
    std::size_t n = 0;
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                voxels[n++] = std::abs(x - side / 2) < side / 4 && std::abs(y - side / 2) < side / 4 ? 1.37f : 1.337f;
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(2e-7), Distance(2e-7), Distance(8e-7)),
                                    depth, "water", RIType(1.337), RIType(1.337), RIType(1.37), false, false, 0, 0.0,
                                    annotations::Annotations());
    return framedata::RIVol({depth, side, side}, std::move(voxels), record);
}

/// The bounding box of the pixels that are not the white background, outside the lower right
/// fifth where the axes marker stands.
QRect drawnBounds(const QImage& picture)
{
    QRect bounds;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qGray(picture.pixel(x, y)) < 200 && !(x >= picture.width() * 4 / 5 && y >= picture.height() * 4 / 5))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST_F(QVTKImageWidgetTest, EachNewVolumeIsFramedAndTheFramesOfOneAcquisitionKeepTheView)
{
    const zv::test::TemporaryDir folder;
    const auto picture = [&](const char* name) {
        const std::filesystem::path file = folder / name;
        EXPECT_TRUE(view->saveScreenShot(QString::fromStdString(file.string())));
        return QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
    };
    const struct
    {
        int depth;
        int side;
    } volumes[] = {{8, 64}, {32, 200}, {8, 64}};
    for (const auto& volume : volumes) {
        SCOPED_TRACE(volume.side);
        view->onNewVolume(slabVolume(volume.depth, volume.side));
        view->setRIDynamics(1.335, 1.372);
        const QRect drawn = drawnBounds(picture("framed.png"));
        // Framed: the volume and its box fill most of the view, around its middle, not a corner.
        EXPECT_GT(drawn.width(), 110) << drawn.width();
        EXPECT_NEAR(drawn.center().x(), 128, 48);
        EXPECT_NEAR(drawn.center().y(), 128, 48);
    }
    // Another frame of the same acquisition keeps the view the user turned to.
    shown()->GetActiveCamera()->Azimuth(30.0);
    const CameraState turned = stateOf(shown()->GetActiveCamera());
    view->onNewVolume(slabVolume(8, 64));
    const CameraState after = stateOf(shown()->GetActiveCamera());
    EXPECT_EQ(after.position, turned.position);
    // A closed file's empty volume: the next one is framed again, and in the stained scene too.
    view->onNewVolume(framedata::RIVol());
    view->onNewVolume(slabVolume(8, 64));
    vtkCamera* ri = shown()->GetActiveCamera();
    EXPECT_NE(stateOf(ri).position, turned.position);
    view->toggleRIRendererActive(false);
    expectSameCamera(shown()->GetActiveCamera(), ri);
}

TEST_F(QVTKImageWidgetTest, AnUnwritablePathIsReported)
{
    const zv::test::TemporaryDir folder;
    const std::string missing = (folder / "no-such-folder").string();
    const zv::test::LogCapture log;
    EXPECT_FALSE(view->saveScreenShot(QString::fromStdString(missing + "/shot.png")));
    EXPECT_TRUE(log.contains("shot.png not written", spdlog::level::err));

    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(folder.path().string())));
    std::filesystem::permissions(folder.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool frameWritten = view->savePng(7);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    if (::geteuid() != 0) {
        EXPECT_FALSE(frameWritten);
        EXPECT_TRUE(log.contains("frame_0007.png not written", spdlog::level::err));
    }

    const QSize minimum = view->minimumSize();
    const QSize maximum = view->maximumSize();
    EXPECT_FALSE(view->saveMovie(true, QString::fromStdString(missing + "/movie.avi")));
    EXPECT_TRUE(log.contains("movie.avi", spdlog::level::err));
    EXPECT_EQ(view->minimumSize(), minimum);
    EXPECT_EQ(view->maximumSize(), maximum);
    EXPECT_FALSE(view->saveMovie(false, QString())) << "nothing is being recorded";

    // An encoder that is not there fails the start as well.
    QSettings().setValue(QStringLiteral("Export/FfmpegPath"), QStringLiteral("zv-no-such-encoder"));
    EXPECT_FALSE(view->saveMovie(true, QString::fromStdString((folder / "movie.avi").string())));
    EXPECT_TRUE(log.contains("ffmpeg not found", spdlog::level::err));
    EXPECT_FALSE(std::filesystem::exists(folder / "movie.avi"));
}

/// How long a recording ran: at least inner (from the start request's return to the stop
/// request's call), at most outer (from the start request's call to the stop request's return).
/// The movie's clock starts inside the start request and stops inside the stop request: on a
/// loaded machine a thread may wait between either and the times taken beside it.
struct RecordedSpan
{
    std::chrono::milliseconds inner{0};
    std::chrono::milliseconds outer{0};
};

/// Records for about one second, with the GUI thread held up for stall in the middle, and stops;
/// how long the recording ran (zero when it failed).
RecordedSpan recordOneSecond(QVTKImageWidget& view, const std::filesystem::path& movie, std::chrono::milliseconds stall)
{
    const auto asked = std::chrono::steady_clock::now();
    if (!view.saveMovie(true, QString::fromStdString(movie.string())))
        return {};
    const auto started = std::chrono::steady_clock::now();
    if (stall.count() > 0) {
        // A busy GUI thread: the recording timer fires late and catches up.
        QTimer::singleShot(300, Qt::PreciseTimer, &view, [stall] {
            const auto until = std::chrono::steady_clock::now() + stall;
            while (std::chrono::steady_clock::now() < until) {
            }
        });
    }
    bool stopped = false;
    bool written = false;
    std::chrono::steady_clock::time_point stoppedAt;
    std::chrono::steady_clock::time_point ended;
    QTimer::singleShot(1000, Qt::PreciseTimer, &view, [&] {
        stoppedAt = std::chrono::steady_clock::now();
        written = view.saveMovie(false, QString());
        ended = std::chrono::steady_clock::now();
        stopped = true;
    });
    if (!test::waitFor([&stopped] { return stopped; }) || !written)
        return {};
    return {std::chrono::duration_cast<std::chrono::milliseconds>(stoppedAt - started),
            std::chrono::duration_cast<std::chrono::milliseconds>(ended - asked)};
}

TEST_F(QVTKImageWidgetTest, OneSecondOfRecordingIsAnAviOfTwentyFiveFrames)
{
    const zv::test::TemporaryDir folder;
    const struct
    {
        const char* name;
        std::chrono::milliseconds stall;
    } recordings[] = {{"steady.avi", std::chrono::milliseconds(0)}, {"late.avi", std::chrono::milliseconds(300)}};
    for (const auto& recording : recordings) {
        SCOPED_TRACE(recording.name);
        const std::filesystem::path movie = folder / recording.name;
        const RecordedSpan span = recordOneSecond(*view, movie, recording.stall);
        const std::chrono::milliseconds duration = span.inner;
        ASSERT_GE(duration.count(), 1000);
        const QJsonObject stream = probeMovie(movie);
        EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), "mjpeg");
        EXPECT_EQ(stream.value(QStringLiteral("format_name")).toString(), "avi");
        EXPECT_EQ(stream.value(QStringLiteral("r_frame_rate")).toString(), "25/1");
        EXPECT_EQ(stream.value(QStringLiteral("width")).toInt(), 256);
        EXPECT_EQ(stream.value(QStringLiteral("height")).toInt(), 256);
        // One frame per 40 ms of wall-clock time, late timers made up for by repeated frames.
        const int frames = stream.value(QStringLiteral("nb_read_frames")).toString().toInt();
        EXPECT_GE(frames, static_cast<int>(span.inner.count() / 40)) << span.inner.count() << " ms";
        EXPECT_LE(frames, static_cast<int>(span.outer.count() / 40)) << span.outer.count() << " ms";
        // On time (the machine not too loaded to fire the stop within a frame of one second):
        // one second of movie.
        if (duration.count() < 1040) {
            EXPECT_GE(frames, 24);
            EXPECT_LE(frames, 26);
        }
        // The movie the encoder wrote beside it has taken its name: nothing else is left.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_TRUE(entry.path().filename() == "steady.avi" || entry.path().filename() == "late.avi")
                << entry.path();
    }
    EXPECT_EQ(view->minimumSize(), QSize(256, 256)) << "the fixed size of the test";
}

TEST_F(QVTKImageWidgetTest, ASecondStartWhileRecordingIsIgnored)
{
    view->setMinimumSize(0, 0);
    view->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const zv::test::TemporaryDir folder;
    const zv::test::LogCapture log;
    ASSERT_TRUE(view->saveMovie(true, QString::fromStdString((folder / "first.avi").string())));
    EXPECT_EQ(view->minimumSize(), view->size());
    EXPECT_EQ(view->maximumSize(), view->size());

    EXPECT_FALSE(view->saveMovie(true, QString::fromStdString((folder / "second.avi").string())));
    EXPECT_TRUE(log.contains("a movie is being recorded", spdlog::level::warn));
    EXPECT_EQ(view->maximumSize(), view->size()) << "the limits saved first are kept";

    bool stopped = false;
    bool written = false;
    QTimer::singleShot(200, view.get(), [&] {
        written = view->saveMovie(false, QString());
        stopped = true;
    });
    ASSERT_TRUE(test::waitFor([&stopped] { return stopped; }));
    EXPECT_TRUE(written);
    EXPECT_EQ(view->minimumSize(), QSize(0, 0));
    EXPECT_EQ(view->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_TRUE(std::filesystem::exists(folder / "first.avi"));
    EXPECT_FALSE(std::filesystem::exists(folder / "second.avi"));
    const QJsonObject stream = probeMovie(folder / "first.avi");
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), "mjpeg");
}

TEST_F(QVTKImageWidgetTest, AFrameWithoutVoxelsOnlyEmptiesTheScene)
{
    showSphere();
    view->onNewVolume(framedata::RIVol());
    const zv::test::TemporaryDir folder;
    ASSERT_TRUE(view->saveScreenShot(QString::fromStdString((folder / "empty.png").string())));
    const QImage empty(QString::fromStdString((folder / "empty.png").string()));
    view->onNewVolume(sphereVolume());
    ASSERT_TRUE(view->saveScreenShot(QString::fromStdString((folder / "full.png").string())));
    const QImage full(QString::fromStdString((folder / "full.png").string()));
    EXPECT_GT(zv::test::screenshotDifference(empty.convertToFormat(QImage::Format_RGB32),
                                             full.convertToFormat(QImage::Format_RGB32)),
              1000);
}

} // namespace
} // namespace zv::sarnikui

namespace zv::sarnikui {
namespace {

TEST_F(QVTKImageWidgetTest, OnlyTheDisplayWarningsOfVtkAreSilenced)
{
    EXPECT_EQ(vtkObject::GetGlobalWarningDisplay(), 1);
    const zv::test::LogCapture log;
    auto writer = vtkSmartPointer<vtkPNGWriter>::New();
    vtkWarningWithObjectMacro(writer, << "a writer's own warning");
    vtkWarningWithObjectMacro(host->renderWindow(), << "a display warning");
    vtkErrorWithObjectMacro(writer, << "a writer's error");
    EXPECT_TRUE(log.contains("a writer's own warning", spdlog::level::warn));
    EXPECT_TRUE(log.contains("a writer's error", spdlog::level::err));
    EXPECT_FALSE(log.contains("a display warning"));
}

} // namespace
} // namespace zv::sarnikui

namespace zv::sarnikui {
namespace {

/// An acquisition's volume of depth slices of rows x columns voxels, a brighter cell off its
/// centre (towards low x and high y, in the upper part of the stack).
framedata::RIVol cellVolume(int depth, int rows, int columns, double lateralUm, double axialUm)
{
    auto voxels = std::make_unique<float[]>(static_cast<std::size_t>(depth) * rows * columns);
    std::size_t n = 0;
    for (int z = 0; z < depth; ++z)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                const double dz = (z - depth * 0.4) * axialUm, dy = (y - rows * 0.55) * lateralUm,
                             dx = (x - columns * 0.4) * lateralUm;
                voxels[n++] = dx * dx + dy * dy + dz * dz < 9.0 ? 1.37f : 1.337f;
            }
    const annotations::RIVol record(
        annotations::RIVol::VoxelSize(Distance(lateralUm * 1e-6), Distance(lateralUm * 1e-6), Distance(axialUm * 1e-6)),
        depth, "water", RIType(1.337), RIType(1.337), RIType(1.37), false, false, 0, 0.0, annotations::Annotations());
    return framedata::RIVol({depth, rows, columns}, std::move(voxels), record);
}

using TextBox = Rendering::CubeAxes::TextBox;

/// The texts the view drew: the axes' labels and titles and the time caption, in display pixels.
std::vector<TextBox> drawnTexts(vtkRenderer* renderer)
{
    std::vector<TextBox> boxes;
    vtkPropCollection* props = renderer->GetViewProps();
    props->InitTraversal();
    while (vtkProp* prop = props->GetNextProp()) {
        if (auto* axes = Rendering::CubeAxes::SafeDownCast(prop)) {
            const std::vector<TextBox> drawn = axes->drawnTextBoxes(renderer);
            boxes.insert(boxes.end(), drawn.begin(), drawn.end());
        } else if (auto* caption = vtkTextActor::SafeDownCast(prop); caption != nullptr && caption->GetVisibility()) {
            double box[4];
            caption->GetBoundingBox(renderer, box);
            const int* at = caption->GetPositionCoordinate()->GetComputedDisplayValue(renderer);
            boxes.push_back({at[0] + box[0], at[1] + box[2], at[0] + box[1], at[1] + box[3]});
        }
    }
    return boxes;
}

struct FramedCase
{
    const char* name;
    int side;
    int depth, rows, columns;
    double lateralUm, axialUm;
    bool stained;
};

class QVTKImageWidgetFramingTest : public testing::TestWithParam<FramedCase>
{
};

TEST_P(QVTKImageWidgetFramingTest, TheVolumeFillsTheViewAndNoTwoTextsMeet)
{
    const FramedCase& c = GetParam();
    zv::test::IsolatedSettings settings;
    QVTKImageWidget view;
    view.setFixedSize(c.side, c.side);
    ASSERT_TRUE(test::showAndExpose(view));
    ASSERT_TRUE(test::waitFor(
        [&view] { return test::hostOf(view)->hasContext() && test::hostOf(view)->renderWindow()->GetSize()[0] > 0; }));
    view.onNewVolume(cellVolume(c.depth, c.rows, c.columns, c.lateralUm, c.axialUm));
    view.setRIDynamics(1.335, 1.372);
    view.onFrameRequested(10'000);
    // Without stains (none yet, or the last one deleted) the stained scene shows the same box,
    // framed alike.
    if (c.stained) {
        view.toggleRIRendererActive(false);
        view.clearStainedVolume();
    }
    const zv::test::TemporaryDir folder;
    const std::filesystem::path file = folder / "view.png";
    ASSERT_TRUE(view.saveScreenShot(QString::fromStdString(file.string())));
    const QImage picture = QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.width(), c.side);

    const QRect drawn = drawnBounds(picture);
    const double larger = std::max(drawn.width(), drawn.height()) / static_cast<double>(c.side);
    const double smaller = std::min(drawn.width(), drawn.height()) / static_cast<double>(c.side);
    EXPECT_GE(larger, 0.65) << drawn.width() << " x " << drawn.height();
    EXPECT_GE(smaller, 0.45) << drawn.width() << " x " << drawn.height();
    EXPECT_NEAR(drawn.center().x(), c.side / 2, c.side * 0.15);
    EXPECT_NEAR(drawn.center().y(), c.side / 2, c.side * 0.15);
    // The whole box on view: nothing of it runs off an edge.
    const int margin = 3;
    EXPECT_TRUE(drawn.adjusted(-margin, -margin, margin, margin).intersected(picture.rect())
                == drawn.adjusted(-margin, -margin, margin, margin))
        << drawn.left() << ", " << drawn.top() << ", " << drawn.right() << ", " << drawn.bottom();

    const std::vector<TextBox> texts = drawnTexts(test::firstRenderer(view));
    EXPECT_GE(texts.size(), 10u) << "the labels of two axes, the titles and the caption";
    for (std::size_t a = 0; a < texts.size(); ++a) {
        const TextBox& box = texts[a];
        EXPECT_GE(box[0], 0.0) << a;
        EXPECT_GE(box[1], 0.0) << a;
        EXPECT_LE(box[2], c.side) << a;
        EXPECT_LE(box[3], c.side) << a;
        for (std::size_t b = a + 1; b < texts.size(); ++b) {
            const TextBox& other = texts[b];
            const bool meet = box[0] < other[2] && other[0] < box[2] && box[1] < other[3] && other[1] < box[3];
            EXPECT_FALSE(meet) << a << " (" << box[0] << ", " << box[1] << ", " << box[2] << ", " << box[3] << ") and "
                               << b << " (" << other[0] << ", " << other[1] << ", " << other[2] << ", " << other[3]
                               << ")";
        }
    }
    const std::string reference = std::string("view3d-") + c.name + ".png";
    EXPECT_TRUE(zv::test::matchesScreenshot(picture, test::screen(reference)));
}

INSTANTIATE_TEST_SUITE_P(Volumes, QVTKImageWidgetFramingTest,
                         testing::Values(FramedCase{"column", 560, 96, 56, 56, 0.18, 0.36, false},
                                         FramedCase{"column-stained", 560, 96, 56, 56, 0.18, 0.36, true},
                                         FramedCase{"slab", 560, 24, 200, 160, 0.2, 0.8, false},
                                         FramedCase{"column-small", 256, 96, 56, 56, 0.18, 0.36, false}),
                         [](const testing::TestParamInfo<FramedCase>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

} // namespace
} // namespace zv::sarnikui
