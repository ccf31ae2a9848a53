// The holograms analyser over the algorithm library's chains on the host back-end, fed one turn
// of the arm by the emulated camera in hologram mode behind the optical bench: the frames arrive
// as queued events while the owner waits, and every level's results are those of the chains run
// directly on the same holograms.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include "devices/support/HologramsAnalyser.h"

#include <algochain/procchain/ProcChainHoloToGPU.h>
#include <algochain/procchain/ProcChainHologramToCalibData.h>
#include <algochain/procchain/ProcChainImageToPolar.h>
#include <algochain/procchain/ProcChainImageToTM1.h>
#include <algochain/testing/GpuFixture.h>
#include <cuda/Runtime.h>
#include <hardware/DeviceEvents.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>
#include <hardware/testbench/BenchEmulation.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/EventLoop.h>

#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <memory>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;
using Level = HologramsAnalyser::Level;

// Small holograms render quickly, also under the sanitizers; the emulated camera's turn.
constexpr std::size_t side = 256;
constexpr int turn = 30;
const HologramsAnalyser::Dimensions dims{side, side};
const HologramsAnalyser::Dimensions second{side / 2, side / 2};
constexpr float waveNumber = 1923076.875f;

std::vector<float> download(const float* device, std::size_t count)
{
    std::vector<float> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
}

class HologramsAnalyserOnTheBench : public zv::test::GpuFixture
{
protected:
    void SetUp() override
    {
        GpuFixture::SetUp();
        instrument =
            std::make_unique<EmulatedInstrument>(instrumentConfiguration(), nullptr, 1000, static_cast<int>(side));
        instrument->control().laser().setLaser(1);
        instrument->sync();
        auto state = instrument->bench().state();
        state.armRotating = true;
        instrument->bench().setState(state);
        instrument->camera().setMode(CameraMode::Acquisition);
        analyser = std::make_unique<HologramsAnalyser>(dims, second, waveNumber,
                                                       [] { return BandPass1024(side / 4.0, side / 4.0, 20, "BP"); });
        analyser->setPixelSize(instrument->camera().pixelSize());
        QObject::connect(&instrument->camera().events(), &CameraDeviceEvents::newImage, &owner,
                         [this](const PlaneData<unsigned char>& image) {
                             if (added == turn)
                                 return;
                             analyser->addHologram(image);
                             if (++added == turn) {
                                 analyser->closeHologramSet();
                                 instrument->camera().setCapture(false);
                             }
                         });
    }

    void TearDown() override
    {
        instrument->camera().setCapture(false);
        analyser.reset();
        instrument.reset();
        GpuFixture::TearDown();
    }

    /// Records one turn at level; returns its holograms, read while the frames still arrive.
    std::vector<PlaneData<unsigned char>> recordTurn(Level level)
    {
        added = 0;
        analyser->reset(level);
        instrument->camera().setCapture(true);
        EXPECT_TRUE(testing::processEventsUntil([&] { return added >= 1; }, 60s));
        EXPECT_LT(added, turn) << "the turn ended before the owner waited";
        auto holograms = analyser->holograms();
        EXPECT_EQ(added, turn);
        return holograms;
    }

    QObject owner;
    std::unique_ptr<EmulatedInstrument> instrument;
    std::unique_ptr<HologramsAnalyser> analyser;
    int added = 0;
};

TEST_F(HologramsAnalyserOnTheBench, ATurnAtOpd3ThenItsCheckAndPolarDataAreThoseOfTheChains)
{
    const auto holograms = recordTurn(Level::OPD3);
    ASSERT_EQ(holograms.size(), static_cast<std::size_t>(turn));
    const auto opd3 = analyser->opd3Data();
    ASSERT_EQ(opd3.size(), holograms.size());

    algochain::ProcChainHoloToGPU upload(dims);
    algochain::ProcChainHologramToCalibData calib(dims, instrument->camera().pixelSize(), waveNumber, false, 8);
    for (std::size_t k = 0; k < holograms.size(); ++k) {
        SCOPED_TRACE(k);
        const auto expected = calib(upload(holograms[k].data()), true);
        EXPECT_GT(opd3[k].meanCoherence, 0);
        EXPECT_NEAR(opd3[k].meanCoherence, expected.mean_coherence, 1e-5 * std::abs(expected.mean_coherence));
        EXPECT_TRUE(std::isfinite(opd3[k].opdCorrection));
        EXPECT_NEAR(opd3[k].opdCorrection, expected.opd_corr, 1e-3);
    }
    // The turn's frames see the arm at different angles.
    EXPECT_NE(std::memcmp(holograms.front().constData(), holograms[turn / 2].constData(), side * side), 0);

    analyser->acceptData(Level::OPD3);
    ASSERT_TRUE(analyser->hasData(Level::CHECK));
    const auto coherence = analyser->meanCoherenceData();
    ASSERT_EQ(coherence.size(), opd3.size());
    for (std::size_t k = 0; k < coherence.size(); ++k)
        EXPECT_EQ(coherence[k], opd3[k].meanCoherence);

    analyser->acceptData(Level::CHECK);
    ASSERT_TRUE(analyser->hasData(Level::POLAR));
    const auto polar = analyser->polarData();
    ASSERT_EQ(polar.size(), holograms.size());
    upload.reset();
    algochain::ProcChainImageToPolar direct(dims, second);
    const std::array<double, 3> window{side / 4.0, side / 4.0, 20};
    for (std::size_t k = 0; k < holograms.size(); ++k) {
        SCOPED_TRACE(k);
        const auto [i, j, residues, phase] = direct(upload(holograms[k].data()), window);
        EXPECT_EQ(polar[k].carrierI, i);
        EXPECT_EQ(polar[k].carrierJ, j);
        EXPECT_EQ(polar[k].residueCount, residues);
        ASSERT_NE(polar[k].polarImage, nullptr);
        const auto got = download(polar[k].polarImage, second[0] * second[1]);
        const auto want = download(phase, second[0] * second[1]);
        float worst = 0;
        for (std::size_t p = 0; p < got.size(); ++p)
            worst = std::max(worst, std::abs(got[p] - want[p]));
        EXPECT_LT(worst, 1e-4f);
    }
}

/// The frame of turn position k of 30 at the bench's state, a full-size hologram.
PlaneData<unsigned char> fullSizeHologram(bench::OpticalBench& bench, std::size_t k, int side)
{
    CameraFrameRequest request;
    request.mode = CameraMode::Acquisition;
    request.hologramCount = turn;
    request.index = k;
    request.turnPosition = k;
    request.exposureMicroseconds = 1000.0;
    request.window.width = side;
    request.window.height = side;
    return bench.render(request);
}

TEST_F(HologramsAnalyserOnTheBench, AFullSizeHologramOfAFieldWithoutCellsReadsThePathErrorItWasTakenAt)
{
    // The product's 1024 x 1024 holograms on the run commands' bench, the path across the field
    // as the analyser reads it, the view on a part of the dish without cells: the chain's reading
    // of each hologram follows the path the bench stands at, a longer path reading longer, whatever
    // the window's side (a fixed reading, a mirror or a scale by the side would not).
    constexpr int fullSide = 1024;
    bench::OpticalBench bench;
    bench::prepareRunBench(bench);
    bench::Ellipsoid faraway;
    faraway.centre = {0.5, 0.5, 0.0};
    faraway.semiAxes = {1e-6, 1e-6, 1e-6};
    faraway.delta = 0.01;
    bench.setSample({faraway});
    const auto truth = bench.truth();
    bench.setCalibratedTurn(truth.sampleFocusZ);
    const auto calibrated = bench.state();
    const std::array<std::size_t, 2> full{fullSide, fullSide};
    algochain::ProcChainHoloToGPU upload(full);
    algochain::ProcChainHologramToCalibData calib(full, instrument->camera().pixelSize(), waveNumber, false, 8);
    int compared = 0;
    for (const double offset : {-1.5, 0.0, 1.5}) {
        auto state = calibrated;
        state.opdWire = calibrated.opdWire + offset;
        bench.setState(state);
        for (std::size_t k = 0; k < static_cast<std::size_t>(turn); k += 3) {
            // The bench's path error at the frame's arm angle, in the unit's steps.
            const double error = state.opdWire - truth.opdZeroOffset - bench.opdStar(2.0 * std::numbers::pi * k / turn);
            // Within the field's reach (some 5 steps to a corner), where the visibility peaks inside it.
            if (std::abs(error) > 3.0)
                continue;
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", position " << k << ", error " << error);
            const auto hologram = fullSizeHologram(bench, k, fullSide);
            const auto figures = calib(upload(hologram.data()), true);
            EXPECT_NEAR(figures.opd_corr, error, 0.8);
            ++compared;
        }
    }
    EXPECT_GE(compared, 15);
}

TEST_F(HologramsAnalyserOnTheBench, ATurnAtTm1GivesTheTiltsOfTheChain)
{
    const auto holograms = recordTurn(Level::TM1);
    ASSERT_EQ(holograms.size(), static_cast<std::size_t>(turn));
    const auto tm1 = analyser->tm1Data();
    ASSERT_EQ(tm1.size(), holograms.size());
    algochain::ProcChainHoloToGPU upload(dims);
    algochain::ProcChainImageToTM1 tilts(dims);
    for (std::size_t k = 0; k < holograms.size(); ++k) {
        SCOPED_TRACE(k);
        const auto expected = tilts(upload(holograms[k].data()));
        EXPECT_GT(tm1[k].sum, 0);
        EXPECT_NEAR(tm1[k].tiltX, expected[0], 1e-5 * std::abs(expected[2]));
        EXPECT_NEAR(tm1[k].tiltY, expected[1], 1e-5 * std::abs(expected[2]));
        EXPECT_NEAR(tm1[k].sum, expected[2], 1e-5 * std::abs(expected[2]));
    }
    // A TM1 turn serves no other level.
    analyser->acceptData(Level::TM1);
    EXPECT_FALSE(analyser->hasData(Level::OPD3));
}

} // namespace
} // namespace zv::devices::test
