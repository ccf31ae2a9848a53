// The runner's delivery of one camera hologram: onNewHologram copies a 1024 x 1024 8-bit image
// into a hologram frame with its annotations and hands it on through newFrameDataHolo; against a
// memcpy of the same bytes into a buffer of their own. The ratio (holograms per second over copies
// per second) says what the delivery adds to the copy it cannot avoid; the target is 0.8 at least.

#include <acquisition/procedures/AcquisitionAction.h>
#include <acquisition/procedures/ZVAcquisition.h>

#include <definitions/BandPass1024.h>
#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <framestore/FrameKinds.h>
#include <planedata/PlaneData.h>

#include <QCoreApplication>
#include <QObject>

#include "PeerRatio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zv::acquisition::procedure;

constexpr int SIDE = 1024;

/// A procedure that only waits: the holograms reach it as they reach a running one.
class WaitingKind : public ZVAcquisition
{
public:
    WaitingKind()
        : ZVAcquisition(
            zv::acquisition::ParametrizedAreaList(zv::acquisition::ParametrizedArea(zv::FluoParametersList())),
            zv::AutofocusState::NO_AUTOFOCUS)
    {
        addAction(new WaitForEventAction(AcquisitionEvent::WAKE_UP));
        addStopAction(new FinishedAction());
    }
};

/// A camera image with every byte set.
zv::PlaneData<unsigned char> cameraImage()
{
    zv::PlaneData<unsigned char> image(SIDE, SIDE);
    unsigned char* bytes = image.data();
    for (std::size_t i = 0; i < image.elementCount(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 131u);
    return image;
}

void BM_OnNewHologram(benchmark::State& state)
{
    WaitingKind kind;
    kind.setBandPass(zv::BandPass1024(352.0, 352.0, 119.0, "BandPass"));
    kind.start();
    const zv::PlaneData<unsigned char> image = cameraImage();
    // The receiver reads the frame's last byte, so that the copy cannot be left out.
    long delivered = 0;
    unsigned sum = 0;
    QObject::connect(
        &kind.dataEvents_, &DataEvents::newFrameDataHolo, &kind.dataEvents_,
        [&](const zv::framedata::Hologram& frame) {
            ++delivered;
            sum += frame.data()[SIDE * SIDE - 1];
        },
        Qt::DirectConnection);
    for (auto _ : state)
        kind.onNewHologram(image);
    benchmark::DoNotOptimize(sum);
    if (delivered != static_cast<long>(state.iterations()))
        state.SkipWithError("a hologram was not delivered");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * SIDE * SIDE);
}
BENCHMARK(BM_OnNewHologram)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    const zv::PlaneData<unsigned char> image = cameraImage();
    std::vector<unsigned char> target(image.elementCount());
    unsigned sum = 0;
    for (auto _ : state) {
        std::memcpy(target.data(), image.constData(), image.elementCount());
        benchmark::ClobberMemory();
        sum += target.back();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * SIDE * SIDE);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    zv::bench::PeerRatioReporter reporter("BM_OnNewHologram", "BM_Memcpy", [](double own, double peer) {
        std::printf("onNewHologram per second / memcpy per second: %.3f (target >= 0.8)\n", peer / own);
    });
    zv::bench::runWithPeerRatio(argc, argv, reporter);
    return 0;
}
