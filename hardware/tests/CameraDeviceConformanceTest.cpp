// What every camera device promises the layers above it, run against the stub those layers test
// with and against the camera device on the emulated camera.

#include <hardware/Disconnection.h>
#include <hardware/camera/BaslerMockInterface.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/testing/CameraMockData.h>
#include <hardware/testing/CameraStub.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zv::devices {
namespace {

class CameraUnderTest
{
public:
    virtual ~CameraUnderTest() = default;
    virtual ICameraDevice& device() = 0;
    virtual void setReady(bool ready) = 0;
};

class StubUnderTest : public CameraUnderTest
{
public:
    ICameraDevice& device() override { return m_stub; }
    void setReady(bool ready) override { m_stub.ready = ready; }

private:
    testing::CameraStub m_stub;
};

// The camera device over the emulated camera's binding; readiness is steered through the
// binding's ready check, as the life cycle would.
class EmulatedUnderTest : public CameraUnderTest
{
public:
    EmulatedUnderTest()
        : m_camera(
            [this](CameraDeviceEvents& events) {
                auto created = std::make_unique<BaslerMockInterface>(m_controller, events);
                m_binding = created.get();
                return created;
            },
            appConfig::AcquisitionConfig{})
    {
        m_binding->setReadyCheck([this] { return m_ready.load(); });
    }
    ~EmulatedUnderTest() override
    {
        if (m_binding->isGrabbing())
            m_camera.setCapture(false);
    }
    ICameraDevice& device() override { return m_camera; }
    void setReady(bool ready) override { m_ready = ready; }

private:
    std::shared_ptr<MockCameraController> m_controller = std::make_shared<MockCameraController>(3, 100);
    BaslerMockInterface* m_binding = nullptr;
    std::atomic<bool> m_ready{true};
    CameraBasler m_camera;
};

struct Implementation
{
    const char* name;
    std::function<std::unique_ptr<CameraUnderTest>()> make;
};

CameraSettings settingsOf(double exposureSeconds, double gain)
{
    CameraSettings settings;
    settings.exposure.setValue(CameraSettings::Seconds(exposureSeconds));
    settings.gain.setValue(gain);
    return settings;
}

class CameraDeviceConformance : public ::testing::TestWithParam<Implementation>
{
protected:
    void SetUp() override { testing::useCameraMockData(); }

    ICameraDevice& camera() { return m_camera->device(); }
    void configure()
    {
        camera().configure(settingsOf(0.002, 0.1), settingsOf(0.003, 0.2), settingsOf(0.004, 0.3),
                           settingsOf(0.005, 0.4));
    }

    std::unique_ptr<CameraUnderTest> m_camera = GetParam().make();
};

TEST_P(CameraDeviceConformance, ConfigureFillsTheModeTableAndTakesTheAcquisitionSettings)
{
    EXPECT_THROW(camera().modeGain(CameraMode::Acquisition), LogicError);
    configure();
    struct Row
    {
        CameraMode mode;
        double gain;
        double exposure;
    };
    for (const auto& row :
         {Row{CameraMode::WhiteLight, 0.1, 2000.0}, Row{CameraMode::Calibration, 0.2, 3000.0},
          Row{CameraMode::Acquisition, 0.3, 4000.0}, Row{CameraMode::HardwareAutofocus, 0.4, 5000.0}}) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        EXPECT_DOUBLE_EQ(camera().modeGain(row.mode), row.gain);
        EXPECT_DOUBLE_EQ(camera().modeExposure(row.mode), row.exposure);
        if (row.mode != CameraMode::HardwareAutofocus) {
            EXPECT_EQ(camera().modeImageSize(row.mode), camera().hologramSize());
        }
    }
    const auto sensor = camera().modeImageSize(CameraMode::HardwareAutofocus);
    EXPECT_GT(sensor.first, 0);
    EXPECT_GT(sensor.second, 0);
    EXPECT_DOUBLE_EQ(camera().currentGain(), 0.3);
    EXPECT_DOUBLE_EQ(camera().currentExposure(), 4000.0);
    // Fluorescence has its entry from its parameters only.
    test::LogCapture log;
    EXPECT_THROW(camera().modeExposure(CameraMode::Fluorescence), LogicError);
    EXPECT_TRUE(log.contains("Mode 1 not supported"));
}

TEST_P(CameraDeviceConformance, AModeTakesItsEntryAndAnEntryChangesOnlyItself)
{
    configure();
    camera().setMode(CameraMode::WhiteLight);
    EXPECT_DOUBLE_EQ(camera().currentGain(), 0.1);
    EXPECT_DOUBLE_EQ(camera().currentExposure(), 2000.0);
    camera().updateModeSettings(CameraMode::Calibration, 1500.0, 0.25);
    camera().setModeGain(CameraMode::Acquisition, 0.6);
    EXPECT_DOUBLE_EQ(camera().modeExposure(CameraMode::Calibration), 1500.0);
    EXPECT_DOUBLE_EQ(camera().modeGain(CameraMode::Calibration), 0.25);
    EXPECT_DOUBLE_EQ(camera().modeGain(CameraMode::Acquisition), 0.6);
    EXPECT_DOUBLE_EQ(camera().currentGain(), 0.1);
    EXPECT_DOUBLE_EQ(camera().currentExposure(), 2000.0);
    camera().setMode(CameraMode::Calibration);
    EXPECT_DOUBLE_EQ(camera().currentGain(), 0.25);
    EXPECT_DOUBLE_EQ(camera().currentExposure(), 1500.0);

    const FluoParameters parameters(FluoChannel::GFP, 1, FluoParameters::Seconds(0.05), 40, 50,
                                    DistanceMicrometres(0.0));
    camera().setFluoParameters(parameters);
    EXPECT_DOUBLE_EQ(camera().modeGain(CameraMode::Fluorescence), 0.4);
    EXPECT_DOUBLE_EQ(camera().modeExposure(CameraMode::Fluorescence), 50000.0);
    EXPECT_DOUBLE_EQ(camera().currentGain(), 0.4);
    EXPECT_DOUBLE_EQ(camera().currentExposure(), 50000.0);
}

TEST_P(CameraDeviceConformance, TheGainIsClampedToTheUnitRangeAndTheExposureTakenAsGiven)
{
    configure();
    for (const auto& [asked, taken] : {std::pair{1.5, 1.0}, std::pair{-0.5, 0.0}, std::pair{0.45, 0.45}}) {
        SCOPED_TRACE(asked);
        camera().setGain(asked);
        EXPECT_DOUBLE_EQ(camera().currentGain(), taken);
    }
    camera().setExposure(900.0);
    EXPECT_DOUBLE_EQ(camera().currentExposure(), 900.0);
}

TEST_P(CameraDeviceConformance, ACameraThatIsNotReadyChangesNothingAndGivesNoFrame)
{
    configure();
    m_camera->setReady(false);
    EXPECT_FALSE(camera().isReady());
    camera().setGain(0.7);
    camera().setExposure(900.0);
    camera().setMode(CameraMode::WhiteLight);
    camera().setCapture(true);
    EXPECT_DOUBLE_EQ(camera().currentGain(), 0.3);
    EXPECT_DOUBLE_EQ(camera().currentExposure(), 4000.0);
    EXPECT_FALSE(camera().isCapturing());
    EXPECT_EQ(camera().modelName(), "");
    for (const auto& frame :
         std::vector<std::function<void()>>{[&] { camera().latestImage(); }, [&] { camera().waitForImage(); }}) {
        try {
            frame();
            ADD_FAILURE() << "no exception";
        } catch (const Disconnection& lost) {
            EXPECT_EQ(lost.moduleType(), ModuleType::Camera);
        }
    }
}

TEST_P(CameraDeviceConformance, ACapturingCameraGivesFramesOfItsModesSize)
{
    configure();
    EXPECT_FALSE(camera().modelName().empty());
    camera().setMode(CameraMode::WhiteLight);
    try {
        camera().waitForImage();
        ADD_FAILURE() << "no exception while not capturing";
    } catch (const Disconnection& lost) {
        EXPECT_EQ(lost.moduleType(), ModuleType::Camera);
    }
    camera().setCapture(true);
    EXPECT_TRUE(camera().isCapturing());
    const auto frame = camera().waitForImage();
    EXPECT_EQ(std::make_pair(frame.height(), frame.width()), camera().modeImageSize(CameraMode::WhiteLight));
    camera().setCapture(false);
    EXPECT_FALSE(camera().isCapturing());
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, CameraDeviceConformance,
    ::testing::Values(Implementation{"Stub", [] { return std::make_unique<StubUnderTest>(); }},
                      Implementation{"EmulatedCamera", [] { return std::make_unique<EmulatedUnderTest>(); }}),
    [](const ::testing::TestParamInfo<Implementation>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices
