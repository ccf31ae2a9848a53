// The page moves the stage of the emulated microscope through "free_navigation" and
// "movement_control", over the channel from a node peer running Qt's client script.

#include "BridgesHarness.h"

#include <webpanel/QJsonSerializer.h>

#include <acquisition/FreeNavigation.h>
#include <definitions/stage/WellAddress.h>
#include <hardware/ModuleType.h>
#include <hardware/serial/SerialPortEnumerator.h>

#include <cmath>

namespace zv::webpanel::test {
namespace {

using namespace std::chrono_literals;
using zv::acquisition::test::runUntil;

class NavigationBridgesTest : public BridgesTest
{
protected:
    /// The page's count of a signal it follows.
    void countSignals(NodePeer& peer)
    {
        peer.onLine = [this](const QString& line) {
            if (line.startsWith(QStringLiteral("SIGNAL ")))
                ++heard[line.section(' ', 1, 1)];
        };
    }
    bool pageHeard(const QString& name, int count)
    {
        return runUntil([&] { return heard[name] >= count; }, 30s);
    }

    QString wellJson(int x, int y) const { return compact(propertyToQJson(zv::WellAddress(x, y, ""))); }

    std::map<QString, int> heard;
};

TEST_F(NavigationBridgesTest, ThePageStepsAroundAWellByHalfFieldsOfView)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing(
        {QStringLiteral("movement_control.movementStopped"), QStringLiteral("movement_control.movementNotAllowed")});
    countSignals(*peer);
    const QString stoppedSignal = QStringLiteral("movement_control.movementStopped");

    // Nothing to step from yet; the grid indexes of no location are the empty object.
    EXPECT_EQ(call(*peer, "free_navigation", "moveNHalfFOV", R"(["right", 1])"), QJsonValue(false));
    EXPECT_EQ(call(*peer, "free_navigation", "moveToHalfFOVGrid", "[1, 1]"), QJsonValue(false));
    EXPECT_EQ(call(*peer, "free_navigation", "currentGridIndexes"), QJsonValue(QJsonObject()));
    EXPECT_TRUE(log.contains("No current location defined"));

    EXPECT_EQ(call(*peer, "movement_control", "canDoTranslation"), QJsonValue(true));
    call(*peer, "free_navigation", "moveToLocation", QStringLiteral("[%1, 0]").arg(wellJson(0, 0)));
    ASSERT_TRUE(pageHeard(stoppedSignal, 1)) << peer->output();
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving() && stage->canDoTranslation(); }));
    EXPECT_EQ(call(*peer, "free_navigation", "currentGridIndexes"), QJsonValue(QJsonObject{{"x", 0}, {"y", 0}}));
    const zv::Position centre = microscope->stagePosition();

    // Directions are exact words: anything else moves nothing.
    for (const char* direction : {"Up", "RIGHT", "left ", ""}) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(call(*peer, "free_navigation", "moveNHalfFOV", QStringLiteral(R"(["%1", 1])").arg(direction)),
                  QJsonValue(false));
    }
    EXPECT_TRUE(log.contains("Couldn't move the stage because direction Up is unknown"));
    EXPECT_EQ(microscope->stagePosition().coord(zv::Axis::X).count(), centre.coord(zv::Axis::X).count());

    // Two half fields to the right: once the page hears that the stage stopped, the indexes
    // follow, and the stage went along x alone, by a whole field without overlap.
    const int before = heard[stoppedSignal];
    EXPECT_EQ(call(*peer, "free_navigation", "moveNHalfFOV", R"(["right", 2])"), QJsonValue(true));
    ASSERT_TRUE(pageHeard(stoppedSignal, before + 1)) << peer->output();
    EXPECT_EQ(call(*peer, "free_navigation", "currentGridIndexes"), QJsonValue(QJsonObject{{"x", 2}, {"y", 0}}));
    const double fieldWidth = zv::acquisition::details::fieldOfViewWithoutOverlap(*api).width().value().count();
    const zv::Position moved = microscope->stagePosition();
    EXPECT_NEAR(moved.coord(zv::Axis::X).count() - centre.coord(zv::Axis::X).count(), fieldWidth, 1.5e-6);
    EXPECT_EQ(moved.coord(zv::Axis::Y).count(), centre.coord(zv::Axis::Y).count());

    // The visit is remembered with its grid position.
    const auto visited = freeNavigation->freeNavigationLocations();
    ASSERT_EQ(visited.size(), 1u);
    EXPECT_EQ(visited.begin()->first.well().x().value(), 0);
    EXPECT_EQ(visited.begin()->first.well().y().value(), 0);

    // Negative grid-scan arguments never reach the facade.
    EXPECT_EQ(call(*peer, "free_navigation", "moveToGridscan", "[3, -1]"), QJsonValue(false));
    EXPECT_TRUE(log.contains("Invalid gridscan parameters. size: 3 <0 or index: -1<0.", spdlog::level::err));
    EXPECT_EQ(call(*peer, "free_navigation", "moveToGridscan", "[-1, 0]"), QJsonValue(false));
    EXPECT_TRUE(log.contains("Invalid gridscan parameters. size: -1 <0 or index: 0<0.", spdlog::level::err));

    // A malformed well moves nothing.
    call(*peer, "free_navigation", "moveToLocation", R"([{"type": "nothing"}, 0])");
    EXPECT_TRUE(log.contains("Parameter doesn't represent a valid well address", spdlog::level::err));

    call(*peer, "free_navigation", "resetFreeNavigationLocations");
    EXPECT_TRUE(freeNavigation->freeNavigationLocations().empty());
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(NavigationBridgesTest, MovementControlReportsAndMovesTheStage)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({QStringLiteral("movement_control.movementStopped")});
    countSignals(*peer);

    const QJsonValue position = call(*peer, "movement_control", "position");
    EXPECT_EQ(position, QJsonValue(propertyToQJson(microscope->stagePosition())));

    // Micrometres to metres. The emulated stage works at or below zero on every axis.
    call(*peer, "movement_control", "moveZFocus", "[-1500]");
    ASSERT_TRUE(pageHeard(QStringLiteral("movement_control.movementStopped"), 1)) << peer->output();
    EXPECT_NEAR(microscope->stagePosition().coord(zv::Axis::Z).count(), -0.0015, 1e-9);
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

TEST_F(NavigationBridgesTest, ReadinessIsTheNegationOfWaitingForTheDevice)
{
    startBridges(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    auto peer = peerFollowing({QStringLiteral("acquisition.readyStatusChanged")});
    std::vector<bool> told;
    std::vector<bool> askedBetween;
    peer->onLine = [&](const QString& line) {
        if (line.startsWith(QStringLiteral("SIGNAL acquisition.readyStatusChanged")))
            told.push_back(lineValue(line).toArray().at(0).toBool());
    };
    EXPECT_EQ(call(*peer, "acquisition", "isReady"), QJsonValue(true));

    // The control unit lost: the machine waits for the device until the unit is back.
    zv::devices::simulateDisconnection(zv::devices::ModuleType::Control);
    ASSERT_TRUE(runUntil([&] { return !told.empty(); }, 30s)) << peer->output();
    EXPECT_FALSE(told.front());
    // Not ready while the machine waits; the unit may be back by the time the page asks, and
    // once back the machine stays out of the wait.
    const QJsonValue ready = call(*peer, "acquisition", "isReady");
    EXPECT_TRUE(ready == QJsonValue(false) || !api->waitForDeviceState()->active()) << ready.toBool();
    ASSERT_TRUE(runUntil([&] { return told.size() >= 2; }, 60s)) << peer->output();
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    EXPECT_EQ(call(*peer, "acquisition", "isReady"), QJsonValue(true));
    peer->send(QStringLiteral("exit"));
    EXPECT_TRUE(peer->finished());
}

} // namespace
} // namespace zv::webpanel::test
