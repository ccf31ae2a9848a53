#include <framestore/serialization/SerializeTiff.h>
#include <framestore/serialization/SerializerRaw.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

// A refractive-index volume through the typed TIFF and raw serializers, against writing and
// reading the same bytes with plain stdio (a file in the temporary folder, normally page cache).

namespace {

constexpr int D = 96, R = 512, C = 512;
constexpr std::size_t COUNT = std::size_t{D} * R * C;
constexpr std::array<int, 3> DIMS{D, R, C};

const std::vector<float>& volume()
{
    static const std::vector<float> data = [] {
        std::vector<float> v(COUNT);
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> dist(1.33f, 1.40f);
        for (float& x : v)
            x = dist(rng);
        return v;
    }();
    return data;
}

void setBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(COUNT * sizeof(float)));
}

template <typename S>
void BM_Serialize(benchmark::State& state)
{
    const S serializer;
    for (auto _ : state) {
        QByteArray bytes = serializer.serialize(volume().data(), DIMS);
        benchmark::DoNotOptimize(bytes.constData());
    }
    setBytes(state);
}

template <typename S>
void BM_Unserialize(benchmark::State& state)
{
    const S serializer;
    const QByteArray bytes = serializer.serialize(volume().data(), DIMS);
    for (auto _ : state) {
        auto [data, dims] = serializer.unserialize(bytes);
        const std::unique_ptr<float[]> owned(data);
        benchmark::DoNotOptimize(owned.get());
    }
    setBytes(state);
}

std::filesystem::path scratchFile()
{
    return std::filesystem::temp_directory_path() / "zv_frame_serialization_bench.bin";
}

void BM_PlainFwrite(benchmark::State& state)
{
    const auto path = scratchFile();
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(volume().data(), sizeof(float), COUNT, file);
        std::fclose(file);
    }
    std::filesystem::remove(path);
    setBytes(state);
}

void BM_PlainFread(benchmark::State& state)
{
    const auto path = scratchFile();
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(volume().data(), sizeof(float), COUNT, file);
        std::fclose(file);
    }
    for (auto _ : state) {
        std::unique_ptr<float[]> data(new float[COUNT]);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(data.get(), sizeof(float), COUNT, file));
        std::fclose(file);
    }
    std::filesystem::remove(path);
    setBytes(state);
}

using Tiff = zv::framedata::SerializeTiff<float, 3>;
using Raw = zv::framedata::SerializerRaw<float, 3>;

BENCHMARK(BM_Serialize<Tiff>)->Name("TiffWrite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unserialize<Tiff>)->Name("TiffRead")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Serialize<Raw>)->Name("RawWrite")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unserialize<Raw>)->Name("RawRead")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
