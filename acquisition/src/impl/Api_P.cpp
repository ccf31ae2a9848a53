#include "impl/Api_P.h"

#include "impl/SharedWriteCheck.h"

#include "acquisition/IReconstructionProvider.h"
#include "acquisition/state/AcquisitionState.h"
#include "acquisition/state/FluoSetupState.h"
#include "acquisition/state/FluoShotState.h"
#include "acquisition/state/HardwareAutofocusShotState.h"
#include "acquisition/state/HardwareAutofocusState.h"
#include "acquisition/state/OfflineReconstructionState.h"
#include "acquisition/state/SensitivityCalibrationState.h"
#include "acquisition/state/WaitForReconnectionState.h"
#include "acquisition/state/WhiteLightState.h"

#include <devices/Morvane.h>

#include <definitions/acquisition/GridScan.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellAddress.h>
#include <foundation/PathUtils.h>
#include <properties/ValidationError.h>
#include <zvtools/TState.h>

#include <boost/filesystem/operations.hpp>

#include <set>
#include <string>

namespace zv::acquisition {

namespace {

/// What a request without locations acquires at: the procedure's own default location.
Location singleDefaultLocation()
{
    return Location(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, ""),
                    Position(Distance(0.0), Distance(0.0), Distance(0.0)), 0, "location", "Location");
}

[[noreturn]] void refuse(const std::string& message)
{
    throw ValidationError(message);
}

} // namespace

Api_P::Api_P(const zv::Callbacks& callbacks, const zv::appConfig::AppConfig& configuration,
             zv::devices::Morvane& device, zv::framedata::IImageDispatcher& dispatcher,
             std::unique_ptr<IReconstructionProvider> reconstructionProvider)
    : microscope(&device), machine(new zv::TraceableStateMachine(QStringLiteral("acquisitionMachine"), this)),
      waitForDevice(new zv::TraceableState(QStringLiteral("waitForDevice"), machine)),
      idle(new zv::TraceableState(QStringLiteral("idle"), machine)),
      idleCantAcquire(new zv::TraceableState(QStringLiteral("idleCantAcquire"), machine)),
      whiteLight(new WhiteLightState(callbacks, device, machine)),
      fluoShot(new FluoShotState(callbacks, device, *machine)),
      fluoSetup(new FluoSetupState(callbacks, device, machine)),
      hardwareAutofocusShot(new HardwareAutofocusShotState(callbacks, device, *machine)),
      hardwareAutofocus(new HardwareAutofocusState(callbacks, device, *machine)),
      sensitivityCalibration(new SensitivityCalibrationState(callbacks, device, *machine)),
      acquiring(new AcquisitionState(callbacks, device, dispatcher, machine)),
      waitForReconnection(new WaitForReconnectionState(configuration.waitForReconnection, machine)),
      offlineReconstruction(new OfflineReconstructionState(std::move(reconstructionProvider), machine)),
      exiting(new zv::TraceableState(QStringLiteral("exiting"), machine)),
      finalState(new zv::TraceableFinalState(QStringLiteral("final"), machine)),
      gridscanOverlap(configuration.gridscan.overlap), catalogue(zv::CoordinateSystem())
{
}

// The catalogue goes first, then the machine with its states (children of this object).
Api_P::~Api_P() = default;

void Api_P::checkRequest(const boost::filesystem::path& savePath, const ParametrizedAreaList& areas,
                         const zv::LocationList& locations, const zv::WellPlate& plate, bool autofocus) const
{
    if (!idle->active())
        refuse("Not in idle state");

    const boost::filesystem::path folder = savePath.parent_path();
    boost::system::error_code error;
    if (!boost::filesystem::is_directory(folder, error))
        refuse("No such folder " + zv::stringFromPath(folder));

    // Whatever is there, a dangling link included, must open as a file another program leaves free.
    if (boost::filesystem::symlink_status(savePath, error).type() != boost::filesystem::file_not_found
        && !detail::openableForSharedWriting(savePath))
        refuse("File \"" + zv::stringFromPath(savePath) + "\" is already open in another program");

    if (!microscope->hasFluo()) {
        for (const ParametrizedArea& area : areas)
            if (!area.fluoConfiguration().empty())
                refuse("Trying to start an acquisition with fluorescence while no fluo module is attached");
    }

    const std::string extension = savePath.extension().string();
    if (!locations.empty()) {
        if (extension != ".xvol")
            refuse("Acquisition has several locations. xvol file extension is expected.");
        if (!plate.isValid())
            refuse("Trying to acquire at multiple locations while not having set a valid wellplate");
        if (!microscope->stageIsReady())
            refuse("Trying to acquire multiple location with no motorized stage present");
    } else if (extension != ".vol") {
        refuse("Acquisition doesn't have several locations. vol file extension is expected.");
    }

    if (autofocus) {
        if (!microscope->stageIsReady())
            refuse("User requested to do some autofocus stuff, which requires a motorized stage.");
    } else if (locations.size() > 1) {
        refuse("Autofocus is mandatory if you have multiple locations.");
    }

    const unsigned int maximum = GridScan::MAX_GRIDSCAN_POSITION_COUNT;
    for (const ParametrizedArea& area : areas) {
        const std::size_t positions = area.gridscan().size();
        if (positions > maximum)
            refuse("Area " + area.str() + " has " + std::to_string(positions) + " locations, " + std::to_string(maximum)
                   + " is the maximum supported");
    }

    const bool onlyTheDefault = locations.size() == 1 && locations[0] == singleDefaultLocation();
    if (plate.isValid() && !onlyTheDefault) {
        std::set<int> numbers;
        for (const Location& location : locations) {
            if (!plate.locationIsWithinWell(location))
                refuse("Location " + location.str() + " isn't valid with respect to requested wellplate "
                       + plate.name());
            if (!numbers.insert(location.quickID()).second)
                refuse("Two locations have the same number within well: " + location.str());
        }
    }
}

} // namespace zv::acquisition
