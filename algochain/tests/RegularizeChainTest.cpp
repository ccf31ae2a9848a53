/*
 * Runs the regularisation chain, in its float2 (complex) and float (real) forms, on small
 * synthetic volumes and checks what comes back. Inputs come from volume() or measuredBox(), and
 * chain() turns an Options into a chain with one fixed set of optics. Iteration counts and
 * per-iteration moves are read from the log, so those tests raise the log level and start a
 * LogCapture before they call the chain. Buffer reuse is judged by comparing data pointers and
 * bytes with the results of chains that were given nothing to reuse. The numerical reference is
 * plainIterations(), which repeats the algorithm with its constraint and momentum steps on the
 * host.
 */
#include <testsupport/Expect.h>
#include "TraceLevel.h"

#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/fourier_transform/ProcFFT.h>
#include <algochain/proc/ri_reconstruction/ProcCylinderTukeyWindow.h>
#include <algochain/proc/ri_reconstruction/ProcSyntheticBandPassMask.h>
#include <algochain/procchain/ProcChainCudaRegularize.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcChainCudaRegularize;

// Extents are in the order depth, rows, columns, and a voxel (z, y, x) lies at (z * Y + y) * X +
// x. N is 16384. Y and X are equal, so swapping the two gives the same extents; a test that needs
// a wrong shape has to change a size as well.
constexpr int Z = 16;
constexpr int Y = 32;
constexpr int X = 32;
constexpr std::size_t N = std::size_t(Z) * Y * X;
constexpr double MEDIUM = 1.33;

// The record shared by the synthetic volumes. lo and hi are stored as the stated range, whatever
// the samples really hold. The 12 and the 6.0 are read back in NoIterationReturnsTheInput as
// hologram count and mean carrier radius, and 6.0 is also the ring radius that measuredBox() and
// plainIterations() pass to the band-pass, so change them together.
annotations::RIVol record(float lo, float hi)
{
    const annotations::RIVol::VoxelSize voxel(Distance(1.9e-7), Distance(1.9e-7), Distance(4e-7));
    return annotations::RIVol(voxel, Z, "water", MEDIUM, lo, hi, false, false, 12, 6.0, annotations::Annotations());
}

/// A cube of index 1.36 in the medium, with a faint ripple so no two voxels are equal.
template <class Frame>
Frame volume(float background, float inside, std::array<int, 3> dims = {Z, Y, X})
{
    const std::size_t n = std::size_t(dims[0]) * dims[1] * dims[2];
    std::unique_ptr<float[]> data(new float[n]);
    for (std::size_t i = 0; i < n; ++i) {
        const int x = static_cast<int>(i % dims[2]);
        const int y = static_cast<int>((i / dims[2]) % dims[1]);
        const int z = static_cast<int>(i / (std::size_t(dims[2]) * dims[1]));
        // With the default extents the cube covers x and y from 12 to 20 and z from 6 to 10, which
        // is 9 x 9 x 5 voxels around (8, 16, 16).
        const bool in = std::abs(x - dims[2] / 2) < 5 && std::abs(y - dims[1] / 2) < 5 && std::abs(z - dims[0] / 2) < 3;
        // The ripple reaches 1e-4 either way, small beside the 0.03 contrast of the cube, but it
        // takes the samples slightly outside the range background to inside that the record
        // states.
        data[i] = (in ? inside : background) + 1e-4f * std::sin(0.37f * static_cast<float>(i));
    }
    return Frame(dims, std::move(data), record(background, inside));
}

// The settings the tests vary; chain() and plainIterations() both read them, so the chain and its
// reference run under the same rules.
struct Options
{
    // A voxel counts as unconverged when its move in one iteration is strictly larger than this.
    // For the complex form the move is the modulus over both parts.
    float normThreshold = 1e-6f;
    // The iterations stop once the number of unconverged voxels is at or below this. N therefore
    // stops after the first iteration, and -1 can't be reached, which leaves maxIterations as the
    // end.
    int unconvergedThreshold = 0;
    int maxIterations = 3;
    // False holds the contrast to the medium at zero or above, true at zero or below.
    bool nonPositivity = false;
};

// Builds a chain whose optics match the band-pass masks made elsewhere in these tests. The five
// values after maxIterations are the window's radius, bottom, top, radial taper and axial taper.
// By the taper rule, the radial taper starts at 128 * 0.875 = 112, while the farthest lateral
// frequency is about 22.6, and the upper axial one at 10 - 1.625 = 8.375, while the highest plane
// is 8. So this window is 1 over the whole spectrum, and measuredBox() can do without one.
template <class T>
ProcChainCudaRegularize<T> chain(const Options& o)
{
    return ProcChainCudaRegularize<T>({Z, Y, X}, 12.0, 5.2e-7, MEDIUM, o.normThreshold, o.unconvergedThreshold,
                                      o.maxIterations, 128.0, -16, 10, 0.125, 0.125, o.nonPositivity);
}

class RegularizeChainTest : public GpuFixture
{
};

TEST_F(RegularizeChainTest, NoIterationReturnsTheInput)
{
    // The iteration lines come at trace and debug level. Without this the check for their absence
    // at the end would pass even if the chain had iterated.
    TraceLevel trace;
    LogCapture log;
    // A negative limit must act like zero: no iteration runs and the input comes back.
    for (const int iterations : {0, -2}) {
        SCOPED_TRACE(iterations);
        Options o;
        o.maxIterations = iterations;
        auto complexChain = chain<float2>(o);
        const auto real = volume<framedata::RIVol>(1.33f, 1.36f);
        const auto imaginary = volume<framedata::ImagRIVol>(0.0f, 0.01f);
        const auto [outReal, outImag] = complexChain(float2{1.33f, 0.0f}, real, imaginary);
        auto realChain = chain<float>(o);
        const auto single = realChain(1.33f, real);
        for (std::size_t i = 0; i < N; ++i) {
            // Near 1.33 neighbouring floats are about 1.2e-7 apart, so 1e-6 leaves room for a few
            // roundings, such as those of taking the medium index off and adding it back.
            ASSERT_NEAR(outReal.data()[i], real.data()[i], 1e-6f) << i;
            ASSERT_NEAR(outImag.data()[i], imaginary.data()[i], 1e-6f) << i;
            ASSERT_NEAR(single.data()[i], real.data()[i], 1e-6f) << i;
        }
        // Each output carries its own range, the rest of its input's record.
        const auto [lo, hi] = std::minmax_element(outImag.data(), outImag.data() + N);
        // The comparison is exact, so the range has to come from the output's samples. Copying the
        // input's record would fail here: it says 0 to 0.01, while the ripple takes the samples to
        // about -1e-4 and 0.0101.
        EXPECT_EQ(static_cast<double>(outImag.annotations().minRIValue().value()), static_cast<double>(*lo));
        EXPECT_EQ(static_cast<double>(outImag.annotations().maxRIValue().value()), static_cast<double>(*hi));
        EXPECT_EQ(outReal.annotations().unwrappedHologramCount().value(), 12);
        EXPECT_EQ(outImag.annotations().carrierWavesMeanRadius().value(), 6.0);
    }
    EXPECT_FALSE(log.contains("regularization iteration"));
}

TEST_F(RegularizeChainTest, IterationLogLines)
{
    TraceLevel trace;
    {
        SCOPED_TRACE("threshold at n: one iteration");
        Options o;
        // At most N voxels can be unconverged, so the first iteration already meets the limit and
        // the remaining four of the five allowed must not run.
        o.unconvergedThreshold = static_cast<int>(N);
        o.maxIterations = 5;
        auto c = chain<float2>(o);
        LogCapture log;
        c(float2{1.33f, 0.0f}, volume<framedata::RIVol>(1.33f, 1.36f), volume<framedata::ImagRIVol>(0.0f, 0.01f));
        const auto lines = log.matching(" regularization iteration #");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].text.find(" regularization iteration #0, unconverged pixels number: "), std::string::npos);
        // A run that ends by convergence logs its last line at trace level; the block below
        // expects debug when the iterations run out.
        EXPECT_EQ(lines[0].level, spdlog::level::trace);
    }
    {
        SCOPED_TRACE("no convergence: maxIterations iterations");
        Options o;
        o.normThreshold = 0.0f;
        // The count is at least 0 and can't fall to -1, so even a volume that no longer moves goes
        // through all three iterations.
        o.unconvergedThreshold = -1;
        o.maxIterations = 3;
        auto c = chain<float>(o);
        LogCapture log;
        c(1.33f, volume<framedata::RIVol>(1.33f, 1.36f));
        const auto lines = log.matching(" regularization iteration #");
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[2].text.find(" regularization iteration #2, unconverged pixels number: "), std::string::npos);
        EXPECT_EQ(lines[2].level, spdlog::level::debug);
    }
}

TEST_F(RegularizeChainTest, WrongDimensionsAreRefused)
{
    auto complexChain = chain<float2>({});
    auto realChain = chain<float>({});
    const auto good = volume<framedata::RIVol>(1.33f, 1.36f);
    // The extents become 16 x 32 x 40. The added 8 is what makes them wrong, because exchanging X
    // and Y alone would change nothing.
    const auto swapped = volume<framedata::RIVol>(1.33f, 1.36f, {Z, X, Y + 8});
    const auto swappedImag = volume<framedata::ImagRIVol>(0.0f, 0.0f, {Z, X, Y + 8});
    const auto goodImag = volume<framedata::ImagRIVol>(0.0f, 0.0f);
    const std::string text = "Volume dimensions do not match with expected dimensions";
    // Each input is checked on its own: first a wrong real volume beside a good imaginary one,
    // then the reverse, then the real form's single input.
    expectLoggedOnce<LogicError>([&] { complexChain(float2{1.33f, 0.0f}, swapped, goodImag); }, text);
    expectLoggedOnce<LogicError>([&] { complexChain(float2{1.33f, 0.0f}, good, swappedImag); }, text);
    expectLoggedOnce<LogicError>([&] { realChain(1.33f, swapped); }, text);
    // The same chain has just refused a volume, so this also shows that a refusal leaves it
    // usable.
    EXPECT_NO_THROW(realChain(1.33f, good));
}

TEST_F(RegularizeChainTest, FloatAndComplexFormsAgreeOnRealInput)
{
    for (const bool positivity : {false, true}) {
        SCOPED_TRACE(positivity);
        Options o;
        // Limits each run to one iteration, before rounding differences between the two forms can
        // build up.
        o.unconvergedThreshold = static_cast<int>(N);
        o.nonPositivity = positivity;
        auto complexChain = chain<float2>(o);
        auto realChain = chain<float>(o);
        const auto real = volume<framedata::RIVol>(1.33f, 1.36f);
        // The imaginary volume has a zero level but still carries the ripple of up to 1e-4. The
        // two forms thus start from slightly different data and are compared to 1e-5, not bit for
        // bit.
        const auto [fromComplex, imaginary] =
            complexChain(float2{1.33f, 0.0f}, real, volume<framedata::ImagRIVol>(0.0f, 0.0f));
        const auto fromReal = realChain(1.33f, real);
        double change = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            ASSERT_NEAR(fromComplex.data()[i], fromReal.data()[i], 1e-5f) << i;
            change = std::max(change, std::fabs(static_cast<double>(fromReal.data()[i] - real.data()[i])));
        }
        // The iteration did something.
        EXPECT_GT(change, 1e-5);
        EXPECT_EQ(fromComplex.annotations().minRIValue().value(), fromReal.annotations().minRIValue().value());
    }
}

TEST_F(RegularizeChainTest, RecycledVolumesAreFilledAgainAndHeldOnesAreNeverTouched)
{
    using Volumes = std::tuple<framedata::RIVol, framedata::ImagRIVol>;
    const Options o;
    const float2 index{1.33f, 0.0f};
    const auto real = volume<framedata::RIVol>(1.33f, 1.36f);
    const auto imaginary = volume<framedata::ImagRIVol>(0.0f, 0.01f);
    const auto otherReal = volume<framedata::RIVol>(1.33f, 1.40f);
    const auto otherImaginary = volume<framedata::ImagRIVol>(0.0f, 0.03f);
    // Compares bytes, so even the last bit or the sign of a zero counts. Both volumes must hold N
    // samples, which is why it isn't used on the shallower volumes further down.
    const auto same = [](const auto& a, const auto& b) {
        return std::memcmp(a.data(), b.data(), N * sizeof(float)) == 0;
    };
    // This chain is never handed anything to recycle, so its results serve as the reference for
    // outputs made without spare buffers.
    auto fresh = chain<float2>(o);
    const auto [expectedReal, expectedImaginary] = fresh(index, real, imaginary);
    const auto [otherRealOut, otherImaginaryOut] = fresh(index, otherReal, otherImaginary);
    // The two inputs must give different results. If they agreed, samples left over in a reused
    // buffer would go unnoticed below.
    ASSERT_FALSE(same(expectedReal, otherRealOut));

    auto complexChain = chain<float2>(o);
    // Handed back with nothing else holding them: the next outputs are made in their buffers,
    // with the values and the ranges a chain without spares gives.
    Volumes first = complexChain(index, otherReal, otherImaginary);
    // The addresses are kept for comparison only; once the volumes are recycled these pointers are
    // not read through.
    const float* const realBuffer = std::get<0>(first).data();
    const float* const imaginaryBuffer = std::get<1>(first).data();
    complexChain.recycle(first);
    // An empty volume is the sign that the chain took the buffer over. The caller must not expect
    // to read the samples after recycle().
    EXPECT_EQ(std::get<0>(first).data(), nullptr);
    EXPECT_EQ(std::get<1>(first).data(), nullptr);
    // The buffers still hold the results of the other input, so this call has to overwrite every
    // sample, and the range in the record has to be found anew.
    const auto [outReal, outImaginary] = complexChain(index, real, imaginary);
    EXPECT_EQ(outReal.data(), realBuffer);
    EXPECT_EQ(outImaginary.data(), imaginaryBuffer);
    EXPECT_TRUE(same(outReal, expectedReal));
    EXPECT_TRUE(same(outImaginary, expectedImaginary));
    EXPECT_EQ(outReal.annotations(), expectedReal.annotations());
    EXPECT_EQ(outImaginary.annotations(), expectedImaginary.annotations());

    // Still held elsewhere: left as they are, and the next outputs are new.
    Volumes second = complexChain(index, otherReal, otherImaginary);
    // A second holder keeps the volumes in use while the first one is handed to recycle().
    const Volumes held = second;
    complexChain.recycle(second);
    ASSERT_NE(std::get<0>(held).data(), nullptr);
    ASSERT_NE(std::get<1>(held).data(), nullptr);
    const auto [nextReal, nextImaginary] = complexChain(index, real, imaginary);
    EXPECT_NE(nextReal.data(), std::get<0>(held).data());
    EXPECT_NE(nextImaginary.data(), std::get<1>(held).data());
    // The held volumes must still show the earlier result after a further call. Different
    // addresses alone would not prove that nothing wrote to them.
    EXPECT_TRUE(same(std::get<0>(held), otherRealOut));
    EXPECT_TRUE(same(std::get<1>(held), otherImaginaryOut));
    EXPECT_TRUE(same(nextReal, expectedReal));

    // Volumes of other extents are not kept.
    Volumes foreign{volume<framedata::RIVol>(1.33f, 1.36f, {8, Y, X}),
                    volume<framedata::ImagRIVol>(0.0f, 0.01f, {8, Y, X})};
    // Eight planes are half of what the chain's outputs need, so such a buffer can't serve. The
    // volumes stay with the caller, as the non-null pointers show.
    complexChain.recycle(foreign);
    EXPECT_NE(std::get<0>(foreign).data(), nullptr);
    EXPECT_NE(std::get<1>(foreign).data(), nullptr);
    // The returned tuple is a temporary that lives to the end of the full expression, so its data
    // can be compared within this statement.
    EXPECT_TRUE(same(std::get<0>(complexChain(index, real, imaginary)), expectedReal));

    // The real form takes a real part only.
    auto realChain = chain<float>(o);
    const auto expectedSingle = chain<float>(o)(1.33f, real);
    // The imaginary volume has the right extents and no other holder. The real form makes no
    // imaginary output, so it has to leave this one alone while it takes the real one.
    Volumes single{realChain(1.33f, otherReal), volume<framedata::ImagRIVol>(0.0f, 0.01f)};
    const float* const singleBuffer = std::get<0>(single).data();
    realChain.recycle(single);
    EXPECT_EQ(std::get<0>(single).data(), nullptr);
    EXPECT_NE(std::get<1>(single).data(), nullptr);
    const auto again = realChain(1.33f, real);
    EXPECT_EQ(again.data(), singleBuffer);
    EXPECT_TRUE(same(again, expectedSingle));
}

/// The measured part of a box of index 1.36 off the middle on every axis, of a different extent
/// along each, with a bump of 1.38 to one side (what a mirror, a transpose or a shift of the
/// iterates would move): its spectrum inside the chain's band-pass only, as the back-propagation
/// of a ring of illuminations gives it, real and imaginary parts.
std::tuple<framedata::RIVol, framedata::ImagRIVol> measuredBox()
{
    std::vector<float2> box(N);
    for (std::size_t i = 0; i < N; ++i) {
        const int x = static_cast<int>(i % X);
        const int y = static_cast<int>((i / X) % Y);
        const int z = static_cast<int>(i / (std::size_t(X) * Y));
        // The box is x 18 to 26, y 7 to 12, z 5 to 8: 9 x 6 x 4 voxels. The bump sits inside it at
        // its upper x and lower y end, so no axis has a symmetry that could hide a flip.
        const bool inBox = x >= 18 && x < 27 && y >= 7 && y < 13 && z >= 5 && z < 9;
        const bool bump = x >= 24 && x < 27 && y >= 7 && y < 9 && z >= 6 && z < 8;
        // The bump is tested first because its voxels also satisfy inBox. The values are
        // contrasts: 1.38 - 1.33 = 0.05 and 1.36 - 1.33 = 0.03.
        box[i] = float2{bump ? 0.05f : inBox ? 0.03f : 0.0f, 0.0f};
    }
    DeviceVectorWrapper<float2> spectrum(box);
    DeviceVectorWrapper<float2> measured(N);
    const std::vector<int> extents{Z, Y, X};
    // The forward transform runs with divisor 1 and the backward one below with N, so the pair
    // returns samples at their original scale.
    ProcFFT(extents, ProcFFT::Forward, {0.0, 0.0, 0.0}).apply(spectrum.data(), spectrum.data(), 1.0f);
    const annotations::RIVol annotation = record(0.0f, 0.0f);
    const auto& voxel = annotation.voxelSize();
    // The spacings go in the order depth, height, width, matching the extents {Z, Y, X}. The voxel
    // is deeper than it is wide, so a mixed-up order would give a different mask.
    const std::array<double, 3> spacing{voxel.depth().value().count(), voxel.height().value().count(),
                                        voxel.width().value().count()};
    // Nothing outside the band-pass: the current spectrum is zero there.
    ProcSyntheticBandPassMask({Z, Y, X}, 12.0, 5.2e-7, MEDIUM, true)
        .apply(measured.data(), measured.data(), spectrum.data(), spacing, 6.0);
    ProcFFT(extents, ProcFFT::Backward, {0.0, 0.0, 0.0}).apply(measured.data(), measured.data(), float(N));
    std::vector<float2> host;
    measured.copyTo(host);
    std::unique_ptr<float[]> real(new float[N]);
    std::unique_ptr<float[]> imaginary(new float[N]);
    for (std::size_t i = 0; i < N; ++i) {
        // The medium index is added to the real part only, since the chain takes the real volume
        // as an index and the imaginary one as an offset from zero.
        real[i] = static_cast<float>(MEDIUM) + host[i].x;
        imaginary[i] = host[i].y;
    }
    return {framedata::RIVol({Z, Y, X}, std::move(real), record(1.33f, 1.38f)),
            framedata::ImagRIVol({Z, Y, X}, std::move(imaginary), record(0.0f, 0.0f))};
}

/// The iterations, as the chain logs them.
template <class Call>
std::size_t iterationsOf(Call&& call)
{
    // Both objects live for just this call, so lines from earlier runs aren't counted. The level
    // has to be raised before the call for the lines to appear at all.
    TraceLevel trace;
    LogCapture log;
    call();
    return log.matching(" regularization iteration #").size();
}

TEST_F(RegularizeChainTest, ConvergesInAFractionOfTheIterationsToTheVolumeOfTheFixedPoint)
{
    // What the band-pass of the box lacks fills in slowly: without momentum the iterations took
    // 2 800 to move no voxel by 1e-6 and 9 800 to move none by 1e-8; with it 350 and 930.
    const float2 index{1.33f, 0.0f};
    const auto [real, imaginary] = measuredBox();
    Options o;
    // High enough that convergence, not the limit, ends both runs.
    o.maxIterations = 20000;
    auto run = chain<float2>(o);
    std::tuple<framedata::RIVol, framedata::ImagRIVol> found;
    const std::size_t iterations = iterationsOf([&] { found = run(index, real, imaginary); });
    // The bound lies between the 350 iterations needed with momentum and the 2 800 without, so
    // losing the momentum fails here.
    EXPECT_LT(iterations, 800u);
    // The fixed point, to a hundredth of the threshold's move.
    o.normThreshold = 1e-8f;
    auto strict = chain<float2>(o);
    std::tuple<framedata::RIVol, framedata::ImagRIVol> fixedPoint;
    const std::size_t strictIterations = iterationsOf([&] { fixedPoint = strict(index, real, imaginary); });
    // A run stopped by the limit would not have reached the fixed point, and the distances below
    // would mean nothing.
    ASSERT_LT(strictIterations, 20000u);

    const auto& [foundReal, foundImaginary] = found;
    const auto& [pointReal, pointImaginary] = fixedPoint;
    double largest = 0.0;
    double filled = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        largest = std::max({largest, std::fabs(double(foundReal.data()[i]) - pointReal.data()[i]),
                            std::fabs(double(foundImaginary.data()[i]) - pointImaginary.data()[i])});
        filled = std::max(filled, std::fabs(double(pointReal.data()[i]) - real.data()[i]));
    }
    // The iterations changed the volume, and stopped within a twentieth of that change of where
    // they lead (without momentum: a tenth).
    EXPECT_GT(filled, 0.01);
    EXPECT_LT(largest, 0.05 * filled);

    // The box where it is, none in its mirror images across the middle of x and of y.
    const auto meanContrast = [&](int x0, int x1, int y0, int y1) {
        double sum = 0.0;
        int count = 0;
        for (int z = 5; z < 9; ++z)
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    sum += foundReal.data()[(std::size_t(z) * Y + y) * X + x] - MEDIUM;
                    ++count;
                }
        return sum / count;
    };
    EXPECT_GT(meanContrast(18, 27, 7, 13), 0.5 * 0.03);
    // Mirrored, x 18 to 26 becomes 5 to 13, and in the next check y 7 to 12 becomes 19 to 24.
    // Those places may hold at most 0.006 on average, while the true place must hold more than
    // 0.015.
    EXPECT_LT(meanContrast(X - 27, X - 18, 7, 13), 0.2 * 0.03);
    EXPECT_LT(meanContrast(18, 27, Y - 13, Y - 7), 0.2 * 0.03);
}

/// The iterations as plain steps over the whole spectrum: the measured spectrum kept whole, the
/// band-pass step with its window, the move measured in a pass of its own and the momentum's step
/// made after it, on the host. What the chain's iterations must give, the move of every iteration
/// and the volume.
struct Plain
{
    // One entry per iteration, the last included, so the size is the number of iterations run.
    std::vector<int> moved;
    int restarts = 0;
    std::vector<float2> volume;
};

// The window's five settings in the order that ProcCylinderTukeyWindow and the chain's constructor
// take them. The band runs from bottom up to but not including top, and the tapers are fractions
// of the radius and of the band.
struct WindowShape
{
    double radius;
    int bottom;
    int top;
    double radialTaper;
    double axialTaper;
};

// Each iteration transforms the current point, puts the measured spectrum back inside the
// band-pass, windows the rest, transforms back, clamps and then extrapolates with the momentum.
// contrast holds N samples relative to the medium. The loop tests its limit after the work, so at
// least one iteration runs even for maxIterations of 0, where the chain runs none; call it with 1
// or more.
Plain plainIterations(const std::vector<float2>& contrast, const Options& o, bool keepImaginary,
                      const WindowShape& shape)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const float low = o.nonPositivity ? -infinity : 0.0f;
    const float high = o.nonPositivity ? 0.0f : infinity;
    // The unused bound is infinite, so one expression covers both signs. Real and imaginary parts
    // get the same bound, and without keepImaginary the second part is forced to zero as in the
    // real form.
    const auto clamp = [&](float2 v) {
        const float x = std::min(std::max(v.x, low), high);
        const float y = keepImaginary ? std::min(std::max(v.y, low), high) : 0.0f;
        return float2{x, y};
    };
    const std::vector<int> extents{Z, Y, X};
    const ProcFFT forward(extents, ProcFFT::Forward, {0.0, 0.0, 0.0});
    const ProcFFT inverse(extents, ProcFFT::Backward, {0.0, 0.0, 0.0});
    auto window = std::make_shared<ProcCylinderTukeyWindow>(std::array<int, 3>{Z, Y, X}, shape.radius, shape.bottom,
                                                            shape.top, shape.radialTaper, shape.axialTaper);
    // With a window, the mask step first weights the current spectrum and then puts the measured
    // samples in, so measured samples are not tapered.
    const ProcSyntheticBandPassMask mask({Z, Y, X}, 12.0, 5.2e-7, MEDIUM, true, window);
    const annotations::RIVol annotation = record(0.0f, 0.0f);
    const auto& voxel = annotation.voxelSize();
    const std::array<double, 3> spacing{voxel.depth().value().count(), voxel.height().value().count(),
                                        voxel.width().value().count()};
    // The measured spectrum comes from the contrast before clamping. The clamp applies to the
    // iterates, not to the data they are held to.
    DeviceVectorWrapper<float2> measured(contrast);
    forward.apply(measured.data(), measured.data(), 1.0f);
    // current is the point to transform next, possibly extrapolated beyond the bounds; constrained
    // is the last clamped iterate, from which moves are measured. Both start as the clamped
    // contrast.
    std::vector<float2> current(N);
    std::vector<float2> constrained(N);
    for (std::size_t i = 0; i < N; ++i)
        current[i] = constrained[i] = clamp(contrast[i]);
    const float scale = 1.0f / static_cast<float>(N);
    Plain plain;
    double t = 1.0;
    double lastSquared = 0.0;
    int sinceRestart = 0;
    for (int i = 0;; ++i) {
        DeviceVectorWrapper<float2> spectrum(current);
        forward.apply(spectrum.data(), spectrum.data(), 1.0f);
        mask.apply(spectrum.data(), spectrum.data(), measured.data(), spacing, 6.0);
        inverse.apply(spectrum.data(), spectrum.data(), 1.0f);
        // From here to the momentum step, current holds the transform's output without
        // normalisation, which is why every read below multiplies by scale.
        spectrum.copyTo(current);
        int moved = 0;
        double squared = 0.0;
        // This pass only measures. constrained must keep the previous iterate, because the step
        // below needs it once the sum has settled the momentum. The sum is in double so that
        // thousands of tiny squares aren't lost to rounding.
        for (std::size_t k = 0; k < N; ++k) {
            const float2 u = clamp(float2{scale * current[k].x, scale * current[k].y});
            const float x = u.x - constrained[k].x;
            const float y = u.y - constrained[k].y;
            moved += std::sqrt(x * x + y * y) > o.normThreshold ? 1 : 0;
            squared += double(x) * x + double(y) * y;
        }
        plain.moved.push_back(moved);
        // Leaving here, before the momentum step, keeps the unclamped result of the band-pass in
        // current, and that is what becomes the volume.
        if (moved <= o.unconvergedThreshold || i + 1 >= o.maxIterations)
            break;
        ++sinceRestart;
        // Speed restart: once the total move is smaller than in the previous iteration, the
        // momentum starts over, but not before eleven iterations since the last restart. The
        // earliest is at i = 10. lastSquared is then updated either way.
        if (sinceRestart > 10 && squared > 0.0 && squared < lastSquared) {
            t = 1.0;
            sinceRestart = 0;
            ++plain.restarts;
        }
        lastSquared = squared;
        // With t = 1 the momentum is 0, so the first step, and the one taken right at a restart,
        // is a plain one. t then becomes 1.618, and the next momentum is 0.618 / 2.194 = 0.28.
        const double next = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
        const float momentum = static_cast<float>((t - 1.0) / next);
        t = next;
        for (std::size_t k = 0; k < N; ++k) {
            const float2 u = clamp(float2{scale * current[k].x, scale * current[k].y});
            // The extrapolation needs the previous iterate, so constrained is replaced after it.
            // The extrapolated point isn't clamped again.
            current[k] = float2{u.x + momentum * (u.x - constrained[k].x), u.y + momentum * (u.y - constrained[k].y)};
            constrained[k] = u;
        }
    }
    plain.volume.resize(N);
    for (std::size_t k = 0; k < N; ++k)
        plain.volume[k] = float2{scale * current[k].x + static_cast<float>(MEDIUM), scale * current[k].y};
    return plain;
}

/// The moves the chain logged, iteration by iteration.
std::vector<int> loggedMoves(const LogCapture& log)
{
    std::vector<int> moves;
    for (const LogCapture::Line& line : log.matching(" regularization iteration #")) {
        // Takes the number after the last ": " of the line, so a colon earlier in the text does no
        // harm. Every matched line has to end in such a number.
        const auto at = line.text.rfind(": ");
        moves.push_back(std::stoi(line.text.substr(at + 2)));
    }
    return moves;
}

TEST_F(RegularizeChainTest, IterationsAreThoseOfThePlainStepsThroughRestartsAndAWindowWithEmptyPlanes)
{
    // A window narrower than the spectrum, tapered on both axes and zero on whole planes, and
    // iterations long enough for the momentum to restart: the spectrum's pass keeps the
    // measured samples of the support only and the window per plane, and the move is measured
    // in the pass that makes the next step, before the momentum is known.
    const WindowShape shape{10.0, -5, 4, 0.25, 0.5};
    const std::vector<float> weights = ProcCylinderTukeyWindow::window({Z, Y, X}, shape.radius, shape.bottom, shape.top,
                                                                       shape.radialTaper, shape.axialTaper);
    // The window has all-zero planes, planes of its own (the axial taper) and zeros and a taper
    // within the middle plane.
    const std::size_t plane = std::size_t(Y) * X;
    int zeroPlanes = 0;
    int otherPlanes = 0;
    for (int z = 0; z < Z; ++z) {
        // Plane 0 is the zero axial frequency and serves as the comparison. A plane counts as
        // other when it has non-zero weights that differ from that plane's, as in the axial
        // tapers.
        const auto first = weights.begin() + static_cast<std::ptrdiff_t>(z * plane);
        zeroPlanes += std::all_of(first, first + plane, [](float w) { return w == 0.0f; }) ? 1 : 0;
        otherPlanes += std::any_of(first, first + plane, [](float w) { return w != 0.0f; })
                               && !std::equal(first, first + plane, weights.begin())
                           ? 1
                           : 0;
    }
    // Signed planes 4 to 8, -7 and -6 lie outside the band [-5, 4) and are zero. Planes 2, 3, -3
    // and -4 fall in the tapers, each 9 * 0.5 / 2 = 2.25 wide.
    ASSERT_GE(zeroPlanes, 2);
    ASSERT_GE(otherPlanes, 2);
    ASSERT_TRUE(std::count(weights.begin(), weights.begin() + plane, 0.0f) > 0);
    ASSERT_TRUE(std::any_of(weights.begin(), weights.begin() + plane, [](float w) { return w > 0.0f && w < 1.0f; }));
    const auto [real, imaginary] = measuredBox();
    struct Case
    {
        const char* name;
        bool complex;
        bool nonPositivity;
    };
    for (const Case& c :
         {Case{"complex", true, false}, Case{"complex, non-positive", true, true}, Case{"real", false, false}}) {
        SCOPED_TRACE(c.name);
        Options o;
        o.maxIterations = 60;
        o.nonPositivity = c.nonPositivity;
        std::vector<float2> contrast(N);
        for (std::size_t i = 0; i < N; ++i)
            contrast[i] = float2{real.data()[i] - 1.33f, c.complex ? imaginary.data()[i] + 0.002f : 0.0f};
        const Plain plain = plainIterations(contrast, o, c.complex, shape);
        // Without a restart the comparison would not cover that branch. The first can come after
        // 11 recorded moves and another iteration always follows it, hence the bound on the size.
        ASSERT_GE(plain.restarts, 1);
        ASSERT_GT(plain.moved.size(), 11u);

        TraceLevel trace;
        LogCapture log;
        std::vector<float2> found(N);
        if (c.complex) {
            // Built directly, because chain() has its own fixed window.
            ProcChainCudaRegularize<float2> run({Z, Y, X}, 12.0, 5.2e-7, MEDIUM, o.normThreshold,
                                                o.unconvergedThreshold, o.maxIterations, shape.radius, shape.bottom,
                                                shape.top, shape.radialTaper, shape.axialTaper, o.nonPositivity);
            std::unique_ptr<float[]> shifted(new float[N]);
            for (std::size_t i = 0; i < N; ++i)
                shifted[i] = imaginary.data()[i] + 0.002f;
            const framedata::ImagRIVol offImaginary({Z, Y, X}, std::move(shifted), imaginary.annotations());
            const auto [outReal, outImaginary] = run(float2{1.33f, 0.0f}, real, offImaginary);
            for (std::size_t i = 0; i < N; ++i)
                found[i] = float2{outReal.data()[i], outImaginary.data()[i]};
        } else {
            ProcChainCudaRegularize<float> run({Z, Y, X}, 12.0, 5.2e-7, MEDIUM, o.normThreshold, o.unconvergedThreshold,
                                               o.maxIterations, shape.radius, shape.bottom, shape.top,
                                               shape.radialTaper, shape.axialTaper, o.nonPositivity);
            const auto out = run(1.33f, real);
            for (std::size_t i = 0; i < N; ++i)
                found[i] = float2{out.data()[i], 0.0f};
        }
        // Equality of the whole lists demands the same number of iterations and the same count in
        // each, which a comparison of final volumes alone would not show.
        EXPECT_EQ(loggedMoves(log), plain.moved);
        double largest = 0.0;
        double filled = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            // The real form gives the real part only.
            largest = std::max({largest, std::fabs(double(found[i].x) - plain.volume[i].x),
                                c.complex ? std::fabs(double(found[i].y) - plain.volume[i].y) : 0.0});
            filled = std::max(filled, std::fabs(double(plain.volume[i].x) - real.data()[i]));
        }
        // Shows that the iterations moved the volume by far more than the 1e-6 allowed between
        // chain and reference.
        EXPECT_GT(filled, 1e-3);
        EXPECT_LT(largest, 1e-6);
    }
}

} // namespace
} // namespace zv::test
