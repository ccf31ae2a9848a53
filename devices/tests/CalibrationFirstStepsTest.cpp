// The first steps of the full calibration on the emulated camera and control unit behind the
// optical bench: Initialize, Setup and the OPD motor's floating origin.

#include "CalibrationStepRunner.h"
#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/impls/CalibrationHelper.h>
#include <devices/support/CalibrationsManager.h>
#include <devices/support/DeviceActiveContext.h>
#include <devices/support/HologramsAnalyser.h>
#include <devices/support/ICalibrationError.h>
#include <devices/state/calibration/FloatingOriginState.h>
#include <devices/state/calibration/InitializeState.h>
#include <devices/state/calibration/SetupState.h>

#include <definitions/BandPass1024.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/CameraImageSource.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/ZVControl.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/testbench/OpticalBench.h>
#include <testsupport/LogCapture.h>

#include <QFutureInterface>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace state::calibstate;

/// Lines that start with prefix, in order.
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    return found;
}

/// The emulated instrument with a calibration helper over it; small holograms keep the scans short.
class FirstSteps : public ::testing::Test, public StepsOnInstrument
{
protected:
    explicit FirstSteps(EmulatedInstrument::ImageSourceFactory images = nullptr)
        : StepsOnInstrument(makeConfiguration(), std::move(images))
    {
    }

    static Configuration makeConfiguration()
    {
        Configuration configuration = instrumentConfiguration();
        auto& mems = configuration.calibration.mems;
        for (int mirror = 0; mirror < 4; ++mirror) {
            mems[static_cast<std::size_t>(mirror)].obstPosX = 2500 + 10 * mirror;
            mems[static_cast<std::size_t>(mirror)].obstPosY = -1200 - 10 * mirror;
        }
        configuration.control.opdLimit = 2000;
        return configuration;
    }

    /// The bench's reference beam brightest at the origin mark plus zeroOffset.
    void setBenchOrigin(double zeroOffset, double mark = 450)
    {
        auto truth = instrument.bench().truth();
        truth.opdZeroOffset = zeroOffset;
        truth.originMark = mark;
        truth.originWidth = 3;
        instrument.bench().setTruth(truth);
    }
};

TEST_F(FirstSteps, InitializeEmptiesTheOngoingCalibrationAndForgetsTheCarrierWaveMaximum)
{
    auto& ongoing = helper->calibrations().ongoingCalib();
    ongoing.opdPos = 512;
    ongoing.opdTraj.insert(100, 510);
    helper->carrierWaveMaxPos() = 1234;
    auto* step = runner.add<InitializeState>(helper);
    EXPECT_EQ(step->objectName(), "Initialize");
    zv::test::LogCapture log;
    const auto before = deviceActiveContext().active();
    const auto outcome = runner.run(*step);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(ongoing.opdPos, 0);
    EXPECT_TRUE(ongoing.opdTraj.empty());
    EXPECT_FALSE(helper->carrierWaveMaxPos().has_value());
    EXPECT_TRUE(log.contains("Full calibration....................", spdlog::level::info));
    // "Full calib" was active only while the step ran.
    EXPECT_EQ(deviceActiveContext().active(), before);
    EXPECT_TRUE(instrument.unit().lines().empty());
}

TEST_F(FirstSteps, SetupPutsUnitAndCameraIntoTheirCalibrationConfiguration)
{
    // From the autofocus mode, not grabbing: the step must switch and start the camera itself.
    instrument.camera().setCapture(false);
    instrument.camera().setMode(CameraMode::HardwareAutofocus);
    auto* step = runner.add<SetupState>(helper);
    EXPECT_EQ(step->objectName(), "Setup");
    const auto outcome = runner.run(*step);
    ASSERT_TRUE(outcome.finished);
    instrument.sync();
    const std::vector<std::string> expected{
        "FT SET 0",
        // Mirrors 0 to 3 at their obstructed positions (numbered from 1 on the wire).
        "MEMS OBST 1 2500 -1200", "MEMS OBST 2 2510 -1210", "MEMS OBST 3 2520 -1220", "MEMS OBST 4 2530 -1230",
        "OPD TRA CLEAR", "OPD LUT CLEAR",
        // The calibration trigger: 1 000 000 / 50 frames per second.
        "TRG 20000 600 400", "LSR RI 1",
        // The stored intensity the unit reported when it connected.
        "LSR RI RES TMP SET 126"};
    EXPECT_EQ(instrument.unit().lines(), expected);
    EXPECT_TRUE(instrument.camera().isCapturing());
    // A hologram mode again: its frames are the holograms' size, not the sensor's.
    const auto frame = instrument.camera().waitForImage();
    EXPECT_EQ(frame.height(), 256);
    EXPECT_EQ(frame.width(), 256);
    EXPECT_TRUE(helper->calibrationFutureInterface()->isStarted());
    EXPECT_EQ(helper->calibrationFutureInterface()->progressValue(), 0);
}

/// The bench's frames, with the camera mode each one was grabbed in.
class ModeRecordingBench : public ICameraImageSource
{
public:
    explicit ModeRecordingBench(std::function<bench::OpticalBench&()> bench) : m_bench(std::move(bench)) {}
    PlaneData<unsigned char> frame(const CameraFrameRequest& request) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_modes.push_back(request.mode);
        }
        return m_bench().render(request);
    }
    std::vector<PlaneData<unsigned char>> images(CameraMode, FluoChannel, std::size_t) override { return {}; }
    CameraImageFormat sensorFormat() override { return {1, 1, 1216, 1936}; }

    std::vector<CameraMode> takeModes()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_modes, {});
    }

private:
    std::function<bench::OpticalBench&()> m_bench;
    std::mutex m_mutex;
    std::vector<CameraMode> m_modes;
};

/// Made before the instrument, so that the camera's source can be kept when the instrument makes it.
struct ModeRecordingSlot
{
    ModeRecordingBench* source = nullptr;
};

class SetupCameraMode : private ModeRecordingSlot, public FirstSteps
{
protected:
    SetupCameraMode()
        : FirstSteps([this] {
              auto made =
                  std::make_unique<ModeRecordingBench>([this]() -> bench::OpticalBench& { return instrument.bench(); });
              source = made.get();
              return made;
          })
    {
    }

    ModeRecordingBench* recorder() { return source; }
};

TEST_F(SetupCameraMode, EveryFrameAfterSetupIsGrabbedInTheCalibrationMode)
{
    ASSERT_NE(recorder(), nullptr);
    for (const auto before : {CameraMode::HardwareAutofocus, CameraMode::Acquisition, CameraMode::WhiteLight}) {
        SCOPED_TRACE(static_cast<int>(before));
        instrument.camera().setCapture(false);
        instrument.camera().setMode(before);
        recorder()->takeModes();
        auto* step = runner.add<SetupState>(helper);
        ASSERT_TRUE(runner.run(*step).finished);
        // A frame the camera was rendering when it was stopped may be recorded late: only the frames
        // grabbed after the step count.
        recorder()->takeModes();
        instrument.camera().waitForImage();
        instrument.camera().waitForImage();
        const auto modes = recorder()->takeModes();
        ASSERT_FALSE(modes.empty());
        for (const auto mode : modes)
            EXPECT_EQ(mode, CameraMode::Calibration);
    }
}

TEST_F(FirstSteps, ACameraNotGrabbingAfterFiftyMillisecondsIsALostConnection)
{
    // An unplugged camera that cannot come back never reports grabbing.
    instrument.cameraController().setCameraPresent(false);
    ASSERT_TRUE(instrument.cameraController().removeCamera());
    auto* step = runner.add<SetupState>(helper);
    zv::test::LogCapture log;
    const auto outcome = runner.run(*step);
    ASSERT_FALSE(outcome.finished);
    auto* error = dynamic_cast<CalibrationConnectionLostError*>(outcome.error.get());
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isConnectionLoss());
    EXPECT_EQ(log.matching("Camera couldn't be started at beginning of calibration. Timeout = 50").size(), 1u);
}

/// Setup, then the floating origin; the origin search's outcome.
StepOutcome setupAndFindOrigin(StepRunner& runner, const std::shared_ptr<CalibrationHelper>& helper,
                               FloatingOriginState*& origin)
{
    auto* setup = runner.add<SetupState>(helper);
    origin = runner.add<FloatingOriginState>(helper);
    const auto prepared = runner.run(*setup);
    EXPECT_TRUE(prepared.finished);
    return runner.run(*origin);
}

class OriginOnBench : public FirstSteps, public ::testing::WithParamInterface<double>
{
};

TEST_P(OriginOnBench, TheFloatingOriginFindsTheBenchsZeroOffsetFromTheReferenceBeam)
{
    const double zeroOffset = GetParam();
    setBenchOrigin(zeroOffset);
    auto& opd = instrument.control().opd();
    ASSERT_FALSE(opd.hasOrigin());
    FloatingOriginState* origin = nullptr;
    ASSERT_TRUE(setupAndFindOrigin(runner, helper, origin).finished);
    EXPECT_EQ(origin->objectName(), "FloatingOrigin");
    ASSERT_TRUE(opd.hasOrigin());
    EXPECT_NEAR(opd.origin(), zeroOffset, 1.0);
    EXPECT_EQ(helper->calibrationFutureInterface()->progressValue(), 1);
    instrument.sync();
    const auto lines = instrument.unit().lines();
    // The object beam is off for the whole scan, then on again.
    const auto beams = linesStartingWith(lines, "MEMS BM");
    ASSERT_GE(beams.size(), 2u);
    EXPECT_NE(beams.front().find("OBJ"), std::string::npos);
    const auto moves = linesStartingWith(lines, "MOT HOME 2 ");
    // From the centre to the scan's start, then each of the 41 positions upwards.
    ASSERT_EQ(moves.size(), 1u + 41u);
    EXPECT_EQ(moves[0], "MOT HOME 2 430");
    EXPECT_EQ(moves[1], "MOT HOME 2 430");
    EXPECT_EQ(moves.back(), "MOT HOME 2 470");
}

INSTANTIATE_TEST_SUITE_P(Bench, OriginOnBench, ::testing::Values(7.0, -12.0));

TEST_F(FirstSteps, ADefinedZeroOffsetIsKeptWithoutMovesOrBeamChanges)
{
    auto& opd = instrument.control().opd();
    opd.setOrigin(5);
    auto* origin = runner.add<FloatingOriginState>(helper);
    helper->calibrationFutureInterface()->setProgressValue(0);
    instrument.unit().clear();
    ASSERT_TRUE(runner.run(*origin).finished);
    instrument.sync();
    EXPECT_TRUE(instrument.unit().lines().empty());
    EXPECT_EQ(opd.origin(), 5);
    EXPECT_EQ(helper->calibrationFutureInterface()->progressValue(), 0);
}

TEST_F(FirstSteps, AnAbortDuringTheOriginScanInterruptsTheStep)
{
    setBenchOrigin(3);
    auto* setup = runner.add<SetupState>(helper);
    auto* origin = runner.add<FloatingOriginState>(helper);
    ASSERT_TRUE(runner.run(*setup).finished);
    int frames = 0;
    // The flag is raised from the unit's writing thread after a few positions.
    instrument.unit().setLineObserver([this, &frames](const std::string& line) {
        if (line.rfind("MOT HOME 2 ", 0) == 0 && ++frames == 5)
            abort = true;
    });
    const auto outcome = runner.run(*origin);
    instrument.unit().setLineObserver(nullptr);
    ASSERT_FALSE(outcome.finished);
    EXPECT_NE(dynamic_cast<CalibrationInterrupted*>(outcome.error.get()), nullptr);
    EXPECT_FALSE(instrument.control().opd().hasOrigin());
}

struct OriginCase
{
    const char* name;
    int range;
    std::map<int, unsigned char> brightness; // by position as sent
    int offset;
};

class OriginTable : public FirstSteps, public ::testing::WithParamInterface<OriginCase>
{
protected:
    OriginTable()
        : FirstSteps([this] {
              return std::make_unique<FramesByOpdPosition>(
                  [this] { return instrument.bench().state().opdWire; },
                  [table = GetParam().brightness](int wire, const CameraFrameRequest& request) {
                      const auto found = table.find(wire);
                      const int side = request.window.height > 0 ? request.window.height : 256;
                      PlaneData<unsigned char> image(side, side);
                      std::fill_n(image.data(), image.elementCount(), found == table.end() ? 0 : found->second);
                      return image;
                  });
          })
    {
    }
};

TEST_P(OriginTable, TheBrightestPositionRelativeToTheCentreBecomesTheZeroOffset)
{
    configuration.calibration.opdOriginRange = GetParam().range;
    FloatingOriginState* origin = nullptr;
    ASSERT_TRUE(setupAndFindOrigin(runner, helper, origin).finished);
    ASSERT_TRUE(instrument.control().opd().hasOrigin());
    EXPECT_EQ(instrument.control().opd().origin(), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(Table, OriginTable,
                         ::testing::Values(OriginCase{"rangeZero", 0, {{450, 90}}, 0}, OriginCase{"allBlack", 5, {}, 0},
                                           OriginCase{"brightest", 5, {{447, 60}, {452, 80}, {453, 79}}, 2},
                                           OriginCase{"tieKeepsTheLower", 5, {{446, 70}, {449, 70}, {453, 69}}, -4}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices::test
