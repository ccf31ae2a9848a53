// The one call that starts a standard run, and the phases the Api reports of it: asked in the
// white light, it leaves the light, reaches idle and starts; a refusal found once idle is a failed
// phase with the refusal's text; an aborted run ends failed with the abort's text, its writes not
// waited for.

#include <acquisition/testing/ApiHarness.h>

#include <acquisition/RunPhase.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/WhiteLightState.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <devices/Morvane.h>
#include <properties/ValidationError.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using Phases = std::vector<std::pair<std::string, std::string>>;

class ApiRunTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        startMicroscope(ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        makeApi();
        QObject::connect(api.get(), &Api::runPhaseChanged, api.get(), [this](RunPhase phase, const QString& reason) {
            phases.emplace_back(toString(phase), reason.toStdString());
        });
        ASSERT_TRUE(reach(api->idleState()));
    }

    /// A fluorescence time-lapse at the place where the stage stands (nothing is calibrated),
    /// written to file.
    SetupMetadata fluoOnly(const std::string& file, int measurements) const
    {
        const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
        const AcquisitionSettings settings(AcquisitionSettings::Seconds(1.0), measurements, -1, 0, "No medium",
                                           RIType(1.33), false, FluoParametersList(dapi),
                                           boost::filesystem::path((m_dir / file).string()));
        return SetupMetadata(settings, "run");
    }

    FocusMap focusHere() const
    {
        FocusInfo here;
        here.z = microscope->stagePosition().coord(Axis::Z).count();
        const Location single(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, ""), Position(), 0,
                              "location", "Location");
        return FocusMap(std::map<Location, FocusInfo>{{single, here}});
    }

    void startWhiteLight()
    {
        api->startWhiteLight();
        ASSERT_TRUE(reach(api->whiteLightState()));
    }

    Phases phases;
};

TEST_F(ApiRunTest, AskedInTheWhiteLightItLeavesTheLightReachesIdleThenRunsAndAnAbortEndsItFailed)
{
    startWhiteLight();
    ASSERT_FALSE(HasFatalFailure());
    AcquisitionState* acquiring = api->acquiringState();
    entered.clear();
    api->run(fluoOnly("run.vol", 50), focusHere());
    EXPECT_EQ(phases, (Phases{{"ReachingIdle", ""}}));
    ASSERT_TRUE(runUntil([&] { return phases.size() >= 3; }, 30s));
    EXPECT_TRUE(acquiring->active());
    EXPECT_EQ((std::vector<std::string>(entered.begin(), entered.begin() + 2)),
              (std::vector<std::string>{"idle", "RiFluoAcquisition"}));
    api->abortAcquisition();
    ASSERT_TRUE(reach(api->idleState()));
    ASSERT_TRUE(runUntil([&] { return !phases.empty() && phases.back().first == "Failed"; }, 30s));
    EXPECT_EQ(
        phases,
        (Phases{
            {"ReachingIdle", ""}, {"Calibrating", ""}, {"Acquiring", ""}, {"Failed", "The acquisition was aborted"}}));
}

TEST_F(ApiRunTest, FromIdleARunThatEndsGoesThroughItsPhasesToDone)
{
    // The test's dispatcher holds no write back: no writes are left to wait for at the end.
    api->run(fluoOnly("run.vol", 1), focusHere());
    ASSERT_TRUE(runUntil([&] { return !phases.empty() && phases.back().first == "Done"; }, 50s));
    EXPECT_EQ(
        phases,
        (Phases{
            {"Calibrating", ""}, {"Acquiring", ""}, {"AcquisitionEnded", ""}, {"Reconstructing", ""}, {"Done", ""}}));
    EXPECT_TRUE(reach(api->idleState()));
}

TEST_F(ApiRunTest, ARefusalFoundOnceIdleIsAFailedPhaseWithItsTextAndFromIdleItThrowsAsTheStartDoes)
{
    const std::string refusal = "Acquisition doesn't have several locations. vol file extension is expected.";
    startWhiteLight();
    ASSERT_FALSE(HasFatalFailure());
    api->run(fluoOnly("run.xvol", 1), focusHere());
    ASSERT_TRUE(runUntil([&] { return phases.size() == 2; }, 30s));
    EXPECT_EQ(phases, (Phases{{"ReachingIdle", ""}, {"Failed", refusal}}));
    EXPECT_TRUE(api->idleState()->active());

    phases.clear();
    try {
        api->run(fluoOnly("run.xvol", 1), focusHere());
        ADD_FAILURE() << "taken";
    } catch (const ValidationError& error) {
        EXPECT_EQ(error.what(), refusal);
    }
    runAndWait([] {});
    EXPECT_TRUE(phases.empty());
    EXPECT_TRUE(api->idleState()->active());
}

} // namespace
} // namespace zv::acquisition::test
