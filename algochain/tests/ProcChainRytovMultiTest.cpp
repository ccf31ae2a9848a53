#include <algochain/ProcessingFatalError.h>
#include <algochain/procchain/ProcChainRytovMulti.h>
#include <algochain/testing/GpuFixture.h>

#include <cuda/FftPlanning.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <parallel/ThreadPoolFutures.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

using algochain::hologramProcessingChunks;
using algochain::ProcChainRytovMulti;

using Chunks = std::vector<std::vector<std::size_t>>;

TEST(HologramChunksTest, ChunkingTable)
{
    const auto range = [](std::size_t first, std::size_t last, std::size_t step) {
        std::vector<std::size_t> v;
        for (std::size_t i = first; i <= last; i += step)
            v.push_back(i);
        return v;
    };
    struct Case
    {
        int n;
        int chunk;
        int stride;
        Chunks expected;
    };
    const std::vector<Case> cases{
        {0, 40, 2, {}},
        {0, 1, 1, {}},
        {96, 40, 2, {range(0, 78, 2), range(80, 94, 2)}},
        {5, 2, 1, {{0, 1}, {2, 3}, {4}}},
        {10, 4, 3, {{0, 3, 6}}},
        {2, 4, 3, {{0}}},
        {6, 3, 1, {{0, 1, 2}, {3, 4, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + ", " + std::to_string(c.chunk) + ", " + std::to_string(c.stride));
        EXPECT_EQ(hologramProcessingChunks(c.n, c.chunk, c.stride), c.expected);
    }
    algochain::StepGenerator next(3, 6);
    EXPECT_EQ(next(), 6);
    EXPECT_EQ(next(), 9);
}

TEST(HologramChunksTest, ZeroChunkSizeOrStrideIsRefused)
{
    expectLoggedThrow<LogicError>([] { hologramProcessingChunks(5, 0, 1); },
                                  "Hologram chunks need a chunk size and a stride of at least 1");
    expectLoggedThrow<LogicError>([] { hologramProcessingChunks(5, 2, 0); },
                                  "Hologram chunks need a chunk size and a stride of at least 1");
}

// ---------------------------------------------------------------------------------------------

constexpr int HOLO = 128;
constexpr int RYTOV = 64;
constexpr int K0 = 20;
constexpr int K1 = 24;
/// Band-pass centred on the carrier, 12 frequency steps of 8 units of the 1024 grid.
const std::array<double, 3> BANDPASS{K0, K1, 96.0};

/// The phase bump of the object at hologram pixel (r, c).
double bump(double r, double c)
{
    const double x = (r - HOLO * 0.5) / (HOLO * 0.15);
    const double y = (c - HOLO * 0.45) / (HOLO * 0.18);
    return 2.0 * std::exp(-(x * x + y * y));
}

/// An 8-bit off-axis hologram of a flat-amplitude object with the bump, a tilt along the columns
/// and a piston.
PlaneData<unsigned char> hologram(double tilt = 0.0, double piston = 0.0, double shift = 0.0)
{
    PlaneData<unsigned char> plane(HOLO, HOLO);
    unsigned char* pixels = plane.data();
    for (int r = 0; r < HOLO; ++r)
        for (int c = 0; c < HOLO; ++c) {
            const double carrier = -2.0 * std::numbers::pi * (double(K0) * r + double(K1) * c) / HOLO;
            const double phase = bump(r, c - shift) + tilt * c + piston;
            const double re = std::cos(carrier) + 0.5 * std::cos(phase);
            const double im = std::sin(carrier) + 0.5 * std::sin(phase);
            pixels[r * HOLO + c] = static_cast<unsigned char>(std::lround(100.0 * (re * re + im * im)));
        }
    return plane;
}

framedata::HoloStack stackOf(const std::vector<PlaneData<unsigned char>>& planes, const annotations::Annotations& base)
{
    auto data = std::make_unique<unsigned char[]>(planes.size() * HOLO * HOLO);
    for (std::size_t i = 0; i < planes.size(); ++i)
        std::memcpy(data.get() + i * HOLO * HOLO, planes[i].constData(), HOLO * HOLO);
    const annotations::HoloStack record(BandPass1024(BANDPASS[0], BANDPASS[1], BANDPASS[2], "BandPass"), base);
    return framedata::HoloStack({static_cast<int>(planes.size()), HOLO, HOLO}, std::move(data), record);
}

ProcChainRytovMulti chain(std::uint8_t gpuBuffers = 2, std::uint8_t holoSteps = 1)
{
    return ProcChainRytovMulti(gpuBuffers, holoSteps, HOLO, HOLO, RYTOV, RYTOV, 0.1f, 0);
}

/// Real and imaginary parts of a field as Eigen matrices.
Eigen::MatrixXd part(const framedata::RytovField& field, bool imaginary)
{
    Eigen::MatrixXd m(RYTOV, RYTOV);
    for (int i = 0; i < RYTOV; ++i)
        for (int j = 0; j < RYTOV; ++j) {
            const float2 z = field.data()[i * RYTOV + j];
            m(i, j) = imaginary ? z.y : z.x;
        }
    return m;
}

/// The residual of m after the least-squares plane a + b i + c j over the inner pixels.
Eigen::ArrayXd planeResidual(const Eigen::MatrixXd& m, int margin)
{
    const int side = RYTOV - 2 * margin;
    Eigen::MatrixXd a(side * side, 3);
    Eigen::VectorXd b(side * side);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            a.row(i * side + j) << 1.0, i, j;
            b(i * side + j) = m(i + margin, j + margin);
        }
    const Eigen::VectorXd x = a.colPivHouseholderQr().solve(b);
    return (b - a * x).array();
}

using ProcChainRytovMultiTest = GpuFixture;

TEST_F(ProcChainRytovMultiTest, FieldIsTheBumpWithoutTiltOrPistonOverAFlatAmplitude)
{
    auto rytov = chain();
    const auto fields = rytov.run({hologram(), hologram(0.03, 1.2)}, BANDPASS);
    ASSERT_EQ(fields.size(), 2u);
    const auto& plain = fields.front();
    const auto& tilted = fields.back();
    EXPECT_EQ(plain.dims(), (std::array<int, 2>{RYTOV, RYTOV}));
    EXPECT_EQ(plain.type(), FrameDataType::RytovField);

    // A field pixel is two hologram pixels. Piston and tilts are fitted and removed, so the
    // imaginary part is the bump less a plane, whatever plane the object carried.
    Eigen::MatrixXd bumpOnField(RYTOV, RYTOV);
    for (int i = 0; i < RYTOV; ++i)
        for (int j = 0; j < RYTOV; ++j)
            bumpOnField(i, j) = bump(2.0 * i, 2.0 * j);
    const Eigen::MatrixXd phase = part(plain, true);
    const Eigen::ArrayXd residual = planeResidual(phase - bumpOnField, 6);
    EXPECT_LT(std::sqrt(residual.square().mean()), 0.03);
    EXPECT_LT(residual.abs().maxCoeff(), 0.1);
    const Eigen::ArrayXd difference =
        (part(tilted, true) - phase).block(6, 6, RYTOV - 12, RYTOV - 12).array().reshaped();
    EXPECT_LT(difference.abs().maxCoeff(), 0.05) << "tilt and piston of the object are removed";
    EXPECT_GT(bumpOnField.maxCoeff() - bumpOnField.minCoeff(), 1.9);
    EXPECT_GT(phase.maxCoeff() - phase.minCoeff(), 1.8) << "the bump itself stays";

    // The real part is log(amplitude / fitted Gaussian): about 0 at the Gaussian's peak and never
    // clearly below it for a flat amplitude.
    const Eigen::MatrixXd real = part(plain, false).block(6, 6, RYTOV - 12, RYTOV - 12);
    EXPECT_NEAR(real.minCoeff(), 0.0, 0.05);
    EXPECT_GT(real.minCoeff(), -0.05);

    const auto& record = plain.annotations();
    EXPECT_EQ(record.bandpassX().value(), BANDPASS[0]);
    EXPECT_EQ(record.bandpassY().value(), BANDPASS[1]);
    EXPECT_EQ(record.bandpassRadius().value(), BANDPASS[2]);
    EXPECT_NEAR(record.carrierWaveX().value(), 0.0, 0.5);
    EXPECT_NEAR(record.carrierWaveY().value(), 0.0, 0.5);
    EXPECT_EQ(record.residues().value(), 0);
    EXPECT_EQ(record.discontinuityLength().value(), 0);
    EXPECT_GT(record.fringeQuality().value(), 0.1);
}

// A cell that fills a third of the field off its middle, towards a corner, on a medium whose
// phase the hologram carries with a piston and tilts along both axes: the piston and tilts are
// fitted to the medium around the cell, so the medium comes out flat at 0 and the cell keeps its
// whole height. A fit that took the cell for part of the plane would lift the medium under it and
// tilt it away.
TEST_F(ProcChainRytovMultiTest, PistonAndTiltsAreFittedToTheMediumAroundALargeOffCentreCell)
{
    // The cell on hologram pixels: 2.5 rad high, 40 x 46 pixels in radius, centred at (80, 76),
    // its edge smooth enough for the phase to unwrap.
    const auto dome = [](double r, double c) {
        const double u = (r - 80.0) / 40.0;
        const double v = (c - 76.0) / 46.0;
        const double inside = 1.0 - u * u - v * v;
        return inside > 0.0 ? 2.5 * inside * inside : 0.0;
    };
    PlaneData<unsigned char> plane(HOLO, HOLO);
    for (int r = 0; r < HOLO; ++r)
        for (int c = 0; c < HOLO; ++c) {
            const double carrier = -2.0 * std::numbers::pi * (double(K0) * r + double(K1) * c) / HOLO;
            const double phase = dome(r, c) + 0.7 + 0.02 * c - 0.015 * r;
            const double re = std::cos(carrier) + 0.5 * std::cos(phase);
            const double im = std::sin(carrier) + 0.5 * std::sin(phase);
            plane.data()[r * HOLO + c] = static_cast<unsigned char>(std::lround(100.0 * (re * re + im * im)));
        }
    auto rytov = chain();
    const auto fields = rytov.run({plane}, BANDPASS);
    ASSERT_EQ(fields.size(), 1u);
    const Eigen::MatrixXd phase = part(fields.front(), true);
    // The medium: field pixels (a field pixel is two hologram pixels) well clear of the cell and
    // of the field's edge, which the apodization bends.
    double sum = 0.0;
    double worst = 0.0;
    int count = 0;
    for (int i = 6; i < RYTOV - 6; ++i)
        for (int j = 6; j < RYTOV - 6; ++j) {
            const double u = (2.0 * i - 80.0) / 52.0;
            const double v = (2.0 * j - 76.0) / 58.0;
            if (u * u + v * v < 1.0)
                continue;
            sum += phase(i, j);
            worst = std::max(worst, std::fabs(phase(i, j)));
            ++count;
        }
    ASSERT_GT(count, RYTOV * RYTOV / 5);
    EXPECT_NEAR(sum / count, 0.0, 0.03) << "the medium's mean phase";
    EXPECT_LT(worst, 0.12) << "the medium's phase is flat";
    // The top of the dome, at field pixel (40, 38), keeps its height over the medium.
    EXPECT_NEAR(phase(40, 38), 2.5, 0.12);
}

TEST_F(ProcChainRytovMultiTest, FieldsDoNotDependOnTheNumberOfSlots)
{
    std::vector<PlaneData<unsigned char>> planes;
    for (int i = 0; i < 4; ++i)
        planes.push_back(hologram(0.01 * i, 0.3 * i, 3.0 * i));
    std::vector<ProcChainRytovMulti::Fields> results;
    for (int slotCount : {1, 3, 40}) {
        auto rytov = chain(static_cast<std::uint8_t>(slotCount));
        results.push_back(rytov.run(planes, BANDPASS));
    }
    for (const auto& result : results) {
        ASSERT_EQ(result.size(), 4u);
        auto a = results.front().begin();
        for (auto b = result.begin(); b != result.end(); ++a, ++b) {
            EXPECT_EQ(std::memcmp(a->data(), b->data(), sizeof(float2) * RYTOV * RYTOV), 0);
            EXPECT_EQ(a->annotations().carrierWaveX().value(), b->annotations().carrierWaveX().value());
            EXPECT_EQ(a->annotations().carrierWaveY().value(), b->annotations().carrierWaveY().value());
        }
    }
    // The stride keeps holograms 0 and 2 of four, in that order.
    auto strided = chain(1, 2);
    const auto some = strided.run(planes, BANDPASS);
    ASSERT_EQ(some.size(), 2u);
    auto all = results.front().begin();
    EXPECT_EQ(std::memcmp(some.front().data(), all->data(), sizeof(float2) * RYTOV * RYTOV), 0);
    std::advance(all, 2);
    EXPECT_EQ(std::memcmp(some.back().data(), all->data(), sizeof(float2) * RYTOV * RYTOV), 0);
}

TEST_F(ProcChainRytovMultiTest, IdleWorkersGetEveryFinishedFieldOnceAndTheFieldsStayTheSame)
{
    // More holograms than workers, so that some workers run out of holograms while others
    // still process theirs.
    const std::size_t workers = ThreadPoolFutures::defaultThreadCount();
    const std::size_t count = 2 * workers + 3;
    std::vector<PlaneData<unsigned char>> planes;
    for (std::size_t i = 0; i < count; ++i)
        planes.push_back(hologram(0.002 * static_cast<double>(i % 5), 0.1 * static_cast<double>(i % 3)));
    auto rytov = chain(3);
    // The transforms' plans settled first: a better plan swapped in later would change the last
    // bits of what follows.
    rytov.run(planes, BANDPASS);
    ASSERT_TRUE(gpu::waitForFftPlanner(std::chrono::minutes(5)));
    const auto expected = rytov.run(planes, BANDPASS);

    struct Handed
    {
        std::size_t position;
        std::size_t worker;
        const float2* elements;
        double carrierX;
        bool begun;
    };
    enum class Failing
    {
        Nothing,
        Field,
        Begin,
    };
    for (const Failing failing : {Failing::Nothing, Failing::Field, Failing::Begin}) {
        SCOPED_TRACE(static_cast<int>(failing));
        std::mutex mutex;
        std::vector<std::size_t> begins;
        std::vector<Handed> handed;
        ProcChainRytovMulti::IdleWork idle{
            [&](std::size_t n) {
                {
                    std::lock_guard lock(mutex);
                    begins.push_back(n);
                }
                if (failing == Failing::Begin)
                    throw std::runtime_error("no room for the idle work");
            },
            [&](std::size_t position, std::size_t worker, const ProcChainRytovMulti::Field& field) {
                {
                    std::lock_guard lock(mutex);
                    handed.push_back(
                        {position, worker, field.data(), field.annotations().carrierWaveX().value(), !begins.empty()});
                }
                if (failing == Failing::Field && position % 2 == 0)
                    throw std::runtime_error("idle work failed");
            }};
        const auto fields = rytov.run(planes, BANDPASS, idle);
        ASSERT_EQ(fields.size(), count);
        EXPECT_EQ(begins, std::vector<std::size_t>{count});
        // Every field once, as the run hands it back.
        std::vector<int> times(count, 0);
        std::vector<const float2*> elements;
        std::vector<double> carriers;
        for (const auto& f : fields) {
            elements.push_back(f.data());
            carriers.push_back(f.annotations().carrierWaveX().value());
        }
        for (const Handed& h : handed) {
            ASSERT_LT(h.position, count);
            EXPECT_LT(h.worker, workers);
            EXPECT_TRUE(h.begun);
            ++times[h.position];
            EXPECT_EQ(h.elements, elements[h.position]) << h.position;
            EXPECT_EQ(h.carrierX, carriers[h.position]) << h.position;
        }
        // A failed beginning leaves out the idle work of the run.
        EXPECT_EQ(times, std::vector<int>(count, failing == Failing::Begin ? 0 : 1));
        auto a = expected.begin();
        for (auto b = fields.begin(); b != fields.end(); ++a, ++b) {
            EXPECT_EQ(std::memcmp(a->data(), b->data(), sizeof(float2) * RYTOV * RYTOV), 0);
            EXPECT_EQ(a->annotations(), b->annotations());
        }
    }
}

TEST_F(ProcChainRytovMultiTest, StackRunLogsTheRobustCountAndPlaneRunsKeepItsAnnotations)
{
    const auto logger = logger::getLogger("Algochain");
    const auto level = logger->level();
    logger->set_level(spdlog::level::trace);
    annotations::Annotations base;
    base.cycleNumber().setValue(17);
    base.gridscanIndex().setValue(4);
    const auto stack = stackOf({hologram(), hologram(0.01), hologram(0.02)}, base);
    auto rytov = chain(2);
    {
        LogCapture log;
        const auto fields = rytov.run(stack);
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(log.matching("Robust Unwraps / Total: 3 / 3").size(), 1u);
        EXPECT_EQ(fields.front().annotations().cycleNumber().value(), 17);
        EXPECT_EQ(fields.front().annotations().bandpassRadius().value(), BANDPASS[2]);
    }
    {
        LogCapture log;
        const auto fields = rytov.run({hologram(), hologram(), hologram()}, {K0, K1, 80.0});
        ASSERT_EQ(fields.size(), 3u);
        for (const auto& field : fields) {
            EXPECT_EQ(field.annotations().cycleNumber().value(), 17);
            EXPECT_EQ(field.annotations().gridscanIndex().value(), 4);
            EXPECT_EQ(field.annotations().bandpassRadius().value(), 80.0);
        }
        EXPECT_TRUE(log.contains("2 indices: [0, 1, ]", spdlog::level::trace));
        EXPECT_TRUE(log.contains("1 indices: [2, ]", spdlog::level::trace));
        EXPECT_EQ(log.matching("Robust Unwraps / Total: 3 / 3").size(), 1u);
    }
    logger->set_level(level);
    EXPECT_TRUE(rytov.run(std::vector<PlaneData<unsigned char>>{}, BANDPASS).empty());
    EXPECT_TRUE(rytov
                    .run(framedata::HoloStack({0, HOLO, HOLO}, nullptr,
                                              annotations::HoloStack(BandPass1024(0, 0, 0, "BandPass"), base)))
                    .empty());
}

TEST_F(ProcChainRytovMultiTest, RecycledElementsHoldTheNextRunsFieldsAsFreshOnesWould)
{
    std::vector<PlaneData<unsigned char>> planes;
    for (int i = 0; i < 5; ++i)
        planes.push_back(hologram(0.02 * i, 0.4 * i, 2.0 * i - 3.0));
    const auto fresh = chain().run(planes, BANDPASS);
    const auto sameAsFresh = [&](const ProcChainRytovMulti::Fields& fields) {
        ASSERT_EQ(fields.size(), fresh.size());
        auto a = fresh.begin();
        for (auto b = fields.begin(); b != fields.end(); ++a, ++b)
            EXPECT_EQ(std::memcmp(a->data(), b->data(), sizeof(float2) * RYTOV * RYTOV), 0);
    };
    const auto addressesOf = [](const ProcChainRytovMulti::Fields& fields) {
        std::set<const float2*> addresses;
        for (const auto& field : fields)
            addresses.insert(field.data());
        return addresses;
    };
    const auto reused = [](const ProcChainRytovMulti::Fields& fields, const std::set<const float2*>& earlier) {
        return std::count_if(fields.begin(), fields.end(),
                             [&](const auto& field) { return earlier.count(field.data()) == 1; });
    };

    auto rytov = chain();
    auto first = rytov.run(planes, BANDPASS);
    const auto firstAddresses = addressesOf(first);
    // Another frame shares the first field's elements, and a field of other extents comes
    // second: both are left as they are; the four others are taken. Every element the first run
    // made stays alive, so that no new field can be given one of their addresses.
    const ProcChainRytovMulti::Field held = first.front();
    first.insert(std::next(first.begin()),
                 ProcChainRytovMulti::Field({RYTOV, RYTOV / 2}, std::make_unique<float2[]>(RYTOV * RYTOV / 2),
                                            first.back().annotations()));
    rytov.recycle(first);
    EXPECT_EQ(first.front().data(), held.data());
    EXPECT_EQ(first.front().dims(), (std::array<int, 2>{RYTOV, RYTOV}));
    EXPECT_NE(std::next(first.begin())->data(), nullptr);
    EXPECT_EQ(std::next(first.begin())->dims(), (std::array<int, 2>{RYTOV, RYTOV / 2}));
    int taken = 0;
    for (const auto& field : first)
        taken += field.data() == nullptr && field.dims() == std::array<int, 2>{0, 0} ? 1 : 0;
    EXPECT_EQ(taken, 4);

    auto second = rytov.run(planes, BANDPASS);
    EXPECT_EQ(reused(second, firstAddresses), 4);
    sameAsFresh(second);

    // No more are kept than the last run made, and a run gives back what it did not use.
    EXPECT_EQ(rytov.run({planes[0], planes[1]}, BANDPASS).size(), 2u);
    // The three fields not taken stay alive in second.
    const auto secondAddresses = addressesOf(second);
    rytov.recycle(second);
    EXPECT_EQ(std::count_if(second.begin(), second.end(), [](const auto& f) { return f.data() == nullptr; }), 2);
    const auto third = rytov.run(planes, BANDPASS);
    EXPECT_EQ(reused(third, secondAddresses), 2);
    sameAsFresh(third);
}

TEST_F(ProcChainRytovMultiTest, UndersizedHologramsAreRefusedBeforeAnyCopy)
{
    auto rytov = chain();
    // Under AddressSanitizer a copy of 128 x 128 bytes from the short plane would be reported.
    expectLoggedThrow<LogicError>(
        [&] {
            rytov.run({hologram(), PlaneData<unsigned char>(127, 128)}, BANDPASS);
        },
        "Hologram plane 1 holds 16256 pixels per hologram; the chain needs 128 x 128");
    expectLoggedThrow<LogicError>([&] { rytov.run({PlaneData<unsigned char>()}, BANDPASS); },
                                  "Hologram plane 0 holds 0 pixels per hologram; the chain needs 128 x 128");
    annotations::Annotations base;
    auto data = std::make_unique<unsigned char[]>(2 * 64 * 128);
    const framedata::HoloStack small({2, 64, 128}, std::move(data),
                                     annotations::HoloStack(BandPass1024(K0, K1, 96, "BandPass"), base));
    expectLoggedThrow<LogicError>([&] { rytov.run(small); },
                                  "The hologram stack holds 8192 pixels per hologram; the chain needs 128 x 128");
    // The chain stays usable.
    EXPECT_EQ(rytov.run({hologram()}, BANDPASS).size(), 1u);
}

TEST_F(ProcChainRytovMultiTest, ConstructorRefusals)
{
    expectLoggedThrow<LogicError>([] { chain(0, 1); }, "The Rytov chain needs at least one hologram slot (gpuBuffers)");
    expectLoggedThrow<LogicError>([] { chain(1, 0); },
                                  "The Rytov chain needs a hologram stride of at least 1 (holoSteps)");
    expectLoggedThrow<LogicError>([] { ProcChainRytovMulti(1, 1, 64, 64, 128, 64, 0.1f, 0); },
                                  "Demodulation: output dimensions cannot be larger than the input dimensions.");
}

TEST_F(ProcChainRytovMultiTest, RunSelectsTheChainsDeviceOnTheCallingThread)
{
    ASSERT_EQ(useDevices({device("Small", 8), device("Big", 40)}), 1);
    auto rytov = chain();
    int seen = -1;
    std::size_t count = 0;
    std::thread caller([&] {
        cudaSetDevice(0);
        count = rytov.run({hologram()}, BANDPASS).size();
        cudaGetDevice(&seen);
    });
    caller.join();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(seen, 1);
}

} // namespace
} // namespace zv::test
