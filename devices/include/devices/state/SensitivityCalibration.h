#pragma once

// The hardware autofocus's sensitivity calibration: the stage scans z around the height it starts
// from, one laser-spot image is taken at each height, and two straight-line fits give the spot's
// direction of travel on the sensor (the axis) and its travel per micrometre of z (the
// sensitivity), reported with newSensitivity.
//
// Sub-states: "initializing" (initial: moves up by half the range), the snapshot child,
// "processing" (locates the spot), "moving" (one step down, or the end of the scan),
// "updateSensitivity" (the fits), final "finished" and final "errorFinish" (emits
// finishedWithError). Each entry starts a fresh scan from the current height.
//
// Threads: lives on the device thread with the top state machine; every call there.

#include <devices/AutofocusLaserSettings.h>
#include <devices/state/base/BaseHardwareAutofocusState.h>

#include <definitions/fluo/FluoParameters.h>
#include <planedata/PlaneData.h>

#include <array>
#include <memory>
#include <vector>

namespace zv::devices::state {

class SensitivityCalibration : public BaseHardwareAutofocusState
{
    Q_OBJECT
public:
    /// One spot found during the scan: height relative to the start (micrometres), spot centre
    /// (pixels).
    struct Point
    {
        double z = 0.0;
        double x = 0.0;
        double y = 0.0;
    };

    explicit SensitivityCalibration(QState* parent);
    ~SensitivityCalibration() override;

    /// Wires the snapshot (base), builds the sub-states and copies the device-thread object's
    /// laser-spot settings. Once, before the first entry.
    void setup(Morvane_P& p) override;
    /// Called by the microscope when the stage has stopped after a moveStageZ request.
    void movementDone() override;
    void movementRefused() override;

    const AutofocusLaserSettings& parameters() const;
    /// The spots of the scan so far, in scan order.
    const std::vector<Point>& points() const;

    struct Fit
    {
        double sensitivity = 0.0; // pixels per micrometre, never negative
        std::array<double, 2> axis{0.0, 0.0};
        double residual = 0.0; // mean squared distance (pixels squared) from the spots' line
    };
    /// The two fits over the points of a scan: the line of the spots on the sensor gives the axis,
    /// the spots' travel along it against z the sensitivity; the axis points the way the spot
    /// moves as z grows. Throws zv::RuntimeError (logged) for fewer than minDetectedSpots points or
    /// a residual above maxAvgResidual, and what the straight-line fit refuses.
    static Fit fit(const std::vector<Point>& points, const AutofocusLaserSettings& parameters);

signals:
    void finishedWithError() const;
    void newSensitivity(double sensitivity, const std::array<double, 2>& axis) const;
    void newImage(const zv::DistanceMicrometres& relativeZ, const zv::PlaneData<unsigned char>& image) const;
    void imageProcessed() const;
    void allImagesAcquired() const;
    void moveStageDone() const;
    void error();

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> m_d;
};

} // namespace zv::devices::state
