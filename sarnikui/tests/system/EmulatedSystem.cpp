/*
 * Builds a ZVSystem around an emulated microscope for a test process and gives the tests ways to
 * wait for it. startSharedSystem selects the thread-pool scheduler before it goes through
 * startEmulatedSystem, and stopSharedSystem undoes both. The waits poll through waitFor with
 * 60-second limits, and settledIdle uses drained to confirm that an idle reading lasts.
 */
#include "EmulatedSystem.h"

#include "SarnikuiTestSupport.h"

#include <system/ZVSystem.h>

#include <acquisition/Api.h>
#include <cuda/Cuda.h>
#include <zvtools/TState.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/Morvane.h>
#include <foundation/ThreadUtils.h>
#include <hardware/factory/HardwareArguments.h>
#include <hardware/testing/CameraMockData.h>
#include <zvtools/CommandLineParser.h>

#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace zv::sarnikui::test {

std::unique_ptr<ZVSystem> startEmulatedSystem(const QStringList& hardwareOptions)
{
    zv::setupStandardFolders(false);
    // The GPU layer reads its devices once per process; without one the interface cannot acquire
    // and refuses every activity.
    // Written under Qt's lock, which the threads Qt starts take to read it.
    if (!qEnvironmentVariableIsSet("ZV_GPU_DEVICES"))
        qputenv("ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB");
    zv::Cuda::init();
    devices::testing::useCameraMockData();
    CommandLineParser parser;
    // Registration comes before parsing, and the values are read through this reference only after
    // it. "program" fills the place of the program name, so callers pass options alone.
    devices::IHardwareArguments& arguments = devices::registerArguments(parser);
    EXPECT_TRUE(parser.parse(QStringList{"program"} + hardwareOptions));
    auto system = std::make_unique<ZVSystem>(true);
    const std::set<ZvModel> everyModel{ZvModel::ZVK3, ZvModel::ZV09, ZvModel::ZVK4,
                                       ZvModel::ZVK1, ZvModel::ZVK2, ZvModel::ZVK6};
    system->initialize_device(static_cast<devices::EmulationZvModel>(arguments.zvEmulation()), true, everyModel, {});
    const bool configured = waitFor(
        [&system] { return system->morvane().isConfigured() && system->acquisitionApi().idleState()->active(); },
        std::chrono::seconds(60));
    EXPECT_TRUE(configured) << "the emulated microscope was not configured, or the interface is not idle";
    // EXPECT_TRUE records the failure but does not leave the function; this return does, and the
    // unique_ptr destroys the system.
    if (!configured)
        return nullptr;
    return system;
}

std::vector<FluoChannel> offeredChannels(acquisition::Api& api)
{
    const devices::CapabilitiesDescription capabilities = api.capabilities();
    const std::string selected = capabilities.selectedFluoFilterConfiguration().value();
    std::vector<FluoChannel> channels;
    const auto& configurations = capabilities.availableFluoFilters();
    for (std::size_t i = 0; i < configurations.size(); ++i) {
        // When no configuration bears the selected name, the result is empty.
        if (configurations[i].configName().value() != selected)
            continue;
        const auto& filters = configurations[i].fluoFilters();
        for (std::size_t j = 0; j < filters.size(); ++j)
            channels.push_back(fluoChannelFromString(filters[j].value()));
    }
    return channels;
}

bool drained(ZVSystem& system)
{
    // Shared, because the wait can run out while the posted calls are still queued; they then
    // write to a flag that still exists.
    auto done = std::make_shared<bool>(false);
    QObject* home = QCoreApplication::instance();
    zv::postTo(&system.morvane(), [home, done] { zv::postTo(home, [done] { *done = true; }); });
    return waitFor([done] { return *done; }, std::chrono::seconds(60));
}

bool settledIdle(ZVSystem& system)
{
    acquisition::Api& api = system.acquisitionApi();
    devices::Morvane& microscope = system.morvane();
    const auto idle = [&] { return api.idleState()->active() && microscope.isReady(); };
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!deadline.hasExpired()) {
        // Idle is read again after the drain, since what ran meanwhile may have ended it; then
        // another round starts. The deadline is checked only between rounds: one begun at 59 s can
        // wait 60 s twice and end near 179 s.
        if (waitFor(idle, std::chrono::seconds(60)) && drained(system) && idle())
            return true;
    }
    return false;
}

ZVSystem* startSharedSystem(const QStringList& hardwareOptions)
{
    processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
    // The caller owns the raw pointer and hands it to stopSharedSystem, which also accepts null.
    return startEmulatedSystem(hardwareOptions).release();
}

void stopSharedSystem(ZVSystem*& system)
{
    // The system goes first, while the scheduler it ran with is still configured.
    delete system;
    system = nullptr;
    processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
    QCoreApplication::sendPostedEvents();
}

} // namespace zv::sarnikui::test
