/*
 * Runs the export engine and direct library or system calls over one shared stack of random
 * values. The helpers build the options and writer state an engine needs, with its output set to
 * one path in a scratch folder, so repeated iterations target the same file. Throughput is counted
 * in float bytes of the stack on both sides, which makes the rates comparable. main fills the
 * stack before any timing and removes the folder at the end.
 */
#include "BenchFolder.h"

#include "ExportProcess_p.h"

#include <export_core/ExportOptions.h>

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <tiffio.h>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// The export writers on a 96 x 512 x 512 refractive-index stack against their peers in the same
// run: quantize16 against OpenCV's convertTo with the same scale and offset; the float TIFF stack
// (written by the serializer straight into a temporary file, synced and renamed into place)
// against libtiff writing the same pages straight into a file (synced); the raw file against plain
// writes of the same bytes, without and with fsync (the raw writer syncs its file before the
// rename). The files live in the temporary folder.

namespace {

constexpr int SLICES = 96;
constexpr int ROWS = 512;
constexpr int COLUMNS = 512;
// 25,165,824 values, which is 100,663,296 bytes as floats.
constexpr std::size_t COUNT = static_cast<std::size_t>(SLICES) * ROWS * COLUMNS;
constexpr double RI_MIN = 1.33;
constexpr double RI_MAX = 1.43;

const std::vector<float>& stack()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(COUNT);
        std::mt19937 rng(3);
        // Wider than RI_MIN to RI_MAX: about a sixth of the values lie outside 1.33 to 1.43, so
        // the quantisers also meet input beyond both ends.
        std::uniform_real_distribution<float> ri(1.32f, 1.44f);
        for (float& x : v)
            x = ri(rng);
        return v;
    }();
    return values;
}

// The static makes scratchFolder run once; later calls, including the one for the removal in main,
// get the same path.
std::filesystem::path benchFolder()
{
    static const std::filesystem::path folder = zv::bench::scratchFolder("export_writers_bench_");
    return folder;
}

zv::export_core::ContentBasedOptions options(zv::export_core::FormatOptions::Choice choice)
{
    using namespace zv;
    return export_core::ContentBasedOptions(
        boost::filesystem::path(benchFolder().string()), "stack", "p",
        Location(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, std::string()), Position(), 0,
                 "location", "Location"),
        -1, 0, 0, 1, {ContentType::RI, FluoChannel::INVALID}, choice, true, -SLICES / 2, SLICES / 2 - 1, 4.0, false);
}

// The result keeps the address of options, not a copy, so the options must outlive the engine
// built from it. The benchmarks hold them in a local declared before the engine.
zv::export_core::WriterState writerState(const zv::export_core::ContentBasedOptions& options, const std::string& name)
{
    zv::export_core::WriterState writer;
    writer.effectiveOptions = &options;
    writer.riMin = RI_MIN;
    writer.riMax = RI_MAX;
    const boost::filesystem::path path((benchFolder() / name).string());
    // The path is captured by value because the lambda is called after this function has returned.
    writer.outputPathFor = [path](const zv::export_core::ContentBasedOptions&, std::size_t, int) { return path; };
    writer.sliceIndex = [](int slice) { return slice + (SLICES - 1) / 2; };
    return writer;
}

void setBytes(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- quantisation ----

void BM_Quantize16(benchmark::State& state)
{
    const auto tiff16 = options(zv::export_core::FormatOptions::Choice::Tiff16);
    const zv::export_core::Process_P engine(writerState(tiff16, "unused"));
    std::vector<std::uint16_t> out(COUNT);
    for (auto _ : state) {
        engine.quantize16(stack().data(), out.data(), COUNT);
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, COUNT * sizeof(float));
}

void BM_OpenCvConvertTo16(benchmark::State& state)
{
    // A header over the stack's own memory, with the slices laid one below another as 49,152 rows;
    // nothing is copied. The constructor wants a non-const pointer, but convertTo only reads the
    // source.
    const cv::Mat in(SLICES * ROWS, COLUMNS, CV_32F, const_cast<float*>(stack().data()));
    cv::Mat out(SLICES * ROWS, COLUMNS, CV_16U);
    // The scale is 65535 / 0.1 = 655,350, so 1.33 maps to 0, 1.43 to 65535 and 1.38 to 32,767.5
    // before rounding. convertTo saturates what falls outside.
    const double scale = 65535.0 / (RI_MAX - RI_MIN);
    for (auto _ : state) {
        in.convertTo(out, CV_16U, scale, -RI_MIN * scale);
        benchmark::DoNotOptimize(out.data);
    }
    setBytes(state, COUNT * sizeof(float));
}

// ---- TIFF stacks ----

void BM_WriteTiffStack(benchmark::State& state)
{
    const auto tiffFloat = options(zv::export_core::FormatOptions::Choice::TiffFloat);
    zv::export_core::Process_P engine(writerState(tiffFloat, "stack.tiff"));
    for (auto _ : state)
        engine.writeTiff<float, 3>(stack().data(), 0, {SLICES, ROWS, COLUMNS}, 0);
    setBytes(state, COUNT * sizeof(float));
}

void BM_LibtiffDirectStack(benchmark::State& state)
{
    const std::string path = (benchFolder() / "direct.tiff").string();
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        if (tif == nullptr) {
            state.SkipWithError("libtiff cannot open the file");
            break;
        }
        for (int s = 0; s < SLICES; ++s) {
            // The tags are set again for each page because TIFFWriteDirectory ends the current
            // directory and starts a new one.
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, COLUMNS);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, ROWS);
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, COLUMNS));
            const float* slice = stack().data() + static_cast<std::size_t>(s) * ROWS * COLUMNS;
            // Rows go out in reverse, so the last row of the slice becomes the top of the page: r
            // = 0 reads row 511.
            for (int r = 0; r < ROWS; ++r)
                TIFFWriteScanline(tif, const_cast<float*>(slice + static_cast<std::size_t>(ROWS - 1 - r) * COLUMNS),
                                  static_cast<std::uint32_t>(r), 0);
            TIFFWriteDirectory(tif);
        }
        // Synced as the export's file is before its rename.
        TIFFFlush(tif);
        ::fsync(TIFFFileno(tif));
        TIFFClose(tif);
    }
    setBytes(state, COUNT * sizeof(float));
}

// ---- raw files ----

void BM_WriteRaw(benchmark::State& state)
{
    const auto raw = options(zv::export_core::FormatOptions::Choice::Raw);
    zv::export_core::Process_P engine(writerState(raw, "stack.raw"));
    for (auto _ : state)
        engine.writeRaw(stack().data(), 0, COUNT, 0);
    setBytes(state, COUNT * sizeof(float));
}

// SYNC is a compile-time constant, so the false variant never calls fsync. Each variant has its
// own file.
template <bool SYNC>
void BM_PlainWrite(benchmark::State& state)
{
    const std::string path = (benchFolder() / (SYNC ? "synced.raw" : "plain.raw")).string();
    const std::size_t bytes = COUNT * sizeof(float);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // All bytes go in one write call, below the most that Linux transfers at once, so a short
        // count is treated as a failure and not continued.
        if (fd < 0 || ::write(fd, stack().data(), bytes) != static_cast<ssize_t>(bytes) || (SYNC && ::fsync(fd) != 0)) {
            state.SkipWithError("plain write failed");
            break;
        }
        ::close(fd);
    }
    setBytes(state, bytes);
}

} // namespace

// Wall-clock time is used because the CPU time of the calling thread would leave out waits for the
// disk and work on other threads.
BENCHMARK(BM_OpenCvConvertTo16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Quantize16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffDirectStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteTiffStack)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PlainWrite, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_PlainWrite, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Without this call the stack would be generated at its first use, which in BM_Quantize16 is
    // inside the timed loop.
    stack();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so leftovers do not
    // change the exit status.
    std::filesystem::remove_all(benchFolder(), ignored);
    return 0;
}
