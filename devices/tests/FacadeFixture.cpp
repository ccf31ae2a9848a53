/*
 * Starts a test microscope on its own thread and drives its state machine from the test. SetUp
 * builds the microscope, attaches the probe and the recorder, and only then starts the machine,
 * with a hook before the build and another before the start. Requests are emitted on the device
 * thread, and the probe waits for the state they lead to. The stage variant registers an emulated
 * controller in the first hook and configures the stage once the machine runs.
 */
#include "FacadeFixture.h"

#include "TestCalibrationHelper.h"

#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/stage/IMotorisedStageDevice.h>
#include <hardware/stage/StageConfiguration.h>

#include <QMetaMethod>

namespace zv::devices::test {

using namespace std::chrono_literals;

void FacadeTest::SetUp()
{
    m_config = std::make_unique<zv::appConfig::AppConfig>((m_dir / "appConfig.xml").string());
    beforeStart();
    microscope.reset(creator.run([this] { return new TestMicroscope(*m_config); }));
    d = microscope->d;
    // Probe and recorder are attached before start, so the machine's first transitions and signals
    // are not missed.
    probe = std::make_unique<MachineProbe>(*d);
    recorder = std::make_unique<SignalRecorder>();
    recorder->follow(microscope.get(), Morvane::staticMetaObject);
    recorder->follow(&microscope->calibrationEvents, CalibrationEvents::staticMetaObject);
    beforeMachineStarts();
    creator.run([this] { microscope->start(); });
    ASSERT_TRUE(probe->waitActive(d->connecting));
}

void FacadeTest::TearDown()
{
    // The probe refers to the device-thread object and goes before the microscope; the recorder
    // stays until the microscope is gone.
    probe.reset();
    creator.run([this] { microscope.reset(); });
    recorder.reset();
}

void FacadeTest::emitOnDeviceThread(void (Morvane_P::*signal)())
{
    // Through the meta-method: a call through the member pointer crashes the address-sanitizer build.
    const QMetaMethod method = QMetaMethod::fromSignal(signal);
    ASSERT_TRUE(method.isValid());
    // The direct connection runs the signal's direct receivers before this returns. The state
    // change may come later, so callers wait on the probe, as reachIdle does.
    microscope->runAndWait([this, method] { method.invoke(d, Qt::DirectConnection); });
}

void FacadeTest::reachIdle()
{
    emitOnDeviceThread(&Morvane_P::zvReady);
    ASSERT_TRUE(probe->waitActive(d->idle));
}

void FacadeTest::finishOperation(QState* state)
{
    microscope->finishOperation(state);
}

void FacadeTest::wireAutofocus(AutofocusType type)
{
    microscope->runAndWait(
        [this, type] { d->initializeAutofocus(std::make_shared<TestCalibrationHelper>(), static_cast<int>(type)); });
}

void FacadeStageTest::beforeStart()
{
    registerMotorisedStageSerialMock(
        std::make_shared<MockStagePortController>(MockStagePortController::Speed(1.0), 1ms));
}

void FacadeStageTest::SetUp()
{
    FacadeTest::SetUp();
    ASSERT_NE(d->stage, nullptr);
    // Without a configuration the stage is left waiting, so stageIdle is not awaited.
    if (!configureStage()) {
        return;
    }
    creator.run([this] {
        d->stage->skipLimits();
        d->stage->setConfiguration(StageConfiguration{});
    });
    ASSERT_TRUE(probe->waitActive(d->stageIdle));
}

void FacadeStageTest::TearDown()
{
    // The microscope with its stage device is destroyed before the mock controller is
    // unregistered.
    FacadeTest::TearDown();
    unregisterAllSerialMocks();
}

} // namespace zv::devices::test
