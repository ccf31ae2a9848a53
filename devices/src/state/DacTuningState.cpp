#include "devices/state/DacTuningState.h"

#include "devices/support/CalibrationsManager.h"
#include "devices/support/HologramsAnalyser.h"
#include "devices/support/ICalibrationHelper.h"
#include "devices/state/HardwareAbstraction.h"

#include <definitions/microscope/Configuration.h>
#include <logging/Logger.h>

namespace zv::devices::state {

namespace {

// The recording step ends with a time-out if the tuning has not reported its end by then.
constexpr int RECORDING_TIMEOUT_MS = 10000;

} // namespace

class DacTuningState::Pimpl : public BaseDiscretePositionStateImpl
{
public:
    Pimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper, HologramsAnalyser& analyser, QObject* parent)
        : BaseDiscretePositionStateImpl(calibrationHelper, parent), analyser(&analyser)
    {
        const auto& calibration = calibrationHelper->config().calibration;
        interval = std::chrono::milliseconds(calibration.dynamicDacTuningTimeIntervalMsec);
        // The hardware is asked only when the configuration wants the tuning at all.
        active = calibration.dynamicDacTuning && calibrationHelper->hardware()->supportsDynamicDacTuning();
    }

    HologramsAnalyser* analyser;
    /// The steady clock's epoch until the first successful tuning; the first request always tunes.
    std::chrono::steady_clock::time_point lastTuning{};
    bool tunedOnce = false;
    std::chrono::milliseconds interval{0};
    bool active = false;
};

DacTuningState::DacTuningState(QState* parent, Clock now)
    : BaseDiscretePositionState(QStringLiteral("DACTuning"), parent), m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return std::chrono::steady_clock::now(); };
}

DacTuningState::~DacTuningState() = default;

DacTuningState::Pimpl& DacTuningState::impl() const
{
    return static_cast<Pimpl&>(*pimpl());
}

BaseDiscretePositionStateImpl* DacTuningState::makePimpl(const std::shared_ptr<ICalibrationHelper>& calibrationHelper,
                                                         HologramsAnalyser& analyser)
{
    return new Pimpl(calibrationHelper, analyser, this);
}

void DacTuningState::initialise()
{
    auto log = logger::getLogger("Devices");
    Pimpl& d = impl();
    const bool initialised = hardware().initialise(HardwareAbstraction::DacTuning, nullptr, nullptr);
    bool skip = true;
    if (!d.active) {
        log->trace("{}:{} DAC tuning skipped because it is not active", ZV_HERE);
    } else {
        const auto elapsed = m_now() - d.lastTuning;
        skip = d.tunedOnce && elapsed < d.interval;
        log->trace("{}:{} DAC tuning {} because last update was {}s ago, check every {}s", ZV_HERE,
                   skip ? "skipped" : "performed", std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(),
                   std::chrono::duration_cast<std::chrono::seconds>(d.interval).count());
    }
    if (skip)
        emit d.skip();
    else if (initialised)
        emit d.moveToPosition();
    // Otherwise a device was lost: its connectionLost already leads to the error ending.
}

void DacTuningState::startRecording()
{
    Pimpl& d = impl();
    d.positioningTimer().stop();
    d.analyser->invalidateData();
    d.recordingTimer().start(RECORDING_TIMEOUT_MS);
    ICalibrationHelper& helper = d.calibrationHelper();
    if (hardware().tuneAndSetDAC(helper.calibrations().calibGlobalParams(), helper.hasAbortRequest())) {
        d.lastTuning = m_now();
        d.tunedOnce = true;
        emit d.doneRecording();
    }
    // False: a device was lost, and its connectionLost leads to the error ending. An exception
    // leaves through the base, which ends the operation with it at once.
}

void DacTuningState::finalise()
{
    impl().recordingTimer().stop();
    hardware().finalise(HardwareAbstraction::DacTuning);
}

void DacTuningState::finaliseWithError()
{
    finalise();
    Pimpl& d = impl();
    if (d.error()) {
        const ZVError error = *d.error();
        d.clearError();
        emit errorSignal(error);
    }
}

} // namespace zv::devices::state
