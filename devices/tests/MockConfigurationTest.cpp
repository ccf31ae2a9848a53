/*
 * Checks the configuration built in code for each instrument model, and the provider that hands
 * such configurations out on request. One table of models drives the record tests: a shared helper
 * compares the fields the built-in record sets, a second helper resets the calibration ones so
 * that the rest can be compared with a default record. The XML tests then use serialised text to
 * compare records and to follow a record through the legacy format and back. The provider tests
 * attach a listener before the first request, because the answers arrive as signals while the
 * request call is still running.
 */
#include <devices/testing/ConfigurationFixture.h>

#include "devices/ConfigurationXml.h"
#include "devices/mock/MockConfiguration.h"
#include "devices/mock/MockConfigurationProvider.h"

#include <definitions/stage/CoordinateSystem.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zv {

namespace {

// One row of expected values: the model passed in and the three strings that depend on it. The
// values that are the same for these models are checked in expectBuiltInFields instead.
struct ModelCase
{
    ZvModel model;
    const char* version;
    const char* wellplate;
    const char* incubator;
};

// The version is written out per row because it cannot be derived from the enumerator's name: ZVK1
// expects "ZV-K5", and ZVK6 has no hyphen. Unknown expects the same strings as ZV09. A new model
// needs a row here to be covered by the loops below.
const std::vector<ModelCase> MODELS{
    {ZvModel::ZVK3, "ZV-K3", "96WP_14mm", "NS"},   {ZvModel::ZV09, "ZV09", "96WP_14mm", "NS"},
    {ZvModel::ZVK4, "ZV-K4", "96WP_14mm", "NS"},   {ZvModel::ZVK1, "ZV-K5", "96WP_14mm", "NS"},
    {ZvModel::ZVK2, "ZV-K2", "96WP_6mm", "NSW"},   {ZvModel::ZVK6, "ZVK6", "96WP_6mm", "NS"},
    {ZvModel::Unknown, "ZV09", "96WP_14mm", "NS"}, // the default record's version
};

// Compares one table row exactly, without tolerance, so a rounded coefficient fails. The step is
// checked along with the two values, which ties the index to its position: index 250 must carry
// step 650.
void expectPoint(const Interpolate2D& table, std::uint64_t index, double step, double a, double b)
{
    const auto [x, first, second] = table.rawValues(index);
    EXPECT_EQ(x, step);
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
}

// Holds the expectations common to the models in MODELS; serial, version, well plate and incubator
// are left to the caller. A failing ASSERT_ leaves only this function, not the test that called
// it, and needs the void return type.
void expectBuiltInFields(const Configuration& c)
{
    EXPECT_EQ(c.format, 11);
    // The record as built has an empty signature and still counts as valid. The flag does not
    // survive the legacy round trip tested further down.
    EXPECT_EQ(c.signature.value, "");
    EXPECT_TRUE(c.signature.valid);

    EXPECT_EQ(c.acquisitionSettings.exposure, 21);
    EXPECT_EQ(c.acquisitionSettings.gain, 0.0);
    EXPECT_EQ(c.calibrationSettings.exposure, 21);
    EXPECT_EQ(c.calibrationSettings.gain, 0.1);
    EXPECT_EQ(c.autofocusSettings.exposure, 2000);
    EXPECT_EQ(c.autofocusSettings.gain, 0.12);
    EXPECT_EQ(c.whiteLightSettings.exposure, 20000);
    EXPECT_EQ(c.whiteLightSettings.gain, 0.0);

    EXPECT_EQ(c.control.armToPositionTimeoutMs, 100);
    EXPECT_EQ(c.control.opdOrigin, 400);

    // Table 3 grows fastest: its last point shows the products were not cut to 16 bits or rounded.
    ASSERT_EQ(c.control.linopd.size(), 3u);
    // The tables are looked up by the keys 1 to 3, not from 0, and the middle value of each must
    // equal its key.
    for (int table = 1; table <= 3; ++table) {
        SCOPED_TRACE(table);
        // Steps 400 to 650 with both ends included give 650 - 400 + 1 = 251 points, so the last
        // index is 250.
        ASSERT_EQ(c.control.linopd.at(table).size(), 251u);
        EXPECT_EQ(c.control.linopd.at(table).mid(), table);
    }
    // Table 1 is constant, so its first and last points carry the same pair.
    expectPoint(c.control.linopd.at(1), 0, 400, -6250000, 0);
    expectPoint(c.control.linopd.at(1), 250, 650, -6250000, 0);
    // Only the first value of table 2 changes: (5655550 - 18800) / 250 = 22547 per step.
    expectPoint(c.control.linopd.at(2), 0, 400, 18800, -36864);
    expectPoint(c.control.linopd.at(2), 250, 650, 5655550, -36864);
    expectPoint(c.control.linopd.at(3), 0, 400, -2671600, -6160000);
    // The second point fixes the slope of table 3: -19179 and -6650 per step. Over 250 steps that
    // gives -2671600 - 4794750 = -7466350 and -6160000 - 1662500 = -7822500, the last point below.
    expectPoint(c.control.linopd.at(3), 1, 401, -2690779, -6166650);
    expectPoint(c.control.linopd.at(3), 250, 650, -7466350, -7822500);

    const CalibrationConfiguration& cal = c.calibration;
    EXPECT_EQ(cal.tm1Global.calibMinImages, 25);
    EXPECT_EQ(cal.opd3Global.calibMinImages, 25);
    EXPECT_EQ(cal.opd3Global.calibCrit, 1.2);
    EXPECT_EQ(cal.opdSearchPos, 0);
    EXPECT_EQ(cal.maxOpdScanLimit, 600);
    EXPECT_TRUE(cal.opdDynamic);
    EXPECT_TRUE(cal.opd3);
    for (const MemsConfiguration& mirror : cal.mems)
        EXPECT_EQ(mirror.stable, 1.0);

    // The size must be asserted before the loop indexes the vector. The four entries differ only
    // in the arm position, which rises by 800.
    ASSERT_EQ(cal.searchVectors.size(), 4u);
    const int armPositions[] = {0, 800, 1600, 2400};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const SearchVector& v = cal.searchVectors[i];
        EXPECT_EQ(v.armPos, armPositions[i]);
        EXPECT_EQ(v.start, Vec2D(-0.05, -0.3));
        EXPECT_EQ(v.direction, Vec2D(0.1, 0.6));
        EXPECT_EQ(v.norm, 0.4);
        EXPECT_EQ(v.oscFreq, 314.0);
        EXPECT_EQ(v.oscAmp, 0.025);
        // The start lies above the end, so the order of the two values matters: this range runs
        // downwards.
        EXPECT_EQ(v.startOpd, 550);
        EXPECT_EQ(v.endOpd, 540);
        EXPECT_EQ(v.shortFactor4Dish, 0.1);
        EXPECT_EQ(v.shortFactor96Wp, 0.2);
    }

    EXPECT_EQ(cal.nbShots, 3);
    EXPECT_EQ(cal.gaussianBlurSigma, (std::array<double, 2>{10.0, 10.0}));
    EXPECT_EQ(cal.minSpotDiameter, 120);
    EXPECT_EQ(cal.minSpotIntensity, 140);
    EXPECT_EQ(cal.maxIterations, 2);
    EXPECT_EQ(cal.minStageDisplacement, 0.1);
    EXPECT_EQ(cal.sensitivityStep, 5.0);
    EXPECT_EQ(cal.sensitivityRange, 200.0);
    EXPECT_EQ(cal.maxSpotOffset, (std::array<int, 2>{300, 440}));
    EXPECT_EQ(cal.minDetectedSpots, 10);
    EXPECT_EQ(cal.maxAvgResidual, 50.0);
    EXPECT_EQ(cal.maxSensitivityVariation, 0.07);
    EXPECT_EQ(cal.sensitivity, 5.2);
    EXPECT_EQ(cal.sensitivityAxis, (std::array<double, 2>{1.0, 0.1}));
    EXPECT_EQ(cal.tm5, (std::array<int, 2>{-10, 25}));
    EXPECT_EQ(cal.tm6, (std::array<int, 2>{7, 42}));

    const int currents[] = {500, 500, 800};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        EXPECT_EQ(c.axisCurrents[axis].staticCurrent, currents[axis]);
        EXPECT_EQ(c.axisCurrents[axis].dynamicCurrent, currents[axis]);
        // Compared with a default-constructed object, not a number, so the expectation follows a
        // changed default.
        EXPECT_EQ(c.axisCurrents[axis].latency, AxisCurrents().latency);
    }

    // Comparing the whole map also catches an extra or a missing channel.
    EXPECT_EQ(c.focusFromRi, (std::map<std::string, double>{
                                 {"WL", 3.0}, {"DAPI", 2.0}, {"FITC", 7.0}, {"TRITC", -5.0}, {"Cy5", 4.0}}));

    // Asserted because the lines below dereference it.
    ASSERT_TRUE(c.coordinateSystem);
    const Position& translation = c.coordinateSystem->translation();
    EXPECT_DOUBLE_EQ(translation.coord(Axis::X).count(), -0.076);
    EXPECT_DOUBLE_EQ(translation.coord(Axis::Y).count(), -0.114);
    EXPECT_DOUBLE_EQ(translation.coord(Axis::Z).count(), -0.0075);
    EXPECT_EQ(c.coordinateSystem->cayleyVector().tilt().value(), 0.0);
    EXPECT_EQ(c.coordinateSystem->cayleyVector().roll().value(), 0.0);
    EXPECT_EQ(c.coordinateSystem->cayleyVector().twist().value(), 0.0);

    EXPECT_EQ(c.magnification, 58);
    // The expected motions are derived as the table's factors times f, about 0.10103. For example
    // 0.99 * f is about 0.10002 and -0.98 * f about -0.09901. EXPECT_DOUBLE_EQ absorbs last-digit
    // differences from the order of the operations.
    const double f = 5.86 / 58;
    EXPECT_DOUBLE_EQ(c.gsXMotion.x, 0.99 * f);
    EXPECT_DOUBLE_EQ(c.gsXMotion.y, 0.1 * f);
    EXPECT_DOUBLE_EQ(c.gsYMotion.x, 0.2 * f);
    EXPECT_DOUBLE_EQ(c.gsYMotion.y, -0.98 * f);
}

/// The calibration section with every field the built-in configuration sets put back to its
/// default: what is left must be the default section.
CalibrationConfiguration withNamedFieldsReset(CalibrationConfiguration c)
{
    // The argument is a copy, so the caller's record stays as it was. This list must keep step
    // with the calibration fields the built-in record sets: one that is set to a non-default value
    // but not reset here makes the comparison with the default section fail.
    const CalibrationConfiguration d;
    c.tm1Global.calibMinImages = d.tm1Global.calibMinImages;
    c.opd3Global.calibMinImages = d.opd3Global.calibMinImages;
    c.opd3Global.calibCrit = d.opd3Global.calibCrit;
    c.opdSearchPos = d.opdSearchPos;
    c.maxOpdScanLimit = d.maxOpdScanLimit;
    c.opdDynamic = d.opdDynamic;
    c.opd3 = d.opd3;
    // Only this field of each mirror is reset, so the mirrors' other fields still take part in the
    // comparison.
    for (std::size_t i = 0; i < c.mems.size(); ++i)
        c.mems[i].stable = d.mems[i].stable;
    c.searchVectors = d.searchVectors;
    c.nbShots = d.nbShots;
    c.gaussianBlurSigma = d.gaussianBlurSigma;
    c.minSpotDiameter = d.minSpotDiameter;
    c.minSpotIntensity = d.minSpotIntensity;
    c.maxIterations = d.maxIterations;
    c.minStageDisplacement = d.minStageDisplacement;
    c.sensitivityStep = d.sensitivityStep;
    c.sensitivityRange = d.sensitivityRange;
    c.maxSpotOffset = d.maxSpotOffset;
    c.minDetectedSpots = d.minDetectedSpots;
    c.maxAvgResidual = d.maxAvgResidual;
    c.maxSensitivityVariation = d.maxSensitivityVariation;
    c.sensitivity = d.sensitivity;
    c.sensitivityAxis = d.sensitivityAxis;
    c.tm5 = d.tm5;
    c.tm6 = d.tm6;
    return c;
}

TEST(MockConfiguration, EachModelGetsTheBuiltInFieldTable)
{
    const Configuration d;
    for (const ModelCase& m : MODELS) {
        SCOPED_TRACE(static_cast<int>(m.model));
        const Configuration c = getMockConfiguration("ZV-SIM-1", m.model);
        EXPECT_EQ(c.serial, "ZV-SIM-1");
        EXPECT_EQ(c.version, m.version);
        expectBuiltInFields(c);
        EXPECT_EQ(c.coordinateSystem->wellplateType().value(), m.wellplate);
        EXPECT_EQ(c.coordinateSystem->incubatorType().value(), m.incubator);

        // Everything the table does not name keeps the default record's value.
        EXPECT_EQ(withNamedFieldsReset(c.calibration), CalibrationConfiguration());
        EXPECT_EQ(c.camera, d.camera);
        EXPECT_EQ(c.configVersion, d.configVersion);
        // The control section is compared field by field because it also holds values the built-in
        // record sets, such as the tables and the OPD origin.
        EXPECT_EQ(c.control.speedMult, d.control.speedMult);
        EXPECT_EQ(c.control.ticks, d.control.ticks);
        EXPECT_EQ(c.control.parkPos, d.control.parkPos);
        EXPECT_EQ(c.control.opdLimit, d.control.opdLimit);
        EXPECT_EQ(c.control.opdMemsDampeningMs, d.control.opdMemsDampeningMs);
        EXPECT_EQ(c.control.opdLutFillMargin, d.control.opdLutFillMargin);
        // The tuples are compared as a whole: one differing field fails the check without being
        // named.
        EXPECT_EQ(std::tie(c.waveLength, c.bandPassRadius, c.fourierFilterCY, c.fourierFilterCX, c.fourierFilterR,
                           c.fourierFilterApod, c.zOffsetThreshold, c.autofocusArmRevPerSec, c.minRIContent, c.mmYMax,
                           c.mmZMax),
                  std::tie(d.waveLength, d.bandPassRadius, d.fourierFilterCY, d.fourierFilterCX, d.fourierFilterR,
                           d.fourierFilterApod, d.zOffsetThreshold, d.autofocusArmRevPerSec, d.minRIContent, d.mmYMax,
                           d.mmZMax));
        EXPECT_EQ(c.calibrationSettings.frameRate, d.calibrationSettings.frameRate);
    }
}

// The value 9 belongs to none of the models in MODELS; the message must show it as a number.
TEST(MockConfiguration, AModelWithoutFirmwareIdentifierThrows)
{
    test::expectLoggedThrow<LogicError>([] { getMockConfiguration("ZV-SIM-1", static_cast<ZvModel>(9)); },
                                        "Unknown model: 9");
}

// Gives the XML tests their fixture under a suite name of their own, as GoogleTest does not allow
// TEST and TEST_F in one suite.
class MockConfigurationXml : public test::ConfigurationFixture
{
};

TEST_F(MockConfigurationXml, TwoSerialsDifferOnlyInTheSerial)
{
    for (const ModelCase& m : MODELS) {
        SCOPED_TRACE(static_cast<int>(m.model));
        const Configuration first = getMockConfiguration("ZV-SIM-1", m.model);
        Configuration second = getMockConfiguration("ZV-SIM-2", m.model);
        EXPECT_EQ(second.serial, "ZV-SIM-2");
        // Each call builds its own coordinate system: changing one record leaves the other.
        EXPECT_NE(first.coordinateSystem, second.coordinateSystem);
        // With the serials made equal, any other difference that configToXml writes shows up as
        // differing text.
        second.serial = first.serial;
        EXPECT_EQ(configToXml(second), configToXml(first));
    }
}

TEST_F(MockConfigurationXml, WritesTheLegacyDocumentAndReadsBackAsFormat11)
{
    for (const ModelCase& m : MODELS) {
        SCOPED_TRACE(static_cast<int>(m.model));
        const Configuration built = getMockConfiguration("ZV-SIM-1", m.model);
        const std::string document = configToLegacyXml(built, ConfigFormat::Format11);
        EXPECT_NE(document.find("format=\"11\""), std::string::npos);
        const Configuration back = configFromLegacyXml(document, ConfigFormat::Format11);
        EXPECT_EQ(back.format, 11);
        // A written built-in record carries no signature a reader could trust.
        EXPECT_EQ(back.signature.value, "");
        EXPECT_FALSE(back.signature.valid);
        // The expectation is the built record with just the valid flag cleared, so every other
        // field compared must survive the round trip.
        Configuration expected = built;
        expected.signature.valid = false;
        test::expectSameConfiguration(back, expected);
        // Writing the record again must reproduce the text exactly, even though the valid flag has
        // changed in between.
        EXPECT_EQ(configToLegacyXml(back, ConfigFormat::Format11), document);
    }
}

// Collects copies of what the provider emits, in order of arrival, so they can be inspected after
// the request.
struct Answers
{
    std::vector<Configuration> found;
    std::vector<QString> notFound;
};

// The lambdas hold a reference, so answers must outlive the last request made to the provider.
// Connected without a context object, they run directly in the emitting call, which lets a test
// look at the vectors as soon as a request returns. Both signals are recorded so that a test can
// also show that no refusal came.
void listen(ConfigurationProvider& provider, Answers& answers)
{
    QObject::connect(&provider, &ConfigurationProvider::configurationFound,
                     [&answers](const Configuration& c) { answers.found.push_back(c); });
    QObject::connect(&provider, &ConfigurationProvider::configurationNotFound,
                     [&answers](const QString& serial) { answers.notFound.push_back(serial); });
}

TEST(MockConfigurationProvider, AnswersEachRequestAtOnceWithTheBuiltInConfigurationOfTheSerial)
{
    // Without a fixed configuration the provider builds a record from its model and the requested
    // serial.
    MockConfigurationProvider provider(ZvModel::ZVK2, std::nullopt);
    Answers answers;
    listen(provider, answers);
    test::LogCapture log;
    provider.configurationRequested("ZV-SIM-1");
    ASSERT_EQ(answers.found.size(), 1u); // before the call returned
    provider.configurationRequested("ZV-SIM-2");
    ASSERT_EQ(answers.found.size(), 2u);
    EXPECT_TRUE(answers.notFound.empty());
    // One line per request, hence two.
    EXPECT_EQ(log.matching("Mock config").size(), 2u);
    EXPECT_TRUE(log.contains("Mock config", spdlog::level::info));

    EXPECT_EQ(answers.found[0].serial, "ZV-SIM-1");
    EXPECT_EQ(answers.found[1].serial, "ZV-SIM-2");
    EXPECT_EQ(answers.found[0].version, "ZV-K2");
    EXPECT_EQ(answers.found[0].coordinateSystem->incubatorType().value(), "NSW");
    EXPECT_NE(answers.found[0].coordinateSystem, answers.found[1].coordinateSystem);
    // Works on a copy, so that the serial can be aligned without touching the recorded answer.
    Configuration second = answers.found[1];
    second.serial = answers.found[0].serial;
    EXPECT_EQ(configToXml(second), configToXml(answers.found[0]));
}

TEST(MockConfigurationProvider, AFixedConfigurationIsAnsweredWhateverTheSerial)
{
    // The fixed record's model differs from the provider's on purpose: an answer built from ZVK1
    // would carry version "ZV-K5", not "ZVK6".
    Configuration fixed = getMockConfiguration("ZV-FIXED", ZvModel::ZVK6);
    // Marks the record, so that the answers can be told from a freshly built one and from the
    // later change to 43.
    fixed.configVersion = 42;
    MockConfigurationProvider provider(ZvModel::ZVK1, fixed);
    fixed.configVersion = 43; // the provider holds its own copy
    Answers answers;
    listen(provider, answers);
    provider.configurationRequested("ZV-OTHER");
    provider.configurationRequested("");
    ASSERT_EQ(answers.found.size(), 2u);
    for (const Configuration& c : answers.found) {
        EXPECT_EQ(c.serial, "ZV-FIXED");
        EXPECT_EQ(c.version, "ZVK6");
        EXPECT_EQ(c.configVersion, 42);
    }
    EXPECT_TRUE(answers.notFound.empty());
}

TEST(MockConfigurationProvider, AModelWithoutFirmwareIdentifierIsRefusedAtConstruction)
{
    // No request is made here: the constructor itself must throw, before anyone could listen for
    // an answer.
    test::expectLoggedThrow<LogicError>(
        [] { MockConfigurationProvider provider(static_cast<ZvModel>(9), std::nullopt); }, "Unknown model: 9");
    // With a fixed configuration the model is never used.
    MockConfigurationProvider provider(static_cast<ZvModel>(9), getMockConfiguration("ZV-FIXED", ZvModel::ZVK1));
    Answers answers;
    listen(provider, answers);
    provider.configurationRequested("ZV-FIXED");
    EXPECT_EQ(answers.found.size(), 1u);
}

} // namespace

} // namespace zv
