/*
 * Builds a microscope on an emulated bench instrument and gives tests the means to call it and
 * wait for it. buildOnBench prepares the instrument and hands a configuration provider to build,
 * which installs the devices, constructs the microscope and connects a signal recorder, either on
 * the calling thread or on the creator thread. That choice, kept in m_builtHere, decides how later
 * calls flush events, wait for signals and destroy the objects. A build has to come before
 * runAndWait, helper or waitSignal, because it sets d and recorder.
 */
#include <devices/testing/EmulatedMicroscopeFixture.h>

#include "DeviceThreadCall.h"
#include "impls/Morvane_P.h"

#include <devices/ConfigurationProvider.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/utils/MorvaneDatabase.h>
#include <devices/utils/ZvDatabaseSerializer.h>

#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/factory/SystemCameraSdk.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/testbench/BenchImageSource.h>
#include <hardware/testbench/BenchLedSource.h>
#include <hardware/testbench/OpticalBench.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zv::devices::test {

using namespace std::chrono_literals;

void WatchedDatabaseFile::serialize(const QJsonDocument& document) const
{
    ZvDatabaseSerializer::serialize(document);
    // The count rises only after the base class has returned, so a waiter woken here finds that
    // write finished; a write that throws is not counted.
    std::lock_guard lock(m_mutex);
    ++m_writes;
    m_written.notify_all();
}

int WatchedDatabaseFile::writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

bool WatchedDatabaseFile::waitWrites(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The count is a running total, not one from the moment of the call: after two writes, waiting
    // for 2 returns true at once.
    return m_written.wait_for(lock, timeout, [&] { return m_writes >= count; });
}

void EmulatedMicroscopeTest::runAndWait(const std::function<void()>& call)
{
    runOnDeviceThreadAndWait(*d, call, 60s);
}

std::shared_ptr<ICalibrationHelper> EmulatedMicroscopeTest::helper()
{
    std::shared_ptr<ICalibrationHelper> helper;
    runAndWait([this, &helper] { helper = microscope->calibrationHelper(); });
    return helper;
}

void EmulatedMicroscopeTest::flushSignals()
{
    // The taps receive signals through queued connections, so a signal is counted only after the
    // thread that built the recorder has processed its events.
    if (m_builtHere) {
        QCoreApplication::processEvents();
    } else {
        creator.run([] {});
    }
}

bool EmulatedMicroscopeTest::waitSignal(const std::string& name, int count, std::chrono::milliseconds timeout)
{
    if (!m_builtHere) {
        return recorder->waitCount(name, count, timeout);
    }
    // The recorder lives on this thread: its queued taps run only while this thread's loop does.
    QDeadlineTimer deadline(timeout);
    while (recorder->count(name) < count) {
        // Tested only while the count is still short, so a signal already recorded succeeds even
        // with a zero timeout.
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// The public members refer to parts of m_instrument, and database takes databaseFile. Members are
// initialised in the order of their declaration, not of this list, so the declarations have to
// keep these dependencies.
EmulatedMicroscopeTest::EmulatedMicroscopeTest()
    : m_instrument(std::make_unique<BenchInstrument>()), bench(m_instrument->bench), unit(m_instrument->unit),
      cameraController(m_instrument->cameraController), stageController(m_instrument->stageController),
      appConfig(std::make_unique<zv::appConfig::AppConfig>((m_dir / "appConfig.xml").string())),
      databaseFile(std::make_shared<WatchedDatabaseFile>(
          QString::fromStdString((m_dir / "config" / "microscopes.json").string()))),
      database(std::make_shared<MorvaneDatabase>(databaseFile))
{
}

EmulatedMicroscopeTest::~EmulatedMicroscopeTest()
{
    // After a normal TearDown the microscope is already null and this does nothing.
    destroy();
}

void EmulatedMicroscopeTest::TearDown()
{
    destroy();
}

void EmulatedMicroscopeTest::onBuildingThread(const std::function<void()>& call)
{
    if (m_builtHere) {
        call();
    } else {
        creator.run(call);
    }
}

void EmulatedMicroscopeTest::destroy()
{
    if (microscope) {
        // Both objects die on the thread that built them, the microscope first, since the recorder
        // owns the taps its signals are connected to.
        onBuildingThread([this] {
            microscope.reset();
            recorder.reset();
        });
        d = nullptr;
        provider = nullptr;
    }
}

void EmulatedMicroscopeTest::build(const MicroscopeSetup& setup, std::unique_ptr<ConfigurationProvider> provider)
{
    installBenchDevices(*m_instrument, setup);
    // The hook can still change the installed devices here, before the microscope is constructed
    // on them.
    if (afterInstall) {
        afterInstall();
    }
    // The unique_ptr moves into the microscope below; this raw pointer keeps the provider within
    // the test's reach until destroy clears it.
    this->provider = provider.get();
    // Set before onBuildingThread, which reads it to choose the thread.
    m_builtHere = setup.buildOnCallingThread;
    onBuildingThread([&] {
        microscope = std::make_unique<MorvaneImpl>(std::move(provider), *appConfig, acceptAllZvModels, database);
        d = &microscope->states();
        recorder = std::make_unique<SignalRecorder>();
        recorder->follow(microscope.get(), Morvane::staticMetaObject, Qt::QueuedConnection);
        recorder->follow(d, Morvane_P::staticMetaObject, Qt::QueuedConnection);
        recorder->follow(&microscope->info(), MorvaneInfo::staticMetaObject, Qt::QueuedConnection);
    });
}

void EmulatedMicroscopeTest::buildOnBench(const MicroscopeSetup& setup)
{
    prepareBenchInstrument(*m_instrument, setup.model, *appConfig);
    build(setup, std::make_unique<zv::MockConfigurationProvider>(setup.model, m_instrument->configuration));
}

bool EmulatedMicroscopeTest::waitReady()
{
    // Every present device reports ready only once the configuration was applied.
    return waitSignal("zvReady", 1, 30s);
}

} // namespace zv::devices::test
