#include "BenchFolder.h"
#include "PeerRatio.h"

#include <logging/Logger.h>

#include <benchmark/benchmark.h>

#include <cstdio>

// One info line of the length a frame's log lines have, written through the facade to a log file:
// as the facade writes it (the line flushed to the file at once) against the same line from a
// logger that keeps its lines in the file's buffer until a warning, as every logger did before.
// The ratio is the price of a log file that keeps up with the window.

namespace {

void writeLines(benchmark::State& state, const char* name, bool held)
{
    static const bool opened = [] {
        zv::logger::init();
        zv::logger::writeToFile((zv::bench::scratchFolder("log_flush_bench_") / "bench.log").string());
        return true;
    }();
    (void)opened;
    const auto logger = zv::logger::getLogger(name);
    logger->set_level(spdlog::level::debug);
    if (held)
        logger->flush_on(spdlog::level::warn);
    int frame = 0;
    for (auto _ : state)
        logger->info("{}:{} Frame {} of 512 x 512 dispatched to the views in {} ms", "ImageDispatcher.cpp", 211,
                     ++frame, 3.25);
    state.SetItemsProcessed(state.iterations());
}

void BM_FlushedLine(benchmark::State& state)
{
    writeLines(state, "FlushedLine", false);
}

void BM_HeldLine(benchmark::State& state)
{
    writeLines(state, "HeldLine", true);
}

BENCHMARK(BM_FlushedLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldLine)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zv::bench::PeerRatioReporter reporter("BM_FlushedLine", "BM_HeldLine", [](double own, double peer) {
        std::printf("flushed line %.2f us, held line %.2f us: %.2fx; a 10 ms frame period holds %.0f flushed lines\n",
                    own, peer, own / peer, 10000.0 / own);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
