/*
 * Turns an acquisition plan into files by sending its frames through the storage classes one at a
 * time and waiting for each write to end. writeAcquisition creates the coordinator, reducer and
 * dispatcher, lets writeAll start and feed them, then finishes the dispatcher before it closes the
 * coordinator. Whether the plan names locations decides between a multi-location run and one with
 * a single placeholder. The patterned builders make frames whose content can be computed again
 * from index and cycle, with the time stamps of frameRecordOf.
 */
#include "storage/testing/AcquisitionWriter.h"
#include "storage/testing/DispatchFixtures.h"

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellAddress.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/processing/VolumeReducer.h>
#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/RIVol.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>

namespace zv::test {

namespace {

// Covers all writes of one plan together, since writeAll starts a single deadline before its loop.
constexpr std::chrono::seconds WRITE_TIMEOUT(60);

// Returns void because the ASSERT macros leave the function with a plain return. After a fatal
// failure the caller carries on, so the dispatcher and the coordinator are still finished and
// closed.
void writeAll(const boost::filesystem::path& path, const AcquisitionPlan& plan, storage::ImageDispatcher& dispatcher,
              storage::OpenedFilesCoordinator& coordinator)
{
    LocationList list;
    for (const Location& location : plan.locations)
        list.push_back(location);
    std::vector<acquisition::ParametrizedArea> areas = plan.areas;
    // Locations without areas get one area with a single tile. It spans only column x 1, rows 0 to
    // 7, so a plan with wells in other columns needs its own areas to cover them.
    if (!plan.locations.empty() && areas.empty()) {
        const acquisition::GridScan single(
            std::vector<Size2DProperty>{Size2DProperty(Distance(0.0), Distance(0.0), "pos_0", "")});
        areas.emplace_back("area", single, 1, FluoParametersList(), WellAddress(1, 0, ""), WellAddress(1, 7, ""),
                           acquisition::ParametrizedArea::UserAnnotations());
    }
    // The target path reaches the dispatcher only through these settings.
    const AcquisitionSettings settings(std::chrono::duration<double>(2.0), plan.timePoints, -1, "water", RIType(1.33),
                                       false, path.string(), list, WellPlate(), false,
                                       acquisition::ParametrizedAreaList(areas));
    ASSERT_TRUE(dispatcher.start(MicroscopeDescription("ZV09", "S-17", "2.1", 4), SetupMetadata(settings, "Set-up"),
                                 plan.algorithm, HardwareAutofocusSettings()));
    // Without locations the loop below still has to run once, so that plan.frames is asked for its
    // frames.
    const std::vector<Location> targets =
        plan.locations.empty() ? std::vector<Location>{storage::LocationToVolFileManager::placeholderLocation()}
                               : plan.locations;
    // One item after the other, as an acquisition writes them: the archives list their frames in
    // time order. A write that never ends would hang the wait: the deadline fails the test
    // instead; the ticking timer wakes the event loop to look at it.
    const QDeadlineTimer deadline(WRITE_TIMEOUT);
    QTimer tick;
    tick.start(20);
    // A failed ASSERT in here leaves only the lambda, not writeAll. That is why HasFatalFailure is
    // checked after the calls.
    const auto waitFor = [&deadline](const QtPromise::QPromise<void>& promise) {
        while (promise.isPending() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        ASSERT_FALSE(promise.isPending()) << "a write did not end";
        ASSERT_FALSE(promise.isRejected()) << "a write failed";
    };
    const bool xvol = !plan.locations.empty();
    for (const Location& location : targets) {
        for (const DispatchedFrame& frame : plan.frames(location)) {
            const auto* volume = std::get_if<framedata::RIVol>(&frame);
            // With projections switched off, a volume of a multi-location run goes straight to the
            // vol file of its location and grid index. The dispatcher, which holds the reducer,
            // does not get to see it. Other frames, and volumes in the remaining cases, go through
            // the dispatcher.
            if (volume != nullptr && xvol && !plan.projections) {
                const annotations::Annotations& at = volume->annotations();
                waitFor(QtPromise::resolve(
                    coordinator.volFile(at.location(), at.gridscanIndex().value()).addNewRIVol(*volume)));
            } else {
                waitFor(std::visit([&](const auto& item) { return dispatcher.dispatch(item); }, frame));
            }
            if (::testing::Test::HasFatalFailure())
                return;
        }
        // Qualities follow once the frames of the location are written, one for each cycle from 0
        // to timePoints - 1.
        if (xvol && plan.calibQualities) {
            for (int cycle = 0; cycle < plan.timePoints; ++cycle) {
                waitFor(dispatcher.dispatch(cycle, location, CalibrationQuality::High));
                if (::testing::Test::HasFatalFailure())
                    return;
            }
        }
    }
}

} // namespace

AcquisitionPlan volumeSeries(int timePoints, std::vector<Location> locations)
{
    AcquisitionPlan plan(smallVolumes());
    plan.locations = std::move(locations);
    plan.timePoints = timePoints;
    // The plan outlives this call, so timePoints is captured by value. With 3 time points each
    // location gets volumes for cycles 0, 1 and 2, all with index -1.
    plan.frames = [timePoints](const Location& location) {
        std::vector<DispatchedFrame> frames;
        for (int cycle = 0; cycle < timePoints; ++cycle)
            frames.emplace_back(volumeAt(location, -1, cycle));
        return frames;
    };
    return plan;
}

void writeAcquisition(const boost::filesystem::path& path, const AcquisitionPlan& plan)
{
    // The dispatcher is built on references to the coordinator and the reducer, so both are
    // declared first and destroyed after it.
    storage::OpenedFilesCoordinator coordinator;
    const std::unique_ptr<framedata::IVolumeReducer> reducer =
        framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher(coordinator, *reducer);
    writeAll(path, plan, dispatcher, coordinator);
    dispatcher.finish(false);
    coordinator.close(false);
}

annotations::Annotations frameRecordOf(const Location& location, int cycle, int gridscan)
{
    // Two seconds per cycle matches the 2.0 in the settings of writeAll: cycle 3 is stamped 6 s.
    // The constructor takes the grid index before the cycle, the reverse of this function's
    // parameters.
    return annotations::Annotations(std::chrono::duration<double>(2.0 * cycle), location, gridscan, cycle);
}

framedata::RIVol patternedVolume(const Location& location, int cycle, int slices, int side, double low, double high,
                                 int gridscan)
{
    const std::size_t count = static_cast<std::size_t>(slices) * side * side;
    auto voxels = std::make_unique<float[]>(count);
    // Steps through 101 levels from low to high, both included. As 37 and 101 share no factor, 101
    // neighbouring voxels hit every level once. For low 1.33, high 1.43 and cycle 0, voxel 3 gives
    // 111 % 101 = 10, hence 1.34. The next cycle moves each voxel up one level, or from the top
    // back to low.
    for (std::size_t i = 0; i < count; ++i)
        voxels[i] = static_cast<float>(low + (high - low) * static_cast<double>((i * 37 + cycle) % 101) / 100.0);
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)),
                                    slices, "water", RIType(1.333), RIType(low), RIType(high), false, false, 90, 100.0,
                                    frameRecordOf(location, cycle, gridscan));
    return framedata::RIVol({slices, side, side}, std::move(voxels), record);
}

framedata::FluoImage patternedFluoImage(const Location& location, FluoChannel channel, int cycle, int side)
{
    auto pixels = std::make_unique<unsigned char[]>(static_cast<std::size_t>(side) * side);
    // Values wrap at 256: pixel 100 of channel value 2 in cycle 1 is 181, while pixel 255 of
    // channel value 1 in cycle 0 is 295 - 256 = 39.
    for (int i = 0; i < side * side; ++i)
        pixels[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i + 40 * static_cast<int>(channel) + cycle);
    const FluoParameters parameters(channel, 1, FluoParameters::Seconds(0.1), 10, 50, DistanceMicrometres(1.0));
    return framedata::FluoImage({side, side}, std::move(pixels),
                                FluoAnnotations(parameters, frameRecordOf(location, cycle)));
}

} // namespace zv::test
