#include "ExportProcess_p.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <random>
#include <vector>

// The conversion of a grabbed 1024 x 1024 rendering (RGB, bottom row first) into the colour words
// of the written picture (RGBA, top row first) against OpenCV's cvtColor to RGBA followed by a
// vertical flip, on the same buffer in the same run.

namespace {

constexpr int SIDE = 1024;
constexpr std::size_t PIXELS = static_cast<std::size_t>(SIDE) * SIDE;

const std::vector<std::uint8_t>& grabbed()
{
    static const std::vector<std::uint8_t> rgb = [] {
        std::vector<std::uint8_t> bytes(PIXELS * 3);
        std::mt19937 rng(7);
        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t>(rng());
        return bytes;
    }();
    return rgb;
}

void BM_GrabConversion(benchmark::State& state)
{
    const std::vector<std::uint8_t>& rgb = grabbed();
    std::vector<std::uint32_t> picture(PIXELS);
    for (auto _ : state) {
        zv::export_core::Process_P::rgbToRgbaFlipped(rgb.data(), SIDE, SIDE, picture.data());
        benchmark::DoNotOptimize(picture.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PIXELS) * 4);
}
BENCHMARK(BM_GrabConversion)->Unit(benchmark::kMicrosecond);

void BM_OpenCvCvtColorAndFlip(benchmark::State& state)
{
    const std::vector<std::uint8_t>& rgb = grabbed();
    const cv::Mat source(SIDE, SIDE, CV_8UC3, const_cast<std::uint8_t*>(rgb.data()));
    cv::Mat converted(SIDE, SIDE, CV_8UC4);
    cv::Mat flipped(SIDE, SIDE, CV_8UC4);
    for (auto _ : state) {
        cv::cvtColor(source, converted, cv::COLOR_RGB2RGBA);
        cv::flip(converted, flipped, 0);
        benchmark::DoNotOptimize(flipped.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(PIXELS) * 4);
}
BENCHMARK(BM_OpenCvCvtColorAndFlip)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
