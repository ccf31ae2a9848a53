/*
 * Runs the camera device inside a real state machine and checks its life cycle once for each
 * binding: the SDK binding on a simulated camera and the emulator. The fixture attaches the
 * binding to the machine, counts the ready and disconnected signals, and lets the event loop move
 * the states along. Creator and unplugging function of a kind share the camera through a global
 * pointer.
 */
#include <hardware/DeviceLifeCycle.h>
#include <hardware/camera/BaslerMockInterface.h>
#include <hardware/camera/CameraBasler.h>
#include <hardware/camera/GenicamInterface.h>
#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/factory/MockCameraController.h>
#include <hardware/testing/CameraMockData.h>
#include <hardware/testing/EventLoop.h>

#include <zvtools/TState.h>

#include <gtest/gtest.h>

#include <functional>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

// A camera binding with the means to create it and to unplug its camera.
struct BindingKind
{
    const char* name;
    std::function<CameraInterfaceCreator()> creator;
    std::function<void()> unplug;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of BindingKind;
// failures then show the name.
void PrintTo(const BindingKind& kind, std::ostream* out)
{
    *out << kind.name;
}

// Filled when the fixture calls creator() and used again by unplug, so both act on the same
// camera. One test runs at a time, and the fixture's destructor empties them for the next.
std::shared_ptr<sdk::SimulatedCameraSdk> sdkCamera;
std::shared_ptr<MockCameraController> controller;

// Building this list creates no camera; that happens only when creator() is called for a test.
std::vector<BindingKind> kinds()
{
    return {
        {"SdkBinding",
         [] {
             sdkCamera = std::make_shared<sdk::SimulatedCameraSdk>();
             return CameraInterfaceCreator(
                 [](CameraDeviceEvents& events) { return std::make_unique<GenicamInterface>(events, sdkCamera); });
         },
         [] { sdkCamera->camera()->injectRemoval(); }},
        {"Emulator",
         [] {
             controller = std::make_shared<MockCameraController>(3, 100);
             return CameraInterfaceCreator(
                 [](CameraDeviceEvents& events) { return std::make_unique<BaslerMockInterface>(controller, events); });
         },
         [] { ASSERT_TRUE(controller->removeCamera()); }},
    };
}

class CameraLifeCycleTest : public ::testing::TestWithParam<BindingKind>
{
protected:
    // The running state is a child of the machine, which deletes it. The counters are connected
    // before the machine starts, so no early signal is missed. The start takes effect only once
    // the event loop runs.
    CameraLifeCycleTest()
        : machine("machine"), running(new TraceableState("running", QState::ParallelStates, &machine)),
          camera(GetParam().creator(), appConfig::AcquisitionConfig{})
    {
        testing::useCameraMockData();
        useShortReconnectionDelayForTesting(10ms);
        connectDeviceToStateMachine(camera.binding(), "camera", *running);
        // Found by the name given to the connection one line earlier, so the two strings must
        // agree.
        state = running->findChild<QState*>("camera");
        QObject::connect(&camera.events(), &DeviceEvents::ready, [this] { ++readySignals; });
        QObject::connect(&camera.events(), &DeviceEvents::disconnected, [this] { ++disconnections; });
        machine.setInitialState(running);
        machine.start();
    }

    ~CameraLifeCycleTest() override
    {
        machine.stop();
        sdkCamera.reset();
        controller.reset();
    }

    // Only direct children are searched, so a nested state never hides the step of the life cycle.
    // The name is empty while no child is active.
    QString active() const
    {
        for (auto* child : state->findChildren<QAbstractState*>(Qt::FindDirectChildrenOnly)) {
            if (child->active())
                return child->objectName();
        }
        return {};
    }

    CameraSettings settings() const { return CameraSettings(); }

    TraceableStateMachine machine;
    TraceableState* running;
    CameraBasler camera;
    QState* state = nullptr;
    int readySignals = 0;
    int disconnections = 0;
};

TEST_P(CameraLifeCycleTest, WaitsForTheConfigurationThenBecomesReadyAndReconnectsAfterRemoval)
{
    ASSERT_TRUE(processEventsUntil([&] { return active() == "configPending"; }));
    EXPECT_FALSE(camera.isReady());
    camera.configure(settings(), settings(), settings(), settings());
    ASSERT_TRUE(processEventsUntil([&] { return camera.isReady(); }));
    EXPECT_EQ(active(), "ready");
    EXPECT_EQ(readySignals, 1);

    // The emulator may go through the whole reconnection inside the unplugging call.
    GetParam().unplug();
    // Counters are used here since a state passed quickly could be missed by looking at the active
    // one.
    ASSERT_TRUE(processEventsUntil([&] { return disconnections == 1; }));
    // The configuration survives: the camera comes back ready by itself.
    ASSERT_TRUE(processEventsUntil([&] { return readySignals == 2 && camera.isReady(); }));
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Bindings, CameraLifeCycleTest, ::testing::ValuesIn(kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zv::devices
