#pragma once

// The emulated acquisition: the microscope implementation over the bench instrument of a model
// (ZVK2 with the hardware autofocus, ZVK1 without), built on the test's thread and resting in idle
// on its real device thread, with the small-frame configuration, short camera and watchdog waits,
// the host GPU device (through ZV_GPU_DEVICES) and a diagnostics file recording from the fixture's
// construction. A runner made by the test lives on the test's thread, whose event loop the test
// runs with runUntil while the procedure goes on.

#include <devices/testing/EmulatedMicroscopeFixture.h>

#include <definitions/ZvModel.h>
#include <diagnostics/Diagnose.h>
#include <testsupport/ScopedEnv.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zv::acquisition::test {

/// Runs this thread's event loop until condition holds or timeout passes; whether it holds.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// The sqlite3 shell's answer to query on file (read-only); a failing shell fails the test.
std::string sqlite(const std::filesystem::path& file, const std::string& query);

namespace detail {

/// The host GPU device named to the GPU layer, which reads its devices once per process, on its
/// first call. A base of the fixture ahead of the microscope's, which starts a thread of its own
/// at once: the variable is added while no thread of the fixture reads the environment.
struct HostGpuDevice
{
    HostGpuDevice();
    zv::test::ScopedEnv gpuDevices;
};

} // namespace detail

class EmulatedAcquisitionTest : private detail::HostGpuDevice, public devices::test::EmulatedMicroscopeTest
{
protected:
    EmulatedAcquisitionTest();
    ~EmulatedAcquisitionTest() override;

    /// Builds the microscope of model on the bench and waits until it rests in idle.
    void startMicroscope(ZvModel model);
    /// Ends the recording: the file is complete and may be read.
    void endDiagnostics();
    const std::filesystem::path& diagnosticsFile() const { return m_diagnosticsFile; }

private:
    std::filesystem::path m_diagnosticsFile;
    std::unique_ptr<diagnostics::Diagnostics> m_diagnostics;
};

} // namespace zv::acquisition::test
