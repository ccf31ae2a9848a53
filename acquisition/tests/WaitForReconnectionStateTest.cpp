// The wait-for-reconnection state in a machine wired as the acquisition machine wires it: entered
// by the acquisition's disconnection signal, its abort to offline reconstruction (then idle, which
// resets the counter), its restart back to the acquisition, and uponDevicesReconnection called
// when the state becomes active with the devices ready. The waits, the entry limit, the restart
// and its recovery file name, and the refused entries.

#include "TableKind.h"

#include <acquisition/FocusMap.h>
#include <acquisition/state/WaitForReconnectionState.h>
#include <acquisition/testing/EmulatedAcquisition.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/sarnik/appsettings.h>
#include <foundation/DateTime.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;

class Signals : public QObject
{
    Q_OBJECT
signals:
    void disconnected(const zv::SetupMetadata& setup, int cycle, const zv::LocationList& locations,
                      const zv::FocusMap& focus);
    void reconstructed();
    void three(int a, int b, int c);
    void fourWrong(int a, int b, int c, int d);
    void fourWrongLocations(const zv::SetupMetadata& setup, int cycle, int locations, const zv::FocusMap& focus);
};

zv::SetupMetadata setupOf(const boost::filesystem::path& savePath, int measurementNumber)
{
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(60.0), measurementNumber, -1, "No medium",
                                       RIType(1.33), false, savePath, LocationList(), procedure::test::plate96(), true,
                                       procedure::test::rowArea());
    return SetupMetadata(settings, "run");
}

class WaitForReconnectionStateTest : public ::testing::Test
{
protected:
    void build(std::int32_t maxWaitTime = 3600000, std::int32_t maxDisconnectionRetries = 5)
    {
        zv::appConfig::WaitForReconnectionConfig config;
        config.maxWaitTime = maxWaitTime;
        config.maxDisconnectionRetries = maxDisconnectionRetries;
        machine = std::make_unique<zv::TraceableStateMachine>(QStringLiteral("acquisitionMachine"));
        idle = new zv::TraceableState(QStringLiteral("idle"), machine.get());
        acquiring = new zv::TraceableState(QStringLiteral("RiFluoAcquisition"), machine.get());
        offline = new zv::TraceableState(QStringLiteral("offlineReconstruction"), machine.get());
        state = new WaitForReconnectionState(config, machine.get());
        machine->setInitialState(idle);
        idle->addTransition(&trigger, &Signals::disconnected, state);
        idle->addTransition(&trigger, &Signals::three, state);
        idle->addTransition(&trigger, &Signals::fourWrong, state);
        idle->addTransition(&trigger, &Signals::fourWrongLocations, state);
        acquiring->addTransition(&trigger, &Signals::disconnected, state);
        state->addTransition(state, &WaitForReconnectionState::abort, offline);
        state->addTransition(state, &WaitForReconnectionState::restartAcquisition, acquiring);
        offline->addTransition(&trigger, &Signals::reconstructed, idle);
        QObject::connect(idle, &QState::entered, state, [this] { state->resetCounter(); });
        QObject::connect(state, &QAbstractState::activeChanged, state, [this](bool active) {
            if (active && devicesReady)
                state->uponDevicesReconnection();
        });
        aborts = std::make_unique<QSignalSpy>(state, &WaitForReconnectionState::abort);
        restarts = std::make_unique<QSignalSpy>(state, &WaitForReconnectionState::restartAcquisition);
        machine->start();
        ASSERT_TRUE(runUntil([this] { return idle->active(); }, 5s));
    }

    /// The acquisition at cycle `cycle` of a run of measurementNumber cycles loses the devices.
    void disconnect(int cycle, int measurementNumber = 10)
    {
        emit trigger.disconnected(setupOf(savePath, measurementNumber), cycle, locations, focus);
        ASSERT_TRUE(runUntil([this] { return state->active() || offline->active() || acquiring->active(); }, 5s));
    }

    /// After an abort, the offline reconstruction ends and the machine is idle again.
    void backToIdle()
    {
        ASSERT_TRUE(runUntil([this] { return offline->active(); }, 5s));
        emit trigger.reconstructed();
        ASSERT_TRUE(idle->active());
    }

    zv::test::TemporaryDir dir;
    boost::filesystem::path savePath{(dir.path() / "exp1.xvol").string()};
    LocationList locations = procedure::test::fourLocations();
    FocusMap focus = procedure::test::focusOf(procedure::test::fourLocations());
    bool devicesReady = false;
    Signals trigger;
    std::unique_ptr<zv::TraceableStateMachine> machine;
    zv::TraceableState* idle = nullptr;
    zv::TraceableState* acquiring = nullptr;
    zv::TraceableState* offline = nullptr;
    WaitForReconnectionState* state = nullptr;
    std::unique_ptr<QSignalSpy> aborts, restarts;
};

TEST_F(WaitForReconnectionStateTest, AnEntryLogsWhatItKeepsAndARestartRunsTheRemainingCyclesIntoARecoveryFile)
{
    build();
    focus.perLocation[locations[0].quickID()].z = 12.5e-6;
    focus.perLocation[locations[1].quickID()].z = -3e-6;
    zv::test::LogCapture log;
    disconnect(3, 10);
    ASSERT_TRUE(state->active());
    EXPECT_EQ(state->currentCycleNumber(), 3);
    EXPECT_EQ(state->locations(), locations);
    EXPECT_EQ(state->setup().acquisitionSettings().savePath().value(), savePath);
    EXPECT_TRUE(log.contains("Disconnection detected during cycle 3", spdlog::level::info));
    EXPECT_TRUE(log.contains("Currently waiting for reconnection to restart the acquisition: "
                                 + setupOf(savePath, 10).acquisitionSettings().str(),
                             spdlog::level::info));
    EXPECT_TRUE(log.contains("Retrieving locations " + locations.str(), spdlog::level::info));
    std::string focusText = "Focuses from last cycle {";
    for (const auto& [id, info] : state->previousFocus().perLocation) {
        std::ostringstream z;
        z << info.z * 1e6;
        focusText += std::to_string(id) + ": " + z.str() + ", ";
    }
    EXPECT_NE(focusText.find(": 12.5, "), std::string::npos);
    EXPECT_TRUE(log.contains(focusText + "}", spdlog::level::info)) << focusText;

    const std::string before = zv::localDateTimeInIsoString();
    state->uponDevicesReconnection();
    const std::string after = zv::localDateTimeInIsoString();
    ASSERT_EQ(restarts->count(), 1);
    EXPECT_TRUE(acquiring->active());
    EXPECT_EQ(aborts->count(), 0);
    const auto restarted = restarts->at(0).at(0).value<zv::SetupMetadata>();
    EXPECT_EQ(restarted.acquisitionSettings().measurementNumber().value(), 7);
    EXPECT_EQ(restarted.acquisitionSettings().locations(), locations);
    EXPECT_EQ(restarts->at(0).at(1).value<zv::FocusMap>().perLocation.at(locations[0].quickID()).z, 12.5e-6);
    const auto name = [](std::string time) {
        std::replace(time.begin(), time.end(), ':', '-');
        return "exp1_Recovery_" + time + ".xvol";
    };
    const boost::filesystem::path file = restarted.acquisitionSettings().savePath().value();
    EXPECT_EQ(file.parent_path(), savePath.parent_path());
    EXPECT_TRUE(file.filename() == name(before) || file.filename() == name(after)) << file;
    // The stored setup keeps the changes.
    EXPECT_EQ(state->setup().acquisitionSettings().savePath().value(), file);
    EXPECT_EQ(state->setup().acquisitionSettings().measurementNumber().value(), 7);
}

TEST_F(WaitForReconnectionStateTest, TheRecoveryNameLooksForItsMarkersInTheFileNameOnly)
{
    // Every row is one more restart of the same run: no limit on the entries here.
    build(3600000, -1);
    // "_Recovery_", the local time as 2024-03-05T14-22-10, ".xvol".
    const auto recoverySuffix = [](const std::string& text) {
        const std::string shape = "_Recovery_dddd-dd-ddTdd-dd-dd.xvol";
        if (text.size() != shape.size())
            return false;
        for (std::size_t i = 0; i < shape.size(); ++i)
            if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
                return false;
        return true;
    };
    struct Row
    {
        std::string folder;
        std::string file;
        std::string stem;
    };
    const std::vector<Row> rows = {
        {"runs.xvol.d", "exp1.xvol", "exp1"},
        {"runs.xvol.d", "exp1", "exp1"},
        {"", "exp1.xvol", "exp1"},
        {"a_Recovery_b", "exp1.xvol", "exp1"},
        {"data", "exp1_Recovery_2024-03-05T14-22-10.xvol", "exp1"},
        {"data", "exp1.xvolume", "exp1"},
        {"data", "été.xvol", "été"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.folder + "/" + row.file);
        const boost::filesystem::path folder = row.folder.empty()
                                                   ? boost::filesystem::path()
                                                   : boost::filesystem::path((dir.path() / row.folder).string());
        savePath = folder / row.file;
        restarts->clear();
        disconnect(1, 2);
        state->uponDevicesReconnection();
        ASSERT_EQ(restarts->count(), 1);
        const boost::filesystem::path file =
            restarts->at(0).at(0).value<zv::SetupMetadata>().acquisitionSettings().savePath().value();
        EXPECT_EQ(file.parent_path(), folder);
        const std::string name = file.filename().string();
        EXPECT_EQ(name.substr(0, row.stem.size()), row.stem);
        EXPECT_TRUE(recoverySuffix(name.substr(row.stem.size()))) << name;
    }
}

TEST_F(WaitForReconnectionStateTest, WaitsEndByTimeoutOrCancelEachWithItsLineAndGoOnToOfflineReconstruction)
{
    build(50);
    {
        zv::test::LogCapture log;
        disconnect(3);
        ASSERT_TRUE(runUntil([&] { return offline->active(); }, 10s));
        EXPECT_EQ(aborts->count(), 1);
        EXPECT_TRUE(log.contains("Reconnection Timeout... going back to idle", spdlog::level::info));
        backToIdle();
    }
    {
        // Inactive: the line, and nothing else.
        zv::test::LogCapture log;
        state->cancelWait();
        EXPECT_TRUE(idle->active());
        EXPECT_TRUE(log.contains("Waiting for reconnection has been cancelled, going back to idle"));
    }
    build(3600000);
    zv::test::LogCapture log;
    disconnect(3);
    ASSERT_TRUE(state->active());
    aborts->clear();
    state->cancelWait();
    EXPECT_TRUE(offline->active());
    EXPECT_EQ(aborts->count(), 1);
    EXPECT_TRUE(log.contains("Waiting for reconnection has been cancelled, going back to idle", spdlog::level::info));
    EXPECT_FALSE(log.contains("Reconnection Timeout"));
    // A reconnection after giving up starts nothing.
    state->uponDevicesReconnection();
    EXPECT_EQ(restarts->count(), 0);
}

TEST_F(WaitForReconnectionStateTest, TheSixthEntrySinceTheLastResetGivesUpAtOnceAndIdleAllowsFiveMore)
{
    build();
    for (int entry = 1; entry <= 5; ++entry) {
        SCOPED_TRACE(entry);
        disconnect(entry, 10);
        ASSERT_TRUE(state->active());
        state->uponDevicesReconnection();
        ASSERT_TRUE(acquiring->active());
    }
    EXPECT_EQ(restarts->count(), 5);
    {
        zv::test::LogCapture log;
        disconnect(6, 10);
        ASSERT_TRUE(runUntil([&] { return offline->active(); }, 5s));
        EXPECT_EQ(aborts->count(), 1);
        EXPECT_TRUE(log.contains("Waiting for reconnection has been entered too many times, going back to idle",
                                 spdlog::level::info));
    }
    // Idle resets the counter: five waits again.
    backToIdle();
    for (int entry = 1; entry <= 5; ++entry) {
        SCOPED_TRACE(entry);
        disconnect(entry, 10);
        ASSERT_TRUE(state->active());
        state->uponDevicesReconnection();
        ASSERT_TRUE(acquiring->active());
    }
    EXPECT_EQ(aborts->count(), 1);
}

TEST_F(WaitForReconnectionStateTest, TheRetryLimitOfZeroGivesUpEveryEntryANegativeOneNever)
{
    build(3600000, 0);
    disconnect(3);
    ASSERT_TRUE(runUntil([&] { return offline->active(); }, 5s));
    EXPECT_EQ(aborts->count(), 1);
    backToIdle();

    build(3600000, -1);
    for (int entry = 1; entry <= 8; ++entry) {
        disconnect(1, 10);
        ASSERT_TRUE(state->active());
        state->uponDevicesReconnection();
        ASSERT_TRUE(acquiring->active());
    }
    EXPECT_EQ(aborts->count(), 0);
}

TEST_F(WaitForReconnectionStateTest, NoRemainingCycleGivesUpAndTheDevicesAlreadyReadyRestartNothing)
{
    build();
    // The machine calls uponDevicesReconnection as soon as the state is active when the devices are
    // ready: with no cycle left it must not restart with a measurement number of 0 or less.
    devicesReady = true;
    for (const int cycle : {10, 11}) {
        SCOPED_TRACE(cycle);
        zv::test::LogCapture log;
        aborts->clear();
        disconnect(cycle, 10);
        ASSERT_TRUE(runUntil([&] { return offline->active(); }, 5s));
        EXPECT_TRUE(log.contains("No remaining cycle, going back to idle.", spdlog::level::info));
        EXPECT_GE(aborts->count(), 1);
        EXPECT_EQ(restarts->count(), 0);
        EXPECT_EQ(state->setup().acquisitionSettings().measurementNumber().value(), 10);
        EXPECT_EQ(state->setup().acquisitionSettings().savePath().value(), savePath);
        backToIdle();
    }
    // With a cycle left, ready devices restart at once.
    disconnect(9, 10);
    ASSERT_TRUE(runUntil([&] { return acquiring->active(); }, 5s));
    ASSERT_EQ(restarts->count(), 1);
    EXPECT_EQ(restarts->at(0).at(0).value<zv::SetupMetadata>().acquisitionSettings().measurementNumber().value(), 1);
}

TEST_F(WaitForReconnectionStateTest, WhileInactiveAReconnectionChangesNothingAndAResetWhileWaitingIsRefused)
{
    build();
    disconnect(3, 10);
    ASSERT_TRUE(state->active());
    {
        zv::test::LogCapture log;
        EXPECT_THROW(state->resetCounter(), zv::LogicError);
        EXPECT_TRUE(log.contains("You are trying to reset a counter whilst the wait for reconnection state is active",
                                 spdlog::level::err));
    }
    state->cancelWait();
    ASSERT_TRUE(offline->active());
    state->uponDevicesReconnection();
    EXPECT_EQ(restarts->count(), 0);
    EXPECT_EQ(state->setup().acquisitionSettings().measurementNumber().value(), 10);
    EXPECT_EQ(state->setup().acquisitionSettings().savePath().value(), savePath);
}

TEST_F(WaitForReconnectionStateTest, RefusedEntriesAreLoggedAndGiveUpSoTheMachineStaysUsable)
{
    build();
    devicesReady = true;
    struct Row
    {
        const char* text;
        std::function<void()> enter;
    };
    const zv::SetupMetadata setup = setupOf(savePath, 10);
    const std::vector<Row> rows = {
        {"Transition signal expects four parameters", [this] { emit trigger.three(1, 2, 3); }},
        {"Transition signal expects the first parameter of type SetupMetadata",
         [this] { emit trigger.fourWrong(1, 2, 3, 4); }},
        {"Transition signal expects the 3rd parameter of type LocationList",
         [this, setup] { emit trigger.fourWrongLocations(setup, 2, 3, focus); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        zv::test::LogCapture log;
        aborts->clear();
        row.enter();
        ASSERT_TRUE(runUntil([&] { return offline->active(); }, 5s));
        EXPECT_TRUE(log.contains(row.text, spdlog::level::err));
        EXPECT_EQ(restarts->count(), 0);
        backToIdle();
    }
    // The machine's start enters its initial state without a signal event.
    auto second = std::make_unique<zv::TraceableStateMachine>(QStringLiteral("second"));
    auto* first = new WaitForReconnectionState(zv::appConfig::WaitForReconnectionConfig(), second.get());
    auto* after = new zv::TraceableState(QStringLiteral("after"), second.get());
    first->addTransition(first, &WaitForReconnectionState::abort, after);
    second->setInitialState(first);
    zv::test::LogCapture log;
    second->start();
    ASSERT_TRUE(runUntil([&] { return after->active(); }, 5s));
    EXPECT_TRUE(
        log.contains("Transition for this object should only be triggered by the state machine", spdlog::level::err));
    EXPECT_THROW(first->setup(), zv::LogicError);

    // And the first machine still restarts a proper entry.
    disconnect(3, 10);
    ASSERT_TRUE(runUntil([&] { return acquiring->active(); }, 5s));
    EXPECT_EQ(restarts->count(), 1);
}

} // namespace
} // namespace zv::acquisition::test

#include "WaitForReconnectionStateTest.moc"
