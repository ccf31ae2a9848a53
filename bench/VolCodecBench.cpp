// Legacy volume-buffer codecs against their peers, measured in the same run:
// - raw-float get of a 512 × 512 × 96 frame against an fread of the same bytes;
// - deflate put and get against single-threaded zlib level 1 on the same 16-bit samples.
// Frames alternate so that every get reads the file (the last frame stays cached).

#include <volcodec/VolumeBufferDeflate.h>
#include <volcodec/VolumeBufferRawFloat.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int X = 512;
constexpr int Y = 512;
constexpr int Z = 96;
// The cast comes first so that the whole product is computed in 64 bits. It is 25,165,824 voxels:
// 96 MiB as floats, 48 MiB as 16-bit samples.
constexpr long long VOXELS = static_cast<long long>(X) * Y * Z;

// The folder is created once, on the first call, and its process id keeps concurrent runs apart.
// Files go directly into it, because main finds the folder to delete as the parent of such a path.
std::filesystem::path scratch(const std::string& name)
{
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("volcodec-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder / name;
}

// A refractive-index-like volume: smooth structure plus measurement noise.
const std::vector<float>& volume(int seed)
{
    // Volumes are built on demand and kept, so later calls cost nothing. Growing the outer vector
    // may move its elements: don't hold a returned reference across a call with a higher seed.
    static std::vector<std::vector<float>> volumes;
    while (static_cast<int>(volumes.size()) <= seed) {
        // The size is the index of the volume about to be made, so volume n has the same contents
        // whichever seed was asked for first.
        std::mt19937 random(static_cast<unsigned>(volumes.size()));
        std::normal_distribution<float> noise(0.0f, 0.002f);
        std::vector<float> values(static_cast<std::size_t>(VOXELS));
        for (int z = 0; z < Z; ++z)
            for (int y = 0; y < Y; ++y)
                for (int x = 0; x < X; ++x)
                    values[(static_cast<std::size_t>(z) * Y + y) * X + x] =
                        1.337f + 0.03f * std::sin(0.05f * x + 0.3f * volumes.size()) * std::cos(0.04f * y + 0.1f * z)
                        + noise(random);
        volumes.push_back(std::move(values));
    }
    return volumes[static_cast<std::size_t>(seed)];
}

// put receives a bare pointer, so X, Y and Z here must match the layout volume() fills, with x
// running fastest.
template <class Codec>
void setParameters(Codec& codec)
{
    codec.setParameters(X, Y, Z, 1.8e-7, 1.8e-7, 3.6e-7, 1024, 1024, 205, 205, 170, 5.5e-6, 5.5e-6, 60, 1.33, 5.2e-7, 0,
                        0, 0, "01.01.2020", "FF-FF-FF-FF-FF-FF-FF-FF");
}

template <class Codec>
std::filesystem::path twoFrameFile(const std::string& name)
{
    const auto path = scratch(name);
    // An existing file is reused whatever Codec is, so each codec needs its own name. The two
    // raw-float benchmarks share "raw.VOF" this way, and repeated calls of a benchmark skip the
    // writing. The writer is destroyed at the end of this block, before a caller loads the file.
    if (!std::filesystem::exists(path)) {
        Codec writer(4);
        setParameters(writer);
        writer.reset(path);
        writer.put(volume(0).data(), 0, 0);
        writer.put(volume(1).data(), 1, 1);
    }
    return path;
}

// Maps the volume's range linearly onto 0 to 65535. With a range of 0.08, a value 0.02 above the
// minimum becomes 0.02 * 65535 / 0.08 = 16383.75, rounded to 16384. The range must not be zero;
// the noise in volume() sees to that.
std::vector<std::uint16_t> samples()
{
    const auto& values = volume(0);
    const auto [min, max] = std::minmax_element(values.begin(), values.end());
    std::vector<std::uint16_t> codes(values.size());
    const float scale = 65535.0f / (*max - *min);
    for (std::size_t i = 0; i < values.size(); ++i)
        codes[i] = static_cast<std::uint16_t>(std::lround((values[i] - *min) * scale));
    return codes;
}

void BM_RawFloatGet(benchmark::State& state)
{
    const auto buffer = VolumeBufferFrameBased::smartLoad(twoFrameFile<VolumeBufferRawFloat>("raw.VOF"));
    std::vector<float> out(static_cast<std::size_t>(VOXELS));
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer->get(frame, out.data(), {}));
        frame = 1 - frame;
    }
    state.SetBytesProcessed(state.iterations() * VOXELS * 4);
}
// Wall time also counts waiting for the disk and work done on other threads, which the main
// thread's CPU time would miss.
BENCHMARK(BM_RawFloatGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreadSameBytes(benchmark::State& state)
{
    const auto path = twoFrameFile<VolumeBufferRawFloat>("raw.VOF");
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    // The codec itself says where each frame starts, so fread covers the same bytes as get. Both
    // offsets are looked up before the timed loop.
    const long long offsets[2] = {buffer->streamPos(0, 0), buffer->streamPos(1, 0)};
    std::vector<float> out(static_cast<std::size_t>(VOXELS));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    int frame = 0;
    for (auto _ : state) {
        std::fseek(file, offsets[frame], SEEK_SET);
        benchmark::DoNotOptimize(std::fread(out.data(), 4, static_cast<std::size_t>(VOXELS), file));
        frame = 1 - frame;
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * VOXELS * 4);
}
BENCHMARK(BM_FreadSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeflatePut(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto writer = std::make_unique<VolumeBufferDeflate>(4);
        setParameters(*writer);
        writer->reset(scratch("put.VOL"));
        state.ResumeTiming();
        benchmark::DoNotOptimize(writer->put(volume(0).data(), 0, 0));
        state.PauseTiming();
        // This destroys the writer through the unique_ptr, unlike writer->reset above, which gives
        // the codec its file. Teardown stays untimed and is over before the next iteration reuses
        // put.VOL.
        writer.reset();
        state.ResumeTiming();
    }
    // Throughput counts the 16-bit samples before compression, not the floats passed in or the
    // bytes stored, so it compares directly with the zlib figures.
    state.SetBytesProcessed(state.iterations() * VOXELS * 2);
}
BENCHMARK(BM_DeflatePut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibLevel1Compress(benchmark::State& state)
{
    const auto codes = samples();
    const auto bytes = static_cast<uLong>(codes.size() * 2);
    // compressBound is the worst-case output size, so the buffer suffices even for incompressible
    // samples.
    std::vector<Bytef> out(compressBound(bytes));
    for (auto _ : state) {
        // compress2 reads size as the capacity and overwrites it with the compressed length, so it
        // must be set anew in each iteration.
        uLongf size = static_cast<uLongf>(out.size());
        benchmark::DoNotOptimize(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(codes.data()), bytes, 1));
    }
    state.SetBytesProcessed(state.iterations() * VOXELS * 2);
}
BENCHMARK(BM_ZlibLevel1Compress)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeflateGet(benchmark::State& state)
{
    const auto path = twoFrameFile<VolumeBufferDeflate>("deflate.VOL");
    const auto buffer = VolumeBufferFrameBased::smartLoad(path);
    std::vector<float> out(static_cast<std::size_t>(VOXELS));
    int frame = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(buffer->get(frame, out.data(), {}));
        frame = 1 - frame;
    }
    state.SetBytesProcessed(state.iterations() * VOXELS * 2);
    // Halved because the file holds two frames, which makes it comparable with stream_MiB of the
    // single zlib stream.
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(path)) / 2 / (1 << 20);
}
BENCHMARK(BM_DeflateGet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZlibUncompress(benchmark::State& state)
{
    const auto codes = samples();
    const auto bytes = static_cast<uLong>(codes.size() * 2);
    std::vector<Bytef> packed(compressBound(bytes));
    uLongf packedSize = static_cast<uLongf>(packed.size());
    // Packed once outside the loop, so only decompression is timed. packedSize goes in as the
    // capacity and comes out as the stream's length.
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(codes.data()), bytes, 1);
    std::vector<std::uint16_t> out(codes.size());
    for (auto _ : state) {
        uLongf size = bytes;
        benchmark::DoNotOptimize(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, packed.data(), packedSize));
    }
    state.SetBytesProcessed(state.iterations() * VOXELS * 2);
    state.counters["stream_MiB"] = static_cast<double>(packedSize) / (1 << 20);
}
BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // scratch("x") only forms a path; no such file is made. The error_code overload keeps a failed
    // cleanup from throwing after the results are printed.
    std::filesystem::remove_all(scratch("x").parent_path(), ignored);
    return 0;
}
