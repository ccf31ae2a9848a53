/*
 * Checks the stage record that maps a position by a rotation followed by a translation, together
 * with the Cayley vector that supplies the rotation. Records are built from values or from a plain
 * GroupProperty, then compared after copying, assignment or a trip through JSON text. Reading a
 * group without a version child fills in defaults, whereas a wrong name, an unknown version or an
 * unknown kind throws. Distance holds metres, so the literals in the tests go through mm() first.
 * Tests that look at the log create their LogCapture before the call that writes to it.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/stage/CoordinateSystem.h>

#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <Eigen/Dense>

#include <gtest/gtest.h>

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <random>

namespace zv {
namespace {

using test::messageOf;
using CayleyVector = CoordinateSystem::CayleyVector;

// Eigen's comma initializer fills row by row, so the nine values of matrix() are taken as
// row-major. Read column by column they would give the transpose, which for a rotation is the turn
// in the opposite direction.
Eigen::Matrix3d matrixOf(const CayleyVector& v)
{
    const auto& r = v.matrix();
    Eigen::Matrix3d m;
    m << r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8];
    return m;
}

// Scales millimetres to the metres that Distance holds: mm(1, 2, 0) is (0.001, 0.002, 0).
Position mm(double x, double y, double z)
{
    return Position(Distance(x * 1e-3), Distance(y * 1e-3), Distance(z * 1e-3));
}

// The tolerance is absolute and in metres, so 1e-12 is far below the millimetre values compared
// here. EXPECT rather than ASSERT lets a failure on one axis still report the others.
void expectNear(const Position& actual, const Position& expected)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
        EXPECT_NEAR(actual.coord(axis).count(), expected.coord(axis).count(), 1e-12);
}

TEST(CayleyVectorTest, ZeroVectorIsTheIdentity)
{
    EXPECT_TRUE(matrixOf(CayleyVector(0, 0, 0)).isApprox(Eigen::Matrix3d::Identity()));
    const CoordinateSystem cs(CayleyVector(0, 0, 0), mm(1, 2, 0), WellplateType::WP_14mm, IncubatorType::NS);
    expectNear(cs.transform(Position()), mm(1, 2, 0));
}

// Pins the scale and the sense of the rotation: a twist of 2 is 90 degrees, taking +x to +y and +y
// to -x. A flipped sign convention would move the -1 to the other side of the diagonal.
TEST(CayleyVectorTest, TwistOfTwoIsAQuarterTurnAboutZ)
{
    const CayleyVector v(0, 0, 2);
    Eigen::Matrix3d expected;
    expected << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    EXPECT_TRUE(matrixOf(v).isApprox(expected, 1e-15));
    expectNear(v * Position(Distance(1), Distance(0), Distance(0)), Position(Distance(0), Distance(1), Distance(0)));
}

// Orthogonality alone would also admit reflections, so the determinant has to be +1 as well. The
// seed is fixed, and the trace prints the vector so that a failing case can be rebuilt by hand.
TEST(CayleyVectorTest, RandomVectorsGiveRotations)
{
    std::mt19937 generator(12345);
    std::uniform_real_distribution<double> component(-5.0, 5.0);
    for (int i = 0; i < 200; ++i) {
        const CayleyVector v(component(generator), component(generator), component(generator));
        const Eigen::Matrix3d r = matrixOf(v);
        SCOPED_TRACE(v.str());
        EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
        EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
    }
}

// Comparisons are exact, without a tolerance: the components must come through the JSON text as
// the same doubles, and the matrix of the vector read back must match to the last digit.
TEST(CayleyVectorTest, CopiesAndReadBackKeepTheMatrix)
{
    const CayleyVector v(0.1, -0.2, 0.3);
    const CayleyVector copy(v);
    EXPECT_EQ(copy.matrix(), v.matrix());
    // The cast yields a pointer only if clone() makes a CayleyVector and not just a group with the
    // same children.
    const auto clone = std::dynamic_pointer_cast<CayleyVector>(v.clone());
    EXPECT_EQ(clone->matrix(), v.matrix());
    const CayleyVector read(*test::throughJson(v));
    EXPECT_EQ(read, v);
    EXPECT_EQ(read.matrix(), v.matrix());
}

// The three children are the right ones, so the group's name is the sole reason for the refusal.
// The same text must reach both the exception and the error log.
TEST(CayleyVectorTest, GroupOfAnotherNameIsRefused)
{
    const GroupProperty group({std::make_shared<NumericProperty<double>>(0.0, "tilt", ""),
                               std::make_shared<NumericProperty<double>>(0.0, "roll", ""),
                               std::make_shared<NumericProperty<double>>(0.0, "twist", "")},
                              "rotation", "");
    test::LogCapture log;
    EXPECT_EQ(messageOf<ValidationError>([&] { CayleyVector v(group); }),
              "Key should be 'cayley_vector', was instead 'rotation'");
    EXPECT_TRUE(log.contains("Key should be 'cayley_vector'", spdlog::level::err));
}

// A default record has "Invalid" kinds, unlike a stored group that lacks them, which reads as
// "96WP_14mm" and "NS". Its transform leaves positions where they are, so both rotation and
// translation are neutral.
TEST(CoordinateSystemTest, DefaultHasInvalidKindsAndNoRotation)
{
    const CoordinateSystem cs;
    EXPECT_EQ(cs.wellplateType().value(), "Invalid");
    EXPECT_EQ(cs.incubatorType().value(), "Invalid");
    EXPECT_EQ(cs.version().value(), 1);
    EXPECT_EQ(cs.name(), "coordinate_system");
    expectNear(cs.transform(mm(3, 4, 5)), mm(3, 4, 5));
}

// The order shows in the numbers: (1, 0, 0) turns into (0, 1, 0) and is then moved by (10, 20, 30)
// to (10, 21, 30). Translating first would give (11, 20, 30), turned into (-20, 11, 30).
TEST(CoordinateSystemTest, TransformRotatesThenTranslates)
{
    const CoordinateSystem cs(CayleyVector(0, 0, 2), mm(10, 20, 30), WellplateType::WP_6mm, IncubatorType::NSW);
    expectNear(cs.transform(mm(1, 0, 0)), mm(10, 21, 30));
    EXPECT_EQ(cs.wellplateType().value(), "96WP_6mm");
    EXPECT_EQ(cs.incubatorType().value(), "NSW");
}

TEST(CoordinateSystemTest, ReadBackFromJsonEqualsTheRecord)
{
    const CoordinateSystem cs(CayleyVector(0.01, 0.02, -0.03), mm(1, 2, 3), WellplateType::WP_6mm, IncubatorType::NSW);
    const CoordinateSystem read(*test::throughJson(cs));
    EXPECT_EQ(read, cs);
    EXPECT_EQ(read.cayleyVector().matrix(), cs.cayleyVector().matrix());
}

// A group without a version child counts as version 0. With just a position present, the kinds and
// the rotation come from defaults, while the translation is taken from the group.
TEST(CoordinateSystemTest, VersionZeroReadsWithDefaultsAndIsWrittenAsVersionOne)
{
    const GroupProperty stored({mm(1, 2, 3).clone()}, "coordinate_system", "");
    const CoordinateSystem read(stored);
    EXPECT_EQ(read.wellplateType().value(), "96WP_14mm");
    EXPECT_EQ(read.incubatorType().value(), "NS");
    EXPECT_EQ(read.cayleyVector().tilt().value(), 0.0);
    EXPECT_EQ(read.cayleyVector().twist().value(), 0.0);
    expectNear(read.translation(), mm(1, 2, 3));

    // Writing always uses the current layout: the record read from version 0 gains a version, a
    // Cayley vector and the kinds, and reading that form again gives an equal record.
    const auto written = test::throughJson(read);
    EXPECT_EQ(VersionedGroupProperty::versionOf(*written), 1u);
    EXPECT_TRUE(written->hasChild("cayley_vector"));
    EXPECT_EQ(std::dynamic_pointer_cast<SimpleProperty<std::string>>(written->at("wellplate_type"))->value(),
              "96WP_14mm");
    EXPECT_EQ(CoordinateSystem(*written), read);
}

// The position is supplied so that its absence can't be the cause. An unknown version is a
// LogicError, in contrast to the ValidationError for a wrongly named Cayley group.
TEST(CoordinateSystemTest, UnknownVersionIsRefused)
{
    const GroupProperty stored({mm(0, 0, 0).clone(), std::make_shared<NumericProperty<int>>(2, "version", "")},
                               "coordinate_system", "");
    test::LogCapture log;
    EXPECT_EQ(messageOf<LogicError>([&] { CoordinateSystem cs(stored); }), "Unexpected CoordinateSystem version 2");
    EXPECT_TRUE(log.contains("Unexpected CoordinateSystem version 2", spdlog::level::err));
}

TEST(CoordinateSystemTest, StoredGroupFailures)
{
    struct Case
    {
        const char* what;
        GroupProperty group;
        std::string message;
    };
    // The plate-kind case has no version child either, yet its kind is read and refused, so the
    // defaults of version 0 fill in only what is absent.
    const std::vector<Case> cases = {
        {"wrong name", GroupProperty({mm(0, 0, 0).clone()}, "frame", ""),
         "Key should be 'coordinate_system', was instead 'frame'"},
        {"no position", GroupProperty({}, "coordinate_system", ""), "position not found in property coordinate_system"},
        {"unknown plate kind",
         GroupProperty(
             {mm(0, 0, 0).clone(), std::make_shared<SimpleProperty<std::string>>("96WP_8mm", "wellplate_type", "")},
             "coordinate_system", ""),
         "Undefined wellplate type: 96WP_8mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This text stays in place if the constructor doesn't throw, so a missing exception shows
        // up as a plain mismatch. Catching std::exception means the table checks messages, not
        // exception types.
        std::string message = "no exception";
        try {
            CoordinateSystem cs(c.group);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message);
    }
}

// "Invalid" converts from text but is left out of the lists of kinds, so those lists are not the
// full set of accepted strings. Matching is case-sensitive: "NS" is known, "ns" throws.
TEST(CoordinateSystemTest, KindTables)
{
    EXPECT_EQ(CoordinateSystem::wellplateTypes(), (std::vector<std::string>{"96WP_14mm", "96WP_6mm"}));
    EXPECT_EQ(CoordinateSystem::incubatorTypes(), (std::vector<std::string>{"NS", "NSW"}));
    EXPECT_EQ(CoordinateSystem::wellplateTypeFromString("Invalid"), WellplateType::Invalid);
    EXPECT_EQ(CoordinateSystem::incubatorTypeFromString("NSW"), IncubatorType::NSW);
    EXPECT_EQ(messageOf<RuntimeError>([] { CoordinateSystem::wellplateTypeFromString("96WP_8mm"); }),
              "Undefined wellplate type: 96WP_8mm");
    EXPECT_EQ(messageOf<RuntimeError>([] { CoordinateSystem::incubatorTypeFromString("ns"); }),
              "Undefined incubator type: ns");
}

// Numbers outside the enumerations don't make the constructor throw. Each becomes "Invalid" and
// leaves an error line with the number, so the log is the one place where 7 and 9 survive.
TEST(CoordinateSystemTest, UnsupportedKindValueIsLoggedAndWrittenInvalid)
{
    test::LogCapture log;
    const CoordinateSystem cs(CayleyVector(0, 0, 0), Position(), static_cast<WellplateType>(7),
                              static_cast<IncubatorType>(9));
    EXPECT_EQ(cs.wellplateType().value(), "Invalid");
    EXPECT_EQ(cs.incubatorType().value(), "Invalid");
    EXPECT_TRUE(log.contains("Unsupported WellplateType value 7", spdlog::level::err));
    EXPECT_TRUE(log.contains("Unsupported IncubatorType value 9", spdlog::level::err));
}

// The literals tie each plate kind to its identifier, so swapping or editing one fails here.
// Invalid gives the nil UUID instead of an exception, which callers have to test for.
TEST(CoordinateSystemTest, PlateUuidFromKind)
{
    EXPECT_EQ(boost::uuids::to_string(CoordinateSystem::wellplateUuidFromType(WellplateType::WP_14mm)),
              "8ad28215-66e5-4b4c-a9a2-aea7730a54d0");
    EXPECT_EQ(boost::uuids::to_string(CoordinateSystem::wellplateUuidFromType(WellplateType::WP_6mm)),
              "62be23a5-3189-4cdb-b205-2f4fa73fc076");
    EXPECT_TRUE(CoordinateSystem::wellplateUuidFromType(WellplateType::Invalid).is_nil());
}

TEST(CoordinateSystemTest, AssignmentCopiesChildrenAndKeepsTheName)
{
    CoordinateSystem target;
    const CoordinateSystem source(CayleyVector(0, 0, 2), mm(1, 1, 1), WellplateType::WP_6mm, IncubatorType::NS);
    target = source;
    EXPECT_EQ(target, source);
    // Changing the target alone must break the equality. If assignment shared the child objects,
    // the source would change too and the two would still compare equal.
    target.translation().setAxis(Axis::X, Distance(5));
    EXPECT_NE(target, source);
    EXPECT_EQ(target.cayleyVector().matrix(), source.cayleyVector().matrix());
}

} // namespace
} // namespace zv
