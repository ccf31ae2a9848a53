#include <storage/utils/FloatArrayCompression.h>
#include <storage/utils/ImageConversions.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIPlane.h>
#include <framestore/annotations/RIVol.h>
#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>

#include <benchmark/benchmark.h>
#include <fpzip.h>
#include <opencv2/core.hpp>

#include <QCoreApplication>
#include <QFuture>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// Three conversions of the storage library against their peers, each pair measured in one run:
// - an RI plane to an 8-bit grey image (asQImage) against OpenCV's convertScaleAbs of the same
//   plane with the same scale and offset (target: at least 0.8 of the peer's speed);
// - compressArray / decompressArray against fpzip called directly on the same buffers (target:
//   at least 0.9);
// - addNewRIVol through the vol-file manager (tasks, completion) against VolArchive::putFrameData
//   of the same volumes in a loop (target: at least 0.8).
// Each benchmark reports ratio_peer_to_ours = peer time / our time (1 means as fast).

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

zv::annotations::RIVol volumeRecord(Seconds time)
{
    const zv::annotations::Annotations base(
        time, zv::Location(zv::WellAddress(1, 1, "A1"), zv::Position(), 0, "location", "Location"), -1, 0);
    return zv::annotations::RIVol(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(2e-7)), 2, "water",
        zv::RIType(1.33), zv::RIType(1.33), zv::RIType(1.42), false, false, 90, 100.0, base);
}

std::vector<float> smoothValues(std::size_t rows, std::size_t columns)
{
    std::vector<float> values(rows * columns);
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < columns; ++x)
            values[y * columns + x] =
                1.33f + 0.05f * std::sin(0.01f * static_cast<float>(x)) * std::cos(0.013f * static_cast<float>(y));
    return values;
}

void report(benchmark::State& state, double ours, double peer)
{
    state.counters["ours_ms"] = 1000.0 * ours / static_cast<double>(state.iterations());
    state.counters["peer_ms"] = 1000.0 * peer / static_cast<double>(state.iterations());
    state.counters["ratio_peer_to_ours"] = ours > 0 ? peer / ours : 0;
}

void BM_RiPlaneToGrey(benchmark::State& state)
{
    const int side = static_cast<int>(state.range(0));
    const std::vector<float> values = smoothValues(static_cast<std::size_t>(side), static_cast<std::size_t>(side));
    auto buffer = std::make_unique<float[]>(values.size());
    std::copy(values.begin(), values.end(), buffer.get());
    const zv::framedata::RIPlane plane({side, side}, std::move(buffer),
                                       zv::annotations::RIPlane(volumeRecord(Seconds(0.0)), 0));
    const float minimum = 1.33f;
    const float maximum = 1.42f;
    const float scale = 255.0f / (maximum - minimum);
    const cv::Mat source(side, side, CV_32F, const_cast<float*>(plane.data()));
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const QImage image = zv::storage::asQImage(plane);
        benchmark::DoNotOptimize(image.constBits());
        const double oursOnce = seconds(Clock::now() - start);
        // Both make a new image each time, as asQImage must.
        start = Clock::now();
        cv::Mat peerImage;
        cv::convertScaleAbs(source, peerImage, scale, -minimum * scale);
        benchmark::DoNotOptimize(peerImage.data);
        const double peerOnce = seconds(Clock::now() - start);
        ours += oursOnce;
        peer += peerOnce;
        state.SetIterationTime(oursOnce);
    }
    report(state, ours, peer);
}

void BM_CompressArray(benchmark::State& state)
{
    const std::size_t side = static_cast<std::size_t>(state.range(0));
    const std::vector<float> values = smoothValues(side, side);
    std::vector<unsigned char> bytes(4 * values.size() + 32);
    zv::memory::UnmanagedArray<unsigned char, 1> output({bytes.size()}, bytes.data());
    const zv::storage::ArrayDimensions dims{side, side, 1, 1};
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(zv::storage::compressArray(values.data(), dims, output, 0));
        const double oursOnce = seconds(Clock::now() - start);
        start = Clock::now();
        FPZ* stream = fpzip_write_to_buffer(bytes.data(), bytes.size());
        stream->type = FPZIP_TYPE_FLOAT;
        stream->prec = 0;
        stream->nx = static_cast<int>(side);
        stream->ny = static_cast<int>(side);
        stream->nz = 1;
        stream->nf = 1;
        fpzip_write_header(stream);
        benchmark::DoNotOptimize(fpzip_write(stream, values.data()));
        fpzip_write_close(stream);
        const double peerOnce = seconds(Clock::now() - start);
        ours += oursOnce;
        peer += peerOnce;
        state.SetIterationTime(oursOnce);
    }
    report(state, ours, peer);
}

void BM_DecompressArray(benchmark::State& state)
{
    const std::size_t side = static_cast<std::size_t>(state.range(0));
    const std::vector<float> values = smoothValues(side, side);
    std::vector<unsigned char> bytes(4 * values.size() + 32);
    zv::memory::UnmanagedArray<unsigned char, 1> output({bytes.size()}, bytes.data());
    const zv::storage::ArrayDimensions dims{side, side, 1, 1};
    bytes.resize(zv::storage::compressArray(values.data(), dims, output, 0));
    const zv::memory::UnmanagedConstArray<unsigned char, 1> input({bytes.size()}, bytes.data());
    std::vector<float> decoded(values.size());
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(zv::storage::decompressArray(input, decoded.data(), dims));
        const double oursOnce = seconds(Clock::now() - start);
        start = Clock::now();
        FPZ* stream = fpzip_read_from_buffer(bytes.data());
        fpzip_read_header(stream);
        benchmark::DoNotOptimize(fpzip_read(stream, decoded.data()));
        fpzip_read_close(stream);
        const double peerOnce = seconds(Clock::now() - start);
        ours += oursOnce;
        peer += peerOnce;
        state.SetIterationTime(oursOnce);
    }
    report(state, ours, peer);
}

std::filesystem::path benchFolder()
{
    return std::filesystem::temp_directory_path() / ("storage_arrays_bench_" + std::to_string(getpid()));
}

zv::AcquisitionSettings acquisitionSettings()
{
    return zv::AcquisitionSettings(Seconds(2.0), 100, -1, 1, "water", zv::RIType(1.33), false, zv::FluoParametersList(),
                                   "/data/run");
}

zv::AlgorithmSettings algorithmSettings()
{
    return zv::AlgorithmSettings(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                 zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
}

void BM_AddNewRiVolumes(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<zv::framedata::RIVol> volumes;
    const std::vector<float> plane = smoothValues(128, 128);
    for (int f = 0; f < count; ++f) {
        auto data = std::make_unique<float[]>(32 * plane.size());
        for (int z = 0; z < 32; ++z)
            std::copy(plane.begin(), plane.end(), data.get() + z * plane.size());
        volumes.emplace_back(zv::framedata::RIVol::Dimensions{32, 128, 128}, std::move(data), volumeRecord(Seconds(f)));
    }
    const zv::MicroscopeDescription microscope("ZV09", "S-17", "2.1", 4);
    const zv::Location location(zv::WellAddress(1, 1, "A1"), zv::Position(), 0, "location", "Location");
    double ours = 0;
    double peer = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(benchFolder());
        std::filesystem::create_directories(benchFolder());
        double oursOnce = 0;
        {
            zv::storage::VolFileManager manager;
            manager.create((benchFolder() / "manager").string(), microscope, acquisitionSettings(), algorithmSettings(),
                           zv::HardwareAutofocusSettings(), location, 0);
            int completed = 0;
            QObject::connect(&manager, &zv::storage::VolFileManager::framesChanged, [&completed] { ++completed; });
            completed = 0;
            const auto start = Clock::now();
            std::vector<QFuture<void>> futures;
            for (const auto& volume : volumes)
                futures.push_back(manager.addNewRIVol(volume));
            while (completed < count)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
            oursOnce = seconds(Clock::now() - start);
            manager.closeArchive(true, false);
        }
        zv::storage::VolArchive archive((benchFolder() / "archive").string());
        archive.create(microscope, acquisitionSettings(), algorithmSettings(), zv::HardwareAutofocusSettings(),
                       location, 0);
        const auto start = Clock::now();
        for (const auto& volume : volumes)
            archive.putFrameData(volume, false, SerializeFormat::TIFF, "");
        const double peerOnce = seconds(Clock::now() - start);
        archive.close(true);
        ours += oursOnce;
        peer += peerOnce;
        state.SetIterationTime(oursOnce);
    }
    std::filesystem::remove_all(benchFolder());
    report(state, ours, peer);
}

} // namespace

BENCHMARK(BM_RiPlaneToGrey)->Arg(1024)->Arg(2048)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressArray)->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressArray)->Arg(512)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddNewRiVolumes)->Arg(16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
