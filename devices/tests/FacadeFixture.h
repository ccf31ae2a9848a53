#pragma once

// The microscope-facade tests' fixture: the test implementation of the facade over the real
// device-thread object, built on a thread with its own event loop (as the application builds it
// on its main thread), its machine followed by a probe, and the facade's and the calibration
// events' signals recorded in order. The stage variant runs the real stage device on the emulated
// controller (port 99), configured or left waiting for its configuration.

#include "MachineProbe.h"
#include <devices/testing/SignalRecorder.h>
#include <devices/testing/TestMicroscope.h>

#include "impls/Morvane_P.h"

#include <definitions/sarnik/appsettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ServerThread.h>
#include <testsupport/TemporaryDir.h>

#include <QState>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace zv::devices::test {

constexpr auto FACADE_WAIT = std::chrono::seconds(10);

class FacadeTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Runs before the microscope is built.
    virtual void beforeStart() {}
    /// Runs after the microscope is built, before its machine starts.
    virtual void beforeMachineStarts() {}

    /// Emits a request or event signal of the device-thread object on the device thread.
    void emitOnDeviceThread(void (Morvane_P::*signal)());
    void reachIdle();
    /// Finishes an operation state as its procedure would at its end (`TestMicroscope::finishOperation`).
    void finishOperation(QState* state);
    /// Wires the autofocus of the kind with the test calibration helper, on the device thread.
    void wireAutofocus(AutofocusType type);

    zv::test::TemporaryDir m_dir;
    zv::test::LogCapture log;
    zv::test::ServerThread creator;
    std::unique_ptr<zv::appConfig::AppConfig> m_config;
    std::unique_ptr<SignalRecorder> recorder;
    std::unique_ptr<TestMicroscope> microscope;
    Morvane_P* d = nullptr;
    std::unique_ptr<MachineProbe> probe;
};

/// With the real stage device over the emulated controller at 1 mm/s, homing skipped.
class FacadeStageTest : public FacadeTest
{
protected:
    void beforeStart() override;
    void SetUp() override;
    void TearDown() override;

    /// Whether the stage gets its configuration (and so becomes ready).
    virtual bool configureStage() const { return true; }
};

} // namespace zv::devices::test
