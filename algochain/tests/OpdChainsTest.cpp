/*
 * Tests how two GPU chains turn the position of a hologram's visibility peak into a correction,
 * together with the closed formula for it. ProcChainCudaOPD3 is called with the hologram itself,
 * while ProcChainHologramToCalibData works on the pointer that ProcChainHoloToGPU returns, so an
 * upload has to come first. The synthetic holograms put the peak at a chosen row and column, which
 * makes the right answer computable. The formula is checked on its own against oneRowBelow and
 * then serves as the reference for peaks and carriers in general position.
 */
#include "CalibrationHolograms.h"
#include "SideBuffers.h"
#include "TraceLevel.h"

#include <algochain/ProcessingFatalError.h>
#include <algochain/procchain/OpdFromVisibilityPeak.h>
#include <algochain/procchain/ProcChainCudaOPD3.h>
#include <algochain/procchain/ProcChainHoloToGPU.h>
#include <algochain/procchain/ProcChainHologramToCalibData.h>
#include <algochain/testing/GpuFixture.h>

#include <definitions/algorithm/ReconstructionData.h>
#include <properties/Quantity.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::test {
namespace {

using algochain::OpdFromVisibilityPeak;
using algochain::opdFromVisibilityPeak;
using algochain::ProcChainCudaOPD3;
using algochain::ProcChainHologramToCalibData;
using algochain::ProcChainHoloToGPU;

constexpr int N = 128;
constexpr int CARRIER = 32;
// The two pitches differ so that a mix-up of the axes shows. PIXEL is the step from row to row and
// goes with the first carrier component; PIXEL_HEIGHT is the step from column to column and goes
// with the second.
constexpr float PIXEL = 5.5e-6f;
constexpr float PIXEL_HEIGHT = 6.0e-6f;
constexpr float WAVE_NUMBER = 1.0e6f;

/// The correction of a visibility peak one row below the centre under a carrier (c0, 0):
/// the peak lies one pixel along the carrier.
double oneRowBelow(float pixel, int c0)
{
    // For c0 = 32 the carrier frequency is 32 / (128 * 5.5e-6) = 45455, far below the wave number
    // of 1e6, so the root is real. The ratio of root to carrier is about 21.98 and the result
    // about 6.76e-3. It is computed in double, independently of the function under test.
    const double kc = c0 / (double(N) * pixel);
    const double k = WAVE_NUMBER;
    return pixel / (std::sqrt(k * k - kc * kc) / kc * 3.7e-5);
}

/// Row and column of the largest value of a map (the first of equal ones).
std::array<int, 2> peakOf(const PlaneData<float>& map)
{
    const float* values = map.data();
    const auto index = static_cast<int>(std::max_element(values, values + map.elementCount()) - values);
    // The map is stored row by row: index 5210 at width 128 is row 40, column 90.
    return {index / map.width(), index % map.width()};
}

float meanOf(const PlaneData<float>& map)
{
    // Summing in double keeps rounding errors from piling up over the 16384 elements of an N by N
    // map, so the tight relative tolerances of the callers hold.
    double sum = 0;
    for (std::size_t i = 0; i < map.elementCount(); ++i)
        sum += map.data()[i];
    return static_cast<float>(sum / static_cast<double>(map.elementCount()));
}

// Two missing maps count as equal, one missing map does not. The values are compared as bytes, so
// a NaN equals the same NaN and 0 differs from -0: this asks for a repeatable result, not a close
// one.
bool sameMap(const std::optional<PlaneData<float>>& a, const std::optional<PlaneData<float>>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return a->height() == b->height() && a->width() == b->width()
           && std::memcmp(a->data(), b->data(), a->elementCount() * sizeof(float)) == 0;
}

TEST(OpdFromVisibilityPeakTest, ClosedFormsAndDegenerateCarriers)
{
    const std::array<int, 2> dims{N, N};
    const std::array<float, 2> pixel{PIXEL, PIXEL_HEIGHT};
    // The centre of a 128 by 128 map is (64, 64). A peak there has no offset to project, so the
    // result is exactly 0 whatever the direction of this carrier.
    const auto centre = opdFromVisibilityPeak({64, 64}, dims, {CARRIER, 7}, pixel, WAVE_NUMBER);
    EXPECT_EQ(centre.projected, 0.0f);
    EXPECT_EQ(centre.opd, 0.0f);

    const auto below = opdFromVisibilityPeak({65, 64}, dims, {CARRIER, 0}, pixel, WAVE_NUMBER);
    EXPECT_NEAR(below.projected, PIXEL, PIXEL * 1e-5);
    EXPECT_NEAR(below.opd, oneRowBelow(PIXEL, CARRIER), std::abs(oneRowBelow(PIXEL, CARRIER)) * 1e-5);
    // Along a negative carrier the same peak lies one pixel backwards.
    const auto against = opdFromVisibilityPeak({65, 64}, dims, {-CARRIER, 0}, pixel, WAVE_NUMBER);
    EXPECT_NEAR(against.projected, -PIXEL, PIXEL * 1e-5);
    // One column right under a carrier (0, c1): the column pitch.
    const auto right = opdFromVisibilityPeak({64, 65}, dims, {0, 20}, pixel, WAVE_NUMBER);
    EXPECT_NEAR(right.projected, PIXEL_HEIGHT, PIXEL_HEIGHT * 1e-5);

    // Without a carrier there is no direction to project on; the function reports this through a
    // value that is not finite rather than by throwing.
    const auto noCarrier = opdFromVisibilityPeak({65, 64}, dims, {0, 0}, pixel, WAVE_NUMBER);
    EXPECT_FALSE(std::isfinite(noCarrier.opd));
    // A wave number below the carrier frequency has no axial component.
    const auto evanescent = opdFromVisibilityPeak({65, 64}, dims, {CARRIER, 0}, pixel, 10.0f);
    EXPECT_TRUE(std::isnan(evanescent.opd));
}

using OpdChainsTest = GpuFixture;

// Holds the pitches in the same order as the array in opd3, so that both chains see the same
// pixel.
ReconstructionData::CameraPixelSize pixelSize()
{
    return ReconstructionData::CameraPixelSize(Distance(PIXEL), Distance(PIXEL_HEIGHT));
}

// The defaults describe the usual chain; a test names just the field it changes, as in
// opd3({.saveMaps = true}).
struct Opd3Settings
{
    bool saveMaps = false;
    float waveNumber = WAVE_NUMBER;
};

ProcChainCudaOPD3 opd3(const Opd3Settings& settings)
{
    return ProcChainCudaOPD3(N, N, {PIXEL, PIXEL_HEIGHT}, settings.waveNumber, settings.saveMaps, 4.0f, 2.0f, 4.0f);
}

TEST_F(OpdChainsTest, Opd3LocatesTheVisibilityPeakAlongTheCarrier)
{
    const auto chain = opd3({});
    EXPECT_TRUE(chain.isCuda());
    const auto centred = envelopeHologram(N, CARRIER, 0, N / 2, N / 2);
    const auto centre = chain(centred.data());
    EXPECT_EQ(centre.opd_corr, 0.0f);
    EXPECT_EQ(centre.max_coord_projected_on_cw, 0.0f);
    // The three maps are optional and stay empty unless saveMaps is set.
    EXPECT_FALSE(centre.blurred_holo || centre.cw_map_float || centre.total_visibility_map_float);

    // The temporary hologram lives until the end of the full expression, so its data pointer stays
    // valid during the call.
    const auto below = chain(envelopeHologram(N, CARRIER, 0, N / 2 + 1, N / 2).data());
    EXPECT_NEAR(below.max_coord_projected_on_cw, PIXEL, PIXEL * 1e-5);
    EXPECT_NEAR(below.opd_corr, oneRowBelow(PIXEL, CARRIER), oneRowBelow(PIXEL, CARRIER) * 1e-4);

    // Ten rows above, with the carrier tilted: the closed form of the general projection.
    const auto tilted = chain(envelopeHologram(N, CARRIER, 8, N / 2 - 10, N / 2).data());
    const auto expected =
        opdFromVisibilityPeak({N / 2 - 10, N / 2}, {N, N}, {CARRIER, 8}, {PIXEL, PIXEL_HEIGHT}, WAVE_NUMBER);
    EXPECT_FLOAT_EQ(tilted.max_coord_projected_on_cw, expected.projected);
    EXPECT_FLOAT_EQ(tilted.opd_corr, expected.opd);

    // The same hologram again: the kernels are kept and the answer is the same to the bit.
    const auto again = chain(centred.data());
    EXPECT_TRUE(sameBits(again.opd_corr, centre.opd_corr));
    EXPECT_TRUE(sameBits(again.mean_coherence, centre.mean_coherence));
    EXPECT_TRUE(sameBits(again.max_coord_projected_on_cw, centre.max_coord_projected_on_cw));
}

TEST_F(OpdChainsTest, BothChainsTraceTheirCorrection)
{
    const TraceLevel trace;
    LogCapture log;
    // The peak sits in the centre, so the correction is exactly 0 and its text can be searched for
    // without depending on how a fraction is printed.
    const auto hologram = envelopeHologram(N, CARRIER, 0, N / 2, N / 2);
    opd3({})(hologram.data());
    ProcChainHoloToGPU upload({N, N});
    ProcChainHologramToCalibData({N, N}, pixelSize(), WAVE_NUMBER, false, 8)(upload(hologram.data()), true);
    const auto opd = log.matching("ProcChainCudaOPD3:");
    // ASSERT rather than EXPECT, because the lines below index the first match.
    ASSERT_EQ(opd.size(), 1u);
    EXPECT_EQ(opd[0].level, spdlog::level::trace);
    EXPECT_NE(opd[0].text.find(" Opd Corr: 0, Mean Coherence : "), std::string::npos) << opd[0].text;
    const auto calib = log.matching("ProcChainHologramToCalibData:");
    ASSERT_EQ(calib.size(), 1u);
    EXPECT_EQ(calib[0].level, spdlog::level::trace);
    EXPECT_NE(calib[0].text.find(" Opd Correction: 0"), std::string::npos) << calib[0].text;
}

TEST_F(OpdChainsTest, Opd3MapsForDevelopment)
{
    const auto chain = opd3({.saveMaps = true});
    // Row and column differ, and neither is the centre, so swapped axes or a peak that defaults to
    // the centre would be noticed.
    const auto hologram = envelopeHologram(N, CARRIER, 0, 40, 90);
    const auto result = chain(hologram.data());
    // The optionals are dereferenced from here on, so the test must stop if one is empty.
    ASSERT_TRUE(result.blurred_holo && result.cw_map_float && result.total_visibility_map_float);
    for (const auto* map : {&*result.blurred_holo, &*result.cw_map_float, &*result.total_visibility_map_float}) {
        EXPECT_EQ(map->height(), N);
        EXPECT_EQ(map->width(), N);
    }
    // The local average of fringes around 100 is 100; the fringe amplitude of the hologram over
    // it follows the envelope; the side band carries half of its peak of 0.8, less what the
    // smoothing takes.
    EXPECT_NEAR(meanOf(*result.blurred_holo), 100.0f, 0.5f);
    EXPECT_EQ(peakOf(*result.total_visibility_map_float), (std::array{40, 90}));
    const float peak = result.cw_map_float->data()[40 * N + 90];
    EXPECT_GT(peak, 0.35f);
    EXPECT_LT(peak, 0.4f);
    // This chain averages the visibility map, a ratio. The calibration chain averages its
    // coherence map, which is in units of the hologram, so the two mean_coherence values are not
    // comparable.
    EXPECT_NEAR(result.mean_coherence, meanOf(*result.total_visibility_map_float), 1e-4f * result.mean_coherence);

    const auto again = chain(hologram.data());
    EXPECT_TRUE(sameMap(again.blurred_holo, result.blurred_holo));
    EXPECT_TRUE(sameMap(again.cw_map_float, result.cw_map_float));
    EXPECT_TRUE(sameMap(again.total_visibility_map_float, result.total_visibility_map_float));
}

TEST_F(OpdChainsTest, GpuFailuresReachTheCallerAsFatalErrorsAndTheChainsStayUsable)
{
    const auto hologram = envelopeHologram(N, CARRIER, 0, N / 2 + 1, N / 2);
    const auto chain = opd3({});
    // The reference is taken before the failure is set up, so that the call after it can be
    // compared to the bit.
    const auto before = chain(hologram.data());
    failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
    EXPECT_THROW(chain(hologram.data()), algochain::ProcessingFatalError);
    // The failure is used up by the call that throws: the next one must succeed with nothing reset
    // in between.
    EXPECT_TRUE(sameBits(chain(hologram.data()).opd_corr, before.opd_corr));

    ProcChainHoloToGPU upload({N, N});
    const ProcChainHologramToCalibData calib({N, N}, pixelSize(), WAVE_NUMBER, false, 8);
    // One upload serves all three calls below. The last must match the first, so the chain may not
    // alter its input, not even in a run that fails halfway.
    float* buffer = upload(hologram.data());
    const auto calibBefore = calib(buffer, true);
    failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
    EXPECT_THROW(calib(buffer, true), algochain::ProcessingFatalError);
    EXPECT_TRUE(sameBits(calib(buffer, true).opd_corr, calibBefore.opd_corr));
}

TEST_F(OpdChainsTest, Opd3WithAWaveNumberBelowTheCarrierGivesNaN)
{
    const auto chain = opd3({.waveNumber = 10.0f});
    const auto result = chain(envelopeHologram(N, CARRIER, 0, N / 2 + 3, N / 2).data());
    // Only the correction needs the axial component. The coherence and the projected peak position
    // do not depend on it and stay finite.
    EXPECT_TRUE(std::isnan(result.opd_corr));
    EXPECT_TRUE(std::isfinite(result.mean_coherence));
    EXPECT_TRUE(std::isfinite(result.max_coord_projected_on_cw));
}

// keepMaps is fixed when the chain is built, while computeOpd is chosen at each call.
struct CalibVariant
{
    bool keepMaps;
    bool computeOpd;
};

TEST_F(OpdChainsTest, CalibDataOfAnUploadedHologram)
{
    ProcChainHoloToGPU upload({N, N});
    const auto centred = envelopeHologram(N, CARRIER, 0, N / 2, N / 2);
    const auto below = envelopeHologram(N, CARRIER, 0, N / 2 + 1, N / 2);
    for (const auto [keepMaps, computeOpd] :
         {CalibVariant{false, true}, CalibVariant{true, true}, CalibVariant{true, false}, CalibVariant{false, false}}) {
        SCOPED_TRACE(std::string("keepMaps ") + (keepMaps ? "on" : "off") + ", computeOpd "
                     + (computeOpd ? "on" : "off"));
        // The same upload object serves all four variants, so it has to work again after a reset
        // as well as for two holograms in a row.
        upload.reset();
        const ProcChainHologramToCalibData chain({N, N}, pixelSize(), WAVE_NUMBER, keepMaps, 8);
        const auto centre = chain(upload(centred.data()), computeOpd);
        const auto oneRow = chain(upload(below.data()), computeOpd);
        EXPECT_EQ(centre.coherence_map_float.has_value(), keepMaps);
        // The visibility map is a by-product of the correction, so it takes both switches; the
        // coherence map depends on keepMaps alone.
        EXPECT_EQ(centre.total_visibility_map_float.has_value(), keepMaps && computeOpd);
        EXPECT_GT(centre.mean_coherence, 0.0f);
        if (computeOpd) {
            EXPECT_EQ(centre.opd_corr, 0.0f);
            EXPECT_NEAR(oneRow.opd_corr, oneRowBelow(PIXEL, CARRIER), oneRowBelow(PIXEL, CARRIER) * 1e-4);
        } else {
            // A correction that was not requested is NaN and not 0, because 0 is the genuine
            // answer for a centred peak.
            EXPECT_TRUE(std::isnan(centre.opd_corr));
            EXPECT_TRUE(std::isnan(oneRow.opd_corr));
        }
        if (keepMaps) {
            const auto& coherence = *centre.coherence_map_float;
            EXPECT_EQ(coherence.height(), N);
            EXPECT_EQ(coherence.width(), N);
            EXPECT_NEAR(centre.mean_coherence, meanOf(coherence), 1e-4f * centre.mean_coherence);
            // Twice the side-band amplitude of fringes of amplitude 80 V: at most 80.
            EXPECT_EQ(peakOf(coherence), (std::array{N / 2, N / 2}));
            EXPECT_GT(coherence.data()[(N / 2) * N + N / 2], 40.0f);
            EXPECT_LT(coherence.data()[(N / 2) * N + N / 2], 80.0f);
        }
        if (keepMaps && computeOpd) {
            // Coherence over the zero order, which is the background of 100.
            const auto& visibility = *centre.total_visibility_map_float;
            EXPECT_EQ(peakOf(visibility), (std::array{N / 2, N / 2}));
            // The coherence at the peak lies between 40 and 80, so the visibility there is between
            // about 0.4 and 0.8.
            EXPECT_NEAR(visibility.data()[(N / 2) * N + N / 2],
                        centre.coherence_map_float->data()[(N / 2) * N + N / 2] / 100.0f, 0.01f);
        }
    }
}

TEST_F(OpdChainsTest, CalibDataGivesTheSameAnswerTwice)
{
    ProcChainHoloToGPU upload({N, N});
    // Maps are kept so that they can be compared too, not just the scalars.
    const ProcChainHologramToCalibData chain({N, N}, pixelSize(), WAVE_NUMBER, true, 8);
    const auto hologram = envelopeHologram(N, CARRIER, 6, 30, 100);
    const auto first = chain(upload(hologram.data()), true);
    const auto second = chain(upload(hologram.data()), true);
    EXPECT_TRUE(sameBits(first.mean_coherence, second.mean_coherence));
    EXPECT_TRUE(sameBits(first.opd_corr, second.opd_corr));
    EXPECT_TRUE(sameMap(first.coherence_map_float, second.coherence_map_float));
    EXPECT_TRUE(sameMap(first.total_visibility_map_float, second.total_visibility_map_float));
    // The chain has to find both the peak and the carrier (32, 6) in the hologram by itself; the
    // formula is given them directly.
    const auto expected = opdFromVisibilityPeak({30, 100}, {N, N}, {CARRIER, 6}, {PIXEL, PIXEL_HEIGHT}, WAVE_NUMBER);
    EXPECT_FLOAT_EQ(first.opd_corr, expected.opd);
}

TEST_F(OpdChainsTest, CalibDataWithAWaveNumberBelowTheCarrierGivesNaN)
{
    ProcChainHoloToGPU upload({N, N});
    const ProcChainHologramToCalibData chain({N, N}, pixelSize(), 10.0f, false, 8);
    const auto result = chain(upload(envelopeHologram(N, CARRIER, 0, 70, 60).data()), true);
    // As with the other chain, the missing axial component spoils the correction but leaves the
    // coherence finite.
    EXPECT_TRUE(std::isnan(result.opd_corr));
    EXPECT_TRUE(std::isfinite(result.mean_coherence));
}

TEST_F(OpdChainsTest, CalibDataMovesAndRefusesCallsWhenMovedFrom)
{
    ProcChainHoloToGPU upload({N, N});
    const auto hologram = envelopeHologram(N, CARRIER, 0, N / 2 + 1, N / 2);
    // The buffer comes from upload, not from the chain, so it remains usable while the chain is
    // moved around.
    float* buffer = upload(hologram.data());
    ProcChainHologramToCalibData chain({N, N}, pixelSize(), WAVE_NUMBER, false, 8);
    const auto before = chain(buffer, true);

    ProcChainHologramToCalibData moved(std::move(chain));
    EXPECT_TRUE(sameBits(moved(buffer, true).opd_corr, before.opd_corr));
    // Calling the moved-from chain is deliberate: it must refuse with a logged LogicError instead
    // of working without its work space.
    expectLoggedThrow<LogicError>([&] { chain(buffer, true); },
                                  "The calibration-data chain was moved from and holds no work space");

    // Built for 4 by 4 so that the assignment has to replace an existing work space of another
    // size; the 128 by 128 result afterwards shows that it did.
    ProcChainHologramToCalibData assigned({4, 4}, pixelSize(), WAVE_NUMBER, false, 1);
    assigned = std::move(moved);
    EXPECT_TRUE(sameBits(assigned(buffer, true).opd_corr, before.opd_corr));
    // The refusal does not depend on computeOpd: it also comes when no correction is requested.
    expectLoggedThrow<LogicError>([&] { moved(buffer, false); },
                                  "The calibration-data chain was moved from and holds no work space");
}

TEST_F(OpdChainsTest, DestroyingTheChainsFreesTheirDeviceMemory)
{
    {
        // The inner scope destroys both chains and the upload before the final check.
        const auto chain = opd3({});
        const ProcChainHologramToCalibData calib({N, N}, pixelSize(), WAVE_NUMBER, false, 8);
        ProcChainHoloToGPU upload({N, N});
        const auto hologram = envelopeHologram(N, CARRIER, 0, 60, 60);
        chain(hologram.data());
        calib(upload(hologram.data()), true);
        // Shows that memory was really in use, without which the zero below would prove nothing.
        EXPECT_GT(usedDeviceMemory(), 0u);
    }
    EXPECT_EQ(usedDeviceMemory(), 0u);
}

} // namespace
} // namespace zv::test
