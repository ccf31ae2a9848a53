// The 3D view of the acquisition window under the software OpenGL driver:
// - one frame of a 256^3 refractive-index volume in a 512 x 512 view, the camera turned by a
//   degree each time (counter ms_per_frame);
// - the movie writer fed 512 x 512 RGB frames as fast as it takes them, for about two seconds,
//   the encoder's end included (counter ratio_to_25fps: sustained frames per second over the
//   movie's 25).
// Needs an X display and the ffmpeg program.

#include <sarnikui/widgets/QVTKImageWidget.h>
#include <sarnikui/widgets/vtk/QVTKHostWidget.h>

#include "widgets/vtk/FfmpegMovieWriter.h"

#include <properties/Quantity.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <vtkCamera.h>
#include <vtkOpenGLRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SIDE = 256;
constexpr int VIEW = 512;

zv::framedata::RIVol sphereVolume()
{
    const std::size_t count = static_cast<std::size_t>(SIDE) * SIDE * SIDE;
    auto voxels = std::make_unique<float[]>(count);
    std::size_t n = 0;
    const double centre = (SIDE - 1) / 2.0;
    const double radius = SIDE * 0.3;
    for (int z = 0; z < SIDE; ++z)
        for (int y = 0; y < SIDE; ++y)
            for (int x = 0; x < SIDE; ++x) {
                const double dz = z - centre, dy = y - centre, dx = x - centre;
                voxels[n++] = dx * dx + dy * dy + dz * dz < radius * radius ? 1.37f : 1.337f;
            }
    const zv::annotations::RIVol record(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(1e-7)), SIDE, "water",
        zv::RIType(1.337), zv::RIType(1.337), zv::RIType(1.37), false, false, 0, 0.0, zv::annotations::Annotations());
    return zv::framedata::RIVol({SIDE, SIDE, SIDE}, std::move(voxels), record);
}

void BM_RIVolumeFrame(benchmark::State& state)
{
    zv::sarnikui::QVTKImageWidget view;
    view.setFixedSize(VIEW, VIEW);
    view.show();
    auto* host = view.findChild<zv::sarnikui::QVTKHostWidget*>();
    while (!host->hasContext())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    view.onNewVolume(sphereVolume());
    view.setRIDynamics(1.335, 1.372);
    vtkRenderer* renderer = host->renderWindow()->GetRenderers()->GetFirstRenderer();
    renderer->ResetCamera();
    auto* window = vtkOpenGLRenderWindow::SafeDownCast(host->renderWindow());
    host->renderNow();
    window->WaitForCompletion();

    double seconds = 0.0;
    for (auto _ : state) {
        renderer->GetActiveCamera()->Azimuth(1.0);
        const auto start = Clock::now();
        host->renderNow();
        window->WaitForCompletion();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["ms_per_frame"] = seconds * 1000.0 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RIVolumeFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_MovieWriterSustained(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::vector<unsigned char> frame(static_cast<std::size_t>(VIEW) * VIEW * 3, 0x80);
    double ratio = 0.0;
    for (auto _ : state) {
        zv::sarnikui::FfmpegMovieWriter writer;
        if (!writer.start(QDir(folder.path()).filePath(QStringLiteral("bench.avi")), VIEW, VIEW, 25)) {
            state.SkipWithError(writer.failure().c_str());
            return;
        }
        const auto start = Clock::now();
        long frames = 0;
        while (Clock::now() - start < std::chrono::seconds(2)) {
            if (!writer.write(frame.data(), frame.size())) {
                state.SkipWithError(writer.failure().c_str());
                return;
            }
            ++frames;
        }
        if (!writer.end()) {
            state.SkipWithError(writer.failure().c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        ratio = frames / seconds / 25.0;
    }
    state.counters["ratio_to_25fps"] = ratio;
}
BENCHMARK(BM_MovieWriterSustained)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
