// The display stages' image conversions on 1024 x 1024 planes, each against an OpenCV peer that
// moves the same pixels in the same run: a stained RI plane (4-byte pixels) into its RGBA
// QImage against cv::transpose of those 4-byte pixels, and an 8-bit fluorescence image into its
// grey RGBA QImage against cv::cvtColor GRAY2RGBA. Every run makes a new image, as the display
// does. The report ends with each conversion's speed as a fraction of its peer's (peer time /
// conversion time: 1 means as fast as the peer).

#include <processing/ppmgmt/DisplayFluo.h>
#include <processing/ppmgmt/DisplayRI.h>

#include <algochain/procchain/ProcChainRIToRGBA.h>
#include <definitions/fluo/FluoParameters.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>
#include <properties/Quantity.h>
#include <zvtools/ColorMap.h>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace {

// Fixture functions build one stained plane and one fluorescence image, and each conversion and
// its OpenCV peer start from identical pixels made before the timed loop. The reporter notes the
// seconds per iteration of each run as the results come in. Once the runs are over, it looks up
// the pairs by benchmark name and prints peer time over conversion time. Renaming a benchmark or
// dropping its real-time setting therefore also means changing the names in Finalize.
constexpr int SIDE = 1024;
// Held as 64 bits, so the byte totals multiplied by the iteration count below are not computed in
// int.
constexpr long long PIXELS = static_cast<long long>(SIDE) * SIDE;

zv::framedata::StainedRIPlane stainedPlane()
{
    auto voxels = std::make_unique<float[]>(PIXELS);
    // Indices run from 1.33 to 1.37 in 401 steps. As 401 does not divide 1024, the rows start at
    // different values: row 0 at step 0, row 1 at step 222.
    for (long long i = 0; i < PIXELS; ++i) {
        voxels[i] = 1.33f + 0.0001f * static_cast<float>(i % 401);
    }
    const zv::annotations::RIVol record(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 1, "water",
        zv::RIType(1.333), zv::RIType(1.33), zv::RIType(1.38), false, false, 0, 0.0, zv::annotations::Annotations());
    const zv::framedata::RIVol volume({1, SIDE, SIDE}, std::move(voxels), record);
    // The colouring step takes a volume, so the plane goes in as a volume one slice deep and comes
    // out as slice 0.
    return zv::algochain::ProcChainRIToRGBA()(zv::algochain::parameters::RiToRgba{&zv::ColorMap::MAGMA, std::nullopt},
                                              volume)
        .slice(0);
}

zv::framedata::FluoImage fluoImage()
{
    auto pixels = std::make_unique<unsigned char[]>(PIXELS);
    // 251 is prime, so the steps of 7 reach every grey value from 0 to 250: pixel 35 is 245, pixel
    // 36 wraps to 1.
    for (long long i = 0; i < PIXELS; ++i) {
        pixels[i] = static_cast<unsigned char>((i * 7) % 251);
    }
    const zv::FluoParameters parameters(zv::FluoChannel::GFP, 1, std::chrono::milliseconds(20), 1, 50,
                                        zv::DistanceMicrometres(0));
    return zv::framedata::FluoImage({SIDE, SIDE}, std::move(pixels),
                                    zv::FluoAnnotations(parameters, zv::annotations::Annotations()));
}

void BM_RiPlaneToImage(benchmark::State& state)
{
    const zv::framedata::StainedRIPlane plane = stainedPlane();
    for (auto _ : state) {
        QImage image = zv::postprocessing::DisplayRI::toImage(plane);
        // constBits reads the pointer without making a shared QImage detach, which could add a
        // copy to the timing.
        benchmark::DoNotOptimize(image.constBits());
    }
    // Four bytes read and four written per pixel, 8 MiB per iteration, counted the same way in the
    // peer.
    state.SetBytesProcessed(2 * 4 * PIXELS * state.iterations());
}

void BM_CvTransposePeer(benchmark::State& state)
{
    const zv::framedata::StainedRIPlane plane = stainedPlane();
    // The Mat is only a header over the plane's own memory, so the plane must outlive it. The
    // const_cast is there because the constructor takes a non-const pointer; transpose only reads
    // its source.
    const cv::Mat source(SIDE, SIDE, CV_8UC4, const_cast<unsigned int*>(plane.data()));
    for (auto _ : state) {
        // Starts empty in each iteration, so the peer pays for allocating its result too.
        cv::Mat transposed;
        cv::transpose(source, transposed);
        benchmark::DoNotOptimize(transposed.data);
    }
    state.SetBytesProcessed(2 * 4 * PIXELS * state.iterations());
}

void BM_FluoToImage(benchmark::State& state)
{
    const zv::framedata::FluoImage fluo = fluoImage();
    for (auto _ : state) {
        QImage image = zv::postprocessing::DisplayFluo::toImage(fluo);
        benchmark::DoNotOptimize(image.constBits());
    }
    // One grey byte read and four RGBA bytes written per pixel.
    state.SetBytesProcessed(5 * PIXELS * state.iterations());
}

void BM_CvGrayToRgbaPeer(benchmark::State& state)
{
    const zv::framedata::FluoImage fluo = fluoImage();
    const cv::Mat source(SIDE, SIDE, CV_8UC1, const_cast<unsigned char*>(fluo.data()));
    for (auto _ : state) {
        cv::Mat rgba;
        cv::cvtColor(source, rgba, cv::COLOR_GRAY2RGBA);
        benchmark::DoNotOptimize(rgba.data);
    }
    state.SetBytesProcessed(5 * PIXELS * state.iterations());
}

BENCHMARK(BM_RiPlaneToImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CvTransposePeer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FluoToImage)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CvGrayToRgbaPeer)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The console report, then each conversion's time against its peer's.
class PeerReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Failed runs and aggregates such as mean or median are left out, and the iteration
            // check guards the division.
            if (!run.error_occurred && run.run_type == Run::RT_Iteration && run.iterations > 0) {
                // The accumulated time covers all iterations of the run, in seconds. A repeated
                // run under the same name replaces the earlier value.
                m_seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // UseRealTime appends "/real_time" to the registered name, so the keys must carry it.
        ratio("RI plane to image", "BM_RiPlaneToImage/real_time", "cv::transpose", "BM_CvTransposePeer/real_time");
        ratio("fluorescence to image", "BM_FluoToImage/real_time", "cv::cvtColor GRAY2RGBA",
              "BM_CvGrayToRgbaPeer/real_time");
    }

private:
    // With 2 ms for the conversion and 1 ms for the peer it prints 0.50 (2000 us vs 1000 us). If a
    // filter left out either side, nothing is printed.
    void ratio(const char* what, const std::string& ours, const char* peerName, const std::string& peer) const
    {
        const auto mine = m_seconds.find(ours);
        const auto theirs = m_seconds.find(peer);
        if (mine != m_seconds.end() && theirs != m_seconds.end() && mine->second > 0) {
            std::printf("%s / %s: %.2f (%.0f us vs %.0f us)\n", what, peerName, theirs->second / mine->second,
                        mine->second * 1e6, theirs->second * 1e6);
        }
    }

    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    PeerReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
