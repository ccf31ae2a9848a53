/*
 * Tests the selection of usable Rytov fields and the chain that back-projects the selected fields
 * into a real and an imaginary volume. The selection tests feed small tables of quality figures to
 * selectRytovFields and compare the resulting flags. The chain tests build fields with known
 * figures and contents, run the chain on the host platform of GpuFixture, and check shapes, values
 * and annotations. Shortcuts such as recycled buffers, fields prepared ahead and a sum begun ahead
 * are held against a chain that does not use them, byte for byte.
 */
#include <testsupport/Expect.h>
#include "TraceLevel.h"

#include <algochain/procchain/ProcChainCudaBackPropagate.h>
#include <algochain/procchain/RytovOutlierFilter.h>
#include <algochain/testing/GpuFixture.h>
#include <cuda/FftPlanning.h>

#include <definitions/algorithm/AlgorithmSettings.h>
#include <parallel/ThreadPoolFutures.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <numbers>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcChainCudaBackPropagate;
using algochain::RytovOutlierFilterSettings;
using algochain::selectRytovFields;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The figures the selection judges a field by: fringe quality, residue count, discontinuity length
// and the two carrier components. The order matters because the tables fill them by position:
// {0.5, 5} is a quality of 0.5 with 5 residues. Left out, the carrier is (0.1, 0), well inside the
// limit of unitOptics.
struct Figures
{
    double q = 0.5;
    int r = 0;
    int c = 0;
    double x = 0.1;
    double y = 0.0;
};

// Makes a square field whose elements all equal value, and hands the buffer over to it. The
// defaults give the 32 x 32 fields that Config expects; another size serves the tests of refused
// fields. base carries the annotations that the field's own record is built on.
framedata::RytovField field(const Figures& f, int size = 32, float2 value = {0.0f, 0.0f},
                            const annotations::Annotations& base = annotations::Annotations())
{
    std::unique_ptr<float2[]> data(new float2[static_cast<std::size_t>(size) * size]);
    std::fill(data.get(), data.get() + static_cast<std::size_t>(size) * size, value);
    const annotations::RytovField record(256.0, 256.0, 170.0, f.x, f.y, f.r, f.q, f.c, base);
    return framedata::RytovField({size, size}, std::move(data), record);
}

// Keeps the order of the figures, so position k in a selection belongs to entry k of the table.
std::list<framedata::RytovField> fields(const std::vector<Figures>& figures)
{
    std::list<framedata::RytovField> out;
    for (const auto& f : figures)
        out.push_back(field(f));
    return out;
}

/// k_m = 2 pi and k_i = 2 pi |carrier|: the propagation limit is a carrier of radius 1.
RytovOutlierFilterSettings unitOptics(double F, double fq, double res, double disc)
{
    // The arguments are the deviation factor and the minimum deviations of fringe quality,
    // residues and discontinuity length. The carrier's minimum deviation stays at 10, far above
    // any spread inside a limit of 1, so in these tables a carrier is dropped for its radius and
    // not for its distance from the others.
    return {F, fq, res, disc, 10.0, 5, 1.0, 1.0, 1};
}

TEST(RytovOutlierFilterTest, Medians)
{
    EXPECT_EQ(algochain::median(std::vector<double>{3.0, 1.0, 2.0}), 2.0);
    // An even count gives the mean of the middle two, here (2 + 3) / 2, so the result is a
    // floating-point number even for a list of integers.
    EXPECT_EQ(algochain::median(std::vector<int>{4, 1, 3, 2}), 2.5);
    EXPECT_EQ(algochain::median(std::vector<int>{7}), 7.0);
    try {
        algochain::median(std::vector<double>{});
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "median of empty list is undefined.");
    }
    // A list shorter than the window wraps around more than once. For {1, 2} the window at
    // position 0 holds 1, 2, 1, 2, 1 and its median is 1, so each value survives.
    EXPECT_EQ(algochain::circularMedianFilter({1.0, 2.0}, 5), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(algochain::circularMedianFilter({4.0}, 5), (std::vector<double>{4.0}));
    // Window of 5 wrapping at both ends.
    EXPECT_EQ(algochain::circularMedianFilter({9.0, 1.0, 2.0, 3.0, 4.0, 5.0}, 5),
              (std::vector<double>{4.0, 3.0, 3.0, 3.0, 4.0, 4.0}));
}

TEST(RytovOutlierFilterTest, SelectionTable)
{
    struct Case
    {
        std::string name;
        std::vector<Figures> figures;
        RytovOutlierFilterSettings settings;
        std::vector<bool> expected;
    };
    // Residues 0 and 9 have the median 4.5 and lie 4.5 from it on either side. With factor 0.5 the
    // 9 is dropped while the 0 stays, as too few residues are no reason to reject. A minimum
    // deviation of 4.5 keeps the 9 as well, because a deviation equal to the limit still passes.
    // For 5 5 5 6 the median absolute deviation is 0, so the minimum alone decides about the 6. A
    // carrier of (0.6, 0.8) has radius 1 and is out; (0.6, 0.79) has about 0.992 and is in.
    const std::vector<Case> cases{
        {"one field passes with zero minimum deviations", {{0.1, 50, 70, 0.5, 0.5}}, unitOptics(2, 0, 0, 0), {true}},
        {"one field at the propagation limit", {{0.5, 0, 0, 0.6, 0.8}}, unitOptics(2, 0, 0, 0), {false}},
        {"one field just inside the limit", {{0.5, 0, 0, 0.6, 0.79}}, unitOptics(2, 0, 0, 0), {true}},
        // Windows of two fields hold 3 of the own value and 2 of the other's: each field is its
        // own median, so no difference between two fields rejects one.
        {"two fields, fringe qualities 1 and 0.5", {{1.0}, {0.5}}, unitOptics(1, 0, 0, 0), {true, true}},
        {"two fields, residues 0 and 9, F 0.5", {{0.5, 0}, {0.5, 9}}, unitOptics(0.5, 0, 0, 0), {true, false}},
        {"two fields, residues 0 and 9, minimum deviation 4.5",
         {{0.5, 0}, {0.5, 9}},
         unitOptics(0.5, 0, 4.5, 0),
         {true, true}},
        {"residues 5 5 5 6, minimum deviation 0",
         {{0.5, 5}, {0.5, 5}, {0.5, 5}, {0.5, 6}},
         unitOptics(2, 0, 0, 0),
         {true, true, true, false}},
        {"residues 5 5 5 6, minimum deviation 1",
         {{0.5, 5}, {0.5, 5}, {0.5, 5}, {0.5, 6}},
         unitOptics(2, 0, 1, 0),
         {true, true, true, true}},
        {"discontinuity 0 0 0 9, minimum deviations 0 and 10",
         {{0.5, 0, 0}, {0.5, 0, 0}, {0.5, 0, 9}},
         unitOptics(2, 0, 0, 0),
         {true, true, false}},
        {"a higher fringe quality is never rejected",
         {{0.5}, {0.5}, {0.9}, {0.5}, {0.5}},
         unitOptics(1, 0, 0, 0),
         {true, true, true, true, true}},
        {"a lower fringe quality among equals",
         {{0.5}, {0.5}, {0.4}, {0.5}, {0.5}},
         unitOptics(1, 0, 0, 0),
         {true, true, false, true, true}},
        {"NaN carrier drops every field", {{0.5, 0, 0, 0.1}, {0.5, 0, 0, NaN}}, unitOptics(2, 0, 0, 0), {false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole vector also checks that there is one flag per field.
        EXPECT_EQ(selectRytovFields(fields(c.figures), 1.0, c.settings), c.expected);
    }
}

TEST(RytovOutlierFilterTest, NaNFringeQualityDropsItsField)
{
    // The flags of the other fields are left open here; what must hold is that a NaN quality does
    // not slip through, although a comparison with NaN is false.
    const auto selection = selectRytovFields(fields({{0.5}, {NaN}, {0.5}, {0.5}}), 1.0, unitOptics(2, 0, 0, 0));
    ASSERT_EQ(selection.size(), 4u);
    EXPECT_FALSE(selection[1]);
}

TEST(RytovOutlierFilterTest, CarrierOffTheRingIsDropped)
{
    // Carrier minimum deviation 10 (in units of the carrier): a field 30 steps off the ring goes.
    RytovOutlierFilterSettings s{2.0, 0.0, 0.0, 0.0, 10.0, 5, 1.0, 1.0, 1000};
    std::vector<Figures> ring;
    // Eight carriers 45 degrees apart (0.785398 is a quarter of pi) on a circle of radius 40. With
    // no field off the circle all of them must pass.
    for (int i = 0; i < 8; ++i)
        ring.push_back({0.5, 0, 0, 40.0 * std::cos(i * 0.785398), 40.0 * std::sin(i * 0.785398)});
    EXPECT_EQ(selectRytovFields(fields(ring), 1.0, s), std::vector<bool>(8, true));
    // Scaling both components moves the carrier outwards along its own direction, from radius 40
    // to 70, which is 30 off the ring and beyond the minimum deviation of 10. Its seven neighbours
    // must not be dragged out with it.
    ring[3].x *= 1.75;
    ring[3].y *= 1.75;
    std::vector<bool> expected(8, true);
    expected[3] = false;
    EXPECT_EQ(selectRytovFields(fields(ring), 1.0, s), expected);
}

TEST(RytovOutlierFilterTest, TraceDumpIsNumPySource)
{
    // Both objects must exist before the selection runs, since the dump is written during that
    // call and at trace level.
    TraceLevel trace;
    LogCapture log;
    const auto selection =
        selectRytovFields(fields({{0.5, 1, 3, 0.25, 0.5}, {0.25, 2, 4, 0.5, -0.125}, {0.75, 1, 3, 2.0, 0.0}}), 1.0,
                          unitOptics(2, 1, 100, 100));
    EXPECT_EQ(selection, (std::vector<bool>{true, true, false}));
    // Every element is followed by a comma, the last one too, which Python accepts in a list. The
    // selection is written as 1 and 0 and turned into booleans by the dtype.
    EXPECT_TRUE(log.contains(" \nfringeQual = np.array( [0.5, 0.25, 0.75, ])\nresidues = np.array( [1, 2, 1, ])\n"
                             "discontinuityLength = np.array([3, 4, 3, ])\n"
                             "carrierWaves = np.array([[0.25, 0.5], [0.5, -0.125], [2, 0], ])\n"
                             "selected = np.array( [1, 1, 0, ],dtype=bool)",
                             spdlog::level::trace));
    // Residues 1, 2, 1 have the median 1 and deviate from it by 0, 1, 0, whose median is 0. The
    // discontinuity lengths 3, 4, 3 give 3 and 0 in the same way.
    EXPECT_TRUE(log.contains(" residues median is 1 and residues median absolute deviation is 0"));
    EXPECT_TRUE(
        log.contains(" discontinuity length median is 3 and discontinuity length median absolute deviation is 0"));
}

// ---------------------------------------------------------------------------------------------

/// Holograms 64 x 64, fields 32 x 32, volume 32 x 32 x 16.
struct Config
{
    ReconstructionData data = makeDefaultReconstructionData();
    ReconstructionSettings settings = makeDefaultReconstructionSettings();

    // Starts from the default data and settings and overrides the sizes alone, so optics and
    // filter settings keep their defaults. A test that needs another shape names the field size
    // first, then the volume's width, height and depth.
    Config(int rytovX = 32, int rytovY = 32, int x = 32, int y = 32, int z = 16)
    {
        data.hologramDimensions().x().setValue(64);
        data.hologramDimensions().y().setValue(64);
        settings.rytovDimensions().x().setValue(rytovX);
        settings.rytovDimensions().y().setValue(rytovY);
        settings.targetDims().x().setValue(x);
        settings.targetDims().y().setValue(y);
        settings.targetDims().z().setValue(z);
    }
    /// Field pixel in the sample plane: 2 x 5.5 um / 58.
    double pixelSize() const { return 2.0 * 5.5e-6 / 58.0; }
};

// Gives each chain test the fresh platform and default device of GpuFixture, and its check for
// leftover faults.
class BackPropagateChainTest : public GpuFixture
{
};

TEST_F(BackPropagateChainTest, ConstructorRefusesNonSquareShapes)
{
    // The first shape has fields of 32 x 24, the second has square fields but a volume of 32 x 24.
    // Both must be refused on construction, before any field is seen.
    expectLoggedOnce<LogicError>([] { ProcChainCudaBackPropagate chain(Config(32, 24).settings, Config().data); },
                                 "Non-square Rytov fields are not supported.");
    expectLoggedOnce<LogicError>(
        [] { ProcChainCudaBackPropagate chain(Config(32, 32, 32, 24).settings, Config().data); },
        "Volumes with different x and y dimensions not supported.");
    // Depth and width may differ.
    const Config deep(32, 32, 16, 16, 24);
    EXPECT_NO_THROW(ProcChainCudaBackPropagate(deep.settings, deep.data));
}

TEST_F(BackPropagateChainTest, EmptyListAndWrongFieldSizeAreRefused)
{
    const Config config;
    ProcChainCudaBackPropagate chain(config.settings, config.data);
    expectLoggedOnce<InvalidArgument>([&] { chain({}); }, "List of holograms is empty");
    std::list<framedata::RytovField> mixed;
    // The first field fits and the second does not, so the size has to be checked for the whole
    // list and not just for its front.
    mixed.push_back(field({}));
    mixed.push_back(field({}, 16));
    // A copy of the element, taken before the call, to show that the refused field was left as it
    // was.
    const auto before = mixed.back().data()[0];
    expectLoggedOnce<LogicError>([&] { chain(mixed); },
                                 "The Rytov field of 16x16 elements does not fit the back-propagation chain of 32x32.");
    EXPECT_EQ(mixed.back().data()[0].x, before.x);
    // The chain stays usable.
    EXPECT_NO_THROW(chain(fields({{}, {}})));
}

TEST_F(BackPropagateChainTest, ARingOfFieldsInTheDefaultGeometryGivesFiniteVolumes)
{
    // 100 fields of 512 x 512 into 512 x 512 x 96 with carriers on a ring of radius 20: some of
    // their samples land on a plane to the last bit of their distance from it while their height
    // in planes is a step away from that plane; such a sample once weighted that plane 0 / 0 and
    // made the whole volume NaN.
    const ReconstructionData data = makeDefaultReconstructionData();
    const ReconstructionSettings settings = makeDefaultReconstructionSettings();
    // The fields must have the size that the default settings ask for, otherwise the chain refuses
    // them.
    const int size = settings.rytovDimensions().x().value();
    ProcChainCudaBackPropagate chain(settings, data);
    std::list<framedata::RytovField> ring;
    constexpr int COUNT = 100;
    for (int h = 0; h < COUNT; ++h) {
        // Spreads the 100 carriers evenly over the full circle, 3.6 degrees apart. Each has radius
        // 20, so none stands out and the samples fall at many different heights in the volume.
        const double angle = 2.0 * std::numbers::pi * h / COUNT;
        ring.push_back(field({0.5, 0, 0, 20 * std::cos(angle), 20 * std::sin(angle)}, size, {0.001f, 0.0f}));
    }
    const auto [real, imaginary] = chain(ring);
    const std::size_t voxels = static_cast<std::size_t>(real.dims()[0]) * real.dims()[1] * real.dims()[2];
    const auto finite = [](float v) { return std::isfinite(v); };
    EXPECT_TRUE(std::all_of(real.data(), real.data() + voxels, finite));
    EXPECT_TRUE(std::all_of(imaginary.data(), imaginary.data() + voxels, finite));
    // The range in the annotations is checked on its own, because it is what a reader of the
    // volume sees first and it must not carry a NaN either.
    EXPECT_TRUE(std::isfinite(real.annotations().minRIValue().value()));
    EXPECT_TRUE(std::isfinite(real.annotations().maxRIValue().value()));
}

TEST_F(BackPropagateChainTest, ZeroFieldGivesMediumIndexEverywhere)
{
    const Config config;
    ProcChainCudaBackPropagate chain(config.settings, config.data);
    LogCapture log;
    const auto [real, imaginary] = chain(fields({{0.5, 0, 0, 1.0, 2.0}, {0.5, 0, 0, -2.0, 1.0}, {}}));
    // Dimensions run depth, height, width, the reverse of the order in which Config takes them.
    ASSERT_EQ(real.dims(), (std::array<int, 3>{16, 32, 32}));
    ASSERT_EQ(imaginary.dims(), (std::array<int, 3>{16, 32, 32}));
    // A field of zeros is light that passed undisturbed, so each voxel must hold the index of the
    // medium, 1.33, with no imaginary part.
    for (int i = 0; i < 16 * 32 * 32; ++i) {
        ASSERT_NEAR(real.data()[i], 1.33f, 1e-6f) << i;
        ASSERT_NEAR(imaginary.data()[i], 0.0f, 1e-6f) << i;
    }
    EXPECT_EQ(log.matching(" Number of selected holograms is 3 and discarded is 0").size(), 1u);
    const auto& a = real.annotations();
    EXPECT_EQ(a.unwrappedHologramCount().value(), 3);
    EXPECT_FALSE(a.reconstructionFailed().value());
    EXPECT_FALSE(a.hasQualityWarning().value());
    // Carriers (1, 2) and (-2, 1) both have radius sqrt(5), and the default field has 0.1, so the
    // mean is (2 x 2.23607 + 0.1) / 3, about 1.524. It is the mean of the radii; the radius of the
    // mean carrier would be much smaller.
    EXPECT_NEAR(a.carrierWavesMeanRadius().value(), (std::sqrt(5.0) * 2 + 0.1) / 3.0, 1e-12);
    // The volume covers the same width as the field: 32 field pixels spread over 32 voxels. With
    // these sizes a voxel is as wide as a pixel, while the depth of a voxel comes from the
    // settings.
    EXPECT_NEAR(a.voxelSize().width().value().count(), 32 * config.pixelSize() / 32, 1e-18);
    EXPECT_NEAR(a.voxelSize().height().value().count(), 32 * config.pixelSize() / 32, 1e-18);
    EXPECT_NEAR(a.voxelSize().depth().value().count(), config.settings.voxelDepth().value().count(), 1e-18);
    EXPECT_EQ(a.depth().value(), 16);
    EXPECT_EQ(a.mountingMediumName().value(), config.data.mountingMediumName().value());
    EXPECT_DOUBLE_EQ(static_cast<double>(a.mountingMediumRI().value()), 1.33);
    EXPECT_NEAR(static_cast<double>(a.minRIValue().value()), 1.33, 1e-6);
    // The imaginary volume differs from the real one here: its medium index is 1, not 1.33.
    EXPECT_EQ(static_cast<double>(imaginary.annotations().mountingMediumRI().value()), 1.0);
}

TEST_F(BackPropagateChainTest, RecycledVolumesAreFilledAgainAndHeldOnesAreNeverTouched)
{
    const Config config;
    // Fields that vary along their columns, with a period of their own per set.
    const auto varying = [](const std::vector<std::pair<Figures, float>>& figures) {
        std::list<framedata::RytovField> list;
        for (const auto& [figure, period] : figures) {
            list.push_back(field(figure));
            float2* data = list.back().data();
            // i % 32 is the column, so each row is the same cosine, and period counts the full
            // waves across the 32 columns.
            for (int i = 0; i < 32 * 32; ++i)
                data[i] = float2{0.0f, 0.05f * std::cos(2.0f * 3.1415927f * period * (i % 32) / 32.0f)};
        }
        return list;
    };
    // Each call builds new fields, so no two runs share field buffers, and equal results cannot
    // come from elements kept from an earlier call.
    const auto set = [&] { return varying({{{0.5, 0, 0, 3.0, 0.0}, 3.0f}, {{0.5, 0, 0, 0.0, 3.0}, 2.0f}}); };
    const auto other = [&] { return varying({{{0.5, 0, 0, 2.0, 1.0}, 5.0f}}); };
    ProcChainCudaBackPropagate fresh(config.settings, config.data);
    const auto [expectedReal, expectedImaginary] = fresh(set());
    const auto [otherReal, otherImaginary] = fresh(other());
    const std::size_t voxels = 16 * 32 * 32;
    const auto same = [&](const auto& a, const auto& b) {
        // Compares the bytes, which is stricter than comparing within a tolerance: a rounding
        // difference in the last bit already counts.
        return std::memcmp(a.data(), b.data(), voxels * sizeof(float)) == 0;
    };
    // The two sets must give different volumes. Otherwise a recycled buffer still holding the old
    // values would pass for a freshly filled one.
    ASSERT_FALSE(same(expectedReal, otherReal));

    ProcChainCudaBackPropagate chain(config.settings, config.data);
    // Handed back with nothing else holding them: the next volumes are made in their buffers,
    // with the values a chain without spares gives.
    ProcChainCudaBackPropagate::Volumes first = chain(other());
    // The addresses are noted before recycle, because recycle takes the buffers away and leaves
    // first empty.
    const float* const realBuffer = std::get<0>(first).data();
    const float* const imaginaryBuffer = std::get<1>(first).data();
    chain.recycle(first);
    EXPECT_EQ(std::get<0>(first).data(), nullptr);
    const auto [real, imaginary] = chain(set());
    // The same address proves the reuse. The buffer held the volume of the other set until now, so
    // the comparisons below also prove that nothing of it remains.
    EXPECT_EQ(real.data(), realBuffer);
    EXPECT_EQ(imaginary.data(), imaginaryBuffer);
    EXPECT_TRUE(same(real, expectedReal));
    EXPECT_TRUE(same(imaginary, expectedImaginary));
    EXPECT_EQ(real.annotations(), expectedReal.annotations());

    // Still held elsewhere: left as they are, and the next volumes are new.
    ProcChainCudaBackPropagate::Volumes second = chain(other());
    // The copy shares its buffers with second, so recycle finds a second owner and must leave them
    // alone.
    const ProcChainCudaBackPropagate::Volumes held = second;
    chain.recycle(second);
    ASSERT_NE(std::get<0>(held).data(), nullptr);
    ASSERT_NE(std::get<1>(held).data(), nullptr);
    const auto [next, nextImaginary] = chain(set());
    EXPECT_NE(next.data(), std::get<0>(held).data());
    EXPECT_NE(nextImaginary.data(), std::get<1>(held).data());
    // Checked after the next call, since that is when a wrongly reused buffer would have been
    // overwritten.
    EXPECT_TRUE(same(std::get<0>(held), otherReal));
    EXPECT_TRUE(same(std::get<1>(held), otherImaginary));
    EXPECT_TRUE(same(next, expectedReal));

    // Volumes of another size are not kept.
    const Config small(32, 32, 16, 16, 8);
    // Its volumes are 8 x 16 x 16, an eighth of the voxels this chain needs, so a reused buffer
    // would be too small. The non-null pointer below shows that recycle left them with their
    // owner.
    ProcChainCudaBackPropagate smaller(small.settings, small.data);
    ProcChainCudaBackPropagate::Volumes foreign = smaller(other());
    chain.recycle(foreign);
    EXPECT_NE(std::get<0>(foreign).data(), nullptr);
    EXPECT_TRUE(same(std::get<0>(chain(set())), expectedReal));
}

/// Fields with a pattern and a carrier of their own each, on a ring of radius 3; field `rejected`
/// (if any) is rejected by the outlier filter (a thousand residues).
std::list<framedata::RytovField> patternedRing(int count, int rejected = 5)
{
    std::list<framedata::RytovField> list;
    for (int h = 0; h < count; ++h) {
        const double angle = 2.0 * std::numbers::pi * h / count;
        // A thousand residues against a median of 0 get the field rejected. With rejected = -1 no
        // h matches and every field is kept.
        list.push_back(field({0.5, h == rejected ? 1000 : 0, 0, 3.0 * std::cos(angle), 3.0 * std::sin(angle)}));
        float2* data = list.back().data();
        // The real part is shifted by h and the imaginary part makes 1 to 4 waves across the
        // columns, repeating every four fields. Values depend on i and h but not on count, so
        // lists of different lengths hold the same elements at the same position and differ in
        // their carriers.
        for (int i = 0; i < 32 * 32; ++i)
            data[i] = float2{0.01f * std::sin(0.1f * static_cast<float>(i + h)),
                             0.05f * std::cos(2.0f * 3.1415927f * static_cast<float>((h % 4 + 1) * (i % 32)) / 32.0f)};
    }
    return list;
}

// Returns a reference into the list, so the list must outlive it and k must be below its size.
const framedata::RytovField& fieldAt(const std::list<framedata::RytovField>& list, std::size_t k)
{
    return *std::next(list.begin(), static_cast<std::ptrdiff_t>(k));
}

/// Every field of the list prepared ahead, one thread per worker, side by side.
void prepareSideBySide(ProcChainCudaBackPropagate& chain, const std::list<framedata::RytovField>& list)
{
    const std::size_t workers = ThreadPoolFutures::defaultThreadCount();
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (std::size_t k = w; k < list.size(); k += workers)
                chain.prepareAhead(k, w, fieldAt(list, k));
        });
    // All threads must be joined before the chain is called, as the fields may still be in
    // preparation until then.
    for (auto& t : threads)
        t.join();
}

TEST_F(BackPropagateChainTest, FieldsPreparedAheadGiveTheVolumesOfTheCallBitForBit)
{
    const Config config;
    // More fields than workers, so that the call adds them in several batches.
    constexpr int COUNT = 40;
    const auto set = patternedRing(COUNT);
    ProcChainCudaBackPropagate plain(config.settings, config.data);
    // The transforms' plans settled first: a better plan swapped in later would change the last
    // bits of what follows.
    plain(set);
    // The first run above makes the chain ask for its plans; this waits until planning is done,
    // and the reference volumes are computed after that.
    ASSERT_TRUE(gpu::waitForFftPlanner(std::chrono::minutes(5)));
    const auto [expectedReal, expectedImaginary] = plain(set);
    const std::size_t voxels = 16 * 32 * 32;
    const auto same = [&](const auto& a, const auto& b) {
        return std::memcmp(a.data(), b.data(), voxels * sizeof(float)) == 0;
    };
    const auto other = patternedRing(COUNT + 1);
    const std::size_t workers = ThreadPoolFutures::defaultThreadCount();

    struct Case
    {
        std::string name;
        // The fields prepared, by position, from the set or from another one.
        std::function<void(ProcChainCudaBackPropagate&)> prepare;
    };
    // None of these preparations may change the result, whether they are complete, partial or
    // wrong. The rejected field is number 5, so the odd positions include it. Position 3 is also
    // offered field 4 of the right list. The fourth case uses position 40 of 40 expected fields, a
    // worker index one past the last, and a 16 x 16 field; such calls must be ignored without an
    // exception.
    const std::vector<Case> cases{
        {"every field",
         [&](ProcChainCudaBackPropagate& chain) {
             for (std::size_t k = 0; k < COUNT; ++k)
                 chain.prepareAhead(k, k % workers, fieldAt(set, k));
         }},
        {"every other field, the rejected one among them",
         [&](ProcChainCudaBackPropagate& chain) {
             for (std::size_t k = 1; k < COUNT; k += 2)
                 chain.prepareAhead(k, 0, fieldAt(set, k));
         }},
        {"fields of another list at their positions, and one out of place",
         [&](ProcChainCudaBackPropagate& chain) {
             for (std::size_t k = 0; k < COUNT; ++k)
                 chain.prepareAhead(k, 1, fieldAt(other, k));
             chain.prepareAhead(3, 1, fieldAt(set, 4));
         }},
        {"beyond the expected fields, by a worker out of range, and a field of another size",
         [&](ProcChainCudaBackPropagate& chain) {
             chain.prepareAhead(COUNT, 0, fieldAt(other, COUNT));
             chain.prepareAhead(0, workers, fieldAt(set, 0));
             chain.prepareAhead(1, 0, field({}, 16));
         }},
        {"side by side, one thread per worker",
         [&](ProcChainCudaBackPropagate& chain) { prepareSideBySide(chain, set); }},
    };
    // One chain serves all the cases, so something left over from a wrong preparation would show
    // in the cases after it.
    ProcChainCudaBackPropagate chain(config.settings, config.data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Announces the length of the next set and has to come before the preparations of each
        // round.
        chain.expectFields(COUNT);
        c.prepare(chain);
        const auto [real, imaginary] = chain(set);
        EXPECT_TRUE(same(real, expectedReal));
        EXPECT_TRUE(same(imaginary, expectedImaginary));
        EXPECT_EQ(real.annotations(), expectedReal.annotations());
    }

    // What was prepared serves one call only: the same elements changed in place afterwards are
    // transformed again.
    chain.expectFields(COUNT);
    for (std::size_t k = 0; k < COUNT; ++k)
        chain.prepareAhead(k, 0, fieldAt(set, k));
    EXPECT_TRUE(same(std::get<0>(chain(set)), expectedReal));
    auto changed = set;
    float2* elements = const_cast<float2*>(changed.front().data());
    // The rest of the test relies on this sharing. The chain sees the same addresses as in the
    // last call but different contents, so it would be wrong to recognise a field by its address
    // after that call.
    ASSERT_EQ(elements, set.front().data()) << "the copy shares the elements";
    for (int i = 0; i < 32 * 32; ++i)
        elements[i].y *= -1.0f;
    // The reference comes from the chain that has had nothing prepared ahead.
    const auto [changedReal, changedImaginary] = plain(changed);
    ASSERT_FALSE(same(changedReal, expectedReal));
    const auto [real, imaginary] = chain(changed);
    EXPECT_TRUE(same(real, changedReal));
    EXPECT_TRUE(same(imaginary, changedImaginary));
}

TEST_F(BackPropagateChainTest, TheSumBegunAheadGivesTheVolumesOfTheCallBitForBit)
{
    const Config config;
    constexpr int COUNT = 40;
    // Matches no position in patternedRing, so no field of the list is rejected.
    constexpr int NONE = -1;
    const auto set = patternedRing(COUNT, NONE);
    const auto withRejected = patternedRing(COUNT);
    // Holds the same values as set, but in buffers of its own. A field from this list is therefore
    // a different field although its transform would be equal, and the expected counts below show
    // which of the two the chain goes by.
    const auto other = patternedRing(COUNT, NONE);
    ProcChainCudaBackPropagate plain(config.settings, config.data);
    plain(set);
    ASSERT_TRUE(gpu::waitForFftPlanner(std::chrono::minutes(5)));
    const auto expected = plain(set);
    const auto expectedWithRejected = plain(withRejected);
    const std::size_t voxels = 16 * 32 * 32;
    const auto same = [&](const auto& a, const auto& b) {
        return std::memcmp(a.data(), b.data(), voxels * sizeof(float)) == 0;
    };
    // Leaving out field 5 must change the volume, or the cases with the rejected field would prove
    // nothing.
    ASSERT_FALSE(same(std::get<0>(expected), std::get<0>(expectedWithRejected)));
    const auto inOrder = [&](const std::list<framedata::RytovField>& list, std::size_t from, std::size_t to) {
        // The returned function keeps a reference to the list and copies of the bounds, so the
        // list must live until the case has run. The end position is not included.
        return [&list, from, to](ProcChainCudaBackPropagate& chain) {
            for (std::size_t k = from; k < to; ++k)
                chain.prepareAhead(k, k % 3, fieldAt(list, k));
        };
    };

    struct Case
    {
        std::string name;
        const std::list<framedata::RytovField>* list;
        std::function<void(ProcChainCudaBackPropagate&)> prepare;
        // How many fields the call must report as already summed when it starts. The volumes alone
        // cannot show this, since they have to be the same either way.
        std::size_t addedAhead;
    };
    // The sum grows along the unbroken run of positions from 0, in whatever order the fields
    // arrive. With position 10 missing it stops at 10, although 11 to 29 are prepared. A sum that
    // holds a field the call does not use is worth nothing as a whole: with a foreign field at 3,
    // or the rejected field 5 inside the run, the count is 0 and not 3 or 5. If the run ends at
    // position 4, just before the rejected field, all 5 count.
    const std::vector<Case> cases{
        {"every field, in order", &set, inOrder(set, 0, COUNT), COUNT},
        {"every field from the last back", &set,
         [&](ProcChainCudaBackPropagate& chain) {
             for (std::size_t k = COUNT; k-- > 0;)
                 chain.prepareAhead(k, 0, fieldAt(set, k));
         },
         COUNT},
        {"a run broken at 10", &set,
         [&](ProcChainCudaBackPropagate& chain) {
             inOrder(set, 0, 10)(chain);
             inOrder(set, 11, 30)(chain);
         },
         10},
        {"side by side, one thread per worker", &set,
         [&](ProcChainCudaBackPropagate& chain) { prepareSideBySide(chain, set); }, COUNT},
        {"a position prepared again from another field keeps the first", &set,
         [&](ProcChainCudaBackPropagate& chain) {
             inOrder(set, 0, COUNT)(chain);
             chain.prepareAhead(3, 0, fieldAt(other, 3));
         },
         COUNT},
        {"another list's field first at a position, the call's after it", &set,
         [&](ProcChainCudaBackPropagate& chain) {
             chain.prepareAhead(3, 0, fieldAt(other, 3));
             inOrder(set, 0, COUNT)(chain);
         },
         0},
        {"the rejected field in the run", &withRejected, inOrder(withRejected, 0, 20), 0},
        {"the rejected field just after the run", &withRejected, inOrder(withRejected, 0, 5), 5},
    };
    ProcChainCudaBackPropagate chain(config.settings, config.data);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Selected by the address of the list: the lists with and without a rejected field have
        // different volumes.
        const auto& want = c.list == &set ? expected : expectedWithRejected;
        LogCapture log;
        chain.expectFields(COUNT);
        c.prepare(chain);
        const auto [real, imaginary] = chain(*c.list);
        EXPECT_TRUE(same(real, std::get<0>(want)));
        EXPECT_TRUE(same(imaginary, std::get<1>(want)));
        // The leading space and the exact number keep 0 from matching a line that says 10 or 40.
        EXPECT_EQ(log.matching(" " + std::to_string(c.addedAhead) + " of them were added ahead").size(), 1u);
        // The sum serves that call alone.
        log.clear();
        // Nothing was announced or prepared for this second call, so it has to add up all fields
        // itself and still reach the same bytes.
        const auto [again, againImaginary] = chain(*c.list);
        EXPECT_TRUE(same(again, std::get<0>(want)));
        EXPECT_EQ(log.matching(" 0 of them were added ahead").size(), 1u);
    }
}

// Half of a volume of 5 slices is 5 x 1024 / 2 = 2560 voxels, which is two and a half slices. A
// shift by that many voxels would cut one slice in the middle, whereas a depth of 6 gives three
// whole slices and would not notice.
TEST_F(BackPropagateChainTest, OddDepthsAreShiftedWholeSlices)
{
    // A field that varies along its columns only gives a volume whose rows are all alike in every
    // slice, whatever the depth; a shift that cut slices would mix the rows of two of them.
    for (const int depth : {1, 5, 6}) {
        SCOPED_TRACE(depth);
        Config config(32, 32, 32, 32, depth);
        // No taper, which would make the rows differ.
        config.settings.apodization().setValue(0.0);
        ProcChainCudaBackPropagate chain(config.settings, config.data);
        std::list<framedata::RytovField> list;
        list.push_back(field({0.5, 0, 0, 3.0, 0.0}));
        float2* data = list.back().data();
        for (int r = 0; r < 32; ++r)
            for (int c = 0; c < 32; ++c)
                data[r * 32 + c] = float2{0.0f, 0.05f * std::cos(2.0f * 3.1415927f * 3.0f * c / 32.0f)};
        const auto [real, imaginary] = chain(list);
        ASSERT_EQ(real.dims(), (std::array<int, 3>{depth, 32, 32}));
        // The largest distance from 1.33 in the first rows. It guards against a volume without any
        // trace of the field, whose rows would be alike for a trivial reason.
        double spread = 0.0;
        for (int z = 0; z < depth; ++z)
            for (int y = 1; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    const float* v = real.data();
                    // Compares row y with row 0 of the same slice at the same column.
                    ASSERT_NEAR(v[(z * 32 + y) * 32 + x], v[(z * 32) * 32 + x], 1e-6f) << z << " " << y << " " << x;
                    spread = std::max(spread, std::fabs(double(v[(z * 32) * 32 + x]) - 1.33));
                }
        // A single plane holds no two axial planes to spread a sample over.
        if (depth > 1) {
            EXPECT_GT(spread, 1e-5) << "the field left a trace";
        }
    }
}

TEST_F(BackPropagateChainTest, AnnotationsFollowTheKeptCount)
{
    Config config;
    // Three fields are asked for and the first block keeps two, so the warning is due without the
    // reconstruction counting as failed.
    config.settings.minUnwrappedHologramsInSet().setValue(3);
    ProcChainCudaBackPropagate chain(config.settings, config.data);
    // The 7 and 9 are the grid scan index and the cycle number that the volumes must carry below.
    const annotations::Annotations first(annotations::Annotations::Seconds(4.5), annotations::Annotations().location(),
                                         7, 9);
    {
        SCOPED_TRACE("first field rejected, two kept: below the minimum");
        std::list<framedata::RytovField> list;
        // The rejected field is put first on purpose: the volumes must take its grid scan index
        // and cycle number even though its data is not used.
        list.push_back(field({0.5, 1000}, 32, {0.0f, 0.0f}, first));
        list.push_back(field({}));
        list.push_back(field({}));
        // A phase ramp makes the volume's range differ between the real and imaginary parts.
        list.back().data()[5] = float2{0.0f, 3.0f};
        const auto [real, imaginary] = chain(list);
        for (const auto* a : {&real.annotations(), &imaginary.annotations()}) {
            EXPECT_EQ(a->unwrappedHologramCount().value(), 2);
            EXPECT_FALSE(a->reconstructionFailed().value());
            EXPECT_TRUE(a->hasQualityWarning().value());
            EXPECT_EQ(a->gridscanIndex().value(), 7);
            EXPECT_EQ(a->cycleNumber().value(), 9);
            EXPECT_NEAR(a->carrierWavesMeanRadius().value(), 0.1, 1e-12);
        }
        // The expected range is read from the volume itself, so the annotations must match its
        // extremes exactly and not within a tolerance.
        const auto [lo, hi] = std::minmax_element(real.data(), real.data() + 16 * 32 * 32);
        EXPECT_EQ(static_cast<double>(real.annotations().minRIValue().value()), static_cast<double>(*lo));
        EXPECT_EQ(static_cast<double>(real.annotations().maxRIValue().value()), static_cast<double>(*hi));
        EXPECT_LT(*lo, *hi);
        // The imaginary volume carries the real range.
        EXPECT_EQ(static_cast<double>(imaginary.annotations().minRIValue().value()), static_cast<double>(*lo));
        EXPECT_EQ(static_cast<double>(imaginary.annotations().maxRIValue().value()), static_cast<double>(*hi));
    }
    {
        SCOPED_TRACE("no field kept: NaN volume marked as failed");
        LogCapture log;
        // Carriers (40, 0) and (0, 40) are both dropped. The chain does not throw in this case; it
        // returns volumes of NaN and reports the failure in the annotations.
        const auto [real, imaginary] = chain(fields({{0.5, 0, 0, 40.0}, {0.5, 0, 0, 0.0, 40.0}}));
        EXPECT_EQ(log.matching(" Number of selected holograms is 0 and discarded is 2").size(), 1u);
        const auto& a = real.annotations();
        EXPECT_TRUE(a.reconstructionFailed().value());
        EXPECT_TRUE(a.hasQualityWarning().value());
        EXPECT_EQ(a.unwrappedHologramCount().value(), 0);
        // With no field kept there is no radius to average. The test uses isnan because NaN
        // compares unequal even to itself.
        EXPECT_TRUE(std::isnan(a.carrierWavesMeanRadius().value()));
        EXPECT_TRUE(std::isnan(real.data()[0]));
        EXPECT_TRUE(std::isnan(imaginary.data()[100]));
        EXPECT_TRUE(imaginary.annotations().reconstructionFailed().value());
    }
}

} // namespace
} // namespace zv::test
