// Averaging one hardware-autofocus burst: 6 full sensor frames of 1216 x 1936 bytes into one
// 8-bit image, against the triad floor. Bytes: each raw frame read once, the average written once.

#include "BandwidthFloor.h"

#include <devices/AutofocusSensitivity.h>
#include <devices/state/HardwareAutofocusSnapshotState.h>

#include <benchmark/benchmark.h>

#include <QObject>

#include <cstring>
#include <vector>

namespace {

// Averages six synthetic frames per iteration through processRawImages and sets its byte rate
// beside a triad sized from the same byte count. The burst is built once, before timing, and the
// result comes back through a signal whose handler only notes the image's address. main leaves
// running and reporting to runWithFloorReport.
constexpr int ROWS = 1216;
constexpr int COLUMNS = 1936;
constexpr int SHOTS = 6;
constexpr std::size_t PLANE = static_cast<std::size_t>(ROWS) * COLUMNS;
// Six frames in and one out: 7 * 2,354,176 = 16,479,232 bytes.
constexpr long long BYTES_PER_ITERATION = static_cast<long long>((SHOTS + 1) * PLANE);

void BM_Triad(benchmark::State& state)
{
    zv::bench::triad(state, (SHOTS + 1) * PLANE / sizeof(float));
}

void BM_ProcessRawImages(benchmark::State& state)
{
    std::vector<zv::PlaneData<unsigned char>> burst;
    for (int i = 0; i < SHOTS; ++i) {
        zv::PlaneData<unsigned char> frame(ROWS, COLUMNS);
        // Each shot gets a shifted pattern, so the frames differ: pixel 40 of shot 2 holds (280 +
        // 26) & 0xff = 50.
        for (std::size_t p = 0; p < PLANE; ++p)
            frame.data()[p] = static_cast<unsigned char>((p * 7 + i * 13) & 0xff);
        burst.push_back(frame);
    }
    zv::devices::state::HardwareAutofocusSnapshotState snapshot(nullptr);
    const unsigned char* last = nullptr;
    // With no context object the handler runs directly in the emitting thread. It stores the
    // pointer without reading through it, so the image need not outlive the signal.
    QObject::connect(&snapshot, &zv::devices::state::HardwareAutofocusSnapshotState::hardwareAutofocusImage,
                     [&last](const zv::devices::AutofocusSensitivity&, const zv::PlaneData<unsigned char>& image) {
                         last = image.data();
                     });
    for (auto _ : state) {
        snapshot.processRawImages({}, burst);
        benchmark::DoNotOptimize(last);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(BYTES_PER_ITERATION * state.iterations());
}

} // namespace

BENCHMARK(BM_Triad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessRawImages)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return zv::bench::runWithFloorReport(argc, argv);
}
