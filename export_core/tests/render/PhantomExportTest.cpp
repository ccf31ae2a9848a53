// 3D renderings and movies of an acquisition of phantoms: 16 frames of 16 x 32 x 32 volumes, a
// ball in the even frames and a cube off the centre in the odd ones. The pictures are compared
// with the expected images under data/screens/; the movies are decoded by the real ffprobe.

#include "ExportArchiveSupport.h"
#include "MovieSupport.h"
#include "RenderingView.h"

#include <export_core/ExportOptions.h>
#include <export_core/ExportProcess.h>

#include <rendering/RIRenderer.h>
#include <storage/testing/AcquisitionWriter.h>
#include <testsupport/Screenshot.h>

#include <QImage>

#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkRenderWindow.h>
#include <vtkWindowToImageFilter.h>

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace zv::export_core::test {

namespace {

constexpr int PHANTOM_FRAMES = 16;
constexpr int PHANTOM_SLICES = 16;
constexpr int PHANTOM_SIDE = 32;
constexpr double MEDIUM_RI = 1.333;
constexpr double PHANTOM_RI = 1.38;

/// A ball of radius 10 (in-plane voxels; slices are twice as deep) at the centre of the box.
bool inBall(int k, int j, int i)
{
    const double dx = i + 0.5 - PHANTOM_SIDE / 2.0;
    const double dy = j + 0.5 - PHANTOM_SIDE / 2.0;
    const double dz = 2.0 * (k + 0.5 - PHANTOM_SLICES / 2.0);
    return std::sqrt(dx * dx + dy * dy + dz * dz) <= 10.0;
}

/// A block of 12 x 12 voxels over 8 slices in one corner of the box.
bool inCube(int k, int j, int i)
{
    return i >= 18 && i < 30 && j >= 4 && j < 16 && k >= 4 && k < 12;
}

framedata::RIVol phantomOf(const Location& location, int cycle)
{
    const std::size_t count = static_cast<std::size_t>(PHANTOM_SLICES) * PHANTOM_SIDE * PHANTOM_SIDE;
    auto voxels = std::make_unique<float[]>(count);
    std::size_t at = 0;
    for (int k = 0; k < PHANTOM_SLICES; ++k)
        for (int j = 0; j < PHANTOM_SIDE; ++j)
            for (int i = 0; i < PHANTOM_SIDE; ++i) {
                const bool inside = cycle % 2 == 0 ? inBall(k, j, i) : inCube(k, j, i);
                voxels[at++] = static_cast<float>(inside ? PHANTOM_RI : MEDIUM_RI);
            }
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                    PHANTOM_SLICES, "water", RIType(MEDIUM_RI), RIType(MEDIUM_RI), RIType(PHANTOM_RI),
                                    false, false, 90, 100.0, recordOf(location, cycle));
    return framedata::RIVol({PHANTOM_SLICES, PHANTOM_SIDE, PHANTOM_SIDE}, std::move(voxels), record);
}

std::filesystem::path screen(const std::string& name)
{
    return std::filesystem::path(ZV_SCREENS_DIR) / (name + ".png");
}

/// The renderer drawn in an off-screen window of the export's size and grabbed, top row first.
QImage drawOffScreen(Rendering::VtkRenderer& renderer)
{
    vtkNew<vtkRenderWindow> window;
    window->AddRenderer(renderer.renderer());
    window->SetOffScreenRendering(1);
    window->SetSize(PICTURE_SIDE, PICTURE_SIDE);
    window->Render();
    vtkNew<vtkWindowToImageFilter> filter;
    filter->SetInput(window);
    filter->SetInputBufferTypeToRGB();
    filter->Update();
    vtkImageData* image = filter->GetOutput();
    const int width = image->GetDimensions()[0];
    const int height = image->GetDimensions()[1];
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(height - 1 - y), image->GetScalarPointer(0, y, 0),
                    static_cast<std::size_t>(width) * 3);
    window->RemoveRenderer(renderer.renderer());
    return picture;
}

/// The pixels of the rectangle that differ from its top left pixel.
int unlikeTheCorner(const QImage& picture, const QRect& area)
{
    const QRgb corner = picture.pixel(area.topLeft());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += picture.pixel(x, y) != corner ? 1 : 0;
    return count;
}

class PhantomExport : public ExportArchiveTest
{
protected:
    static void SetUpTestSuite()
    {
        ExportArchiveTest::SetUpTestSuite();
        if (!s_phantoms) {
            s_phantoms = std::make_unique<zv::test::TemporaryDir>();
            zv::test::AcquisitionPlan plan(uncropped(PHANTOM_SLICES, PHANTOM_SIDE));
            plan.timePoints = PHANTOM_FRAMES;
            plan.frames = [](const Location& location) {
                std::vector<zv::test::DispatchedFrame> frames;
                for (int cycle = 0; cycle < PHANTOM_FRAMES; ++cycle)
                    frames.emplace_back(phantomOf(location, cycle));
                return frames;
            };
            zv::test::writeAcquisition(phantomsPath(), plan);
        }
    }

    static boost::filesystem::path phantomsPath() { return native(s_phantoms->path() / "phantoms.vol"); }

    boost::filesystem::path openedArchive() const override { return phantomsPath(); }
    int openedSlices() const override { return PHANTOM_SLICES; }

    inline static std::unique_ptr<zv::test::TemporaryDir> s_phantoms;
};

} // namespace

TEST_F(PhantomExport, EachPictureShowsItsOwnFramesVolume)
{
    View view(phantomOf(defaultLocation(), 0));
    zv::test::TemporaryDir out;
    Process process(renderingOver(out.path(), 0, 1, FormatOptions::Choice::PNG, view.params()), source(), *m_manager);
    ProcessRecorder recorder(process);
    runExport(process, recorder);
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finished true"}));

    const QImage ball(QString::fromStdString((out.path() / "frame0001").string()));
    const QImage cube(QString::fromStdString((out.path() / "frame0002").string()));
    EXPECT_TRUE(zv::test::matchesScreenshot(ball, screen("phantom_ball")));
    EXPECT_TRUE(zv::test::matchesScreenshot(cube, screen("phantom_cube")));
    // Not one picture twice: they differ by far more than the check lets through.
    const double pixels = static_cast<double>(PICTURE_SIDE) * PICTURE_SIDE;
    EXPECT_GT(static_cast<double>(zv::test::screenshotDifference(ball, cube)),
              10.0 * zv::test::SCREENSHOT_PIXEL_FRACTION * pixels);
}

TEST_F(PhantomExport, ThePicturesCarryNoTimeCaption)
{
    View view(phantomOf(defaultLocation(), 1));
    const Rendering::RenderingParams params = view.params();
    ASSERT_TRUE(params.showText);
    zv::test::TemporaryDir out;
    Process process(renderingOver(out.path(), 1, 1, FormatOptions::Choice::PNG, params), source(), *m_manager);
    ProcessRecorder recorder(process);
    runExport(process, recorder);
    EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finished true"}));
    const QImage exported(QString::fromStdString((out.path() / "frame0002").string()));
    ASSERT_EQ(exported.size(), QSize(PICTURE_SIDE, PICTURE_SIDE));

    // The same view drawn by the rendering library with the frame's time (2 s) in its caption.
    Rendering::RIRenderer captioned;
    captioned.setRenderingParams(params);
    captioned.setRIVolume(phantomOf(defaultLocation(), 1));
    captioned.setRIMinMax({MEDIUM_RI, PHANTOM_RI});
    captioned.setFrameTime(2000);
    const QImage reference = drawOffScreen(captioned);
    ASSERT_EQ(reference.size(), exported.size());

    // The caption's place: from 10 pixels right and 40 up of the bottom left corner.
    const QRect caption(0, PICTURE_SIDE - 80, 260, 60);
    EXPECT_GT(unlikeTheCorner(reference, caption), 50) << "the caption's place is not where the text goes";
    EXPECT_EQ(unlikeTheCorner(exported, caption), 0);
}

TEST_F(PhantomExport, TheEncoderTakesEveryOtherFrameOrTheFramesFromTheTenth)
{
    const struct
    {
        const char* name;
        int first, last, stride;
    } cases[] = {
        {"stride 2", 0, 10, 2},       // 0, 2, ... 10: frame files 1, 3, ... 11
        {"from frame 10", 10, 15, 1}, // frame files 11 to 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zv::test::TemporaryDir out;
        Process process(contentOver(out.path(), c.first, c.last, c.stride, pair(ContentType::RI),
                                    FormatOptions::Choice::AVI, false, 0, 0, 3.0, "{Prefix}_movie.avi"),
                        source(), *m_manager);
        const boost::filesystem::path frames = process.engine().aviFrameFolder();
        int pictures = 0;
        QObject::connect(
            &process, &Process::exportingTo, &process,
            [&pictures](const boost::filesystem::path& path) { pictures += path.extension() == ".png" ? 1 : 0; },
            Qt::DirectConnection);
        ProcessRecorder recorder(process);
        runExport(process, recorder);
        EXPECT_EQ(recorder.ends(), (std::vector<std::string>{"finalizing", "finished true"}));
        EXPECT_EQ(pictures, 6);

        const std::filesystem::path movie = out.path() / "p_movie.avi";
        ASSERT_TRUE(std::filesystem::is_regular_file(movie));
        const QJsonObject stream = probeMovie(movie);
        EXPECT_EQ(stream.value("codec_name").toString(), "h264");
        EXPECT_EQ(stream.value("pix_fmt").toString(), "yuv420p");
        EXPECT_EQ(stream.value("width").toInt(), PHANTOM_SIDE);
        EXPECT_EQ(stream.value("height").toInt(), PHANTOM_SIDE);
        EXPECT_EQ(stream.value("r_frame_rate").toString(), "25/1");
        // 6 frames at 3 fps: 2 s at 25 frames per second.
        EXPECT_EQ(stream.value("nb_read_frames").toString().toInt(), 50);
        EXPECT_FALSE(boost::filesystem::exists(frames));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out.path()))
            EXPECT_EQ(entry.path().string().find(".partial."), std::string::npos) << entry.path();
    }
}

} // namespace zv::export_core::test
