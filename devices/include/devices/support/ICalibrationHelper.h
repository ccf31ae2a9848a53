#pragma once

// The calibration helper, one per configured microscope, shared by the calibration procedures,
// the recording states and the production helper: it gives them the instrument (camera, control
// unit, configuration, abort flag, holograms analyser, calibration store) and owns the low-level
// moves they share.
//
// Threads: created and used on the device thread only. The abort flag is written from other
// threads, and the calibration future may be cancelled from another thread; both are read here
// without a lock.

// Qt first: moc cannot parse <compare> when it comes before any Qt header.
#include <QFutureInterface>
#include <QObject>

#include <definitions/microscope/Configuration.h>
#include <devices/support/CalibId.h>
#include <devices/support/CalibRoiParams.h>
#include <zvtools/DefaultDelayProvider.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv {
class FringeQualityEstimator;
enum fringeQualityEstimator_t : int;
} // namespace zv

namespace zv::devices {

class CalibrationsManager;
class HologramsAnalyser;
class ICameraDevice;
class IZVControlDevice;

namespace state {
class HardwareAbstraction;
}

class ICalibrationHelper : public QObject
{
    Q_OBJECT
public:
    ICalibrationHelper() = default;
    ~ICalibrationHelper() override = default;

    /// May be null.
    virtual ICameraDevice* camera() = 0;
    /// May be null.
    virtual IZVControlDevice* control() = 0;
    virtual const zv::Configuration& config() = 0;
    virtual std::atomic<bool>& hasAbortRequest() = 0;
    virtual std::shared_ptr<state::HardwareAbstraction> hardware() = 0;
    virtual HologramsAnalyser& hologramAnalyser() = 0;
    /// Band-pass centre x, centre y and radius; callers change it in place.
    virtual std::array<double, 3>& bandPass() = 0;
    /// Applies the calibration and runs the calibrated check on a machine of its own, blocking until
    /// it ends; a failed check throws zv::RuntimeError. The check future is finished either way.
    virtual void calibrated(calibration::CalibId id) = 0;
    /// The OPD position of best fringe quality within centre ± halfRange (inside the motor's limits).
    virtual int opdExhaustiveSearchAroundOpd(int centre, int halfRange) = 0;
    /// Makes a stored calibration the unit's current one; nothing is sent when it already is.
    virtual void sendSetRoiCalib(const calibration::CalibId& id) = 0;
    /// Centres the reference spot with auxiliary mirror 3 from its position plus offset.
    virtual bool optimizeTM4(std::array<int, 2> offset) = 0;
    /// Fills the fine OPD table over the trajectory's range, widened by the fill margin when margin.
    virtual void fillFineOpdLutFromOpdTrajectory(const CalibRoiParams::opdTraj_t& trajectory, int defaultOpdPosition,
                                                 bool margin) = 0;
    /// Throws CalibrationInterrupted on an abort (checked first), else CalibrationConnectionLostError
    /// when a device is missing or not ready.
    virtual void throwOnAbortOrDisconnection() = 0;
    virtual bool isReady() const = 0;
    /// Created from the configuration's kind on first use.
    virtual FringeQualityEstimator& fringeQualityEstimator() = 0;
    virtual void makeFringeQuality(fringeQualityEstimator_t kind, const ICameraDevice& camera) = 0;
    /// Sets the band-pass centre to the centre of the smallest circle enclosing the points; returns
    /// its radius.
    virtual double getBandpassCenter(const std::vector<double>& x, const std::vector<double>& y) = 0;
    virtual std::string wellplateUuid() const = 0;
    /// The well plate of the calibrations that follow (its identifier).
    virtual void setWellplateUuid(const std::string& uuid) = 0;
    virtual CalibrationsManager& calibrations() = 0;
    virtual std::optional<int>& carrierWaveMaxPos() = 0;
    virtual double armFullSpeed() const = 0;
    virtual QFutureInterface<void>* calibrationFutureInterface() = 0;
    virtual void resetCalibrationFuture() = 0;
    virtual QFutureInterface<void>* calibrationCheckFutureInterface() = 0;
    virtual void resetCalibrationCheckFuture() = 0;
    /// The fixed waits of the calibration steps go through it, so that tests need not sleep.
    virtual const DelayProvider& delays() const { return tools::defaultDelayProvider(); }
    /// The waits for the hardware to settle after a command (a laser's power, a mirror's position,
    /// a stored table); the polls for what takes its own time (a turn of the arm) stay on delays.
    virtual const DelayProvider& settleDelays() const { return delays(); }
};

} // namespace zv::devices
