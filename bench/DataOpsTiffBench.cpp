// The Sequentializer's BigTIFF pages (a 1024 x 1024 float plane appended to one open file, the
// file finished every 16 pages) against plain write calls of the same bytes to a file of their
// own. The ratio says what the TIFF page writer adds to the bytes it cannot avoid writing.

#include <data_ops/Sequentializer.h>

#include <framestore/FrameKinds.h>

#include "PeerRatio.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Two benchmarks build the same float plane before their timed loops and write it out repeatedly,
// one through addFrame, the other through open and write. Both count pages and end the file after
// every 16th, so opening and closing weigh on both sides. A function-local static folder holds
// both targets, and main deletes it once the reporter has printed the ratio.
constexpr int SIDE = 1024;
constexpr int PAGES_PER_FILE = 16;

// The folder is made on the first call and reused after that. If a filter leaves out both
// benchmarks, the call in main makes it just to remove it.
boost::filesystem::path scratchFolder()
{
    static const boost::filesystem::path folder = [] {
        auto path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("data-ops-bench-%%%%%%");
        boost::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

zv::framedata::RIPlane plane()
{
    const zv::Location location(zv::WellAddress(1, 1, "A1"), zv::Position(), 1, "location", "Location");
    const zv::annotations::Annotations base(zv::annotations::Annotations::Seconds(1), location, 1, 0);
    const zv::annotations::RIVol volume(
        zv::annotations::RIVol::VoxelSize(zv::Distance(1e-7), zv::Distance(1e-7), zv::Distance(1e-7)), 96, "water",
        zv::RIType(1.333), zv::RIType(1.33), zv::RIType(1.40), false, true, 95, 120.5, base);
    auto pixels = std::make_unique<float[]>(std::size_t(SIDE) * SIDE);
    // The ramp climbs from 1.33 to about 2.38 in steps of 1e-6, still wider than a float's spacing
    // there, so neighbouring pixels differ.
    for (std::size_t i = 0; i < std::size_t(SIDE) * SIDE; ++i)
        pixels[i] = 1.33f + 1e-6f * static_cast<float>(i);
    return zv::framedata::RIPlane({SIDE, SIDE}, std::move(pixels), zv::annotations::RIPlane(volume, 0));
}

void BM_BigTiffPages(benchmark::State& state)
{
    const auto frame = plane();
    const auto target = scratchFolder() / "pages.tif";
    auto sequentializer = std::make_unique<zv::data_ops::Sequentializer>(false, true);
    int pages = 0;
    for (auto _ : state) {
        sequentializer->addFrame(frame, target);
        if (++pages % PAGES_PER_FILE == 0)
            sequentializer->finish();
    }
    // Ends a file left short when the loop stops: after 20 pages, 16 were finished inside the loop
    // and the last 4 are finished here, untimed.
    sequentializer->finish();
    state.SetBytesProcessed(state.iterations() * std::int64_t(SIDE) * SIDE * 4);
}
BENCHMARK(BM_BigTiffPages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainWrite(benchmark::State& state)
{
    const auto frame = plane();
    const auto target = scratchFolder() / "plain.raw";
    int fd = -1;
    int pages = 0;
    const std::size_t bytes = std::size_t(SIDE) * SIDE * sizeof(float);
    for (auto _ : state) {
        // O_TRUNC restarts the same file from empty for each group, so it never grows beyond 16
        // pages of 4 MiB, 64 MiB.
        if (fd < 0)
            fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto* data = reinterpret_cast<const char*>(frame.data());
        // write may take fewer bytes than asked for, so the loop goes on from done until the whole
        // page is out.
        for (std::size_t done = 0; done < bytes;) {
            const ssize_t n = ::write(fd, data + done, bytes - done);
            if (n <= 0) {
                state.SkipWithError("write failed");
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (++pages % PAGES_PER_FILE == 0) {
            ::close(fd);
            // Marks the descriptor as closed: the next iteration opens again, and the close after
            // the loop is skipped when the page count is a multiple of 16.
            fd = -1;
        }
    }
    if (fd >= 0)
        ::close(fd);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    zv::bench::PeerRatioReporter reporter("BM_BigTiffPages", "BM_PlainWrite", [](double own, double peer) {
        std::printf("BigTIFF page time / plain write time: %.2f\n", own / peer);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    boost::system::error_code ignored;
    // The error_code overload does not throw, so a failed clean-up leaves the exit code at 0.
    boost::filesystem::remove_all(scratchFolder(), ignored);
    return 0;
}
