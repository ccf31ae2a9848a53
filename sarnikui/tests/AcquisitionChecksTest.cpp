// The checks of an acquisition request before it is started: which request is refused with which
// error, the minimal period of a time point from the arm's turn and the channels' exposures, and
// the disk estimate of a whole run against the free space of the chosen volume.

#include "auxiliary/AcquisitionChecks.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellAddress.h>
#include <foundation/VersionNumber.h>
#include <properties/RIType.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zv::sarnikui {
namespace {

using Seconds = std::chrono::duration<double>;

FluoParameters channel(FluoChannel which, int fireEach, double exposureSeconds)
{
    return FluoParameters(which, fireEach, Seconds(exposureSeconds), 1, 50, DistanceMicrometres(0.0));
}

AcquisitionSettings request(int measurements, double periodSeconds, int riFireEach,
                            const std::vector<FluoParameters>& channels = {})
{
    return AcquisitionSettings(Seconds(periodSeconds), measurements, -1, riFireEach, "water", RIType(1.33), false,
                               FluoParametersList(channels), "nowhere");
}

/// The application configuration with that arm-turn time while it lives.
class ArmTurnConfig
{
public:
    explicit ArmTurnConfig(int armTurnMsec) : m_file(getAppConfigPath().string())
    {
        std::filesystem::create_directories(m_file.parent_path());
        std::ofstream(m_file) << "<?xml version=\"1.0\"?>\n<SARNIK version=\""
                              << VersionNumber::currentVersion.str(false) << "\">\n<acquisition armTurnTimeMsec=\""
                              << armTurnMsec << "\"/>\n</SARNIK>\n";
    }
    ~ArmTurnConfig() { std::filesystem::remove(m_file); }

private:
    std::filesystem::path m_file;
};

std::string problemOf(const std::optional<ZVError>& error)
{
    return error ? error->problem : std::string("accepted");
}

TEST(AcquisitionChecksTest, ARequestIsRefusedByItsFirstFailingRule)
{
    const ArmTurnConfig config(2000);
    struct Case
    {
        const char* name;
        AcquisitionSettings settings;
        std::string problem;
        std::string actionEnd;
    };
    const FluoParameters half = channel(FluoChannel::DAPI, 1, 0.5);
    const Case cases[] = {
        {"refractive index never, no channel", request(10, 10.0, 0), "err.4.2 Nothing to acquire", ""},
        {"refractive index every 2, channels every 3",
         request(10, 10.0, 2, {channel(FluoChannel::DAPI, 3, 0.1), channel(FluoChannel::RFP, 3, 0.1)}),
         "err.4.2 Not valid acquisition settings", ""},
        {"refractive index every time, no channel", request(10, 10.0, 1), "accepted", ""},
        {"refractive index never, a channel every time", request(10, 10.0, 0, {half}), "accepted", ""},
        {"6.1 s needed, 5 s asked", request(10, 5.0, 1, {half}), "err.4.2 Invalid acquisition speed",
         "would be 6100ms."},
        {"6.1 s needed, 6 s asked", request(10, 6.0, 1, {half}), "err.4.2 Invalid acquisition speed",
         "would be 6100ms."},
        {"6.1 s needed, 6.1 s asked", request(10, 6.1, 1, {half}), "accepted", ""},
        {"6.1 s needed, manual period", request(10, -1.0, 1, {half}), "accepted", ""},
        // The time-lapse set-up's max-speed mode: as fast as the instrument goes, -1 ms.
        {"5.5 s needed, max speed, manual stop", request(-1, -0.001, 1), "accepted", ""},
        {"5.5 s needed, max speed, stopped after 10", request(10, -0.001, 1), "accepted", ""},
        {"5.5 s needed, no pause between points", request(10, 0.0, 1), "err.4.2 Invalid acquisition speed",
         "would be 5500ms."},
        {"manual stop", request(-1, -1.0, 1, {half}), "accepted", ""},
        {"single shot", request(1, -1.0, 1, {half}), "accepted", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ZVError> error = validateAcquisitionSettings(c.settings);
        EXPECT_EQ(problemOf(error), c.problem);
        if (error) {
            EXPECT_EQ(error->type, ZVError::Warning);
            EXPECT_EQ(error->actions, std::vector<ZVError::Action>{ZVError::Ok});
            EXPECT_TRUE(error->userAction.ends_with(c.actionEnd)) << error->userAction;
        }
    }
}

TEST(AcquisitionChecksTest, AUserErrorRaisedWhileCheckingIsReturnedNotThrown)
{
    struct Refusal : ZVError
    {
        Refusal() : ZVError(Error, "err.9 raised inside", "", "", {Ok}) {}
    };
    std::optional<ZVError> error;
    EXPECT_NO_THROW(error = validateAcquisitionSettings(request(10, 5.0, 1),
                                                        [](const AcquisitionSettings&) -> double { throw Refusal(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->problem, "err.9 raised inside");
    EXPECT_EQ(error->type, ZVError::Error);
}

TEST(AcquisitionChecksTest, TheMinimalPeriodIsTheArmTurnAndTheChannelsExposures)
{
    struct Case
    {
        const char* name;
        int armTurn;
        AcquisitionSettings settings;
        double seconds;
    };
    const Case cases[] = {
        {"refractive index alone", 2000, request(10, 5.0, 1), 5.5},
        {"slower arm", 4000, request(10, 5.0, 1), 7.5},
        {"refractive index and one channel of 0.5 s", 2000, request(10, 5.0, 1, {channel(FluoChannel::DAPI, 1, 0.5)}),
         6.1},
        {"two channels without refractive index", 2000,
         request(10, 5.0, 0, {channel(FluoChannel::DAPI, 1, 0.5), channel(FluoChannel::RFP, 2, 1.0)}), 1.7},
        {"a single measurement", 2000, request(1, 5.0, 1, {channel(FluoChannel::DAPI, 1, 0.5)}), -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArmTurnConfig config(c.armTurn);
        EXPECT_NEAR(minimalPeriod(c.settings), c.seconds, 1e-9);
    }
    // Without a configuration file the arm turns in its default 2 s.
    std::filesystem::remove(getAppConfigPath().string());
    EXPECT_NEAR(minimalPeriod(request(10, 5.0, 1)), 5.5, 1e-9);
}

TEST(AcquisitionChecksTest, TheDiskEstimateCountsEachKindOfImageOfTheWholeRun)
{
    constexpr std::uint64_t MiB = 1048576;
    constexpr std::uint64_t KiB = 1024;
    struct Case
    {
        const char* name;
        AcquisitionSettings settings;
        bool holograms;
        std::uint64_t required; // 0: not estimated
    };
    const Case cases[] = {
        {"10 measurements, refractive index every 2, a channel every 5",
         request(10, 10.0, 2, {channel(FluoChannel::DAPI, 5, 0.1)}), false, 263602176},
        {"refractive index with holograms", request(3, 10.0, 1), true, 3 * 150 * MiB + MiB},
        {"refractive index without holograms", request(3, 10.0, 1), false, 3 * 50 * MiB + MiB},
        {"refractive index every 2 of 3", request(3, 10.0, 2), false, 2 * 50 * MiB + MiB},
        {"fluorescence alone", request(4, 10.0, 0, {channel(FluoChannel::DAPI, 1, 0.1)}), false, 4 * 200 * KiB + MiB},
        {"a channel that never fires",
         request(4, 10.0, 0, {channel(FluoChannel::DAPI, 0, 0.1), channel(FluoChannel::RFP, 2, 0.1)}), false,
         2 * 200 * KiB + MiB},
        {"manual stop", request(-1, 10.0, 1), true, 0},
        {"no measurement", request(0, 10.0, 1), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appConfig::UserConfig::getInstance()->setSaveHolograms(c.holograms);
        std::vector<boost::filesystem::path> asked;
        const auto freeSpace = [&asked](std::uint64_t bytes) {
            return [&asked, bytes](const boost::filesystem::path& path) {
                asked.push_back(path);
                return bytes;
            };
        };
        const boost::filesystem::path target("/data/run.vol");
        if (c.required == 0) {
            EXPECT_FALSE(checkDiskSpace(c.settings, target, freeSpace(0)));
            EXPECT_TRUE(asked.empty()) << "a manual stop is not estimated";
            continue;
        }
        EXPECT_FALSE(checkDiskSpace(c.settings, target, freeSpace(c.required)));
        const std::optional<ZVError> refused = checkDiskSpace(c.settings, target, freeSpace(c.required - 1));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->problem, MissingDiskSpace(c.required, c.required - 1).problem);
        EXPECT_EQ(refused->actions, (std::vector<ZVError::Action>{ZVError::Continue, ZVError::Abort}));
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0], target);
    }
    appConfig::UserConfig::getInstance()->setSaveHolograms(false);
}

TEST(AcquisitionChecksTest, CountsOfEachKindAndTheRatesByChannel)
{
    const AcquisitionSettings settings = request(
        10, 10.0, 3,
        {channel(FluoChannel::DAPI, 5, 0.1), channel(FluoChannel::RFP, 0, 0.1), channel(FluoChannel::DAPI, 4, 0.1)});
    EXPECT_EQ(riAcquisitionCount(settings), 4);
    EXPECT_EQ(fluoAcquisitionCount(settings), 2 + 3);
    EXPECT_EQ(fireEachByChannel(settings), (std::map<FluoChannel, int>{{FluoChannel::DAPI, 4}, {FluoChannel::RFP, 0}}));
    EXPECT_FALSE(riAcquisitionCount(request(10, 10.0, 0)));
    EXPECT_FALSE(riAcquisitionCount(request(-1, 10.0, 1)));
    EXPECT_FALSE(fluoAcquisitionCount(request(-1, 10.0, 1)));
    EXPECT_EQ(fluoAcquisitionCount(request(10, 10.0, 1)), 0);
}

TEST(AcquisitionChecksTest, ARequestGoesWithOneUnknownPlaceInFocusAtZero)
{
    const FocusMap focus = startFocusMap();
    const int unknown = std::numeric_limits<std::int32_t>::max();
    ASSERT_EQ(unknown, 2147483647);
    ASSERT_EQ(focus.perLocation.size(), 1u);
    EXPECT_EQ(focus.perLocation.begin()->second.z, 0.0);
    EXPECT_FALSE(focus.perLocation.begin()->second.spotCenter);
    ASSERT_EQ(focus.perWell.size(), 1u);
    EXPECT_EQ(unknown, WellAddress::INVALID_COORD);
    EXPECT_FALSE(focus.perWell.begin()->first.isValid());
}

TEST(MotorisedStageWarningTest, OnlyAStageOnAModelOfTheMultiLocationSystemIsWarnedAbout)
{
    const struct
    {
        ZvModel model;
        bool stage;
        bool warned;
    } rows[] = {{ZvModel::ZVK4, true, false},    {ZvModel::ZVK3, true, false},  {ZvModel::ZV09, true, false},
                {ZvModel::Unknown, true, false}, {ZvModel::ZVK1, false, false}, {ZvModel::ZVK1, true, true},
                {ZvModel::ZVK2, true, true},     {ZvModel::ZVK6, true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.model));
        SCOPED_TRACE(row.stage);
        const auto warning = motorisedStageWarning(row.stage, row.model);
        ASSERT_EQ(warning.has_value(), row.warned);
        if (!warning)
            continue;
        EXPECT_EQ(warning->first.toStdString(), "Motorized Stage detected");
        // This platform's program names, without the other system's file suffix.
        EXPECT_EQ(warning->second.toStdString(),
                  "Sarnik is not meant to be used with the ZVK1, please use Kelvo for your acquisitions.");
    }
}

} // namespace
} // namespace zv::sarnikui
