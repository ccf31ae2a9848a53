// Reads of an opened .seg file by eight read transactions on eight threads, each making the same
// number of small reads (a result, a population count, a metric definition) on the one shared
// connection: alone, and while a write transaction waits for all of them (it may not enter
// before they close, and no new reader may enter meanwhile). Items are reads per second; the
// ratio printed after the table is the throughput with the writer waiting over the one without
// (1 means the waiting writer costs the readers nothing).

#include "BandwidthFloor.h"

#include "src/sqlite3/Sqlite3SegmentationStorage.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zv::storage;

constexpr int READERS = 8;
constexpr int READS = 2000;

std::filesystem::path folder()
{
    static const auto path = [] {
        auto p = std::filesystem::temp_directory_path() / ("record-readers-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

/// An opened file with a few results and populations to read.
std::unique_ptr<Sqlite3SegmentationStorage> openedFile()
{
    const auto path = folder() / "readers.seg";
    std::filesystem::remove(path);
    auto storage = std::make_unique<Sqlite3SegmentationStorage>(path.string());
    storage->open();
    auto write = storage->writeTransaction();
    for (int i = 0; i < 8; ++i) {
        ResultEntry::Protocol protocol;
        protocol.name = "protocol";
        const ResultId id = write->addResult("result " + std::to_string(i), protocol, CycleRange{0, 9, 1}, {}, {}).id;
        write->addPopulation(PopulationId(1), "cells", "cells", id, Colormap(), true, true, true, false, false, false);
    }
    write->commit();
    return storage;
}

void readsWithReaders(benchmark::State& state, bool writerWaits)
{
    auto storage = openedFile();
    for (auto _ : state) {
        std::vector<std::shared_ptr<SegmentationReadTransaction>> transactions;
        for (int r = 0; r < READERS; ++r)
            transactions.push_back(
                std::async(std::launch::async, [&storage] { return storage->readTransaction(); }).get());
        std::future<void> writer;
        if (writerWaits)
            writer = std::async(std::launch::async, [&storage] { storage->writeTransaction()->rollback(); });

        std::barrier start(READERS + 1);
        std::vector<std::thread> threads;
        for (int r = 0; r < READERS; ++r) {
            threads.emplace_back([&start, transaction = transactions[r]] {
                start.arrive_and_wait();
                for (int i = 0; i < READS; ++i) {
                    const ResultId id(1 + i % 8);
                    benchmark::DoNotOptimize(transaction->getResult(id));
                    benchmark::DoNotOptimize(transaction->countPopulations(id));
                    benchmark::DoNotOptimize(transaction->getMetric(MetricId(3)));
                }
            });
        }
        const auto begin = std::chrono::steady_clock::now();
        start.arrive_and_wait();
        for (std::thread& thread : threads)
            thread.join();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());

        for (auto& transaction : transactions)
            transaction->close();
        if (writer.valid())
            writer.get();
    }
    state.SetItemsProcessed(state.iterations() * READERS * READS * 3);
    storage->close();
}

void BM_ReadersAlone(benchmark::State& state)
{
    readsWithReaders(state, false);
}
BENCHMARK(BM_ReadersAlone)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ReadersWhileAWriterWaits(benchmark::State& state)
{
    readsWithReaders(state, true);
}
BENCHMARK(BM_ReadersWhileAWriterWaits)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

class RatioReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        const auto alone = secondsOf("BM_ReadersAlone");
        const auto waiting = secondsOf("BM_ReadersWhileAWriterWaits");
        if (alone && waiting)
            std::printf("\nthroughput with a writer waiting / without\n%-32s %6.3f\n", "8 readers", *alone / *waiting);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
    return 0;
}
