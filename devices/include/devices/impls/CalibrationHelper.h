#pragma once

// The calibration helper of one configured microscope: the instrument as the calibration sees it,
// and the moves several procedures share (centring the laser spot with a mirror under PID control,
// sending a stored calibration, the fine OPD table, the OPD search, the calibrated check).
// Must be owned by a std::shared_ptr: the calibrated check hands itself to a state.
//
// Threads: device thread only; every operation blocks it, except the two futures' accessors and
// replacements, which the acquisition calls from its own thread. The waits go through the delay
// provider given at construction.

#include <devices/support/ICalibrationHelper.h>
#include <devices/utils/CalibGlobalParams.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zv {
class DelayProvider;
}

namespace zv::devices {

class CalibrationHelper : public ICalibrationHelper, public std::enable_shared_from_this<CalibrationHelper>
{
    Q_OBJECT
public:
    /// camera and control may be null (the helper is then never ready, and has no hardware
    /// abstraction). delays null means the process-wide provider that really sleeps, and the
    /// control unit's settle waits (the same sleep, except on an emulated unit) for the settling.
    CalibrationHelper(ICameraDevice* camera, IZVControlDevice* control, const zv::Configuration& configuration,
                      std::atomic<bool>& abortRequest, HologramsAnalyser& analyser, double armFullSpeed,
                      const DelayProvider* delays = nullptr);
    ~CalibrationHelper() override;

    ICameraDevice* camera() override { return m_camera; }
    IZVControlDevice* control() override { return m_control; }
    const zv::Configuration& config() override { return m_configuration; }
    std::atomic<bool>& hasAbortRequest() override { return m_abortRequest; }
    std::shared_ptr<state::HardwareAbstraction> hardware() override { return m_hardware; }
    HologramsAnalyser& hologramAnalyser() override { return m_analyser; }
    std::array<double, 3>& bandPass() override { return m_bandPass; }
    void calibrated(calibration::CalibId id) override;
    int opdExhaustiveSearchAroundOpd(int centre, int halfRange) override;
    void sendSetRoiCalib(const calibration::CalibId& id) override;
    bool optimizeTM4(std::array<int, 2> offset) override;
    void fillFineOpdLutFromOpdTrajectory(const CalibRoiParams::opdTraj_t& trajectory, int defaultOpdPosition,
                                         bool margin) override;
    void throwOnAbortOrDisconnection() override;
    bool isReady() const override;
    FringeQualityEstimator& fringeQualityEstimator() override;
    void makeFringeQuality(fringeQualityEstimator_t kind, const ICameraDevice& camera) override;
    double getBandpassCenter(const std::vector<double>& x, const std::vector<double>& y) override;
    std::string wellplateUuid() const override { return m_wellplateUuid; }
    void setWellplateUuid(const std::string& uuid) override;
    CalibrationsManager& calibrations() override { return *m_calibrations; }
    std::optional<int>& carrierWaveMaxPos() override { return m_carrierWaveMaxPos; }
    double armFullSpeed() const override { return m_armFullSpeed; }
    const DelayProvider& delays() const override { return m_delays; }
    const DelayProvider& settleDelays() const override;
    QFutureInterface<void>* calibrationFutureInterface() override { return m_calibrationFuture.current(); }
    void resetCalibrationFuture() override;
    QFutureInterface<void>* calibrationCheckFutureInterface() override { return m_calibrationCheckFuture.current(); }
    void resetCalibrationCheckFuture() override;

protected:
    /// Measures the spot on one frame against the reference (auxiliary) or the main spot threshold.
    bool getSpotPosition(double& x, double& y, bool auxiliary);
    /// Centres the spot with mirror index (0 the main mirror, 1 to 5 the auxiliary ones) from (x, y);
    /// (x, y) is then the last commanded position. False when the spot is lost.
    bool centerTMSpot(int index, double& x, double& y);
    /// Fills the table's missing rows from low to high (either order), inclusive.
    void fillFineOpdLut(std::map<int, RefMemsPosition>& lut, std::pair<int, int> range);

private:
    /// Without both devices nothing can be moved or measured: a lost connection.
    void requireDevices();
    void reportCheckFinished(const std::exception_ptr& error);

    ICameraDevice* m_camera;
    IZVControlDevice* m_control;
    const zv::Configuration& m_configuration;
    std::atomic<bool>& m_abortRequest;
    std::shared_ptr<state::HardwareAbstraction> m_hardware;
    HologramsAnalyser& m_analyser;
    std::array<double, 3> m_bandPass{0.0, 0.0, 0.0};
    std::unique_ptr<FringeQualityEstimator> m_estimator;
    std::once_flag m_estimatorOnce;
    std::unique_ptr<CalibrationsManager> m_calibrations;
    std::string m_wellplateUuid;
    std::optional<int> m_carrierWaveMaxPos{0};
    double m_armFullSpeed;
    /// A future interface that can be replaced on one thread while another reports to it: the
    /// acquisition replaces the futures from its own thread, while a calibration step on the
    /// device thread may still be checking or finishing the one it was given. A replaced
    /// interface is kept, unused, as long as the helper lives.
    class ReplaceableFuture
    {
    public:
        explicit ReplaceableFuture(int maximum);
        QFutureInterface<void>* current() const { return m_current.load(); }
        /// A new interface in the no-state state with the progress range 0 to maximum.
        void replace();

    private:
        const int m_maximum;
        std::mutex m_mutex;
        std::vector<std::unique_ptr<QFutureInterface<void>>> m_made;
        std::atomic<QFutureInterface<void>*> m_current{nullptr};
    };
    ReplaceableFuture m_calibrationFuture{8};
    ReplaceableFuture m_calibrationCheckFuture{1};
    const DelayProvider& m_delays;
    const DelayProvider* m_givenDelays;
};

} // namespace zv::devices
