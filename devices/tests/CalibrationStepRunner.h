#pragma once

// Runs calibration steps on the calling thread (the device thread of the emulated instrument) in a
// machine of their own: each run enters the step and returns once it finished or failed. And the
// steps' waits for the emulated instrument: a delay returns once the unit has taken every command
// sent before and a frame rendered after them has passed.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/impls/CalibrationHelper.h>
#include <devices/state/calibration/FullCalibrationSubState.h>

#include <hardware/camera/CameraImageSource.h>

#include <testsupport/RecordingDelayProvider.h>
#include <zvtools/TState.h>

#include <QException>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::devices::test {

struct StepOutcome
{
    bool finished = false;
    /// What the step left with through finishedWithError, else null.
    std::shared_ptr<QException> error;
};

class StepRunner
{
public:
    StepRunner();
    ~StepRunner();
    StepRunner(const StepRunner&) = delete;
    StepRunner& operator=(const StepRunner&) = delete;

    /// A step of the runner's machine, set up with the helper.
    template <class Step, class... Args>
    Step* add(const std::shared_ptr<ICalibrationHelper>& helper, Args&&... args)
    {
        auto* step = new Step(m_machine.get(), std::forward<Args>(args)...);
        prepare(*step, helper);
        return step;
    }

    /// Enters the step and waits (up to two minutes) for its end.
    StepOutcome run(state::calibstate::FullCalibrationSubState& step);

private:
    void prepare(state::calibstate::FullCalibrationSubState& step, const std::shared_ptr<ICalibrationHelper>& helper);

    std::unique_ptr<TraceableStateMachine> m_machine;
    TraceableFinalState* m_done = nullptr;
    TraceableFinalState* m_failed = nullptr;
    std::shared_ptr<QException> m_error;
};

/// Lets the "Devices" logger's trace lines through while it lives.
class TraceDevices
{
public:
    TraceDevices();
    ~TraceDevices();
    TraceDevices(const TraceDevices&) = delete;
    TraceDevices& operator=(const TraceDevices&) = delete;

private:
    int m_level;
};

/// Records each delay, then runs the hook (the test syncs the instrument there) instead of sleeping.
class InstrumentDelays : public zv::test::RecordingDelayProvider
{
public:
    void delay(Duration duration) const override;
    std::function<void()> hook;
};

/// The emulated instrument (256 x 256 holograms, which keep the scans short) with a calibration
/// helper over it whose waits sync the instrument, and a step runner.
class StepsOnInstrument
{
public:
    StepsOnInstrument(const Configuration& configuration, EmulatedInstrument::ImageSourceFactory images = nullptr);
    virtual ~StepsOnInstrument();

    Configuration configuration;
    EmulatedInstrument instrument;
    std::atomic<bool> abort{false};
    InstrumentDelays delays;
    std::shared_ptr<CalibrationHelper> helper;
    StepRunner runner;
};

/// Pixels at or above threshold as the Dynamic DAC step counts them (two images combined) at a DAC
/// value and camera gain, in the camera mode the camera is in. Leaves that DAC value and gain set.
double saturatedAt(EmulatedInstrument& instrument, std::uint64_t dac, double gain, int threshold);
/// The bench's optimum as the Dynamic DAC step sees it: the brightest laser level (the lowest DAC
/// value, the laser being resistive) at which the lowest gain still keeps the saturated pixels
/// acceptable; 256 when there is none. Every higher value is dimmer and can be tuned. Puts the
/// laser's DAC value and the camera's gain back as they were.
std::uint64_t dacOptimum(EmulatedInstrument& instrument, const Configuration& configuration);

/// Whether the Dynamic DAC step's gain tuning at dac ends at gain 0 untuned: at the lowest gain, too
/// many pixels at or above the checking threshold. Puts the DAC value and the gain back.
bool intolerablyBright(EmulatedInstrument& instrument, const Configuration& configuration, std::uint64_t dac);

/// Frames painted for the OPD motor's position as the unit was last sent it (read through wire).
class FramesByOpdPosition : public ICameraImageSource
{
public:
    using Painter = std::function<PlaneData<unsigned char>(int wire, const CameraFrameRequest& request)>;
    FramesByOpdPosition(std::function<double()> wire, Painter painter);
    PlaneData<unsigned char> frame(const CameraFrameRequest& request) override;
    std::vector<PlaneData<unsigned char>> images(CameraMode, FluoChannel, std::size_t) override { return {}; }
    CameraImageFormat sensorFormat() override { return {1, 1, 1216, 1936}; }

private:
    std::function<double()> m_wire;
    Painter m_painter;
};

} // namespace zv::devices::test
