#include "CalibrationStepRunner.h"

#include <devices/support/HologramsAnalyser.h>
#include <devices/state/calibration/DynDacState.h>

#include <hardware/camera/CameraBasler.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/ZVControl.h>

#include <definitions/BandPass1024.h>

#include <logging/Logger.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <stdexcept>

namespace zv::devices::test {

using state::calibstate::FullCalibrationSubState;

StepRunner::StepRunner()
    : m_machine(std::make_unique<TraceableStateMachine>(QStringLiteral("stepRunner"))),
      m_done(new TraceableFinalState(QStringLiteral("done"), m_machine.get())),
      m_failed(new TraceableFinalState(QStringLiteral("failed"), m_machine.get()))
{
}

StepRunner::~StepRunner()
{
    m_machine->stop();
}

void StepRunner::prepare(FullCalibrationSubState& step, const std::shared_ptr<ICalibrationHelper>& helper)
{
    step.setup(m_done, helper, m_failed);
    QObject::connect(&step, &FullCalibrationSubState::finishedWithError, m_machine.get(),
                     [this](std::shared_ptr<QException> error) { m_error = std::move(error); });
}

StepOutcome StepRunner::run(FullCalibrationSubState& step)
{
    m_error.reset();
    m_machine->setInitialState(&step);
    QEventLoop loop;
    bool finished = false;
    const auto ended = QObject::connect(m_machine.get(), &QStateMachine::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // A guard against a step that never ends, not a wait for it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(std::chrono::minutes(2));
    m_machine->start();
    loop.exec();
    QObject::disconnect(ended);
    m_machine->stop();
    if (!finished)
        throw std::runtime_error("the calibration step did not end within two minutes");
    return {m_error == nullptr, m_error};
}

TraceDevices::TraceDevices() : m_level(static_cast<int>(logger::getLogger("Devices")->level()))
{
    logger::getLogger("Devices")->set_level(spdlog::level::trace);
}

TraceDevices::~TraceDevices()
{
    logger::getLogger("Devices")->set_level(static_cast<spdlog::level::level_enum>(m_level));
}

void InstrumentDelays::delay(Duration duration) const
{
    RecordingDelayProvider::delay(duration);
    if (hook)
        hook();
}

double saturatedAt(EmulatedInstrument& instrument, std::uint64_t dac, double gain, int threshold)
{
    instrument.control().laser().setTemporaryResistance(dac);
    instrument.camera().setGain(gain);
    instrument.sync();
    instrument.dropFrame();
    const auto first = instrument.camera().waitForImage();
    const auto second = instrument.camera().waitForImage();
    return state::calibstate::DynDacState::combine(first, second, threshold).saturated;
}

namespace {

/// Puts the laser's DAC value and the camera's gain back as they were when it was made.
class LaserAndGainKept
{
public:
    explicit LaserAndGainKept(EmulatedInstrument& instrument)
        : m_instrument(instrument), m_dac(instrument.control().laser().resistance()),
          m_gain(instrument.camera().currentGain())
    {
    }
    ~LaserAndGainKept()
    {
        m_instrument.control().laser().setTemporaryResistance(m_dac);
        m_instrument.camera().setGain(m_gain);
        m_instrument.sync();
        m_instrument.dropFrame();
    }
    LaserAndGainKept(const LaserAndGainKept&) = delete;
    LaserAndGainKept& operator=(const LaserAndGainKept&) = delete;

private:
    EmulatedInstrument& m_instrument;
    std::uint64_t m_dac;
    double m_gain;
};

} // namespace

bool intolerablyBright(EmulatedInstrument& instrument, const Configuration& configuration, std::uint64_t dac)
{
    const LaserAndGainKept kept(instrument);
    return saturatedAt(instrument, dac, 0.0, configuration.calibration.intolerableSaturationThresholdForChecking)
           >= configuration.calibration.maxNbrDeadPixels;
}

std::uint64_t dacOptimum(EmulatedInstrument& instrument, const Configuration& configuration)
{
    const LaserAndGainKept kept(instrument);
    const double limit = configuration.calibration.maxNbrDeadPixels;
    const int threshold = configuration.calibration.saturationThresholdForTuning;
    std::uint64_t good = 0; // the first value known to be acceptable
    if (saturatedAt(instrument, 0, 0.0, threshold) > limit) {
        std::uint64_t bright = 0; // the last value known to be too bright
        good = 256;
        while (good - bright > 1) {
            const auto middle = (bright + good) / 2;
            (saturatedAt(instrument, middle, 0.0, threshold) <= limit ? good : bright) = middle;
        }
    }
    return good;
}

namespace {

HologramsAnalyser& analyser()
{
    static HologramsAnalyser analyser({1024, 1024}, {512, 512}, 1.0f,
                                      [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); });
    return analyser;
}

} // namespace

StepsOnInstrument::StepsOnInstrument(const Configuration& configuration_, EmulatedInstrument::ImageSourceFactory images)
    : configuration(configuration_), instrument(configuration, std::move(images), 1000, 256)
{
    delays.hook = [this] {
        instrument.sync();
        instrument.dropFrame();
    };
    helper = std::make_shared<CalibrationHelper>(&instrument.camera(), &instrument.control(), configuration, abort,
                                                 analyser(), 0.5, &delays);
}

StepsOnInstrument::~StepsOnInstrument() = default;

FramesByOpdPosition::FramesByOpdPosition(std::function<double()> wire, Painter painter)
    : m_wire(std::move(wire)), m_painter(std::move(painter))
{
}

PlaneData<unsigned char> FramesByOpdPosition::frame(const CameraFrameRequest& request)
{
    return m_painter(static_cast<int>(std::lround(m_wire())), request);
}

} // namespace zv::devices::test
