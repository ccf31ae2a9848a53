// The 2D image views of the acquisition window, each step set against QImage::scaled of the same
// image to the same 512 x 512 view (the peer, timed in the same iterations):
// - a new stained plane shown and painted by the slice view, 512^2 and 1024^2 planes, at zoom
//   steps 0 and 600;
// - one divider drag event of the processing display and its paint (composition included), for
//   1024^2 images.
// Counter ratio_to_scaled: own time over the peer's. Needs a Qt platform (DISPLAY or
// QT_QPA_PLATFORM=offscreen).

#include <sarnikui/widgets/QImageVisualizationEmbed.h>
#include <sarnikui/widgets/postprocessing/QProcessingDisplayEmbed.h>

#include <framestore/annotations/PlaneAnnotations.h>
#include <properties/Quantity.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Not a side of the planes: a peer scaled to its own size would do nothing.
constexpr int VIEW = 640;

using Clock = std::chrono::steady_clock;

zv::framedata::StainedRIPlane planeOf(int side)
{
    const std::size_t count = static_cast<std::size_t>(side) * side;
    auto pixels = std::make_unique<unsigned int[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = 0xff000000u | static_cast<unsigned int>((i * 2654435761u) & 0x00ffffffu);
    const zv::Distance voxel(1e-7);
    const zv::annotations::VolumeAnnotations volume(zv::annotations::VolumeAnnotations::VoxelSize(voxel, voxel, voxel),
                                                    8, zv::RIType(1.33), zv::RIType(1.38), 0.0, 0.0,
                                                    zv::annotations::Annotations());
    return zv::framedata::StainedRIPlane({side, side}, std::move(pixels), zv::annotations::PlaneAnnotations(volume, 3));
}

QImage imageOf(const zv::framedata::StainedRIPlane& plane)
{
    const int side = plane.dims()[0];
    QImage image(side, side, QImage::Format_RGBA8888);
    std::memcpy(image.bits(), plane.data(), static_cast<std::size_t>(side) * side * 4);
    return image;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_SliceViewNewPlane(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const int steps = static_cast<int>(state.range(1));
    const auto plane = planeOf(side);
    const QImage peerImage = imageOf(plane);
    zv::sarnikui::QImageVisualizationEmbed view;
    view.resize(VIEW, VIEW);
    view.newStainedRIPlane(plane);
    for (int done = 0; done < steps; done += 120) {
        QWheelEvent wheel(QPointF(200, 300), QPointF(200, 300), QPoint(), QPoint(0, std::min(120, steps - done)),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &wheel);
    }
    if (view.currentViewport().zoomSteps != steps)
        state.SkipWithError("zoom not reached");
    QImage target(VIEW, VIEW, QImage::Format_ARGB32_Premultiplied);
    double own = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        view.newStainedRIPlane(plane);
        view.render(&target);
        own += secondsSince(start);
        start = Clock::now();
        const QImage scaled = peerImage.scaled(VIEW, VIEW);
        benchmark::DoNotOptimize(scaled.constBits());
        peer += secondsSince(start);
    }
    state.counters["ratio_to_scaled"] = own / peer;
}
BENCHMARK(BM_SliceViewNewPlane)
    ->Args({512, 0})
    ->Args({512, 600})
    ->Args({1024, 0})
    ->Args({1024, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ProcessingDisplayDividerDrag(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const QImage pre = imageOf(planeOf(side));
    QImage post = pre.copy();
    post.invertPixels();
    QProcessingDisplayEmbed display;
    display.resize(VIEW, VIEW);
    display.onPreProcessedImage(new QImage(pre));
    display.onPostProcessedImage(new QImage(post));
    const auto send = [&display](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        QMouseEvent event(type, at, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&display, &event);
    };
    send(QEvent::MouseButtonPress, QPointF(VIEW / 2, 100), Qt::LeftButton);
    QImage target(VIEW, VIEW, QImage::Format_ARGB32_Premultiplied);
    double own = 0, peer = 0;
    int x = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        send(QEvent::MouseMove, QPointF(x, 100), Qt::LeftButton);
        display.render(&target);
        own += secondsSince(start);
        x = (x + 7) % VIEW;
        start = Clock::now();
        const QImage scaled = pre.scaled(VIEW, VIEW);
        benchmark::DoNotOptimize(scaled.constBits());
        peer += secondsSince(start);
    }
    send(QEvent::MouseButtonRelease, QPointF(x, 100), Qt::NoButton);
    state.counters["ratio_to_scaled"] = own / peer;
}
BENCHMARK(BM_ProcessingDisplayDividerDrag)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s: needs a Qt platform (DISPLAY or QT_QPA_PLATFORM=offscreen)\n", argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
