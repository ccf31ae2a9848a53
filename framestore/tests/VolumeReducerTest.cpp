#include <framestore/processing/VolumeReducerCentralSlice.h>
#include <framestore/processing/VolumeReducerMaxProj.h>

#include "AnnotationTestRecords.h"
#include <testsupport/Expect.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>

namespace zv::framedata {
namespace {

RIVol randomVolume(int depth, int height, int width, unsigned seed = 7)
{
    const std::size_t count = static_cast<std::size_t>(depth) * height * width;
    std::unique_ptr<float[]> data(new float[count]);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> ri(1.30f, 1.45f);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = ri(random);
    return RIVol({depth, height, width}, std::move(data), test::sampleRIVol());
}

// Slice z filled with z + 1: the planes tell which slices a projection saw.
RIVol layeredVolume(int depth, int height, int width)
{
    const std::size_t plane = static_cast<std::size_t>(height) * width;
    std::unique_ptr<float[]> data(new float[depth * plane]);
    for (int z = 0; z < depth; ++z)
        std::fill_n(data.get() + z * plane, plane, static_cast<float>(z + 1));
    return RIVol({depth, height, width}, std::move(data), test::sampleRIVol());
}

TEST(VolumeReducerMaxProj, ProjectsTheSettingsSliceRange)
{
    const RIVol volume = randomVolume(96, 24, 32);
    const RIPlane projection = VolumeReducerMaxProj().process(volume, MipSettings(-5, 15));
    ASSERT_EQ(projection.dims(), (std::array<int, 2>{24, 32}));
    EXPECT_EQ(projection.type(), FrameDataType::RIPlane);

    // Centre-based -5..15 of 96 slices are zero-based 42..62.
    std::vector<float> expected(24 * 32);
    for (std::size_t pixel = 0; pixel < expected.size(); ++pixel) {
        float best = volume.data()[42 * expected.size() + pixel];
        for (int z = 43; z <= 62; ++z)
            best = std::max(best, volume.data()[z * expected.size() + pixel]);
        expected[pixel] = best;
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), projection.data()));

    const auto [lowest, highest] = std::minmax_element(expected.begin(), expected.end());
    EXPECT_EQ(projection.annotations().minRIValue().value(), RIType(*lowest));
    EXPECT_EQ(projection.annotations().maxRIValue().value(), RIType(*highest));
    EXPECT_NE(projection.annotations().maxRIValue().value(), volume.annotations().maxRIValue().value());
    EXPECT_EQ(projection.annotations().z().value(), 0);
    EXPECT_EQ(projection.annotations().mountingMediumName().value(), "water");
}

TEST(VolumeReducerMaxProj, SliceRangesAtTheEdges)
{
    struct Case
    {
        int depth;
        int lower;
        int upper;
        float expected; // the highest slice seen, plus one
    };
    for (const Case& c : std::vector<Case>{{1, 0, 0, 1}, {10, 0, 5, 10}, {10, -4, -4, 1}, {10, 2, 2, 7}}) {
        SCOPED_TRACE(testing::Message() << c.depth << " slices, " << c.lower << ".." << c.upper);
        const RIPlane projection =
            VolumeReducerMaxProj().process(layeredVolume(c.depth, 3, 5), MipSettings(c.lower, c.upper));
        EXPECT_TRUE(std::all_of(projection.data(), projection.data() + 15, [&](float v) { return v == c.expected; }));
        EXPECT_EQ(projection.annotations().minRIValue().value(), RIType(c.expected));
    }
}

TEST(VolumeReducerMaxProj, RefusesWhatCannotBeProjected)
{
    const VolumeReducerMaxProj reducer;
    const RIVol empty({0, 4, 4}, std::unique_ptr<float[]>(new float[0]), test::sampleRIVol());
    test::expectLoggedThrow<OutOfRange>([&] { reducer.process(empty, MipSettings(0, 0)); },
                                        "Cannot compute Max Proj on empty volume");
    test::expectLoggedThrow<InvalidArgument>([&] { reducer.process(layeredVolume(10, 2, 2), MipSettings(3, 2)); },
                                             "MIP settings: lower bound > higher bound");
    const std::vector<std::pair<int, std::pair<int, int>>> outside{{1, {-1, 0}}, {10, {0, 6}}, {10, {-5, 0}}};
    for (const auto& [depth, bounds] : outside) {
        SCOPED_TRACE(testing::Message() << depth << " slices, " << bounds.first << ".." << bounds.second);
        test::expectLoggedThrow<OutOfRange>(
            [&] { reducer.process(layeredVolume(depth, 2, 2), MipSettings(bounds.first, bounds.second)); },
            "Out of range index");
    }
    try {
        reducer.process(RIVol({3, 0, 4}, std::unique_ptr<float[]>(new float[0]), test::sampleRIVol()),
                        MipSettings(0, 0));
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Empty arrays are not supported");
    }
}

TEST(VolumeReducerCentralSlice, TakesTheMiddleSlice)
{
    for (const auto& [depth, slice] : std::vector<std::pair<int, int>>{{96, 48}, {95, 47}, {1, 0}}) {
        SCOPED_TRACE(depth);
        const RIPlane plane = VolumeReducerCentralSlice().process(layeredVolume(depth, 3, 4), MipSettings(-5, 15));
        EXPECT_EQ(plane.data()[0], static_cast<float>(slice + 1));
        EXPECT_EQ(plane.annotations().z().value(), slice);
    }
}

TEST(VolumeReducerCentralSlice, EmptyVolumeHasNoSlice)
{
    const RIVol empty({0, 4, 4}, std::unique_ptr<float[]>(new float[0]), test::sampleRIVol());
    try {
        VolumeReducerCentralSlice().process(empty, MipSettings());
        ADD_FAILURE() << "no exception";
    } catch (const OutOfRange& error) {
        EXPECT_STREQ(error.what(), "Trying to get slice 0");
    }
}

TEST(VolumeReducerFactory, CreatesEachKind)
{
    EXPECT_NE(dynamic_cast<VolumeReducerCentralSlice*>(createVolumeReducer(VolumeReducerType::CentralSlice).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<VolumeReducerMaxProj*>(createVolumeReducer(VolumeReducerType::MaxProj).get()), nullptr);
    EXPECT_EQ(createVolumeReducer(static_cast<VolumeReducerType>(2)), nullptr);
}

} // namespace
} // namespace zv::framedata
