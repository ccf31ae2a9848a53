#include <acquisition/testing/EmulatedAcquisition.h>

#include <devices/DevicesMetaTypes.h>

#include <cuda/Cuda.h>
#include <definitions/acquisition/Quality.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/WaitUntil.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

namespace zv::acquisition::test {

using namespace std::chrono_literals;

bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(zv::test::scaled(timeout));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

std::string sqlite(const std::filesystem::path& file, const std::string& query)
{
    // Not through Qt: ThreadSanitizer loses track of the parent when Qt starts a process.
    const auto outcome = zv::test::runProgram({"sqlite3", "-batch", "-readonly", file.string(), query});
    EXPECT_NE(outcome.exitCode, 127) << "the sqlite3 shell is not installed (Debian package sqlite3)";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return outcome.output;
}

namespace detail {

HostGpuDevice::HostGpuDevice() : gpuDevices("ZV_GPU_DEVICES", std::string("name=Host GPU,cc=8.6,sm=16,mem=8GiB")) {}

} // namespace detail

EmulatedAcquisitionTest::EmulatedAcquisitionTest() : m_diagnosticsFile((m_dir / "acquisition.diag").string())
{
    registerDefinitionsMetaTypes();
    registerDevicesMetaTypes();
    // The device is selected as the application selects it at start: without one, the microscope
    // wires no autofocus and drops every autofocus request.
    zv::Cuda::init();
    m_diagnostics = std::make_unique<diagnostics::Diagnostics>(boost::filesystem::path(m_diagnosticsFile.string()));
}

EmulatedAcquisitionTest::~EmulatedAcquisitionTest()
{
    destroy();
    endDiagnostics();
    zv::Cuda::disable();
}

void EmulatedAcquisitionTest::startMicroscope(ZvModel model)
{
    devices::test::MicroscopeSetup setup;
    setup.model = model;
    setup.buildOnCallingThread = true;
    buildOnBench(setup);
    ASSERT_TRUE(waitReady());
    // Requests before the machine rests in idle are ignored.
    ASSERT_TRUE(waitSignal("idleEntered", 1, 30s));
    // The stage may still be taking its configuration when the microscope reports idle: a move
    // asked meanwhile is refused.
    if (setup.stage) {
        ASSERT_TRUE(runUntil([this] { return microscope->stageIsReady(); }, 30s));
    }
}

void EmulatedAcquisitionTest::endDiagnostics()
{
    m_diagnostics.reset();
}

} // namespace zv::acquisition::test
