/*
 * Covers two groups of conversions: quality values to and from text, and the library's types to
 * and from Qt's meta-type system. Unknown texts and values do not throw; they yield a fallback and
 * log one error each. The meta-type tests call registerDefinitionsMetaTypes() first, since looking
 * up a type by name depends on the registration.
 */
#include <definitions/CycleId.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/stage/LocationList.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <QMetaType>
#include <QVariant>

#include <gtest/gtest.h>

namespace zv {
namespace {

// Each listed value must survive the way to text and back. The two literal checks pin the
// spelling, which a round trip alone would not notice changing.
TEST(QualityTest, TextsRoundTrip)
{
    for (const auto quality :
         {CalibrationQuality::High, CalibrationQuality::Poor, CalibrationQuality::Bad, CalibrationQuality::Invalid})
        EXPECT_EQ(calibQualityFromString(calibQualityToString(quality)), quality);
    for (const auto quality : {FocusQuality::Passed, FocusQuality::Failed, FocusQuality::Unknown})
        EXPECT_EQ(focusQualityFromString(focusQualityToString(quality)), quality);
    EXPECT_EQ(calibQualityToString(CalibrationQuality::Poor), "POOR");
    EXPECT_EQ(focusQualityToString(FocusQuality::Passed), "PASSED");
}

TEST(QualityTest, UnknownTextFallsBackWithOneError)
{
    // Matching is exact: a different case, a leading space and the empty text are all unknown.
    for (const std::string text : {"high", " HIGH", "", "EXCELLENT"}) {
        SCOPED_TRACE(text);
        test::LogCapture log;
        EXPECT_EQ(calibQualityFromString(text), CalibrationQuality::Invalid);
        EXPECT_EQ(focusQualityFromString(text), FocusQuality::Unknown);
        EXPECT_EQ(log.matching("Undefined calib quality " + text).size(), 1u);
        EXPECT_EQ(log.matching("Undefined focus quality " + text).size(), 1u);
        // One line per failed conversion and nothing else, so two in total.
        EXPECT_EQ(log.lines().size(), 2u);
    }
}

TEST(QualityTest, UnknownValueGivesAnEmptyTextWithOneError)
{
    test::LogCapture log;
    // The casts produce values outside the enumerators. The result is an empty text, and the
    // number appears only in the log.
    EXPECT_EQ(calibQualityToString(static_cast<CalibrationQuality>(9)), "");
    EXPECT_EQ(focusQualityToString(static_cast<FocusQuality>(-1)), "");
    EXPECT_TRUE(log.contains("Unsupported CalibrationQuality value 9", spdlog::level::err));
    EXPECT_TRUE(log.contains("Unsupported FocusQuality value -1", spdlog::level::err));
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST(MetaTypesTest, ShortAndQualifiedNamesResolveToOneType)
{
    registerDefinitionsMetaTypes();
    // Registering a second time must be harmless.
    registerDefinitionsMetaTypes();
    for (const char* name :
         {"AcquisitionSettings", "CalibrationQuality", "Configuration", "CycleId", "FluoChannel", "FluoParameters",
          "Location", "LocationList", "MicroscopeDescription", "Position", "ReconstructionData",
          "ReconstructionSettings", "RegularizationSettings", "SetupMetadata"}) {
        SCOPED_TRACE(name);
        const QMetaType plain = QMetaType::fromName(name);
        // Both spellings, such as "Location" and "zv::Location", must lead to the same type id,
        // because signatures and stored names may use either.
        const QMetaType qualified = QMetaType::fromName(QByteArray("zv::") + name);
        ASSERT_TRUE(plain.isValid());
        EXPECT_EQ(plain.id(), qualified.id());
    }
    // Equal ids only show that the two names agree; this ties the name to the C++ type itself.
    EXPECT_EQ(QMetaType::fromName("SetupMetadata").id(), qMetaTypeId<SetupMetadata>());
}

TEST(MetaTypesTest, RecordsTravelInVariants)
{
    registerDefinitionsMetaTypes();
    const LocationList locations({Location(WellAddress(1, 2, ""), Position(), 0, "location", "Location")}, "");
    const QVariant variant = QVariant::fromValue(locations);
    // The variant must hand back an equal record with its contents, not merely one of the right
    // type.
    EXPECT_EQ(variant.value<LocationList>(), locations);
    EXPECT_EQ(QVariant::fromValue(CycleId(4)).value<CycleId>(), CycleId(4));
    EXPECT_EQ(QVariant::fromValue(CalibrationQuality::Bad).value<CalibrationQuality>(), CalibrationQuality::Bad);
}

TEST(MetaTypesTest, DefaultConstructionOfARefusingRecordThrows)
{
    registerDefinitionsMetaTypes();
    const QMetaType type = QMetaType::fromName("zv::SetupMetadata");
    test::LogCapture log;
    // Into storage of our own: QMetaType::create would not free its block when the constructor throws.
    alignas(SetupMetadata) unsigned char storage[sizeof(SetupMetadata)];
    // construct() runs the default constructor in the given storage. As that throws, no object
    // comes into being and none has to be destroyed.
    EXPECT_THROW(type.construct(storage), LogicError);
    EXPECT_TRUE(log.contains("Cannot generate default instance", spdlog::level::err));
}

} // namespace
} // namespace zv
