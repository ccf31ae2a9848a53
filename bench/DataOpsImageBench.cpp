// The data operations' image functions on 1024 x 1024 masks and projections, each beside the
// nearest OpenCV operation on the same pixels: colouring a mask against a lookup table, the
// contour against the morphological gradient alone, the overlay against a weighted sum, the
// filtered mask against a comparison mask, the contrast stretch against a scale-and-convert.

#include <data_ops/ImageManip.h>

#include <framestore/FrameKinds.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <set>

namespace {

using zv::data_ops::image_manip::Mask;

// Times five image functions, each followed by an OpenCV routine of comparable cost, so the report
// lists them in pairs. The inputs are synthetic and fixed: a label mask and a projection, built on
// first use and shared from then on, plus images made locally before a loop starts. Both sides of
// the first three pairs read the very same label pixels, through labels() or through the
// labelsMat() view. Results go to DoNotOptimize, which keeps the compiler from dropping the work.
constexpr int SIDE = 1024;

/// Squares of 32 x 32 pixels, each its own label.
const Mask& labels()
{
    // Labels run from 1 to 1024 in 32 rows of 32 squares, so they fit an unsigned short and no
    // pixel is 0. Pixel (33, 70) gets 1 * 32 + 2 + 1 = 35.
    static const Mask mask = [] {
        Mask m({std::size_t(SIDE), std::size_t(SIDE)});
        for (int r = 0; r < SIDE; ++r)
            for (int c = 0; c < SIDE; ++c)
                m.data()[std::size_t(r) * SIDE + c] = static_cast<unsigned short>((r / 32) * 32 + c / 32 + 1);
        return m;
    }();
    return mask;
}

// Wraps the shared label pixels without copying them, so a call costs only a header. The Mat
// doesn't own the memory, and the const_cast is there because the constructor takes a non-const
// pointer: use the result only as an input, since a write would change the mask for every later
// benchmark.
cv::Mat labelsMat()
{
    return cv::Mat(SIDE, SIDE, CV_16UC1, const_cast<unsigned short*>(labels().data()));
}

const zv::framedata::RIPlane& projection()
{
    // Pixel values climb from 1.33 to just under 1.40, inside the range given to the annotations.
    // The period of 997 doesn't divide the width, so the ramp shifts by 27 pixels from one row to
    // the next.
    static const zv::framedata::RIPlane plane = [] {
        const zv::Location location(zv::WellAddress(1, 1, "A1"), zv::Position(), 1, "location", "Location");
        const zv::annotations::Annotations base(zv::annotations::Annotations::Seconds(1), location, 1, 0);
        const zv::annotations::RIVol volume(
            zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(1e-7)), 96, "water",
            zv::RIType(1.333), zv::RIType(1.33), zv::RIType(1.40), false, true, 95, 120.5, base);
        auto pixels = std::make_unique<float[]>(std::size_t(SIDE) * SIDE);
        for (std::size_t i = 0; i < std::size_t(SIDE) * SIDE; ++i)
            pixels[i] = 1.33f + 0.07f * static_cast<float>(i % 997) / 997.0f;
        return zv::framedata::RIPlane({SIDE, SIDE}, std::move(pixels), zv::annotations::RIPlane(volume, 0));
    }();
    return plane;
}

void BM_ColorMask(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::data_ops::image_manip::colorMask(labels(), {"FF0000", "00FF00", "0000FF"}, true));
}
// Rates and iteration counts follow wall-clock time, because OpenCV may spread work over threads
// that the main thread's CPU time would miss.
BENCHMARK(BM_ColorMask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVLabelsToBytes(benchmark::State& state)
{
    cv::Mat out;
    for (auto _ : state) {
        // The conversion saturates: label 300 becomes 255. The output buffer is allocated on the
        // first pass and reused after that.
        labelsMat().convertTo(out, CV_8U);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVLabelsToBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildContour(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::data_ops::image_manip::buildContour(labels()));
}
BENCHMARK(BM_BuildContour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVGradient(benchmark::State& state)
{
    cv::Mat out;
    // With a 5 x 5 window the gradient (maximum minus minimum) is non-zero within two pixels of a
    // border between squares. At row 16, column 30, the window reaches column 32, so the result is
    // 2 - 1 = 1.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, {5, 5});
    for (auto _ : state) {
        cv::morphologyEx(labelsMat(), out, cv::MORPH_GRADIENT, kernel);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVGradient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterMask(benchmark::State& state)
{
    // The shared mask and the label set are prepared before the loop, so neither is timed. The set
    // holds 1, 4, 7 up to 1021, which is 341 of the 1024 labels.
    const auto shared = std::make_shared<const Mask>(labels());
    std::set<int> kept;
    for (int label = 1; label < 1024; label += 3)
        kept.insert(label);
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::data_ops::image_manip::filterMask(shared, kept));
}
BENCHMARK(BM_FilterMask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVMaskedCopy(benchmark::State& state)
{
    cv::Mat selected;
    cv::Mat out;
    for (auto _ : state) {
        cv::compare(labelsMat(), 512, selected, cv::CMP_LT);
        // copyTo writes only the selected pixels, here labels 1 to 511. The others get their zero
        // from this clear, which is part of the timed work.
        out = cv::Mat::zeros(SIDE, SIDE, CV_16UC1);
        labelsMat().copyTo(out, selected);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVMaskedCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateOverlay(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::data_ops::image_manip::createOverlay(projection(), labels(), {}));
}
BENCHMARK(BM_CreateOverlay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVWeightedOverlay(benchmark::State& state)
{
    const cv::Mat grey(SIDE, SIDE, CV_8UC4, cv::Scalar(90, 90, 90, 255));
    const cv::Mat colour(SIDE, SIDE, CV_8UC4, cv::Scalar(20, 40, 60, 255));
    cv::Mat out;
    for (auto _ : state) {
        // Grey 90 with colour 20 gives 90 + 20 * 54 / 255, about 94. Alpha would reach 309 and
        // saturates at 255.
        cv::addWeighted(grey, 1.0, colour, 54.0 / 255.0, 0.0, out);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVWeightedOverlay)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImproveWhiteLightContrast(benchmark::State& state)
{
    const zv::Location location(zv::WellAddress(1, 1, "A1"), zv::Position(), 1, "location", "Location");
    auto pixels = std::make_unique<unsigned char[]>(std::size_t(SIDE) * SIDE);
    // 7 and 120 share no factor, so every grey value from 60 to 179 occurs.
    for (std::size_t i = 0; i < std::size_t(SIDE) * SIDE; ++i)
        pixels[i] = static_cast<unsigned char>(60 + (i * 7) % 120);
    const zv::framedata::WhiteLight image(
        {SIDE, SIDE}, std::move(pixels),
        zv::annotations::Annotations(zv::annotations::Annotations::Seconds(1), location, 1, 0));
    for (auto _ : state)
        benchmark::DoNotOptimize(zv::data_ops::image_manip::improveWhiteLightContrast(image));
}
BENCHMARK(BM_ImproveWhiteLightContrast)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCVScaleConvert(benchmark::State& state)
{
    cv::Mat image(SIDE, SIDE, CV_8UC1);
    // The upper bound is exclusive, so the values span 60 to 179, as in the white light image
    // above.
    cv::randu(image, 60, 180);
    cv::Mat out;
    for (auto _ : state) {
        // Equals (v - 62) * 255 / 116: 62 maps to 0 and 178 to 255, while 60 and 179 fall outside
        // and are clipped to 0 and 255.
        image.convertTo(out, CV_8U, 255.0 / 116.0, -62.0 * 255.0 / 116.0);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCVScaleConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
