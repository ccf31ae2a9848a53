#include "AcquisitionTestData.h"

#include "procedures/LocationShotHelper.h"
#include "procedures/LocationToCalibrationCoordinator.h"

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zv::acquisition {
namespace {

using devices::calibration::CalibId;

Location at(int row, int column)
{
    return Location(WellAddress(row, column, ""), Position(), 0, "location", "Location");
}

FluoParameters channel(FluoChannel kind, int fireEach)
{
    return FluoParameters(kind, fireEach, FluoParameters::Seconds(0.1), 30, 50, DistanceMicrometres(0.0));
}

ParametrizedArea areaOf(int riFireEach, const std::vector<FluoParameters>& channels, const GridScan& gridscan = {})
{
    return ParametrizedArea("Area", gridscan, riFireEach, FluoParametersList(channels), WellAddress(0, 0, ""),
                            WellAddress(1, 1, ""), ParametrizedArea::UserAnnotations());
}

Size2DProperty tileUm(double x, double y)
{
    return Size2DProperty(Distance(x * 1e-6), Distance(y * 1e-6), "tile", "");
}

std::vector<FluoChannel> channelsOf(const CurrentLocationInfo& info)
{
    std::vector<FluoChannel> channels;
    for (const FluoParameters& parameters : info.fluoShots)
        channels.push_back(parameters.fluoChannel());
    return channels;
}

TEST(LocationShotHelperTest, HologramsAndChannelsFireOnTheirOwnPeriods)
{
    LocationShotHelper helper(
        ParametrizedAreaList(areaOf(2, {channel(FluoChannel::GFP, 1), channel(FluoChannel::RFP, 3)})));
    struct Visit
    {
        bool fireRi;
        std::vector<FluoChannel> channels;
    };
    const std::vector<Visit> visits = {{true, {FluoChannel::GFP, FluoChannel::RFP}},
                                       {false, {FluoChannel::GFP}},
                                       {true, {FluoChannel::GFP}},
                                       {false, {FluoChannel::GFP, FluoChannel::RFP}}};
    const Location location = at(0, 1);
    for (std::size_t i = 0; i < visits.size(); ++i) {
        SCOPED_TRACE(i);
        const CurrentLocationInfo info = helper.visit(location, Position());
        EXPECT_EQ(info.fireRi, visits[i].fireRi);
        EXPECT_EQ(channelsOf(info), visits[i].channels);
    }
    // Another location counts its own visits.
    const CurrentLocationInfo other = helper.visit(at(1, 1), Position());
    EXPECT_TRUE(other.fireRi);
    EXPECT_EQ(channelsOf(other), (std::vector<FluoChannel>{FluoChannel::GFP, FluoChannel::RFP}));
}

TEST(LocationShotHelperTest, PeriodsOfZeroOrLessNeverFire)
{
    LocationShotHelper helper(
        ParametrizedAreaList(areaOf(0, {channel(FluoChannel::DAPI, 0), channel(FluoChannel::OFP, 1)})));
    for (int visit = 0; visit < 3; ++visit) {
        SCOPED_TRACE(visit);
        const CurrentLocationInfo info = helper.visit(at(0, 0), Position());
        EXPECT_FALSE(info.fireRi);
        EXPECT_EQ(channelsOf(info), std::vector<FluoChannel>{FluoChannel::OFP});
    }
}

TEST(LocationShotHelperTest, PositionsFollowTheGridScan)
{
    const Position reference(Distance(1e-3), Distance(2e-3), Distance(50e-6));
    struct Case
    {
        const char* name;
        GridScan gridscan;
        std::vector<Position> positions;
        bool invalidate;
        std::size_t tiles;
        bool hasGridscan;
    };
    const std::vector<Case> cases = {
        {"no grid scan", GridScan(), {reference}, false, 0, false},
        {"one tile at the location", GridScan(std::vector<Size2DProperty>{tileUm(0, 0)}), {reference}, false, 1, false},
        {"four tiles from (-100 um, -100 um)",
         GridScan(
             std::vector<Size2DProperty>{tileUm(-100, -100), tileUm(100, -100), tileUm(100, 100), tileUm(-100, 100)}),
         {Position(Distance(0.9e-3), Distance(1.9e-3), Distance(50e-6)),
          Position(Distance(1.1e-3), Distance(1.9e-3), Distance(50e-6)),
          Position(Distance(1.1e-3), Distance(2.1e-3), Distance(50e-6)),
          Position(Distance(0.9e-3), Distance(2.1e-3), Distance(50e-6))},
         true,
         4,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LocationShotHelper helper(ParametrizedAreaList(areaOf(1, {}, c.gridscan)));
        const CurrentLocationInfo info = helper.visit(at(0, 0), reference);
        ASSERT_EQ(info.positions.size(), c.positions.size());
        for (std::size_t i = 0; i < c.positions.size(); ++i) {
            SCOPED_TRACE(i);
            for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
                EXPECT_NEAR(info.positions[i].coord(axis).count(), c.positions[i].coord(axis).count(), 1e-12);
        }
        EXPECT_EQ(info.invalidateHolograms, c.invalidate);
        EXPECT_EQ(helper.nbGridscans(at(0, 0)), c.tiles);
        EXPECT_EQ(helper.hasGridscan(at(0, 0)), c.hasGridscan);
    }
}

TEST(LocationShotHelperTest, RefusalsAreLoggedAndARefusedVisitIsNotCounted)
{
    zv::test::expectLoggedThrow<RuntimeError>([] { LocationShotHelper helper{ParametrizedAreaList()}; },
                                              "Must have at least one area");

    LocationShotHelper helper(ParametrizedAreaList(areaOf(2, {channel(FluoChannel::GFP, 2)})));
    const Location outside = at(5, 5);
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { helper.visit(outside, Position()); },
                                            [&] { helper.nbGridscans(outside); }, [&] { helper.hasGridscan(outside); }})
        zv::test::expectLoggedThrow<RuntimeError>(call, "No area for given location " + outside.str());

    const CurrentLocationInfo first = helper.visit(at(0, 0), Position());
    EXPECT_TRUE(first.fireRi) << "the refused visits of another location did not count";
    EXPECT_EQ(first.fluoParameters(FluoChannel::GFP).fluoChannel(), FluoChannel::GFP);
    const CurrentLocationInfo second = helper.visit(at(0, 0), Position());
    zv::test::expectLoggedThrow<RuntimeError>([&] { second.fluoParameters(FluoChannel::GFP); },
                                              "No such channel: FITC");
}

TEST(LocationToCalibrationCoordinatorTest, MatchesFollowTheRecords)
{
    LocationToCalibrationCoordinator coordinator;
    const Location one = at(0, 0);
    const Location two = at(0, 1);
    const Location three = at(1, 0);
    using Q = CalibrationQuality;
    using F = FocusQuality;
    struct Expected
    {
        const Location* location;
        int id;
        bool exact;
        Q quality;
        F focus;
    };
    const auto check = [&coordinator](const std::vector<Expected>& table) {
        for (const Expected& e : table) {
            SCOPED_TRACE(e.location->str());
            const auto match = coordinator.getCalibrationId(*e.location);
            EXPECT_EQ(match.id, e.id);
            EXPECT_EQ(match.exact, e.exact);
            EXPECT_EQ(match.quality, e.quality);
            EXPECT_EQ(match.focusQuality, e.focus);
        }
    };

    check({{&one, -1, false, Q::Bad, F::Unknown}});
    coordinator.setCalibrated(one, CalibId(7), Q::High);
    check({{&one, 7, true, Q::High, F::Unknown}, {&two, 7, false, Q::Bad, F::Unknown}});

    // A calibration given up is recorded for its location and leaves the last one as it was.
    coordinator.setCalibrated(two, CalibId(-1), Q::Bad);
    check({{&two, -1, true, Q::Bad, F::Unknown}, {&three, 7, false, Q::Bad, F::Unknown}});

    coordinator.setFocusInfo(one, F::Failed);
    check({{&one, 7, true, Q::High, F::Failed}});
    coordinator.setCalibrated(one, CalibId(9), Q::Poor);
    check({{&one, 9, true, Q::Poor, F::Unknown}, {&three, 9, false, Q::Bad, F::Unknown}});

    EXPECT_THROW(coordinator.setFocusInfo(three, F::Passed), std::out_of_range);
}

} // namespace
} // namespace zv::acquisition
