// The live camera images of the acquisition window, each step set against QImage::scaled of the
// same frame to the same 640 x 640 view (the peer, timed in the same iterations):
// - FluoImageViewer's embedded view: newImage of an 8-bit frame and its paint;
// - QWhiteLight: onNewImage of a white-light frame and its paint;
// for 1024^2 and 2048^2 frames. Counter ratio_to_scaled: own time over the peer's. Needs a Qt
// platform (DISPLAY or QT_QPA_PLATFORM=offscreen).

#include <sarnikui/widgets/FluoImageViewerEmbed.h>
#include <sarnikui/widgets/QWhiteLight.h>

#include <framestore/FrameKinds.h>

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int VIEW = 640;

using Clock = std::chrono::steady_clock;

zv::framedata::WhiteLight frameOf(int side)
{
    const std::size_t count = static_cast<std::size_t>(side) * side;
    auto pixels = std::make_unique<unsigned char[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
    return zv::framedata::WhiteLight({side, side}, std::move(pixels), zv::annotations::Annotations());
}

/// The peer's input: the frame as the 8-bit indexed grey image the views keep.
QImage imageOf(const zv::framedata::WhiteLight& frame)
{
    const int side = frame.dims()[0];
    QImage image(frame.data(), side, side, side, QImage::Format_Indexed8);
    QList<QRgb> grey;
    for (int i = 0; i < 256; ++i)
        grey.append(qRgb(i, i, i));
    image.setColorTable(grey);
    return image.copy();
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Step>
void againstScaled(benchmark::State& state, const QImage& peerImage, Step step)
{
    double own = 0, peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        step();
        own += secondsSince(start);
        start = Clock::now();
        const QImage scaled = peerImage.scaled(VIEW, VIEW);
        benchmark::DoNotOptimize(scaled.constBits());
        peer += secondsSince(start);
    }
    state.counters["ratio_to_scaled"] = own / peer;
}

void BM_FluoImageViewerNewImage(benchmark::State& state)
{
    const auto frame = frameOf(static_cast<int>(state.range(0)));
    zv::sarnikui::FluoImageViewerEmbed view;
    view.resize(VIEW, VIEW);
    QImage target(VIEW, VIEW, QImage::Format_ARGB32_Premultiplied);
    againstScaled(state, imageOf(frame), [&] {
        view.newImage(frame.data(), frame.dims()[1], frame.dims()[0]);
        view.render(&target);
    });
}
BENCHMARK(BM_FluoImageViewerNewImage)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhiteLightNewImage(benchmark::State& state)
{
    const auto frame = frameOf(static_cast<int>(state.range(0)));
    zv::sarnikui::QWhiteLight window;
    window.resize(VIEW, VIEW);
    QImage target(VIEW, VIEW, QImage::Format_ARGB32_Premultiplied);
    againstScaled(state, imageOf(frame), [&] {
        window.onNewImage(frame);
        window.render(&target);
    });
}
BENCHMARK(BM_WhiteLightNewImage)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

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
