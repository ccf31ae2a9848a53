// The full-turn operations requested on the emulated instrument before their states were set up:
// the machine rests in idle on the devices' ready, but the operation states are set up only by a
// configuration applied with a camera, so such a request is refused as the operation ends on an
// error.

#include <devices/testing/EmulatedMicroscopeFixture.h>

#include <devices/UserErrors.h>
#include "impls/Morvane_P.h"
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/state/DacTuningState.h>
#include <devices/state/HoloOneState.h>

#include <hardware/DeviceLifeCycle.h>
#include <hardware/Disconnection.h>
#include <hardware/camera/BaslerMockInterface.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/testbench/BenchImageSource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace zv::devices::test {
namespace {

using namespace std::chrono_literals;

struct EarlyStart
{
    const char* name;
    std::function<void(Morvane&)> request;
    std::function<QState*(Morvane_P&)> state;
    const char* started; // the facade's signal on the state's entry, or ""
    const char* ended;   // the facade's signal a caller waits on for the operation's end
    friend void PrintTo(const EarlyStart& start, std::ostream* out) { *out << start.name; }
};

/// The emulated camera, lost the first time its settings are applied: the configuration that
/// applies them stops there, unapplied, and the devices come back ready all the same.
class CameraLostOnFirstSettings : public BaslerMockInterface
{
public:
    CameraLostOnFirstSettings(const std::shared_ptr<MockCameraController>& controller, CameraDeviceEvents& events,
                              std::unique_ptr<ICameraImageSource> source, std::shared_ptr<std::atomic<bool>> loseNext)
        : BaslerMockInterface(controller, events, std::move(source)), m_loseNext(std::move(loseNext))
    {
    }
    void applyModeSettings(const CameraSettings& settings, const CameraImageFormat& format) override
    {
        if (m_loseNext->exchange(false)) {
            throw Disconnection(ModuleType::Camera, "lost while configuring");
        }
        BaslerMockInterface::applyModeSettings(settings, format);
    }

private:
    std::shared_ptr<std::atomic<bool>> m_loseNext;
};

/// How the microscope came to rest in idle without its operation states set up.
struct Situation
{
    const char* name;
    /// The configuration stopped unapplied, or it was applied to an instrument without camera.
    bool configured;
    friend void PrintTo(const Situation& situation, std::ostream* out) { *out << situation.name; }
};

class UnconfiguredOperationsTest : public EmulatedMicroscopeTest,
                                   public ::testing::WithParamInterface<std::tuple<EarlyStart, Situation>>
{
protected:
    void SetUp() override
    {
        const Situation& situation = std::get<1>(GetParam());
        if (situation.configured) {
            build({CameraPresence::Missing, true, false, false},
                  std::make_unique<zv::MockConfigurationProvider>(ZvModel::ZVK2, std::nullopt));
        } else {
            auto loseNext = std::make_shared<std::atomic<bool>>(true);
            afterInstall = [this, loseNext] {
                setCameraCreatorSlot([controller = cameraController, b = bench,
                                      loseNext](zv::TraceableState& parent) -> CameraInterfaceCreator {
                    return [controller, b, loseNext,
                            &parent](CameraDeviceEvents& events) -> std::unique_ptr<IBaslerInterface> {
                        auto camera = std::make_unique<CameraLostOnFirstSettings>(
                            controller, events, std::make_unique<bench::BenchImageSource>(b), loseNext);
                        connectDeviceToStateMachine(*camera, "camera", parent);
                        return camera;
                    };
                });
            };
            build({CameraPresence::Emulated, true, false, false},
                  std::make_unique<zv::MockConfigurationProvider>(ZvModel::ZVK2, std::nullopt));
        }
        ASSERT_TRUE(recorder->waitCount("idleEntered", 1, 20s));
        creator.run([this] {
            QObject::connect(
                microscope.get(), &Morvane::unexpectedError, microscope.get(),
                [this](const ZVError& error) {
                    std::lock_guard lock(m_mutex);
                    m_errors.push_back(error.problem);
                    m_changed.notify_all();
                },
                Qt::DirectConnection);
        });
    }

    bool waitError(const std::string& problem)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(
            lock, 20s, [&] { return std::find(m_errors.begin(), m_errors.end(), problem) != m_errors.end(); });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_errors;
};

TEST_P(UnconfiguredOperationsTest, AStartBeforeTheConfigurationEndsAtOnceTellingTheUser)
{
    const auto& [start, situation] = GetParam();
    runAndWait([&] { EXPECT_EQ(microscope->isConfigured(), situation.configured); });
    start.request(*microscope);
    // The caller's wait for the operation's end ends, instead of lasting for ever.
    ASSERT_TRUE(recorder->waitCount(start.ended, 1, 20s)) << start.ended;
    std::string serial;
    runAndWait([&] { serial = microscope->serialNumber(); });
    EXPECT_TRUE(waitError(situation.configured ? CameraNotFound().problem : ConfigurationMissing(serial).problem));
    EXPECT_TRUE(log.contains("before a configuration was applied", spdlog::level::err));
    flushSignals();
    if (*start.started != '\0') {
        EXPECT_EQ(recorder->count(start.started), 0);
    }
    // The machine never left idle, so the next request is taken as well.
    runAndWait([&] {
        EXPECT_TRUE(d->isStateActive(d->idle));
        EXPECT_FALSE(d->isStateActive(start.state(*d)));
    });
    EXPECT_EQ(recorder->count("idleEntered"), 1);
    start.request(*microscope);
    EXPECT_TRUE(recorder->waitCount(start.ended, 2, 20s)) << start.ended;
}

INSTANTIATE_TEST_SUITE_P(
    EarlyStarts, UnconfiguredOperationsTest,
    ::testing::Combine(
        ::testing::Values(EarlyStart{"DacTuning", [](Morvane& m) { m.startDacTuning(); },
                                     [](Morvane_P& p) -> QState* { return p.dacTuning; }, "", "dacTuningDone"},
                          EarlyStart{"SingleHologramSet", [](Morvane& m) { m.recordHologramsSet(); },
                                     [](Morvane_P& p) -> QState* { return p.holoOne; }, "hologramSingleSetStarted",
                                     "hologramSingleSetStopped"}),
        ::testing::Values(Situation{"ConfigurationInterrupted", false}, Situation{"ConfiguredWithoutCamera", true})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

} // namespace
} // namespace zv::devices::test
