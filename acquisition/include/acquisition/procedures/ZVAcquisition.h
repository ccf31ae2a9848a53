#pragma once

// The procedure runner: the base of every acquisition kind. A kind adds its actions and stop
// actions in its constructor; the state machine that owns the kind starts it, stops it, asks it
// where it stands and listens to its DataEvents. The runner owns the interpreter that runs the
// actions (ZVAcquisition_P) and adds the stop policy and the queries.
//
// Lives on the thread that created it; every public operation is called there and the
// interpreter runs only there, without locks. Failures never leave an entry point: start, stop,
// wakeUp, the microscope's answers (the on... handlers) and every timer or posted call of the
// interpreter catch what the actions throw, log it at error level and run the stop actions, so
// that the procedure ends with one acquisitionFinished.
//
// The requests reach the microscope as the signals of actionSignals_, which connectToDevice
// connects to the microscope's operations (posted to its device thread) or, for the stage moves,
// the focus stores and the diagnostic context, to small functions that run before the emit
// returns; the microscope's signals come back to the handlers queued. Destroying the runner drops its pending timers
// and posted calls. An owner that destroys the runner when it finishes does so with deleteLater, after the emit
// returned.

#include "acquisition/FocusMap.h"
#include "acquisition/procedures/Actions.h"
#include "acquisition/procedures/DataEvents.h"

#include <devices/AutofocusSensitivity.h>
#include <devices/support/CalibId.h>
#include <devices/utils/DevelData.h>

#include <definitions/BandPass1024.h>
#include <definitions/acquisition/AutofocusState.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Location.h>
#include <planedata/PlaneData.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>

#include <QObject>

#include <cstddef>
#include <memory>

namespace zv::acquisition {
class LiveMetrics;
}

namespace zv::devices {
class Morvane;
}

namespace zv::acquisition::procedure {

struct AcquisitionAction;
class ZVAcquisition_P;

class ZVAcquisition : public QObject
{
public:
    ~ZVAcquisition() override;

    /// The procedure runs until its first wait.
    void start();
    /// Finished: a warning only. Waiting for a calibration: the stop is noted and the microscope
    /// asked to abort; waiting for the white-light image of a failure: the stop is noted. Waiting
    /// for anything else: the run goes on with the stop actions. Running (a call from an action's
    /// code): the next action comes from the stop actions.
    void stop();
    /// Hands the procedure WAKE_UP.
    void wakeUp();

    bool isStarted() const;
    bool isFinished() const;
    int currentCycleNumber() const;
    /// Never true without an iteration limit.
    bool isLastIteration() const;
    bool isAtStartOfCycle() const;
    /// Never empty.
    const LocationList& locations() const;
    /// The one location of a procedure given none: where the stage stands, in no well.
    static Location defaultLocation();
    const WellPlate& wellPlate() const;
    LiveMetrics& liveMetrics();
    /// The focus known so far per location and well.
    FocusMap currentFocus();

    // --- The microscope -------------------------------------------------------------------
    /// Cuts the connections of an earlier call first; the requests then reach device and its
    /// signals the handlers below (queued: they run on this thread). The holograms carry the
    /// device's band pass from now on.
    void connectToDevice(devices::Morvane& device);
    void disconnectFromDevice();
    /// The stage to the location's centre at its focus, above the plate's safety margin.
    void moveToLocation(devices::Morvane& device, const Location& location) const;
    /// The holograms carry this band pass from now on (until connectToDevice).
    void setBandPass(const BandPass1024& bandPass);

    // --- The microscope's answers: no failure leaves them (see above) ------------------------
    void onAutofocusDone();
    void onAutofocusOffsetStored();
    void onZVIdle();
    void onCalibrationAborted();
    /// Takes the white-light image of the location, then lets the procedure go on at its catch.
    void onCalibrationFailed();
    void onCalibrationReady(devices::calibration::CalibId id, CalibrationQuality quality);
    void onDacTuningDone();
    void onFullHologramSet();
    void onNewFluoImage(const FluoParameters& parameters, const PlaneData<unsigned char>& image);
    void onNewFocusQuality(FocusQuality quality);
    void onNewHardwareAutofocusImage(const devices::AutofocusSensitivity& sensitivity, unsigned long long index,
                                     const PlaneData<unsigned char>& image) const;
    /// Without a band-pass source the hologram is refused (logged) and the procedure stopped.
    void onNewHologram(const PlaneData<unsigned char>& image);
    void onNewWhiteLightImage(const PlaneData<unsigned char>& image);
    void onStageMovementStopped();

    Actions actionSignals_;
    DataEvents dataEvents_;

protected:
    /// An empty location list is replaced by one default location (well 2147483647/2147483647,
    /// no offset, number 0). Throws what the focus bookkeeping throws for a focus map without a
    /// location or a location in no area.
    ZVAcquisition(const WellPlate& plate, const LocationList& locations, const ParametrizedAreaList& areas,
                  AutofocusState autofocusState, const FocusMap& focus);
    /// For kinds that stay where the stage is: a default (invalid) plate, the one default
    /// location, nothing known of its focus.
    ZVAcquisition(const ParametrizedAreaList& areas, AutofocusState autofocusState);

    /// Take ownership; an action that cannot be appended is deleted before the failure leaves.
    void addAction(AcquisitionAction* action);
    void addStopAction(AcquisitionAction* action);

    /// Packs the images as one (n, height, width) stack; a record without images or with images
    /// of different sizes is refused (logged at error level) and dropped.
    void onDevelData(const devices::DevelData& data);
    /// The images' bytes one after the other; null (logged) for a record without images or with
    /// images of different sizes.
    std::unique_ptr<unsigned char[]> copyDevelData(const devices::DevelData& data);

    std::unique_ptr<ZVAcquisition_P> impl_;
};

} // namespace zv::acquisition::procedure
