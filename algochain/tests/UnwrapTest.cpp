/*
 * Checks phase unwrapping on device memory: wrapped maps go in, and the continuous phase must come
 * out up to whole turns. Synthetic phases are wrapped with the step's own wrap function, which is
 * first compared bit for bit with a remainder formula, then unwrapped and compared with the
 * original phase or with a separate peer program. Further tests require that the result of a map
 * does not depend on how many maps share the call or on outputs lying over inputs.
 */
#include "Peers.h"

#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/demodulation/ProcUnwrapMulti.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace zv::test {
namespace {

constexpr float PI = std::numbers::pi_v<float>;
constexpr float TWO_PI = 2 * std::numbers::pi_v<float>;

using UnwrapTest = GpuFixture;

/// Unwraps the maps in one call and reads the results back.
std::vector<std::vector<float>> unwrap(const ProcUnwrapMulti& step, const std::vector<std::vector<float>>& maps)
{
    // The wrappers own the device memory and must outlive apply, which sees raw pointers. Outputs
    // start at -99 so that a pixel left unwritten shows up in a comparison.
    std::vector<std::unique_ptr<DeviceVectorWrapper<float>>> inputs;
    std::vector<std::unique_ptr<DeviceVectorWrapper<float>>> outputs;
    std::vector<float*> in;
    std::vector<float*> out;
    for (const auto& map : maps) {
        inputs.push_back(std::make_unique<DeviceVectorWrapper<float>>(map));
        outputs.push_back(std::make_unique<DeviceVectorWrapper<float>>(map.size(), -99.0f));
        in.push_back(inputs.back()->data());
        out.push_back(outputs.back()->data());
    }
    step.apply(&out, &in);
    std::vector<std::vector<float>> results(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i)
        outputs[i]->copyTo(results[i]);
    return results;
}

std::vector<float> wrapped(const std::vector<float>& phase)
{
    std::vector<float> result(phase.size());
    for (std::size_t i = 0; i < phase.size(); ++i)
        result[i] = ProcUnwrapMulti::wrap(phase[i]);
    return result;
}

/// a and b differ by one constant multiple of 2 pi (the same k everywhere), within tolerance.
void expectEqualUpTo2PiK(const std::vector<float>& a, const std::vector<float>& b, float tolerance)
{
    ASSERT_EQ(a.size(), b.size());
    // k comes from the first pixel and must then fit the others, so a jump of 2 pi inside the map
    // fails. The vectors must not be empty, since element 0 is read.
    const float k = std::round((a[0] - b[0]) / TWO_PI);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i] - b[i], k * TWO_PI, tolerance) << i;
}

TEST_F(UnwrapTest, WrapFunction)
{
    EXPECT_EQ(ProcUnwrapMulti::wrap(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(ProcUnwrapMulti::wrap(PI), -PI);
    EXPECT_FLOAT_EQ(ProcUnwrapMulti::wrap(-PI), PI);
    EXPECT_NEAR(ProcUnwrapMulti::wrap(5 * PI / 2), PI / 2, 1e-6f);
    EXPECT_NEAR(ProcUnwrapMulti::wrap(-5 * PI / 2), -PI / 2, 1e-6f);

    // Bit for bit the remainder formula, near the turns and far beyond them.
    const auto byRemainder = [](float x) {
        // s has the sign of x, which decides the half turns: pi + pi leaves remainder 0, and 0 -
        // pi = -pi, while -pi comes out as pi. For 5 pi / 2 the sum 7 pi / 2 leaves 3 pi / 2, and
        // minus pi that is pi / 2.
        const float s = x > 0 ? 3.1415927f : -3.1415927f;
        return std::fmod(x + s, 6.2831855f) - s;
    };
    std::vector<float> xs{0.0f, -0.0f, 1e-30f, -1e-30f, 1e9f, -1e9f};
    // turn counts multiples of pi; at the odd ones the wrapped value jumps, so a rounding
    // difference of one float would show there.
    for (const float turn : {-6.0f, -4.0f, -3.0f, -2.0f, -1.0f, 1.0f, 2.0f, 3.0f, 4.0f, 6.0f}) {
        float x = turn * 3.1415927f;
        for (int k = 0; k < 8; ++k) {
            x = std::nextafter(x, 0.0f);
            xs.push_back(x);
            // Starts one float outward from the multiple and moves back by the distance x has
            // come, so k = 0 gives the multiple itself.
            xs.push_back(std::nextafter(turn * 3.1415927f, turn > 0 ? 100.0f : -100.0f) + (x - turn * 3.1415927f));
        }
    }
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> dist(-30.0f, 30.0f);
    for (int k = 0; k < 20000; ++k)
        xs.push_back(dist(gen));
    // Bits are compared because == would take 0.0 and -0.0 for the same value.
    for (const float x : xs)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(ProcUnwrapMulti::wrap(x)), std::bit_cast<std::uint32_t>(byRemainder(x)))
            << x;
}

TEST_F(UnwrapTest, WrappedRampComesBackAsTheRamp)
{
    const int rows = 12;
    const int cols = 20;
    // Neighbouring columns differ by 0.9 pi, just under the half turn beyond which a wrapped
    // difference changes sign. The last column reaches about 54 radians.
    std::vector<float> ramp(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            ramp[r * cols + c] = 0.9f * PI * c;
    const auto result = unwrap(ProcUnwrapMulti(rows, cols), {wrapped(ramp)});
    expectEqualUpTo2PiK(result[0], ramp, 1e-4f);

    // A map without wraps comes back unchanged (up to the rounding of the wrapped differences).
    std::vector<float> gentle(rows * cols);
    // Neighbours differ by at most 0.6, far below pi. The comparison allows no multiple of 2 pi,
    // so the unwrapper has to keep the absolute level too.
    for (int i = 0; i < rows * cols; ++i)
        gentle[i] = 0.3f * std::sin(0.2f * i);
    const auto same = unwrap(ProcUnwrapMulti(rows, cols), {gentle})[0];
    for (int i = 0; i < rows * cols; ++i)
        EXPECT_NEAR(same[i], gentle[i], 2e-6f) << i;
}

TEST_F(UnwrapTest, NoisyMapsAgreeWithTheIndependentUnwrapper)
{
    const int rows = 48;
    const int cols = 64;
    std::mt19937 gen(21);
    std::normal_distribution<float> noise(0.0f, 0.25f);
    // seed does not seed the generator, which runs on through the three rounds. It moves the hill:
    // the centre is at row 20 + 3 * seed and column 30 - 4 * seed, so at (26, 22) in the last
    // round.
    for (int seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<float> phase(rows * cols);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                const float x = (r - 20.0f - 3 * seed) / 12.0f;
                const float y = (c - 30.0f + 4 * seed) / 15.0f;
                // Without noise the steepest slopes are about 1.3 radians per row and 1.4 per
                // column. That leaves room for the noise below pi, which is why the original phase
                // can be expected back and not merely agreement with the peer.
                phase[r * cols + c] = 18.0f * std::exp(-(x * x + y * y)) + 0.4f * c + noise(gen);
            }
        }
        const auto map = wrapped(phase);
        const auto result = unwrap(ProcUnwrapMulti(rows, cols), {map});

        TemporaryDir dir;
        writeFloats(dir / "wrapped", map);
        runPeer({"unwrap", (dir / "wrapped").string(), (dir / "out").string(), dimsText(std::vector{rows, cols})});
        const auto peer = readFloats(dir / "out", map.size());
        expectEqualUpTo2PiK(result[0], peer, 1e-3f);
        expectEqualUpTo2PiK(result[0], phase, 1e-3f);
    }
}

TEST_F(UnwrapTest, OneCallForManyMapsEqualsSeparateCalls)
{
    const int rows = 16;
    const int cols = 24;
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> any(-PI, PI);
    std::vector<std::vector<float>> maps;
    for (int m = 0; m < 5; ++m) {
        std::vector<float> map(rows * cols);
        // Maps 0 to 3 are wrapped ramps whose column step grows from 0.7 to 2.8, still below pi.
        // Map 4 is random and has no true phase to recover, but its result must be reproducible
        // all the same.
        for (int i = 0; i < rows * cols; ++i)
            map[i] = m == 4 ? any(gen) : ProcUnwrapMulti::wrap((m + 1) * 0.7f * (i % cols) + 0.3f * (i / cols));
        maps.push_back(map);
    }
    const ProcUnwrapMulti step(rows, cols);
    const auto together = unwrap(step, maps);
    // The separate calls go through a copy of the step, which must give exactly the same floats as
    // its source.
    const ProcUnwrapMulti copy = step;
    for (std::size_t m = 0; m < maps.size(); ++m)
        EXPECT_EQ(unwrap(copy, {maps[m]})[0], together[m]) << m;
}

/// The bits of the floats, so that NaNs compare too.
std::vector<std::uint32_t> bitsOf(const std::vector<float>& values)
{
    std::vector<std::uint32_t> bits(values.size());
    std::transform(values.begin(), values.end(), bits.begin(), [](float v) { return std::bit_cast<std::uint32_t>(v); });
    return bits;
}

// More maps than the pool has workers, bit for bit the maps' separate results: outputs apart from
// the inputs, each output on its own input, and each output on the next map's input.
TEST_F(UnwrapTest, ManyMapsApartOnTheirInputsOrOnEachOthersGiveTheSeparateResults)
{
    const int rows = 33;
    const int cols = 47;
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    std::mt19937 gen(17);
    std::normal_distribution<float> noise(0.0f, 0.4f);
    std::uniform_real_distribution<float> any(-PI, PI);
    std::vector<std::vector<float>> maps;
    // The column step grows from 0.2 to 2.2 radians over the 41 maps. Map 38 meets both special
    // conditions below (38 % 7 = 3, 38 % 11 = 5); the first one wins, so it stays unwrapped.
    for (int m = 0; m < 41; ++m) {
        std::vector<float> map(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float r = static_cast<float>(i / cols);
            const float c = static_cast<float>(i % cols);
            const float phase = (0.2f + 0.05f * m) * c - 0.3f * r + 6.0f * std::sin(0.1f * (r + m)) + noise(gen);
            // Every seventh map is not wrapped at all, every eleventh holds no structure, one holds
            // values beyond any turn and a NaN.
            map[i] = m % 7 == 3 ? phase : m % 11 == 5 ? any(gen) : ProcUnwrapMulti::wrap(phase);
        }
        if (m == 20) {
            map[n / 3] = 1e6f;
            map[n / 2] = std::numeric_limits<float>::quiet_NaN();
        }
        maps.push_back(std::move(map));
    }
    const ProcUnwrapMulti step(rows, cols);
    std::vector<std::vector<std::uint32_t>> separate;
    for (const auto& map : maps)
        separate.push_back(bitsOf(unwrap(step, {map})[0]));

    const auto apart = unwrap(step, maps);
    for (std::size_t m = 0; m < maps.size(); ++m)
        EXPECT_EQ(bitsOf(apart[m]), separate[m]) << m;

    for (const bool onNext : {false, true}) {
        SCOPED_TRACE(onNext ? "on the next map's input" : "on its own input");
        // The call overwrites its inputs, so both layouts start from fresh buffers.
        std::vector<std::unique_ptr<DeviceVectorWrapper<float>>> buffers;
        std::vector<float*> in;
        for (const auto& map : maps) {
            buffers.push_back(std::make_unique<DeviceVectorWrapper<float>>(map));
            in.push_back(buffers.back()->data());
        }
        std::vector<float*> out(maps.size());
        // On the next map's input, output 0 lands on input 1 and output 40 on input 0. The results
        // can be right only if an input is read before another map's output replaces it, whatever
        // order the maps are worked in.
        for (std::size_t m = 0; m < maps.size(); ++m)
            out[m] = in[onNext ? (m + 1) % maps.size() : m];
        step.apply(&out, &in);
        for (std::size_t m = 0; m < maps.size(); ++m) {
            std::vector<float> result;
            buffers[onNext ? (m + 1) % maps.size() : m]->copyTo(result);
            EXPECT_EQ(bitsOf(result), separate[m]) << m;
        }
    }
}

TEST_F(UnwrapTest, AnOutputOnItsInputOrOverlappingItGivesTheSeparateResult)
{
    const int rows = 20;
    const int cols = 28;
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    std::mt19937 gen(9);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    std::vector<float> phase(n);
    for (std::size_t i = 0; i < n; ++i)
        phase[i] = 0.8f * static_cast<float>(i % cols) + 0.5f * static_cast<float>(i / cols) + noise(gen);
    const auto map = wrapped(phase);
    const ProcUnwrapMulti step(rows, cols);
    const auto separate = unwrap(step, {map})[0];
    // The map at the start of a buffer of two maps; the output starts that many pixels on.
    for (const std::size_t shift : {std::size_t{0}, std::size_t{1}, n / 2, n - 1, n}) {
        SCOPED_TRACE(shift);
        // The output covers shift to shift + n, at most the 2n pixels of the buffer. With n = 560,
        // shift 1 overlaps the input in 559 pixels, n - 1 in a single one, and n puts the output
        // directly behind it.
        std::vector<float> both(2 * n, -99.0f);
        std::copy(map.begin(), map.end(), both.begin());
        DeviceVectorWrapper<float> buffer(both);
        std::vector<float*> out{buffer.data() + shift};
        const std::vector<float*> in{buffer.data()};
        step.apply(&out, &in);
        buffer.copyTo(both);
        EXPECT_EQ(std::vector<float>(both.begin() + static_cast<std::ptrdiff_t>(shift),
                                     both.begin() + static_cast<std::ptrdiff_t>(shift + n)),
                  separate);
    }
}

TEST_F(UnwrapTest, TwoByTwoMapsFollowTheEdgeOrder)
{
    // Every edge touches the frame: the tree takes (0,1), (2,3), then (0,2) and integrates
    // from pixel 0. A difference of exactly pi is integrated as -pi.
    const std::vector<float> map{0.0f, PI, 0.5f, -2.0f};
    const auto result = unwrap(ProcUnwrapMulti(2, 2), {map})[0];
    EXPECT_EQ(result[0], 0.0f);
    EXPECT_FLOAT_EQ(result[1], -PI);
    EXPECT_FLOAT_EQ(result[2], 0.5f);
    // Pixel 3 is reached through pixel 2: the difference -2 - 0.5 = -2.5 needs no wrapping and is
    // added to 0.5.
    EXPECT_FLOAT_EQ(result[3], 0.5f - 2.5f);
}

TEST_F(UnwrapTest, BadShapesAndTooFewOutputsAreRefused)
{
    for (const auto& [rows, cols] : {std::pair{1, 8}, std::pair{8, 1}, std::pair{0, 0}}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
        expectLoggedThrow<zv::LogicError>([&] { ProcUnwrapMulti(rows, cols); },
                                          "Phase unwrapping needs maps of at least 2 rows and 2 columns");
    }
    const ProcUnwrapMulti step(4, 4);
    DeviceVectorWrapper<float> a(16, 0.0f);
    DeviceVectorWrapper<float> b(16, 0.0f);
    DeviceVectorWrapper<float> out(16, 7.0f);
    std::vector<float*> outputs{out.data()};
    const std::vector<float*> inputs{a.data(), b.data()};
    expectLoggedThrow<std::out_of_range>([&] { step.apply(&outputs, &inputs); },
                                         "Phase unwrapping: fewer output maps than input maps");
    // The refusal has to come before the first write, so the output still holds its fill value.
    EXPECT_EQ(out[0], 7.0f);

    std::vector<float*> none;
    // No maps at all is a valid call that does nothing; one empty list can serve as both
    // arguments.
    step.apply(&none, &none);
}

} // namespace
} // namespace zv::test
