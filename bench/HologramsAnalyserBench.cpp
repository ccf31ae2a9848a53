// The holograms analyser's throughput on the GPU layer's host back-end: one set of 30 holograms of
// 1024 x 1024 (one turn of the arm) queued, closed and read at each start level, on the analyser's
// own worker, with the owner waiting in its local event loop as the device thread does. After the
// table each level's rate is printed in holograms per second and as a multiple of the 50 frames
// per second at which the camera records a calibration turn (1 or more keeps up with the camera),
// and each hologram's time as a multiple of one 1024 x 1024 complex transform through the layer.
// ZV_FFTW_PLANNER chooses the layer's planner; run with OMP_WAIT_POLICY=passive.

#include <devices/support/HologramsAnalyser.h>

#include <cuda/Cuda.h>
#include <cuda/Fft.h>
#include <cuda/Runtime.h>
#include <definitions/algorithm/ReconstructionData.h>
#include <properties/Quantity.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace {

using zv::devices::HologramsAnalyser;

constexpr int SIDE = 1024;
constexpr int TURN = 30;
constexpr double CALIBRATION_FPS = 50;

/// Fringes of carrier (352, 352) under a visibility envelope, shifted in phase per hologram.
std::vector<zv::PlaneData<unsigned char>> turn()
{
    std::vector<zv::PlaneData<unsigned char>> holograms;
    for (int k = 0; k < TURN; ++k) {
        zv::PlaneData<unsigned char> plane(SIDE, SIDE);
        unsigned char* pixels = plane.data();
        const double shift = 2.0 * std::numbers::pi * k / TURN;
        for (int r = 0; r < SIDE; ++r) {
            for (int c = 0; c < SIDE; ++c) {
                const double v =
                    std::exp(-((r - 540.0) * (r - 540.0) + (c - 500.0) * (c - 500.0)) / (2 * 200.0 * 200.0));
                const double carrier = std::cos(2.0 * std::numbers::pi * (352.0 * r + 352.0 * c) / SIDE + shift);
                pixels[static_cast<std::size_t>(r) * SIDE + c] =
                    static_cast<unsigned char>(std::lround(110 + 90 * v * carrier));
            }
        }
        holograms.push_back(plane);
    }
    return holograms;
}

void BM_AnalyserTurn_1024(benchmark::State& state, HologramsAnalyser::Level level)
{
    HologramsAnalyser analyser({SIDE, SIDE}, {SIDE / 2, SIDE / 2}, 1923076.875f,
                               [] { return zv::BandPass1024(352, 352, 120, "BandPass"); });
    analyser.setPixelSize(zv::ReconstructionData::CameraPixelSize(zv::Distance(5.5e-6), zv::Distance(5.5e-6)));
    const auto holograms = turn();
    const auto one = [&] {
        analyser.reset(level);
        for (const auto& hologram : holograms)
            analyser.addHologram(hologram);
        analyser.closeHologramSet();
        switch (level) {
        case HologramsAnalyser::Level::TM1:
            benchmark::DoNotOptimize(analyser.tm1Data());
            break;
        case HologramsAnalyser::Level::OPD3:
            benchmark::DoNotOptimize(analyser.opd3Data());
            break;
        case HologramsAnalyser::Level::CHECK:
            benchmark::DoNotOptimize(analyser.meanCoherenceData());
            break;
        case HologramsAnalyser::Level::POLAR:
            benchmark::DoNotOptimize(analyser.polarData());
            break;
        }
    };
    one(); // chains, buffers and plans are made once per analyser
    for (auto _ : state)
        one();
    state.counters["holograms_per_s"] = benchmark::Counter(TURN, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LayerFft_1024(benchmark::State& state)
{
    cufftComplex* data = nullptr;
    const std::size_t count = static_cast<std::size_t>(SIDE) * SIDE;
    if (cudaMalloc(reinterpret_cast<void**>(&data), count * sizeof(cufftComplex)) != cudaSuccess) {
        state.SkipWithError("cudaMalloc failed");
        return;
    }
    std::vector<cufftComplex> host(count, make_cuComplex(0.25f, -0.5f));
    cudaMemcpy(data, host.data(), count * sizeof(cufftComplex), cudaMemcpyHostToDevice);
    cufftHandle plan = 0;
    if (cufftPlan2d(&plan, SIDE, SIDE, CUFFT_C2C) != CUFFT_SUCCESS) {
        cudaFree(data);
        state.SkipWithError("cufftPlan2d failed");
        return;
    }
    cufftExecC2C(plan, data, data, CUFFT_FORWARD);
    for (auto _ : state) {
        cufftExecC2C(plan, data, data, CUFFT_FORWARD);
        cudaDeviceSynchronize();
    }
    cufftDestroy(plan);
    cudaFree(data);
}

BENCHMARK_CAPTURE(BM_AnalyserTurn_1024, TM1, HologramsAnalyser::Level::TM1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyserTurn_1024, OPD3, HologramsAnalyser::Level::OPD3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyserTurn_1024, CHECK, HologramsAnalyser::Level::CHECK)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_AnalyserTurn_1024, POLAR, HologramsAnalyser::Level::POLAR)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LayerFft_1024)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The console table, then each level's rate against the calibration frame rate and the FFT.
class RateReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.aggregate_name.empty())
                m_seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double fftSeconds = 0;
        for (const auto& [name, seconds] : m_seconds)
            if (name.find("LayerFft") != std::string::npos)
                fftSeconds = seconds;
        std::printf("\nlevel: holograms per second, over %.0f fps, one hologram over one 1024x1024 FFT\n",
                    CALIBRATION_FPS);
        for (const auto& [name, seconds] : m_seconds) {
            if (name.find("AnalyserTurn") == std::string::npos || seconds <= 0)
                continue;
            const double rate = TURN / seconds;
            const double perFft = fftSeconds > 0 ? seconds / TURN / fftSeconds : 0;
            std::printf("%-36s %8.1f %6.2f %8.1f\n", name.c_str(), rate, rate / CALIBRATION_FPS, perFft);
        }
    }

private:
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char** argv)
{
    // The accessors wait for the worker in a local event loop, as on the device thread.
    QCoreApplication app(argc, argv);
    if (zv::Cuda::init() >= 0)
        cudaSetDevice(zv::Cuda::device());
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
