/*
 * Builds an emulated microscope for tests from an optical bench, a control unit that can report
 * another serial number, and mock controllers for camera and stage. installBenchInstrument creates
 * the instrument, prepares its configuration and spot, then registers the devices the setup asks
 * for. The registrations reach beyond the object itself, so the instrument has to outlive the code
 * that opens those devices; its destructor takes the mocks back.
 */
#include <devices/testing/BenchInstrument.h>

#include <devices/testing/FullCalibrationBench.h>
#include <devices/testing/Tm1GlobalBench.h>

#include <devices/mock/MockConfiguration.h>

#include <definitions/sarnik/appsettings.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/factory/SystemCameraSdk.h>
#include <hardware/serial/MockSerialPort.h>
#include <hardware/testbench/BenchEmulation.h>
#include <hardware/testbench/BenchLedSource.h>
#include <hardware/testbench/OpticalBench.h>
#include <hardware/testing/PortSettings.h>

#include <chrono>

namespace zv::devices::test {

using namespace std::chrono_literals;

void InstrumentUnit::setSerial(const std::string& serial)
{
    std::lock_guard lock(m_serialMutex);
    m_serial = serial;
}

// Returns 1 for a line it holds back, WBEG and WEND included. With the serial "A7", a held line
// "SN 123" goes out again as "SN A7" and the other lines unchanged.
int InstrumentUnit::filterReply(const std::string& line)
{
    std::string serial;
    {
        std::lock_guard lock(m_serialMutex);
        serial = m_serial;
    }
    // While the held lines are injected they take the ordinary path; otherwise an injected WBEG
    // coming back through here would open a new block.
    if (serial.empty() || m_injecting) {
        return RecordingBenchUnit::filterReply(line);
    }
    // The welcome block is held back whole and sent again with the other serial number, so that
    // the unit reads it in one piece.
    if (line == "WBEG") {
        m_inBlock = true;
        m_block.clear();
    }
    if (!m_inBlock) {
        return RecordingBenchUnit::filterReply(line);
    }
    // The rfind from position 0 tests for a prefix, so "SN " further along a line is left alone.
    m_block.push_back(line.rfind("SN ", 0) == 0 ? "SN " + serial : line);
    if (line == "WEND") {
        m_inBlock = false;
        m_injecting = true;
        for (const auto& held : m_block) {
            inject(held);
        }
        m_injecting = false;
    }
    return 1;
}

// The unit is built from bench, so bench has to stay declared before unit in the class.
BenchInstrument::BenchInstrument()
    : ports(std::make_unique<testing::PortSettings>()), bench(std::make_shared<bench::OpticalBench>()),
      unit(std::make_shared<InstrumentUnit>(bench)), cameraController(std::make_shared<MockCameraController>(30, 100)),
      stageController(std::make_shared<MockStagePortController>(MockStagePortController::Speed(100.0), 1ms))
{
    useShortReconnectionDelayForTesting(10ms);
}

BenchInstrument::~BenchInstrument()
{
    unregisterAllSerialMocks();
    setSystemCameraSdk(nullptr);
}

void installBenchDevices(BenchInstrument& instrument, const MicroscopeSetup& setup)
{
    // Used only for a camera without a control unit; the combined registration gets the bench
    // itself.
    const auto images = bench::benchImages(instrument.bench);
    // This comes before the camera cases because it is also given the camera controller: a camera
    // that is missing or on USB 2 is then taken away by clearing the creator slot.
    if (setup.control) {
        bench::registerBenchCameraControl(instrument.bench, instrument.unit, instrument.cameraController, setup.model);
    }
    switch (setup.camera) {
    case CameraPresence::Emulated:
        // With a control unit present, the emulated camera was already registered together with it
        // above.
        if (!setup.control) {
            registerCameraDeviceMock(instrument.cameraController, images);
        }
        break;
    case CameraPresence::OnUsb2: {
        auto sdk = std::make_shared<sdk::SimulatedCameraSdk>();
        sdk->setCreationError("The device cannot be operated on an USB 2.0 port");
        setSystemCameraSdk(sdk);
        setCameraCreatorSlot(nullptr);
        break;
    }
    case CameraPresence::Missing:
        // The build's own SDK finds no camera.
        setCameraCreatorSlot(nullptr);
        break;
    }
    if (setup.led) {
        instrument.ledSource = bench::registerBenchLedSource(instrument.bench);
    }
    if (setup.stage) {
        registerMotorisedStageSerialMock(instrument.stageController);
    }
}

void prepareBenchInstrument(BenchInstrument& instrument, ZvModel model, appConfig::AppConfig& config)
{
    instrument.configuration = smallFrameConfiguration(model);
    giveTm1GlobalSpot(*instrument.bench);
    useShortAppConfigValues(config);
}

std::unique_ptr<BenchInstrument> installBenchInstrument(const MicroscopeSetup& setup, appConfig::AppConfig& config)
{
    auto instrument = std::make_unique<BenchInstrument>();
    prepareBenchInstrument(*instrument, setup.model, config);
    installBenchDevices(*instrument, setup);
    return instrument;
}

} // namespace zv::devices::test
