// Stain regions from voxels and what the listener does with each kind of processing result,
// fed by hand as the back-end would post them.

#include "StainsManagerTestSupport.h"

#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zv::test {
namespace {

// Checks two paths: from voxels to the value ranges of a stain, and from a result handed over with
// deliver() to signals, stored state or step parameters. The tests drive an
// InspectableStainsManager and compare its return values, its fields, the parameters of its steps,
// the captured log or the lines a SignalRecorder collects. The order of deliveries matters,
// because gradient bounds, volume size and slice index left by one result shape how a later one is
// relayed. Where setting up a source may itself emit, the recorder is cleared before the part
// under test.
class ResultsTest : public StainsManagerTest
{
};

framedata::StainedRIPlane stainedPlane()
{
    // These annotations differ from those of the RI volumes the tests deliver: 5e-7 voxels, an
    // index minimum of 1.3 and a gradient range of 0 to 0. A test can therefore tell whether the
    // manager replaced them on the way to the signal.
    const annotations::VolumeAnnotations volume(
        annotations::VolumeAnnotations::VoxelSize(Distance(5e-7), Distance(5e-7), Distance(5e-7)), 4, RIType(1.3),
        RIType(1.5), 0.0, 0.0, baseRecord());
    // The buffer length has to match the dimensions, 3 * 5 = 15. make_unique zero-fills the array.
    return framedata::StainedRIPlane({3, 5}, std::make_unique<unsigned int[]>(15),
                                     annotations::PlaneAnnotations(volume, 3));
}

framedata::StainedRIVol stainedVolume()
{
    const annotations::VolumeAnnotations volume(
        annotations::VolumeAnnotations::VoxelSize(Distance(5e-7), Distance(5e-7), Distance(5e-7)), 2, RIType(1.3),
        RIType(1.5), 0.0, 0.0, baseRecord());
    // 3 * 3 * 5 = 45 elements. The last dimension, 5, is what a receiver can use to tell this
    // volume from the chain's own.
    return framedata::StainedRIVol({3, 3, 5}, std::make_unique<unsigned int[]>(45), volume);
}

/// The region rule written out once more, in single precision.
StainRegion expectedRegion(const std::vector<std::pair<float, float>>& values)
{
    float r = 0, g = 0;
    for (const auto& [ri, grad] : values) {
        r += ri;
        g += grad;
    }
    // The list must not be empty, since both means and both deviations divide by its size.
    const float n = static_cast<float>(values.size());
    const float mr = r / n, mg = g / n;
    float vr = 0, vg = 0;
    for (const auto& [ri, grad] : values) {
        vr += (ri - mr) * (ri - mr);
        vg += (grad - mg) * (grad - mg);
    }
    // Dividing by n rather than n - 1 makes this the population deviation, so a single value gives
    // 0 instead of a division by zero.
    const float sr = std::sqrt(vr / n), sg = std::sqrt(vg / n);
    return {mr - 2 * sr, mr + 2 * sr, mg - 2 * sg, mg + 2 * sg};
}

TEST_F(ResultsTest, ARegionCoversTheMeanPlusAndMinusTwoDeviations)
{
    // The indices have mean 1.37 and deviation 0.01, giving 1.35 to 1.39. The gradients have mean
    // 0.03 and deviation 0.02, giving -0.01 to 0.07; the lower bound is not clamped at 0 although
    // a norm cannot be negative.
    const std::vector<std::pair<float, float>> two{{1.36f, 0.01f}, {1.38f, 0.05f}};
    const StainRegion region = InspectableStainsManager::regionOf(two);
    // Exact equality holds only while both sides do the same float operations; computing either
    // one in double would change the last digits.
    EXPECT_EQ(region, expectedRegion(two));
    EXPECT_NEAR(region.indexMin, 1.35, 1e-6);
    EXPECT_NEAR(region.indexMax, 1.39, 1e-6);
    EXPECT_NEAR(region.gradNormMin, -0.01, 1e-6);
    EXPECT_NEAR(region.gradNormMax, 0.07, 1e-6);
    // Single precision all through: the bounds are floats.
    EXPECT_EQ(region.indexMin, static_cast<double>(static_cast<float>(region.indexMin)));

    // One voxel has no spread, so each range collapses to that voxel's own value.
    const StainRegion one = InspectableStainsManager::regionOf({{1.37f, 0.02f}});
    EXPECT_EQ(one.indexMin, static_cast<double>(1.37f));
    EXPECT_EQ(one.indexMax, one.indexMin);
    EXPECT_EQ(one.gradNormMin, static_cast<double>(0.02f));
    EXPECT_EQ(one.gradNormMax, one.gradNormMin);
}

TEST_F(ResultsTest, VoxelsReadTheirElementAndThoseOffTheVolumeAreSkipped)
{
    InspectableStainsManager manager;
    // Each element holds its linear index, and the gradient is half of it. The last axis runs
    // fastest, so {1, 2, 3} is 1 * 600 + 2 * 30 + 3 = 663 and {9, 19, 29} is the last element,
    // 5999.
    const std::optional<framedata::RIGradVol> volume = gradientVolume({10, 20, 30}, 0.0, 1.0);
    // Each axis needs its own check. {0, 0, 30} has linear index 30, which is inside the buffer
    // but belongs to {0, 1, 0}, so testing the linear index alone would read a wrong voxel.
    const auto values =
        manager.riGradValues(volume, {{1, 2, 3}, {10, 0, 0}, {0, 20, 0}, {0, 0, 30}, {-1, 0, 0}, {9, 19, 29}});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], (std::pair<float, float>{663.0f, 331.5f}));
    EXPECT_EQ(values[1], (std::pair<float, float>{5999.0f, 2999.5f}));
    // A missing volume yields an empty list rather than an exception; the refusal tested below
    // belongs to createStain.
    EXPECT_TRUE(manager.riGradValues(std::nullopt, {{1, 2, 3}}).empty());
}

TEST_F(ResultsTest, ARegionBeforeTheGradientVolumeIsRefusedAndNothingIsStored)
{
    InspectableStainsManager manager;
    SignalRecorder emitted(manager);
    expectLoggedThrow<LogicError>(
        [&] {
            manager.createStain(stainWithId(1), {{1, 2, 3}});
        },
        "Cannot compute stain region when ri gradient hasn't done computing");
    // Having a source is not enough, because no gradient has arrived yet. The same exception is
    // expected again, and clear() discards whatever the source change emitted.
    manager.setDataSource(newProviders());
    emitted.clear();
    expectLoggedThrow<LogicError>(
        [&] {
            manager.createStain(stainWithId(1), {{1, 2, 3}});
        },
        "Cannot compute stain region when ri gradient hasn't done computing");
    EXPECT_FALSE(manager.stainProperties(1));
    EXPECT_TRUE(emitted.lines.empty());
    // Unlike createStain, these requests neither throw nor emit while the gradient is missing.
    manager.glowVoxels({{1, 2, 3}});
    manager.stainVoxels({{1, 2, 3}});
    manager.requestRIGradPointForVoxel({1, 2, 3});
    EXPECT_TRUE(emitted.lines.empty());
}

TEST_F(ResultsTest, AThinnerVolumeBringsTheSliceBackToItsMiddle)
{
    InspectableStainsManager manager;
    manager.deliver(riVolume(161, 2, [](int) { return 1.33f; }));
    // Position 0 is the middle and not the first slice: 161 / 2 = 80.
    manager.setZSlice(0);
    ASSERT_EQ(manager.currentZ(), 80);
    // Index 80 does not exist among 50 slices, so it falls back to 50 / 2 = 25, and the slicing
    // steps must receive the new index too.
    manager.deliver(riVolume(50, 2, [](int) { return 1.33f; }));
    EXPECT_EQ(manager.numberOfSlices(), 50);
    EXPECT_EQ(manager.currentZ(), 25);
    for (const char* step : {"slice RI Rgba", "slice RI Grad", "Slice Overlay3D no fluo"}) {
        EXPECT_EQ(boost::any_cast<int>(manager.parameter(step)), 25) << step;
    }
    // A volume with as many slices as the current index holds no such slice either.
    manager.deliver(riVolume(25, 2, [](int) { return 1.33f; }));
    EXPECT_EQ(manager.m_currentSlice, 12);
    EXPECT_EQ(boost::any_cast<int>(manager.parameter("slice RI Grad")), 12);
    // A thicker one keeps the slice.
    manager.deliver(riVolume(60, 2, [](int) { return 1.33f; }));
    EXPECT_EQ(manager.m_currentSlice, 12);
}

TEST_F(ResultsTest, ANewVolumeGivesTheCompositionsItsSizeAndRecord)
{
    InspectableStainsManager manager;
    // The gradient comes first so that its maximum of 0.12 is already known when the RI volume
    // fills in the composition parameters. Its 4 x 3 x 2 shape must not reach them: the sizes
    // below come from the RI volume.
    manager.deliver(gradientVolume({4, 3, 2}, 0.0, 0.12));
    manager.deliver(riVolume(8, 6, [](int) { return 1.33f; }));
    using Plane = std::pair<std::array<int, 2>, annotations::PlaneAnnotations>;
    using Volume = std::pair<std::array<int, 3>, annotations::VolumeAnnotations>;
    // any_cast needs the exact stored type and throws otherwise, so these aliases also pin down
    // the parameter type.
    const auto plane = boost::any_cast<Plane>(manager.parameter("Compose2D"));
    EXPECT_EQ(plane.first, (std::array<int, 2>{6, 6}));
    // The plane is the middle one of 8 slices, 8 / 2 = 4.
    EXPECT_EQ(plane.second.z().value(), 4);
    EXPECT_EQ(plane.second.maxRIGradientValue().value(), 0.12);
    EXPECT_EQ(static_cast<double>(plane.second.maxRIValue().value()), 1.40);
    for (const char* step : {"Compose3D no fluo", "Compose 3D with Fluo"}) {
        const auto volume = boost::any_cast<Volume>(manager.parameter(step));
        EXPECT_EQ(volume.first, (std::array<int, 3>{8, 6, 6})) << step;
        EXPECT_EQ(volume.second.voxelSize().depth().value(), Distance(2e-7)) << step;
        EXPECT_EQ(volume.second.timepoint().value(), std::chrono::duration<double>(1.5)) << step;
    }
}

TEST_F(ResultsTest, AGradientVolumeGivesItsBoundsToLaterPlanesAndVolumes)
{
    InspectableStainsManager manager;
    manager.setDataSource(newProviders());
    SignalRecorder emitted(manager);
    manager.deliver(gradientVolume({4, 3, 2}, 0.0, 0.12));
    // The bounds go out before stain creation is enabled.
    EXPECT_EQ(emitted.lines, (std::vector<std::string>{"newRIGradBounds(0,0.12)", "canCreateStainChanged(true)"}));

    // Planes and volumes need an RI volume of the source; the chain's own gradient of it comes
    // first, then the bounds to be carried.
    const auto providers = newProviders();
    manager.setDataSource(providers);
    emitted.clear();
    providers.first->setData(riVolume(4, 2, [](int) { return 1.34f; }));
    // The chain's own gradient must have arrived before the next delivery; otherwise it could come
    // later and overwrite the 0.12 maximum that the checks rely on.
    ASSERT_TRUE(waitUntil(
        [&] { return std::count(emitted.lines.begin(), emitted.lines.end(), "canCreateStainChanged(true)") == 1; }));
    manager.deliver(gradientVolume({4, 3, 2}, 0.0, 0.12));
    // The chain's own outputs of that volume are 2 x 2 planes and 4 x 2 x 2 volumes.
    std::vector<framedata::StainedRIPlane> planes;
    std::vector<framedata::StainedRIVol> volumes;
    QObject::connect(&manager, &NewStainsManager::newStainedRIPlane, [&](const framedata::StainedRIPlane& plane) {
        // Only the hand-made plane is 5 wide, so planes still arriving from the chain are not
        // counted.
        if (plane.dims()[1] == 5) {
            planes.push_back(plane);
        }
    });
    QObject::connect(&manager, &NewStainsManager::newStainedRIVol, [&](const framedata::StainedRIVol& volume) {
        if (volume.dims()[2] == 5) {
            volumes.push_back(volume);
        }
    });
    manager.deliver(stainedPlane());
    manager.deliver(stainedVolume());
    ASSERT_EQ(planes.size(), 1u);
    ASSERT_EQ(volumes.size(), 1u);
    const annotations::PlaneAnnotations& plane = planes[0].annotations();
    EXPECT_EQ(plane.minRIGradientValue().value(), 0.0);
    EXPECT_EQ(plane.maxRIGradientValue().value(), 0.12);
    // The plane was built with slice 3 and 5e-7 voxels; the manager has put its own slice and the
    // source's voxel size in their place.
    EXPECT_EQ(plane.z().value(), manager.m_currentSlice);
    EXPECT_EQ(plane.voxelSize().width().value(), Distance(1e-7));
    const annotations::VolumeAnnotations& volume = volumes[0].annotations();
    EXPECT_EQ(volume.maxRIGradientValue().value(), 0.12);
    EXPECT_EQ(static_cast<double>(volume.minRIValue().value()), 1.33);
    EXPECT_EQ(volume.voxelSize().depth().value(), Distance(2e-7));
}

TEST_F(ResultsTest, WithoutAnRiVolumePlanesAndVolumesAreDroppedUnlessTheRiChainIsOff)
{
    InspectableStainsManager manager;
    manager.setDataSource(newProviders());
    SignalRecorder emitted(manager);
    // With the RI chain on and no RI volume, there is nothing to take annotations from, so both
    // results are dropped without a signal.
    manager.deliver(stainedPlane());
    manager.deliver(stainedVolume());
    EXPECT_TRUE(emitted.lines.empty());

    manager.disableRiProcessingChain();
    std::vector<framedata::StainedRIPlane> planes;
    QObject::connect(&manager, &NewStainsManager::newStainedRIPlane,
                     [&](const framedata::StainedRIPlane& plane) { planes.push_back(plane); });
    emitted.clear();
    manager.deliver(stainedPlane());
    manager.deliver(stainedVolume());
    EXPECT_EQ(emitted.lines, (std::vector<std::string>{"newStainedRIPlane", "newStainedRIVol"}));
    ASSERT_EQ(planes.size(), 1u);
    // With no RI volume to describe the data, the relayed plane gets a voxel size of 1.0 and slice
    // 0 instead of the 5e-7 and 3 it was built with.
    EXPECT_EQ(planes[0].annotations().voxelSize().width().value(), Distance(1.0));
    EXPECT_EQ(planes[0].annotations().voxelSize().depth().value(), Distance(1.0));
    EXPECT_EQ(planes[0].annotations().z().value(), 0);
}

TEST_F(ResultsTest, PropertiesOfAStoredStainAreKeptAndRelayedOnce)
{
    InspectableStainsManager manager;
    manager.insert_stain(stainWithId(4));
    SignalRecorder emitted(manager);
    StainProperties properties;
    properties.stainId = 4;
    properties.meanIndex = 1.36;
    properties.voxelCount = 12;
    manager.deliver(properties);
    // Stain 9 is not stored, so this second delivery must neither emit nor replace the values kept
    // for stain 4.
    properties.stainId = 9;
    manager.deliver(properties);
    EXPECT_EQ(emitted.lines, std::vector<std::string>{"stainPropertiesChanged(4)"});
    const StainProperties stored = std::get<StainProperties>(*manager.stainProperties(4));
    EXPECT_EQ(stored.voxelCount, 12);
    EXPECT_EQ(stored.meanIndex, 1.36);
}

TEST_F(ResultsTest, ForeignEventsAndUnknownValuesAreLoggedAndIgnored)
{
    InspectableStainsManager manager;
    SignalRecorder emitted(manager);
    LogCapture log;
    // postEvent takes ownership of the event, so it must be on the heap. sendPostedEvents then
    // dispatches it at once, without a running event loop.
    QCoreApplication::postEvent(manager.m_listener.get(), new QEvent(QEvent::User));
    QCoreApplication::sendPostedEvents(manager.m_listener.get());
    EXPECT_TRUE(log.contains("Unexpectedly received an event of type", spdlog::level::warn));
    manager.deliver(42);
    EXPECT_TRUE(log.contains("Unknown type id int", spdlog::level::err));
    // An empty value is dropped silently; the count stays at the one message logged for the int.
    manager.deliver(boost::any());
    EXPECT_EQ(log.matching("Unknown type id").size(), 1u);
    EXPECT_TRUE(emitted.lines.empty());
}

TEST_F(ResultsTest, TheMiddleSliceStandsInForAnIndexPastTheEnd)
{
    InspectableStainsManager manager;
    // With no volume delivered the manager assumes 96 slices. Index 96 is one past the end and
    // gives 96 / 2 = 48, while 95 is the last valid index and is kept.
    manager.m_currentSlice = 96;
    EXPECT_EQ(manager.currentZ(), 48);
    manager.m_currentSlice = 95;
    EXPECT_EQ(manager.currentZ(), 95);
}

} // namespace
} // namespace zv::test
