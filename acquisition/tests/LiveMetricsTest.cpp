#include <acquisition/LiveMetrics.h>

#include <framestore/annotations/Annotations.h>
#include <testsupport/LogCapture.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zv::acquisition {
namespace {

TEST(LiveMetricsTest, TimeSinceStartIsZeroUntilTheClockStarts)
{
    LiveMetrics metrics;
    test::LogCapture log;
    EXPECT_FALSE(metrics.acquisitionTimerStarted());
    EXPECT_EQ(metrics.timeSinceStart().count(), 0.0) << "not the time since the epoch";
    EXPECT_TRUE(log.contains("LiveMetrics:", spdlog::level::err));
    EXPECT_TRUE(log.contains(" Acquisition timer not started", spdlog::level::err));

    log.clear();
    const auto before = std::chrono::system_clock::now();
    metrics.setAcquisitionStartingTimestamp();
    EXPECT_TRUE(metrics.acquisitionTimerStarted());
    const double elapsed = metrics.timeSinceStart().count();
    const double bound = std::chrono::duration<double>(std::chrono::system_clock::now() - before).count();
    EXPECT_GE(elapsed, 0.0);
    EXPECT_LE(elapsed, bound + 1e-6);
    EXPECT_FALSE(log.contains("Acquisition timer not started"));
}

TEST(LiveMetricsTest, CyclesCountFromZero)
{
    LiveMetrics metrics;
    QSignalSpy cycles(&metrics, &LiveMetrics::cycleStarted);
    EXPECT_EQ(metrics.getCurrentCycle(), -1);
    metrics.setNewCycleStarted();
    metrics.setNewCycleStarted();
    ASSERT_EQ(cycles.count(), 2);
    EXPECT_EQ(cycles.at(0).at(0).toInt(), 0);
    EXPECT_EQ(cycles.at(1).at(0).toInt(), 1);
    EXPECT_EQ(metrics.getCurrentCycle(), 1);
}

TEST(LiveMetricsTest, AMoveToTheLocationOrToAGridPosition)
{
    LiveMetrics metrics;
    QSignalSpy toLocation(&metrics, &LiveMetrics::movingToLocation);
    QSignalSpy toTile(&metrics, &LiveMetrics::movingToGridscanPos);
    const auto initial = metrics.getCurrentLocation();
    EXPECT_EQ(initial.first.well().x().value(), 2147483647);
    EXPECT_EQ(initial.first.well().y().value(), 2147483647);
    EXPECT_EQ(initial.first.name(), "location");
    EXPECT_EQ(initial.first.displayName(), "Location");
    EXPECT_EQ(initial.second, 0);

    const Location location(WellAddress(1, 2, ""), Position(), 3, "location", "Location");
    const Position tile(Distance(1e-4), Distance(-1e-4), Distance(0.0));
    metrics.setNextLocation(location, -1, Position());
    EXPECT_EQ(toLocation.count(), 1);
    EXPECT_EQ(toTile.count(), 0);
    metrics.setNextLocation(location, 3, tile);
    EXPECT_EQ(toLocation.count(), 1);
    ASSERT_EQ(toTile.count(), 1);
    EXPECT_EQ(toTile.at(0).at(1).toInt(), 3);
    EXPECT_EQ(toTile.at(0).at(2).value<Position>().coord(Axis::X).count(), 1e-4);
    EXPECT_EQ(metrics.getCurrentLocation().first.quickID(), location.quickID());
    EXPECT_EQ(metrics.getCurrentLocation().second, 3);
}

TEST(LiveMetricsTest, TheVolumeBeingReconstructedIsAnnounced)
{
    LiveMetrics metrics;
    QSignalSpy reconstructing(&metrics, &LiveMetrics::reconstructingVolume);
    const Location location(WellAddress(0, 4, ""), Position(), 1, "location", "Location");
    metrics.setLocationBeingReconstructed(annotations::Annotations(std::chrono::duration<double>(2.5), location, 7, 4));
    ASSERT_EQ(reconstructing.count(), 1);
    EXPECT_EQ(reconstructing.at(0).at(1).toInt(), 7);
    EXPECT_EQ(reconstructing.at(0).at(2).toInt(), 4);
    const annotations::Annotations last = metrics.getLastLocationReconstructed();
    EXPECT_EQ(last.location().quickID(), location.quickID());
    EXPECT_EQ(last.timepoint().value().count(), 2.5);
}

} // namespace
} // namespace zv::acquisition
