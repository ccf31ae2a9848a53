#include <definitions/microscope/Configuration.h>
#include <hardware/control/ZVControlMockPort.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/serial/SerialPortEnumerator.h>
#include <hardware/testbench/BenchControlUnit.h>
#include <hardware/testbench/BenchEmulation.h>
#include <hardware/testbench/BenchImageSource.h>
#include <hardware/testbench/BenchLedSource.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/PortSettings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <atomic>
#include <numbers>
#include <vector>

namespace zv::devices::bench {
namespace {

constexpr double PI = std::numbers::pi;

/// The centroid (x, y) of the pixels above threshold, and their count.
struct Centroid
{
    double x = 0;
    double y = 0;
    std::size_t pixels = 0;
};

Centroid centroid(const PlaneData<unsigned char>& plane, int threshold)
{
    Centroid found;
    double weight = 0;
    for (int r = 0; r < plane.height(); ++r)
        for (int c = 0; c < plane.width(); ++c) {
            const int value = plane.data()[std::size_t(r) * plane.width() + c];
            if (value <= threshold)
                continue;
            found.x += c * value;
            found.y += r * value;
            weight += value;
            ++found.pixels;
        }
    if (weight > 0) {
        found.x /= weight;
        found.y /= weight;
    }
    return found;
}

int brightest(const PlaneData<unsigned char>& plane)
{
    int most = 0;
    for (int i = 0; i < plane.height() * plane.width(); ++i)
        most = std::max<int>(most, plane.data()[i]);
    return most;
}

CameraFrameRequest request(CameraMode mode, double gain = 0.0, double exposure = 500.0)
{
    CameraFrameRequest frame;
    frame.mode = mode;
    frame.gain = gain;
    frame.exposureMicroseconds = exposure;
    frame.hologramCount = 30;
    return frame;
}

/// One sphere of 10 µm at the centre of the field.
std::vector<Ellipsoid> sphere(double index, double medium)
{
    Ellipsoid ball;
    ball.semiAxes = {5e-6, 5e-6, 5e-6};
    ball.delta = index - medium;
    return {ball};
}

class Bench : public ::testing::Test
{
protected:
    Bench()
    {
        auto state = m_bench.state();
        state.laserOn = true;
        state.dac = 255;
        state.whiteLight = true;
        m_bench.setState(state);
    }

    void obstructReference()
    {
        auto state = m_bench.state();
        state.auxObstructed[0] = {2500, 2500};
        state.aux[0] = {2500, 2500};
        m_bench.setState(state);
    }

    /// Without noise: every shot has noise of its own, and a case that compares the frames of two
    /// states for equality compares their fields.
    void noiseless()
    {
        auto truth = m_bench.truth();
        truth.noise = 0.0;
        m_bench.setTruth(truth);
    }

    OpticalBench m_bench;
};

TEST_F(Bench, TheObstructedSpotMovesLinearlyWithTheMainMirrorsErrorAndIsDarkOutsideTheAperture)
{
    obstructReference();
    ASSERT_TRUE(m_bench.referenceObstructed());
    const auto truth = m_bench.truth();
    const auto star = m_bench.tm1Star(0.0);
    const MirrorPair errors[] = {{0.0, 0.0}, {0.01, 0.0}, {0.0, -0.02}, {0.03, 0.01}, {-0.05, 0.06}};
    for (const auto& error : errors) {
        SCOPED_TRACE(std::to_string(error[0]) + ", " + std::to_string(error[1]));
        auto state = m_bench.state();
        state.tm1 = {star[0] + error[0], star[1] + error[1]};
        m_bench.setState(state);
        const auto frame = m_bench.render(request(CameraMode::Calibration));
        ASSERT_EQ(frame.height(), 1024);
        const auto spot = centroid(frame, 20);
        ASSERT_GT(spot.pixels, 10u);
        EXPECT_NEAR(spot.x, 512 + truth.spotScale * error[0], 0.3);
        EXPECT_NEAR(spot.y, 512 + truth.spotScale * error[1], 0.3);
    }
    // Beyond the aperture's radius the spot is cut: only noise is left.
    auto state = m_bench.state();
    state.tm1 = {star[0] + 1.2 * truth.apertureRadius / truth.spotScale, star[1]};
    m_bench.setState(state);
    EXPECT_LE(brightest(m_bench.render(request(CameraMode::Calibration))), 4);
    // Right at the edge, the half of the spot outside is dark.
    state.tm1 = {star[0] + truth.apertureRadius / truth.spotScale, star[1]};
    m_bench.setState(state);
    const auto edge = m_bench.render(request(CameraMode::Calibration));
    EXPECT_GT(brightest(edge), 20);
    for (int c = 512 + static_cast<int>(truth.apertureRadius) + 1; c < 1024; ++c)
        ASSERT_LE(edge.data()[512 * 1024 + c], 4) << c;
}

TEST_F(Bench, WithTheObjectBeamBlockedTheReferenceSpotFollowsTheAuxiliaryMirrorsWhenTheTruthGivesItOne)
{
    auto state = m_bench.state();
    state.objectBlocked = true;
    state.aux[3] = {100, -50};
    m_bench.setState(state);
    // By default the reference lights the sensor evenly: no spot, as before.
    ASSERT_FALSE(m_bench.referenceSpot(1024, 1024));
    const auto even = m_bench.render(request(CameraMode::Calibration));
    EXPECT_LT(brightest(even) - even.data()[0], 10);

    auto truth = m_bench.truth();
    truth.referenceSpotCentre = {{3, {40, 10}}, {2, {-200, 0}}};
    m_bench.setTruth(truth);
    struct Case
    {
        MirrorPair tm4;
        MirrorPair tm3;
    };
    const Case cases[] = {{{40, 10}, {-200, 0}},
                          {{140, 10}, {-200, 0}},
                          {{40, -290}, {-200, 0}},
                          {{40, 10}, {-100, 200}},
                          {{-300, 500}, {0, -100}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tm4[0]) + ", " + std::to_string(c.tm4[1]) + " / " + std::to_string(c.tm3[0]));
        state.aux[3] = c.tm4;
        state.aux[2] = c.tm3;
        m_bench.setState(state);
        const double x = 512 + truth.referenceSpotScale * (c.tm4[0] - 40 + c.tm3[0] + 200);
        const double y = 512 + truth.referenceSpotScale * (c.tm4[1] - 10 + c.tm3[1]);
        const auto spot = centroid(m_bench.render(request(CameraMode::Calibration)), 20);
        ASSERT_GT(spot.pixels, 10u);
        EXPECT_NEAR(spot.x, x, 0.3);
        EXPECT_NEAR(spot.y, y, 0.3);
    }
    // The reference spot is cut by the same aperture as the object's.
    state.aux[2] = {-200, 0};
    state.aux[3] = {40 + 1.2 * truth.apertureRadius / truth.referenceSpotScale, 10};
    m_bench.setState(state);
    EXPECT_LE(brightest(m_bench.render(request(CameraMode::Calibration))), 4);
    // With both beams on it is a hologram again, lighting the whole sensor.
    state.aux[3] = {40, 10};
    state.objectBlocked = false;
    m_bench.setState(state);
    EXPECT_GT(centroid(m_bench.render(request(CameraMode::Calibration)), 20).pixels, 1000000u);
}

/// The fringes' amplitude: the root mean square of a hologram less one without fringes (the same
/// frame index, hence the same noise).
double fringeAmplitude(const PlaneData<unsigned char>& plane, const PlaneData<unsigned char>& flat)
{
    double sum = 0;
    const std::size_t pixels = std::size_t(plane.height()) * plane.width();
    for (std::size_t i = 0; i < pixels; ++i) {
        const double difference = double(plane.data()[i]) - double(flat.data()[i]);
        sum += difference * difference;
    }
    return std::sqrt(sum / double(pixels));
}

TEST_F(Bench, FringeVisibilityPeaksAtTheBestOpticalPathAndFallsTo1OverEAtOneCoherenceLength)
{
    noiseless();
    m_bench.setSample(sphere(1.37, m_bench.optics().medium));
    const auto truth = m_bench.truth();
    for (const double armPosition : {0.0, 800.0, 2000.0}) {
        SCOPED_TRACE(armPosition);
        const double theta = 2.0 * PI * armPosition / m_bench.optics().armStepsPerTurn;
        const double best = m_bench.opdStar(theta);
        const auto frameAt = [&](double offset) {
            auto state = m_bench.state();
            state.armPosition = armPosition;
            state.tm1 = m_bench.tm1Star(theta);
            state.opdWire = truth.opdZeroOffset + best + offset;
            m_bench.setState(state);
            return m_bench.render(request(CameraMode::Acquisition));
        };
        const auto flat = frameAt(20.0 * truth.coherenceLength);
        const auto amplitudeAt = [&](double offset) { return fringeAmplitude(frameAt(offset), flat); };
        const double peak = amplitudeAt(0.0);
        EXPECT_NEAR(m_bench.visibility(theta), 1.0, 1e-12);
        ASSERT_GT(peak, 5.0);
        for (const double offset : {-truth.coherenceLength, truth.coherenceLength}) {
            SCOPED_TRACE(offset);
            EXPECT_NEAR(amplitudeAt(offset) / peak, std::exp(-1.0), 0.02);
        }
        EXPECT_LT(amplitudeAt(0.5 * truth.coherenceLength), peak);
        EXPECT_LT(amplitudeAt(3.0 * truth.coherenceLength) / peak, 0.01);
    }
}

double meanCount(const PlaneData<unsigned char>& plane)
{
    double sum = 0;
    const std::size_t pixels = std::size_t(plane.height()) * plane.width();
    for (std::size_t i = 0; i < pixels; ++i)
        sum += plane.data()[i];
    return sum / double(pixels);
}

bool sameFrames(const PlaneData<unsigned char>& a, const PlaneData<unsigned char>& b)
{
    return a.height() == b.height() && a.width() == b.width()
           && std::memcmp(a.data(), b.data(), std::size_t(a.height()) * a.width()) == 0;
}

TEST_F(Bench, InAHologramTheObjectWavePassesOnlyWhileTheMainMirrorsSpotIsWithinTheAperture)
{
    noiseless();
    const auto star = m_bench.tm1Star(0.0);
    const double beyond = 1.2 * m_bench.truth().apertureRadius / m_bench.truth().spotScale;
    auto state = m_bench.state();
    state.opdWire = m_bench.truth().opdZeroOffset + m_bench.opdStar(0.0);
    const auto frame = [&](MirrorPair error, bool objectBlocked) {
        state.tm1 = {star[0] + error[0], star[1] + error[1]};
        state.objectBlocked = objectBlocked;
        m_bench.setState(state);
        return m_bench.render(request(CameraMode::Acquisition));
    };

    // The object wave alone (the reference obstructed): lit within the aperture, dark beyond it in
    // any direction.
    obstructReference();
    state = m_bench.state();
    EXPECT_GT(meanCount(frame({0.0, 0.0}, false)), 5.0);
    EXPECT_GT(meanCount(frame({0.0, 0.9 * beyond / 1.2}, false)), 5.0);
    for (const MirrorPair error :
         {MirrorPair{beyond, 0.0}, MirrorPair{0.0, -beyond}, MirrorPair{0.8 * beyond, 0.8 * beyond}}) {
        SCOPED_TRACE(std::to_string(error[0]) + ", " + std::to_string(error[1]));
        EXPECT_LT(meanCount(frame(error, false)), 1.0);
    }

    // Both beams: with the spot beyond the aperture only the reference is left, as with the object
    // beam blocked, and its intensity follows the truth's relative reference intensity.
    state.aux.clear();
    state.auxObstructed.clear();
    m_bench.setState(state);
    ASSERT_FALSE(m_bench.referenceObstructed());
    const double fullReference = meanCount(frame({0.0, 0.0}, true));
    ASSERT_GT(fullReference, 40.0);
    EXPECT_TRUE(sameFrames(frame({beyond, 0.0}, false), frame({0.0, 0.0}, true)));
    auto truth = m_bench.truth();
    truth.referenceIntensity = 0.25;
    m_bench.setTruth(truth);
    const auto weak = frame({beyond, 0.0}, false);
    EXPECT_TRUE(sameFrames(weak, frame({0.0, 0.0}, true)));
    EXPECT_NEAR(meanCount(weak) / fullReference, 0.25, 0.02);
    // Within the aperture the weaker reference still makes fringes with the object wave.
    const auto hologram = frame({0.0, 0.0}, false);
    EXPECT_GT(fringeAmplitude(hologram, frame({0.0, 0.0}, true)), 5.0);
}

TEST_F(Bench, CountsSaturateOnlyAboveTheGainAndPowerBound)
{
    // A weak sphere: it barely focuses, so the brightest fringe stays near (1 + 0.5)^2.
    m_bench.setSample(sphere(1.34, m_bench.optics().medium));
    auto state = m_bench.state();
    state.opdWire = m_bench.truth().opdZeroOffset + m_bench.opdStar(0.0);
    state.tm1 = m_bench.tm1Star(0.0);
    m_bench.setState(state);
    struct Row
    {
        double gain;
        double dac;
        bool saturated;
    };
    // Far from the bound on either side.
    const Row rows[] = {{0.0, 255, false}, {0.0, 60, false},  {0.5, 255, true},
                        {1.0, 80, true},   {0.25, 10, false}, {0.2, 200, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.gain) + " " + std::to_string(row.dac));
        state.dac = row.dac;
        m_bench.setState(state);
        const double counts = m_bench.countsPerUnit(row.gain, 500.0, true);
        EXPECT_EQ(counts * 2.25 > 255.0, row.saturated);
        const int most = brightest(m_bench.render(request(CameraMode::Acquisition, row.gain, 500.0)));
        if (row.saturated)
            EXPECT_EQ(most, 255);
        else
            EXPECT_LT(most, 255);
    }
    // Without the laser the holograms are dark.
    state.laserOn = false;
    m_bench.setState(state);
    EXPECT_LE(brightest(m_bench.render(request(CameraMode::Acquisition, 1.0, 1000.0))), 4);
}

TEST_F(Bench, LaserPowerRunsLinearlyFromTheDarkToTheFullDacValueInEitherDirection)
{
    struct Row
    {
        double dacFull;
        double dacDark;
        double dac;
        bool laserOn;
        double power;
    };
    const Row rows[] = {
        // Power rising with the DAC value (the default).
        {255, 0, 0, true, 0.0},
        {255, 0, 127.5, true, 0.5},
        {255, 0, 255, true, 1.0},
        // A resistance: a higher value dims the laser, clamped beyond either end.
        {0, 320, 0, true, 1.0},
        {0, 320, 160, true, 0.5},
        {0, 320, 255, true, 65.0 / 320.0},
        {0, 320, 320, true, 0.0},
        {0, 320, 400, true, 0.0},
        {100, 300, 50, true, 1.0},
        // No span between the ends: full power anywhere.
        {0, 0, 77, true, 1.0},
        {0, 320, 0, false, 0.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.dacFull << " " << row.dacDark << " " << row.dac << " " << row.laserOn);
        auto truth = m_bench.truth();
        truth.dacFull = row.dacFull;
        truth.dacDark = row.dacDark;
        m_bench.setTruth(truth);
        auto state = m_bench.state();
        state.dac = row.dac;
        state.laserOn = row.laserOn;
        m_bench.setState(state);
        EXPECT_NEAR(m_bench.countsPerUnit(0.0, 1.0, true), truth.countScale * row.power, 1e-12);
        // Light that is not the laser's does not depend on it.
        EXPECT_NEAR(m_bench.countsPerUnit(0.0, 1.0, false), truth.countScale, 1e-12);
    }
}

TEST_F(Bench, TheAutofocusSpotMovesBySensitivityPerMicrometreAlongItsAxis)
{
    const auto truth = m_bench.truth();
    const double norm = std::hypot(truth.autofocusAxis[0], truth.autofocusAxis[1]);
    const auto spotAt = [&](double micrometres) {
        m_bench.setStagePosition({0.0, 0.0, truth.autofocusFocusZ + micrometres * 1e-6});
        const auto frame = m_bench.render(request(CameraMode::HardwareAutofocus, 0.0, 1000.0));
        EXPECT_EQ(frame.height(), 1216);
        EXPECT_EQ(frame.width(), 1936);
        return centroid(frame, 20);
    };
    const auto focused = spotAt(0.0);
    EXPECT_NEAR(focused.x, 968, 0.3);
    EXPECT_NEAR(focused.y, 608, 0.3);
    for (const double dz : {1.0, 5.0, -3.0, 20.0}) {
        SCOPED_TRACE(dz);
        const auto spot = spotAt(dz);
        const double along =
            ((spot.x - focused.x) * truth.autofocusAxis[0] + (spot.y - focused.y) * truth.autofocusAxis[1]) / norm;
        const double across =
            ((spot.y - focused.y) * truth.autofocusAxis[0] - (spot.x - focused.x) * truth.autofocusAxis[1]) / norm;
        EXPECT_NEAR(along, truth.autofocusSensitivity * dz, 0.3);
        EXPECT_NEAR(across, 0.0, 0.3);
    }
}

TEST_F(Bench, FluorescenceShowsItsCompartmentsAndIsBlackWithTheLedOff)
{
    auto truth = m_bench.truth();
    truth.noise = 0;
    m_bench.setTruth(truth);
    const auto lit = [&](FluoChannel channel, double led) {
        m_bench.setLedIntensity(led);
        auto frame = request(CameraMode::Fluorescence, 0.0, 1000.0);
        frame.channel = channel;
        const auto plane = m_bench.render(frame);
        std::size_t count = 0;
        for (int i = 0; i < plane.height() * plane.width(); ++i)
            count += plane.data()[i] > 0 ? 1 : 0;
        return count;
    };
    EXPECT_EQ(lit(FluoChannel::DAPI, 0.0), 0u);
    EXPECT_EQ(lit(FluoChannel::GFP, 0.0), 0u);
    const auto nuclei = lit(FluoChannel::DAPI, 0.5);
    const auto cells = lit(FluoChannel::GFP, 0.5);
    EXPECT_GT(nuclei, 100u);
    EXPECT_GT(cells, 3 * nuclei);
    // White light without the lamp is black too.
    auto state = m_bench.state();
    state.whiteLight = false;
    m_bench.setState(state);
    EXPECT_EQ(brightest(m_bench.render(request(CameraMode::WhiteLight))), 0);
}

TEST(RunBench, TheInstrumentsWhiteLightPresetShowsTheDishsCellsWithinTheCamerasRange)
{
    // The emulated instrument's white light at its preset (20 ms at gain 0 as built): the clear
    // medium about half the range, the cells of the dish apart from it, almost nothing saturated.
    OpticalBench bench;
    zv::devices::bench::prepareRunBench(bench);
    zv::devices::bench::placeDishAtRest(bench);
    auto state = bench.state();
    state.whiteLight = true;
    bench.setState(state);
    const zv::AcquisitionParams preset = zv::Configuration().whiteLightSettings;
    const auto frame = bench.render(request(CameraMode::WhiteLight, preset.gain, preset.exposure));
    const std::size_t pixels = std::size_t(frame.height()) * frame.width();
    ASSERT_GT(pixels, 0u);
    std::vector<unsigned char> sorted(frame.data(), frame.data() + pixels);
    std::sort(sorted.begin(), sorted.end());
    const int median = sorted[pixels / 2];
    EXPECT_GT(median, 90);
    EXPECT_LT(median, 170);
    EXPECT_LT(std::count(sorted.begin(), sorted.end(), 255), std::ptrdiff_t(pixels / 100));
    // The cells in focus, faint as phase objects are: darker and brighter than the medium well
    // beyond the noise of a count.
    EXPECT_LT(sorted[pixels / 200], median - 10);
    EXPECT_GT(sorted[pixels - pixels / 200 - 1], median + 10);
}

TEST(RunBench, TheMainMirrorsSpotFillsTheSamePartOfEveryHologramWindow)
{
    // The calibration judges a frame by its mean and the spot's offset by the quadrants' share of
    // the frame's light: the run instrument's spot (its 256 x 256 holograms' pixels) looks alike
    // in the application configuration's 1024 x 1024 window and in any between.
    OpticalBench bench;
    zv::devices::bench::prepareRunBench(bench);
    auto truth = bench.truth();
    truth.noise = 0.0;
    bench.setTruth(truth);
    auto state = bench.state();
    state.laserOn = true;
    state.dac = 160; // half the laser's power, the spot's peak well below saturation
    state.referenceBlocked = true;
    const auto star = bench.tm1Star(0.0);
    const MirrorPair error{0.03, -0.02};
    state.tm1 = {star[0] + error[0], star[1] + error[1]};
    bench.setState(state);
    struct Seen
    {
        double mean, right, lower, x, y;
    };
    const auto seen = [&](int rows, int columns) {
        auto frame = request(CameraMode::Calibration, 0.0, 500.0);
        frame.window.height = rows;
        frame.window.width = columns;
        const auto plane = bench.render(frame);
        double sum = 0, right = 0, lower = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const double value = plane.data()[std::size_t(r) * columns + c];
                sum += value;
                right += c >= columns / 2 ? value : -value;
                lower += r >= rows / 2 ? value : -value;
            }
        const auto spot = centroid(plane, 20);
        return Seen{sum / (double(rows) * columns), right / sum, lower / sum, (spot.x - columns / 2.0) / columns,
                    (spot.y - rows / 2.0) / rows};
    };
    const Seen small = seen(256, 256);
    // The spot 200 pixels per mirror unit off the centre: right and up (the camera's y grows
    // downwards), bright enough for the calibration's mean of 10.
    EXPECT_NEAR(small.x, 200.0 * error[0] / 256, 0.005);
    EXPECT_NEAR(small.y, 200.0 * error[1] / 256, 0.005);
    EXPECT_GT(small.mean, 10.0);
    for (const int side : {512, 1024, 384}) {
        SCOPED_TRACE(side);
        const Seen large = seen(side, side);
        EXPECT_NEAR(large.mean, small.mean, 0.03 * small.mean);
        // Within the share of the spot's middle column or row, which the halves' split gives the
        // right and lower halves (1 / 75 of its light at 256).
        EXPECT_NEAR(large.right, small.right, 0.015);
        EXPECT_NEAR(large.lower, small.lower, 0.015);
        EXPECT_NEAR(large.x, small.x, 0.002);
        EXPECT_NEAR(large.y, small.y, 0.002);
    }
    // The truth's own pixels when it names no frame: the spot keeps its size whatever the window.
    truth.spotFrameSide = 0;
    bench.setTruth(truth);
    EXPECT_NEAR(seen(1024, 1024).mean, small.mean / 16, 0.1 * small.mean / 16);
}

TEST_F(Bench, TheSameSeedAndStateGiveByteIdenticalFramesAndEachShotItsOwnNoise)
{
    OpticalBench other;
    other.setState(m_bench.state());
    other.setLedIntensity(0.5);
    m_bench.setLedIntensity(0.5);
    const auto same = [](const PlaneData<unsigned char>& a, const PlaneData<unsigned char>& b) {
        return a.height() == b.height() && a.width() == b.width()
               && std::memcmp(a.data(), b.data(), std::size_t(a.height()) * a.width()) == 0;
    };
    for (const auto mode : {CameraMode::WhiteLight, CameraMode::Fluorescence, CameraMode::Calibration,
                            CameraMode::Acquisition, CameraMode::HardwareAutofocus}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto frame = request(mode);
        frame.index = 7;
        // Two benches of one seed give the same shots in the same order...
        const auto first = m_bench.render(frame);
        EXPECT_TRUE(same(first, other.render(frame)));
        // ... and the same request again is a new shot: the next time point at one place is not
        // a copy of the last.
        const auto again = m_bench.render(frame);
        EXPECT_FALSE(same(first, again));
        EXPECT_TRUE(same(again, other.render(frame)));
    }
    // Another stage position is another phantom.
    const auto here = m_bench.sample();
    m_bench.setStagePosition({-200e-6, -300e-6, 0.0});
    EXPECT_NE(m_bench.sample().front().centre, here.front().centre);
}

TEST_F(Bench, TheFocusShiftsInsideTheSampleByItsScalePerStageMove)
{
    noiseless();
    // A stage move scaled by the medium's index gives the frames of that longer move at scale 1.
    m_bench.setSample(sphere(1.37, m_bench.optics().medium));
    const double focus = m_bench.truth().sampleFocusZ;
    for (const auto mode : {CameraMode::WhiteLight, CameraMode::Acquisition}) {
        SCOPED_TRACE(static_cast<int>(mode));
        m_bench.setStagePosition({0.0, 0.0, focus + 2.674e-6});
        const auto longer = m_bench.render(request(mode));
        auto truth = m_bench.truth();
        truth.focusShiftPerStageMove = 1.337;
        m_bench.setTruth(truth);
        m_bench.setStagePosition({0.0, 0.0, focus + 2e-6});
        const auto scaled = m_bench.render(request(mode));
        EXPECT_EQ(std::memcmp(longer.data(), scaled.data(), std::size_t(longer.height()) * longer.width()), 0);
        // At scale 1 the same stage position is another defocus.
        truth.focusShiftPerStageMove = 1.0;
        m_bench.setTruth(truth);
        const auto plain = m_bench.render(request(mode));
        EXPECT_NE(std::memcmp(plain.data(), scaled.data(), std::size_t(plain.height()) * plain.width()), 0);
    }
}

TEST_F(Bench, TheAutofocusSpotFollowsTheEmulatedStage)
{
    // The stage's own clock, advanced by hand: each move is over after one step.
    std::atomic<std::int64_t> now{0};
    auto stage = std::make_shared<MockStagePortController>(Distance(0.01), std::chrono::milliseconds(1), [&now] {
        return std::chrono::steady_clock::time_point(std::chrono::seconds(now.load()));
    });
    m_bench.followStage(stage);
    const auto truth = m_bench.truth();
    const double norm = std::hypot(truth.autofocusAxis[0], truth.autofocusAxis[1]);
    for (const double micrometres : {0.0, 4.0}) {
        SCOPED_TRACE(micrometres);
        stage->startMovement(
            Position(Distance(0.0), Distance(0.0), Distance(truth.autofocusFocusZ + micrometres * 1e-6)));
        ++now;
        ASSERT_FALSE(stage->isMoving());
        const auto spot = centroid(m_bench.render(request(CameraMode::HardwareAutofocus, 0.0, 1000.0)), 20);
        EXPECT_NEAR(spot.x, 968 + truth.autofocusSensitivity * micrometres * truth.autofocusAxis[0] / norm, 0.3);
        EXPECT_NEAR(m_bench.state().stage[2], truth.autofocusFocusZ + micrometres * 1e-6, 1e-9);
    }
}

TEST(BenchControl, TheEmulatedUnitTellsTheBenchEveryAcceptedCommand)
{
    testing::PortSettings ports;
    auto bench = std::make_shared<OpticalBench>();
    registerZVControlSerialMock(ZvModel::ZVK2, std::make_shared<BenchControlUnit>(bench));
    auto port = SerialPortEnumerator::instance().createPort(
        63, {}, [](const std::string&) {}, [] {});
    ASSERT_TRUE(port->open());
    for (const char* line :
         {"MOT FREE 1 300", "MEMS XY 0.12000 -0.03000", "MEMS AUX 0 2500 2500", "MEMS OBST 1 2500 2500",
          "MOT HOME 2 905", "LSR RI 1", "LSR RI RES SET 200", "WL 1", "MEMS FOU 2 0.1 0.2 0.3 0.4 0.5 0.6"})
        ASSERT_TRUE(port->write(line)) << line;
    auto state = bench->state();
    EXPECT_TRUE(state.armRotating);
    EXPECT_EQ(state.tm1, (MirrorPair{0.12, -0.03}));
    EXPECT_TRUE(bench->referenceObstructed());
    EXPECT_EQ(state.opdWire, 905);
    EXPECT_TRUE(state.laserOn);
    EXPECT_EQ(state.dac, 200);
    EXPECT_TRUE(state.whiteLight);
    ASSERT_EQ(state.tm1FourierCos.size(), 1u);
    // The unit's order, as the driver writes it: the constant, then the sine and cosine of order 1.
    EXPECT_EQ(state.tm1FourierConstant, (MirrorPair{0.1, 0.2}));
    EXPECT_EQ(state.tm1FourierSin[0], (MirrorPair{0.3, 0.4}));
    EXPECT_EQ(state.tm1FourierCos[0], (MirrorPair{0.5, 0.6}));
    // While the arm turns the main mirror follows its correction.
    const auto atQuarter = bench->tm1At(PI / 2);
    EXPECT_NEAR(atQuarter[0], 0.1 + 0.3, 1e-12);
    EXPECT_NEAR(atQuarter[1], 0.2 + 0.4, 1e-12);
    const auto atHalf = bench->tm1At(PI);
    EXPECT_NEAR(atHalf[0], 0.1 - 0.5, 1e-12);
    EXPECT_NEAR(atHalf[1], 0.2 - 0.6, 1e-12);
    ASSERT_TRUE(port->write("LSR RI RES TMP SET 120"));
    EXPECT_EQ(bench->state().dac, 120);
    // Switching the reference beam off blocks it as the obstructed mirrors do.
    ASSERT_TRUE(port->write("MEMS AUX 0 0 0"));
    EXPECT_FALSE(bench->referenceObstructed());
    ASSERT_TRUE(port->write("MEMS BM CLE REF"));
    EXPECT_TRUE(bench->referenceObstructed());
    ASSERT_TRUE(port->write("MEMS BM SET REF"));
    EXPECT_FALSE(bench->referenceObstructed());
    ASSERT_TRUE(port->write("LSR AF 1"));
    EXPECT_FALSE(bench->state().laserOn);
    // Lines the unit takes without the numbers the bench reads leave the state as it was.
    bench->applyControlCommand("MOT HOME 2 ");
    bench->applyControlCommand("MOT FREE 1 x");
    bench->applyControlCommand("MEMS FOU 9 1 2");
    EXPECT_EQ(bench->state().opdWire, 905);
    EXPECT_FALSE(bench->state().armRotating);
    EXPECT_TRUE(bench->state().tm1FourierCos.empty());
    // A line the unit refuses changes nothing.
    EXPECT_FALSE(port->write("BOGUS 1 2"));
    ASSERT_TRUE(port->write("MOT HOME 1 800"));
    state = bench->state();
    EXPECT_FALSE(state.armRotating);
    EXPECT_EQ(state.armPosition, 800);
    port.reset();
    SerialPortEnumerator::instance().unregisterAllMockPorts();
}

TEST(BenchControl, TheEmulatedLightSourceSetsTheBenchsLed)
{
    testing::PortSettings ports;
    auto bench = std::make_shared<OpticalBench>();
    const auto source = std::make_shared<BenchLedSource>(bench);
    registerFluoDeviceSerialMock(source);
    auto port = SerialPortEnumerator::instance().createPort(
        47, {}, [](const std::string&) {}, [] {});
    ASSERT_TRUE(port->open());
    struct Row
    {
        const char* command;
        double intensity;
    };
    // The driver marks every channel off ("F"): the selected channel lights under the control
    // unit's trigger, whatever its on/off letter.
    const Row rows[] = {{"CSSASF050BXF000CXF000", 0.5},
                        {"CSSAXF050BSF120CXF000", 1.0},
                        // A channel on but not selected gives no light.
                        {"CSSAXN050BXF000CSF030", 0.3},
                        {"CSF", 0.0},
                        {"CSSASF070BXF000CXF000", 0.7},
                        {"CSSASF000BXF000CXF000", 0.0},
                        // Nothing selected: no report, the status line is taken as it is.
                        {"CSSAXN050BXF000CXF000", 0.0},
                        {"CSF", 0.0},
                        {"CSSASN020BXF000CXF000", 0.2}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        ASSERT_TRUE(port->write(row.command));
        EXPECT_DOUBLE_EQ(bench->state().ledIntensity, row.intensity);
    }
    EXPECT_EQ(source->switchOffs(), 2);
    port.reset();
    unregisterAllSerialMocks();
}

} // namespace
} // namespace zv::devices::bench

namespace zv::devices::bench {
namespace {

TEST(BenchTruthOnAGrid, TheSampleLiesOnTheVolumesVoxelsAndItsPassbandKeepsItsMean)
{
    OpticalBench bench;
    const double medium = bench.optics().medium;
    Ellipsoid ball = sphere(1.37, medium).front();
    ball.centre = {2e-6, -3e-6, 1e-6};
    bench.setSample({ball});
    auto truth = bench.truth();
    // The stage 2 um above the focus: the reconstruction finds the sample 2 um higher.
    bench.setStagePosition({0.0, 0.0, truth.sampleFocusZ + 2e-6});
    const VolumeGrid grid{32, 64, 64, {0.5e-6, 0.4e-6, 0.4e-6}};
    const auto index = bench.indexOnGrid(grid, false);
    ASSERT_EQ(index.size(), std::size_t(32) * 64 * 64);
    const auto at = [&](const std::vector<float>& values, double x, double y, double z) {
        const int col = static_cast<int>(std::lround(x / grid.voxel[2])) + 32;
        const int row = static_cast<int>(std::lround(y / grid.voxel[1])) + 32;
        const int plane = static_cast<int>(std::lround(z / grid.voxel[0])) + 16;
        return double(values[(std::size_t(plane) * 64 + row) * 64 + col]);
    };
    // Voxel (z, y, x) of the volume: x along columns, y along rows, z above the focal plane.
    EXPECT_NEAR(at(index, 2e-6, -3e-6, 3e-6), 1.37, 1e-6);
    EXPECT_NEAR(at(index, 2e-6, -3e-6, 7.5e-6), 1.37, 1e-6);
    EXPECT_NEAR(at(index, 2e-6, -3e-6, -2.5e-6), medium, 1e-6);
    EXPECT_NEAR(at(index, -3.5e-6, -3e-6, 3e-6), medium, 1e-6);
    EXPECT_NEAR(at(index, 2e-6, 2.5e-6, 3e-6), medium, 1e-6);
    // The passband keeps the sample's mean (the holograms' zero frequency) and blurs its edges.
    const auto passed = bench.indexOnGrid(grid, true);
    double sum = 0.0;
    double passedSum = 0.0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        sum += index[i];
        passedSum += passed[i];
    }
    EXPECT_NEAR(passedSum / double(index.size()), sum / double(index.size()), 1e-6);
    EXPECT_GT(at(passed, 2e-6, -3e-6, 3e-6), medium + 0.01);
    EXPECT_LT(at(passed, 2e-6, -3e-6, 3e-6), 1.37 + 0.01);
    EXPECT_THROW(bench.indexOnGrid({0, 64, 64, {0.5e-6, 0.4e-6, 0.4e-6}}, false), std::invalid_argument);
}

} // namespace
} // namespace zv::devices::bench
