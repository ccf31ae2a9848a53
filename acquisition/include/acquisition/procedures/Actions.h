#pragma once

// The requests of a procedure runner to the microscope, as signals only. The runner's device
// wiring connects them to the microscope's operations (all but the continuous-fluorescence
// pair, which the owner of such an acquisition connects itself). Emitted on the runner's thread.

// moc cannot parse the standard library's concepts that the identifier's comparison pulls in;
// it needs the name only.
#ifndef Q_MOC_RUN
#include <devices/support/CalibId.h>
#else
namespace zv::devices::calibration {
class CalibId;
}
#endif

#include <definitions/acquisition/Quality.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>

#include <QObject>

#include <array>
#include <memory>
#include <optional>

namespace zv::diagnostics {
class Context;
}

namespace zv::acquisition::procedure {

class Actions : public QObject
{
    Q_OBJECT
public:
    Actions();
    ~Actions() override;

signals:
    void requestStartWhiteLight();
    void requestStopWhiteLight();
    void requestStartFluoContinuous(const zv::FluoParameters& parameters);
    void requestStopFluoContinuous();
    void requestCalibration();
    void requestCalibrationFromExisting(zv::devices::calibration::CalibId id, bool exact,
                                        zv::CalibrationQuality quality);
    /// The stage's Z for fluorescence.
    void requestFluoFocus(zv::DistanceMicrometres z);
    void requestHologramsContinuous();
    void requestStopHologramsContinuous();
    void requestInvalidateHolograms();
    void requestGridScanMove(const zv::Position& position);
    void requestHologramsSet();
    void requestFluoShot(const zv::FluoParameters& parameters);
    void requestAbortAcquisition();
    void requestDacTuning();
    /// The hardware autofocus, with the laser spot's centre when it is known.
    void requestAutofocus(const std::optional<std::array<double, 2>>& spotCentre);
    void requestAutofocusMove(const zv::Position& position);
    /// The stage's Z becomes the initial focus of the current location.
    void requestUpdateInitialFocus();
    /// The stage's Z is recorded as a measured focus; a given pointee receives it before the emit
    /// returns (the connection is direct).
    void requestStoreZFocus(zv::DistanceMicrometres* z);
    void requestMoveToLocation(const zv::Location& location);
    /// This context becomes the microscope's active one; an empty one leaves none active.
    void requestChangeZVContext(const std::shared_ptr<zv::diagnostics::Context>& context);
};

} // namespace zv::acquisition::procedure
