// A set-up completed for the instrument before a front end sends it, and the check of a set-up
// received: the completed one passes through its stored form as it is, anything else is refused
// with its reason.

#include <acquisition/SentSetup.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <properties/GroupProperty.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition {
namespace {

/// Steps of a rotated, unequal grid: a mirror, a swap of the axes or a wrong scale shows.
LocalTranslationVectors vectors()
{
    // Lengths are in metres. The four components differ in size, so no mix-up cancels out:
    // mirroring turns the x step (78, 8) um into (-78, 8), and swapping the axes gives (8, 78).
    return {Size2DProperty(Distance(78e-6), Distance(8e-6), "local_translation_vector_x", ""),
            Size2DProperty(Distance(-7e-6), Distance(-70e-6), "local_translation_vector_y", "")};
}

// Lays the fields in a single row, 100 um apart towards negative x: tiles(3) has x at 0, -100 and
// -200 um. Such a row never follows the steps of vectors(), whatever its count, and a count of 0
// gives a grid without fields.
GridScan tiles(int count)
{
    std::vector<Size2DProperty> offsets;
    for (int i = 0; i < count; ++i)
        offsets.emplace_back(Distance(-1e-4 * i), Distance(0.0), "pos_" + std::to_string(i), "");
    return GridScan(offsets);
}

// The area spans two neighbouring wells of one row. The first index is the lettered row and the
// second the column, so x = 1, y = 0 covers B1 to B2.
ParametrizedArea area(const std::string& name, int x, int y, const GridScan& grid)
{
    return ParametrizedArea(name, grid, 0, FluoParametersList(test::dapiEveryVisit()), WellAddress(x, y, ""),
                            WellAddress(x, y + 1, ""), ParametrizedArea::UserAnnotations());
}

// dx and dy are metres from the centre of the well, and number tells apart several spots in the
// same well.
Location spot(int x, int y, int number, double dx, double dy)
{
    return Location(WellAddress(x, y, ""), Position(Distance(dx), Distance(dy), Distance(0.0)), number, "location",
                    "Location");
}

/// The record written as property JSON text and read back, as a front end sends it.
SetupMetadata throughJson(const SetupMetadata& setup)
{
    JsonSerializer writer;
    writer.serialize(setup);
    JsonSerializer reader(writer.toByteArray());
    // The text is read back as a general property group, from which the record is built anew. What
    // the text does not carry, such as a grid's cell size, is lost on the way, so tests of a
    // received set-up start from here and not from the record in memory.
    return SetupMetadata(*std::dynamic_pointer_cast<GroupProperty>(reader.deserialize()));
}

// Holds one instrument and one set of areas for the tests. The members are initialised in the
// order they are declared, so plate has to stay above frame, which is built from it.
class SentSetupTest : public ::testing::Test
{
protected:
    /// A front end's set-up before completion: a location elsewhere, an unplaced plate, another overlap.
    SetupMetadata sent() const
    {
        // The location is in well H8, which no area covers, and the plate stands at the origin
        // instead of at the instrument's position. Completion has to replace both for the tests to
        // pass.
        const AcquisitionSettings settings(AcquisitionSettings::Seconds(0.5), 2, -1, "No medium", RIType(1.33), false,
                                           boost::filesystem::path("/nowhere/run.xvol"),
                                           LocationList(spot(7, 7, 0, 0.0, 0.0)), test::plate96At(Position()), true,
                                           areas);
        SetupMetadata setup(settings, "Set-up");
        setup.gridscanOverlap().setValue(0.5);
        return setup;
    }

    SetupMetadata completed() const
    {
        SetupMetadata setup = sent();
        // Completion changes the set-up in place, taking the spots from visited and the plate,
        // overlap and steps from frame.
        completeSetup(setup, visited, frame);
        return setup;
    }

    // A1-A2 with 5 fields, B1-B2 with 9, C1-C2 with none.
    const ParametrizedAreaList areas{std::vector<ParametrizedArea>{
        area("First", 0, 0, tiles(5)), area("Second", 1, 0, tiles(9)), area("Third", 2, 0, tiles(0))}};
    // Placed away from the origin, so that it differs from the plate in sent() by its position
    // alone.
    const WellPlate plate = test::plate96At(Position(Distance(-0.1), Distance(-0.08), Distance(0.0)));
    const InstrumentFrame frame{plate, 0.125, vectors()};
    // Visited in free navigation: two spots of B2 and one of A1, all off their wells' centres.
    const LocationList visited{
        std::vector<Location>{spot(1, 1, 1, -3e-5, 0.0), spot(0, 0, 0, 4e-5, 0.0), spot(1, 1, 0, 0.0, 2e-5)}};
};

TEST_F(SentSetupTest, TheSetUpIsCompletedWithThePatternPlateOverlapAndTheInstrumentsSquareGrids)
{
    const SetupMetadata setup = completed();
    const AcquisitionSettings& settings = setup.acquisitionSettings();
    // Compares with the pattern generator itself; the literal checks below then pin the order
    // down, so that an error in the generator would show too.
    EXPECT_EQ(settings.locations(), areas.generateAcquisitionPattern(visited));
    // The serpentine: A1's spot, A2; B2's two spots by number, then B1; C1, C2.
    ASSERT_EQ(settings.locations().size(), 7u);
    // The seven places are A1, A2, B2, B2, B1, C1, C2. A well that was not visited still gets one
    // location, and A1 keeps its offset of 40 um from the centre.
    EXPECT_EQ(settings.locations()[0].centerOffset().coord(Axis::X).count(), 4e-5);
    EXPECT_EQ(settings.locations()[2].well().wellName(), "B2");
    // visited lists B2's spot 1 before its spot 0, so this shows that the pattern sorts by number.
    EXPECT_EQ(settings.locations()[2].numberWithinWell().value(), 0);
    EXPECT_EQ(settings.locations()[3].numberWithinWell().value(), 1);
    EXPECT_EQ(settings.wellplate(), plate);
    EXPECT_EQ(setup.gridscanOverlap().value(), 0.125);
    // The side is the largest square that fits the fields given: 5 fields give 2, since 3 * 3 is
    // too many, and the fifth is dropped; 9 give 3 and none give 0.
    const unsigned sides[] = {2, 3, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(settings.areas()[i].gridscan(), GridScan::generateGridscan(sides[i], sides[i], vectors()));
    }
}

TEST_F(SentSetupTest, ACompletedSetUpPassesThroughItsStoredFormAsItIsAndKeepsTheInstrumentsCellSize)
{
    const SetupMetadata setup = completed();
    // Not const, because the check also writes to the set-up it is given: it restores the cell
    // size that the stored form lost.
    SetupMetadata received = throughJson(setup);
    // The stored form carries no cell size: the focus of a grid's fields is laid out by it.
    ASSERT_EQ(received.acquisitionSettings().areas()[1].gridscan().cellWidth(), 0.0);
    EXPECT_EQ(sentSetupProblem(received, frame), "");
    EXPECT_EQ(received, setup);
    const GridScan instrument = GridScan::generateGridscan(3, 3, vectors());
    // Without this, a cell size of 0 on both sides would let the two comparisons below pass
    // although nothing had been restored.
    ASSERT_NE(instrument.cellWidth(), 0.0);
    EXPECT_EQ(received.acquisitionSettings().areas()[1].gridscan().cellWidth(), instrument.cellWidth());
    EXPECT_EQ(received.acquisitionSettings().areas()[1].gridscan().cellHeight(), instrument.cellHeight());
}

// One way to spoil a valid set-up. The name labels a failure in the trace, and the text must match
// in full, including the number of the field.
struct Damage
{
    const char* name;
    std::function<void(SetupMetadata&)> damage;
    const char* expected; // the whole text
};

/// Every field of the area's grid moved by f.
std::function<void(SetupMetadata&)> moveFields(std::size_t areaIndex, std::function<Vec2D(double, double)> f)
{
    // Captures by value, since the returned function outlives this call. f is called once per
    // field in grid order, which lets a function with its own counter pick out a single field.
    return [areaIndex, f](SetupMetadata& setup) {
        // A reference, so that the assignment after the loop replaces the grid inside the set-up.
        // The new fields are gathered separately because the grid is still being read.
        GridScan& grid = setup.acquisitionSettings().areas()[areaIndex].gridscan();
        std::vector<Size2DProperty> moved;
        for (const Size2DProperty& field : grid) {
            const Vec2D at = f(field.width().value().count(), field.height().value().count());
            moved.emplace_back(Distance(at.x), Distance(at.y), field.name(), "");
        }
        grid = GridScan(moved);
    };
}

TEST_F(SentSetupTest, ASetUpNotCompletedForTheInstrumentIsRefusedWithItsReason)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case breaks one thing, so the text shows which check caught it. The two cases with
    // tiles differ in this: 5 is no square number and is refused by its count, while 4 passes as 2
    // * 2 and is refused by its steps.
    const Damage cases[] = {
        {"no locations", [](SetupMetadata& s) { s.acquisitionSettings().locations() = LocationList(); },
         "The set-up has no locations to visit"},
        {"a location in no area",
         [](SetupMetadata& s) { s.acquisitionSettings().locations().push_back(spot(5, 0, 0, 0.0, 0.0)); },
         "The location [#0 of well F1 at pos 0,0,0] um lies in no area of the set-up"},
        {"no plate", [](SetupMetadata& s) { s.acquisitionSettings().wellplate() = WellPlate(); },
         "The set-up has no plate"},
        {"the plate placed elsewhere",
         [](SetupMetadata& s) { s.acquisitionSettings().wellplate() = test::plate96At(Position()); },
         "The set-up's plate 96WP 6mm differs from the plate loaded: choose the plate again"},
        {"another overlap", [](SetupMetadata& s) { s.gridscanOverlap().setValue(0.5); },
         "The set-up's grid scan overlap 0.5 is not the instrument's (0.125)"},
        {"no square", [](SetupMetadata& s) { s.acquisitionSettings().areas()[0].gridscan() = tiles(5); },
         "The grid scan of area First has 5 fields: a grid scan is a square of fields"},
        {"the approximate grid", [](SetupMetadata& s) { s.acquisitionSettings().areas()[0].gridscan() = tiles(4); },
         "The grid scan of area First does not step by the instrument's translation vectors (field 1 of 4)"},
        {"mirrored",
         moveFields(1,
                    [](double x, double y) {
                        return Vec2D{-x, y};
                    }),
         "The grid scan of area Second does not step by the instrument's translation vectors (field 1 of 9)"},
        {"axes swapped",
         moveFields(1,
                    [](double x, double y) {
                        return Vec2D{y, x};
                    }),
         "The grid scan of area Second does not step by the instrument's translation vectors (field 1 of 9)"},
        {"twice the step",
         moveFields(0,
                    [](double x, double y) {
                        // Doubling would leave a field at the origin where it is, so a refusal at
                        // field 1 also shows that the grid does not begin there.
                        return Vec2D{2 * x, 2 * y};
                    }),
         "The grid scan of area First does not step by the instrument's translation vectors (field 1 of 4)"},
        {"shifted a micrometre",
         moveFields(0,
                    [](double x, double y) {
                        // One micrometre on one axis is already too much, while the half nanometre
                        // in a later test is accepted; the tolerance lies between the two.
                        return Vec2D{x, y + 1e-6};
                    }),
         "The grid scan of area First does not step by the instrument's translation vectors (field 1 of 4)"},
        {"a field not a number",
         moveFields(1,
                    [nan, field = 0](double x, double y) mutable {
                        // Fields are counted from one, so the fifth is hit. Every ordered
                        // comparison with NaN is false, so a check that only asks whether the
                        // distance is too large would let this field through.
                        return Vec2D{++field == 5 ? nan : x, y};
                    }),
         "The grid scan of area Second does not step by the instrument's translation vectors (field 5 of 9)"},
        {"a field off the instrument's by a metre",
         moveFields(1,
                    [field = 0](double x, double y) mutable {
                        // The first eight fields are right, so this is caught only if the check
                        // goes on to the last one.
                        return Vec2D{x, ++field == 9 ? y + 1.0 : y};
                    }),
         "The grid scan of area Second does not step by the instrument's translation vectors (field 9 of 9)"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set-up for each case keeps one damage from reaching the next.
        SetupMetadata setup = throughJson(completed());
        c.damage(setup);
        EXPECT_EQ(sentSetupProblem(setup, frame), c.expected);
    }
}

// A set-up without areas runs where the stage stands: completed, it has no locations and passes.
TEST_F(SentSetupTest, ASetUpWithoutAreasRunsWhereTheStageStandsWithoutLocations)
{
    SetupMetadata setup = sent();
    // The areas go before completion, so that neither the three visited spots nor the location in
    // H8 may remain. With areas present, the same empty list is refused as having no locations.
    setup.acquisitionSettings().areas() = ParametrizedAreaList();
    completeSetup(setup, visited, frame);
    SetupMetadata received = throughJson(setup);
    EXPECT_TRUE(received.acquisitionSettings().locations().empty());
    EXPECT_EQ(sentSetupProblem(received, frame), "");
}

TEST_F(SentSetupTest, AFieldOffByLessThanANanometreIsTheInstrumentsAndKeptAsSent)
{
    SetupMetadata setup = throughJson(completed());
    // moveFields returns a function, which is applied here at once. The shift is 0.5 nm on each
    // axis, about 0.7 nm in all.
    moveFields(0, [](double x, double y) { return Vec2D{x + 5e-10, y - 5e-10}; })(setup);
    // Copied before the check, which can change its argument; the comparison at the end shows that
    // the fields were not moved onto the instrument's own grid.
    const SetupMetadata sentSoFar = setup;
    EXPECT_EQ(sentSetupProblem(setup, frame), "");
    EXPECT_EQ(setup, sentSoFar);
}

TEST_F(SentSetupTest, TheSquareSideIsTheLargestSquareOfTheFields)
{
    // The counts sit on both sides of a square: 3 gives 1 and 4 gives 2, and 1088, one short of 33
    // * 33, still gives 32. A square root rounded to the nearest number would give 33 there.
    const std::pair<std::size_t, unsigned> cases[] = {{0, 0}, {1, 1},     {3, 1},     {4, 2},    {8, 2},
                                                      {9, 3}, {1024, 32}, {1088, 32}, {1089, 33}};
    for (const auto& [count, side] : cases)
        EXPECT_EQ(squareSide(count), side) << count;
}

} // namespace
} // namespace zv::acquisition
