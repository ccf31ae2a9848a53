/*
 * Checks the metadata schemas in two stages: construction of a schema object from a MetaDataSet,
 * and conversion of the validated set into property objects. The builder functions give one
 * complete set per schema, and schemaRows joins them with the schemas' KEYS, so that the tests on
 * missing keys, wrong kinds and extra keys run over them alike. Construction looks at the presence
 * and kind of keys, while array lengths are examined at conversion. The later tests change a value
 * of a complete set and expect either the converted result or a certain exception.
 */
#include <storage/vol_files/mds/MetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/AcquisitionSettingsMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/FluoParametersMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/FrameDescriptionMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/HoloStackMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/MicroscopeDescriptionMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/RIVolMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/ReconstructionDataMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/ReconstructionSettingsMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/RegularizationSettingsMetaDataSet.h>
#include <storage/vol_files/mds/metadatasets/RytovFieldMetaDataSet.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <definitions/fluo/FluoChannel.h>
#include <properties/ValidationError.h>

#include <boost/variant/get.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using zv::MetaDataSet;
using zv::storage::mds::AcquisitionSettingsMetaDataSet;
using zv::storage::mds::FluoParametersMetaDataSet;
using zv::storage::mds::FrameDescriptionMetaDataSet;
using zv::storage::mds::HoloStackMetaDataSet;
using zv::storage::mds::MicroscopeDescriptionMetaDataSet;
using zv::storage::mds::ReconstructionDataMetaDataSet;
using zv::storage::mds::ReconstructionSettingsMetaDataSet;
using zv::storage::mds::RegularizationSettingsMetaDataSet;
using zv::storage::mds::RIVolMetaDataSet;
using zv::storage::mds::RytovFieldMetaDataSet;

using IntArray = std::vector<int>;
using RealArray = std::vector<double>;
using TextArray = std::vector<std::string>;

/// A complete acquisition set: two channels, 40 time points every 1.5 s.
MetaDataSet acquisitionSet()
{
    MetaDataSet set;
    // The four integer arrays run parallel to fluoChannels: position 0 belongs to GFP, position 1
    // to DAPI. Exposures are in milliseconds, so 250 becomes 0.25 s. The four numbers of one
    // channel differ from each other, so a mix-up between arrays shows.
    set.set("measPeriod", 1500)
        .set("measNumber", 40)
        .set("riFireEach", 2)
        .set("mountingMediumName", std::string("water"))
        .set("mountingMediumRI", 1.337)
        .set("forceCalibration", true)
        .set("fluoChannels", TextArray{"GFP", "DAPI"})
        .set("fluoFireEach", IntArray{1, 3})
        .set("fluoExposures", IntArray{250, 1000})
        .set("fluoGains", IntArray{10, 20})
        .set("fluoIntensities", IntArray{30, 40});
    return set;
}

MetaDataSet microscopeSet()
{
    MetaDataSet set;
    // The serial number is text with leading zeros, which a detour through a number would lose,
    // and the revision is negative, so a sign has to survive too.
    set.set("model", std::string("HT-X1"))
        .set("serialNumber", std::string("0042"))
        .set("firmwareVersion", std::string("2.1.0"))
        .set("electronicsRevision", -3);
    return set;
}

MetaDataSet reconstructionSettingsSet()
{
    MetaDataSet set;
    // targetDims is stored as z, y, x: z = 64, y = 512, x = 256. Three different sizes let a
    // swapped axis show.
    set.set("apodization", 0.5)
        .set("maxWrappedPixels", 100)
        .set("targetDims", IntArray{64, 512, 256})
        .set("deltaZ", 1.0e-7)
        .set("minUnwrappedHologramsInSet", 20)
        .set("lowFringeQualityThreshold", 0.0)
        .set("outlierMADMultiplicator", 3.0)
        .set("fqMinimumDeviation", 0.05)
        .set("resMinimumDeviation", 100.0)
        .set("discMinimumDeviation", 1000.0);
    return set;
}

MetaDataSet reconstructionDataSet()
{
    MetaDataSet set;
    // Image sizes are stored with the vertical one first: holoDims gives y = 1024 and x = 2048,
    // cameraPixelSize gives height 3.45e-6 and width 5.0e-6. fourierFilter and bandPass hold two
    // coordinates and then a radius.
    set.set("holoDims", IntArray{1024, 2048})
        .set("fourierFilter", RealArray{10.0, 20.0, 5.0})
        .set("fourierFilterApod", 0.5)
        .set("mountingMediumRI", 1.337)
        .set("mountingMediumName", std::string("water"))
        .set("magnification", 60.0)
        .set("wavelength", 5.3e-7)
        .set("cameraPixelSize", RealArray{3.45e-6, 5.0e-6})
        .set("bandPass", RealArray{100.0, 200.0, 50.0});
    return set;
}

MetaDataSet regularizationSet()
{
    // The constructor takes its values by position and several neighbours share a type, so an
    // exchange would compile. RegularizationSettingsConversion reads them back by name: the
    // seventh and eighth, -17 and 9, are the bottom and top of the Fourier window.
    const RegularizationSettingsMetaDataSet values(true, 1.337, 0.0002, 7, 250, 300.5, -17, 9, 0.25, 0.5, true, false);
    return values.metaDataSet();
}

MetaDataSet holoStackSet()
{
    MetaDataSet set;
    // setMsec is a number of milliseconds written as text, not an int.
    set.set("bandPass", RealArray{100.0, 200.0, 50.0}).set("setMsec", std::string("1500"));
    return set;
}

MetaDataSet riVolSet()
{
    MetaDataSet set;
    // The key "moutingMediumName" is spelt as the schema expects it; any other spelling makes the
    // set incomplete. voxelSize runs depth, height, width.
    set.set("mountingMediumRI", 1.337)
        .set("moutingMediumName", std::string("water"))
        .set("minMaxRIValues", RealArray{1.33, 1.42})
        .set("voxelSize", RealArray{2.0e-7, 1.0e-7, 1.5e-7})
        .set("failed", false)
        .set("hasQualityWarning", true)
        .set("unwrappedHolograms", 90)
        .set("setMsec", std::string("2500"))
        .set("carrierWavesMeanRadius", 120.5);
    return set;
}

MetaDataSet rytovFieldSet()
{
    // Serves the tests that run over schemaRows, which need presence and kind of the values; the
    // numbers themselves are not read back.
    return RytovFieldMetaDataSet(RealArray{1.0, 2.0, 3.0}, RealArray{4.0, 5.0}, std::string("0"), 0.9, 3, 12)
        .metaDataSet();
}

MetaDataSet fluoParametersSet()
{
    // The order is channel, intensity, exposure in milliseconds, gain. The last three are all
    // integers, so the compiler does not notice an exchange.
    return FluoParametersMetaDataSet(std::string("GFP"), 30, 250, 10).metaDataSet();
}

MetaDataSet frameDescriptionSet()
{
    return FrameDescriptionMetaDataSet(TextArray{"rivolume"}, TextArray{"GFP"}, false, true).metaDataSet();
}

/// One schema's complete set and the validation of a set by that schema.
struct SchemaRow
{
    // Goes into the trace, so that a failure inside a loop tells which schema it belongs to.
    std::string name;
    // In the order of Schema::KEYS, on which the test of the first missing key relies.
    std::vector<std::string> keys;
    // Gives a new set on each call, so a test may damage the one it gets.
    std::function<MetaDataSet()> complete;
    // Throws when the schema refuses the set; a normal return means that it was accepted.
    std::function<void(const MetaDataSet&)> validate;
};

// Hides the schema's type: the template argument lives on inside the lambda, so rows for unrelated
// classes fit into one vector.
template <class Schema>
SchemaRow schemaRow(const std::string& name, std::function<MetaDataSet()> complete)
{
    std::vector<std::string> keys;
    // The keys are copied into std::string, because the tests join them into messages and pass
    // them to the set.
    for (const auto key : Schema::KEYS)
        keys.emplace_back(key);
    // Constructing the object is the whole check, so the object itself is thrown away.
    return {name, keys, std::move(complete), [](const MetaDataSet& set) { Schema validated(set); }};
}

// A schema has to be listed here to come under the tests that loop over all rows. One left out
// would not make any of them fail.
std::vector<SchemaRow> schemaRows()
{
    return {schemaRow<AcquisitionSettingsMetaDataSet>("acquisition settings", acquisitionSet),
            schemaRow<MicroscopeDescriptionMetaDataSet>("microscope description", microscopeSet),
            schemaRow<ReconstructionSettingsMetaDataSet>("reconstruction settings", reconstructionSettingsSet),
            schemaRow<ReconstructionDataMetaDataSet>("reconstruction data", reconstructionDataSet),
            schemaRow<RegularizationSettingsMetaDataSet>("regularization settings", regularizationSet),
            schemaRow<HoloStackMetaDataSet>("hologram stack", holoStackSet),
            schemaRow<RIVolMetaDataSet>("RI volume", riVolSet),
            schemaRow<RytovFieldMetaDataSet>("Rytov field", rytovFieldSet),
            schemaRow<FluoParametersMetaDataSet>("fluorescence parameters", fluoParametersSet),
            schemaRow<FrameDescriptionMetaDataSet>("frame description", frameDescriptionSet)};
}

/// Another kind of the same family, never a promotion: int for float and float for int.
MetaDataSet::Value otherKind(const MetaDataSet::Value& value)
{
    // which() is the position of the held type in the variant's list, so the case numbers depend
    // on that order. After a reordering boost::get could throw bad_get right here, outside the
    // caller's EXPECT_THROW.
    switch (value.which()) {
    case 0:
        // For example 40 becomes 40.0: the same number, yet a kind that the schema must refuse.
        return double(boost::get<int>(value));
    case 1:
        // The fraction is cut off, 1.337 to 1. The number does not matter, since the kind is what
        // is tested.
        return int(boost::get<double>(value));
    case 2:
        return TextArray{boost::get<std::string>(value)};
    case 3:
        return int(boost::get<bool>(value));
    case 6:
        // boost::get on a reference yields a reference, so both iterators belong to the same
        // array.
        return std::vector<double>(boost::get<IntArray>(value).begin(), boost::get<IntArray>(value).end());
    case 7:
        // Round brackets make as many ones as the source has elements; braces would mean a list of
        // two numbers. The length stays the same, so it cannot be the cause of a refusal.
        return IntArray(boost::get<std::vector<double>>(value).size(), 1);
    default:
        // Text stands in for the kinds left over, arrays of text among them.
        return std::string("text");
    }
}

TEST(MetaDataSetSchemasTest, EverySchemaNamesItsFirstMissingKeyInKeyOrder)
{
    for (const auto& row : schemaRows()) {
        SCOPED_TRACE(row.name);
        // The undamaged set has to pass first, otherwise the failures below would say nothing
        // about the removed key.
        EXPECT_NO_THROW(row.validate(row.complete()));
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            SCOPED_TRACE(row.keys[i]);
            auto set = row.complete();
            // With four keys and i = 1, the second and the fourth are removed and the message must
            // name the second. For the last key the condition below is false, so that key goes
            // alone.
            set.remove(row.keys[i]);
            // A later key missing too: the earlier one is named.
            if (i + 1 < row.keys.size())
                set.remove(row.keys.back());
            zv::test::expectLoggedThrow<zv::OutOfRange>([&] { row.validate(set); },
                                                        "MetaData: key \"" + row.keys[i] + "\" is missing.");
        }
    }
}

TEST(MetaDataSetSchemasTest, EverySchemaRefusesAnotherKindWithoutPromotion)
{
    for (const auto& row : schemaRows()) {
        SCOPED_TRACE(row.name);
        for (const auto& key : row.keys) {
            SCOPED_TRACE(key);
            auto set = row.complete();
            // The old value is read and converted before set() runs, so reading and replacing the
            // same key in one statement is in order.
            set.set(key, otherKind(set.at(key)), key);
            // The key is present, so the failure is bad_get and not the OutOfRange of a missing
            // key.
            EXPECT_THROW(row.validate(set), boost::bad_get);
        }
    }
}

TEST(MetaDataSetSchemasTest, ExtraKeysAreKeptAndReadable)
{
    for (const auto& row : schemaRows()) {
        SCOPED_TRACE(row.name);
        auto set = row.complete();
        set.set("extra", std::string("kept"));
        EXPECT_NO_THROW(row.validate(set));
    }
    auto set = acquisitionSet();
    set.set("extra", 7);
    const AcquisitionSettingsMetaDataSet validated(set);
    EXPECT_EQ(validated.get<int>("extra"), 7);
    // The schema's 11 keys and the extra one make 12.
    EXPECT_EQ(validated.keys().size(), AcquisitionSettingsMetaDataSet::KEYS.size() + 1);
}

TEST(MetaDataSetSchemasTest, ADefaultConstructedSetHasNothingToRead)
{
    // Without an underlying set there is nothing to search, hence LogicError in place of the
    // OutOfRange for a missing key.
    AcquisitionSettingsMetaDataSet empty;
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { empty.get<int>("measPeriod"); },
        "Can't get key \"measPeriod\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");
    // Called on a const object here and on a non-const one below, since both ways to the
    // underlying set have to refuse.
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { std::as_const(empty).metaDataSet(); },
        "Can't get underlying MetaDataSet of ValidatedMetaDataSet: no underlying MetaDataSet");
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { empty.metaDataSet(); },
        "Can't get underlying MetaDataSet of ValidatedMetaDataSet: no underlying MetaDataSet");
    // A copy of an empty set is empty too.
    AcquisitionSettingsMetaDataSet copy(AcquisitionSettingsMetaDataSet{acquisitionSet()});
    copy = empty;
    EXPECT_THROW(copy.keys(), zv::LogicError);
}

TEST(MetaDataSetSchemasTest, AValidatedSetKeepsItsContentsWhenTheSourceChanges)
{
    auto source = acquisitionSet();
    const AcquisitionSettingsMetaDataSet validated(source);
    // If the set were shared, the key would vanish from the validated object as well, and that
    // object would no longer meet its own schema.
    source.remove("measPeriod");
    EXPECT_EQ(validated.get<int>("measPeriod"), 1500);
}

TEST(MetaDataSetSchemasTest, ValuesAreStoredUnderTheirKeysAsDisplayNames)
{
    // One argument for each of the 11 keys, matched by position.
    const AcquisitionSettingsMetaDataSet fromValues(1500, 40, 2, std::string("water"), 1.337, true, TextArray{"GFP"},
                                                    IntArray{1}, IntArray{250}, IntArray{10}, IntArray{30});
    EXPECT_EQ(fromValues.metaDataSet().keys().size(), 11u);
    // This constructor is given no labels, so the key serves as its own display name. Sets
    // extracted from an index are labelled from the index's table instead.
    for (const auto key : AcquisitionSettingsMetaDataSet::KEYS)
        EXPECT_EQ(fromValues.metaDataSet().displayName(std::string(key)), key);
    EXPECT_EQ(fromValues.get<std::string>("mountingMediumName"), "water");
    // The same values through a set validate alike.
    EXPECT_NO_THROW(AcquisitionSettingsMetaDataSet{fromValues.metaDataSet()});
}

TEST(MetaDataSetSchemasTest, AssigningASetWithoutAKeyFailsAndKeepsThatSet)
{
    AcquisitionSettingsMetaDataSet validated(acquisitionSet());
    auto broken = acquisitionSet();
    broken.remove("fluoGains");
    // The object has already taken the new set when the check fails. After the throw it holds the
    // refused set: reading fluoGains fails, where the earlier set would have given {10, 20}. Code
    // that catches the exception must not go on as if the assignment had been undone.
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { validated = broken; }, "MetaData: key \"fluoGains\" is missing.");
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { validated.get<IntArray>("fluoGains"); },
                                                "MetaData: key \"fluoGains\" is missing.");
}

TEST(MetaDataSetSchemasTest, AcquisitionSettingsConversion)
{
    const auto settings = AcquisitionSettingsMetaDataSet(acquisitionSet()).toAcquisitionSettings();
    // 1500 ms / 1000 = 1.5 s.
    EXPECT_DOUBLE_EQ(settings.measurementPeriod().value().count(), 1.5);
    EXPECT_EQ(settings.measurementNumber().value(), 40);
    // Derived from measNumber: counted from 0, the last of 40 cycles is 39.
    EXPECT_EQ(settings.lastKnownCycle().value(), 39);
    EXPECT_EQ(settings.mountingMediumName().value(), "water");
    EXPECT_DOUBLE_EQ(settings.mountingMediumRI().value().value, 1.337);
    EXPECT_TRUE(settings.forceCalibration().value());
    // The set has no key for a save path, so the conversion supplies this text.
    EXPECT_EQ(settings.savePath().value(), boost::filesystem::path("unknown"));
    // ASSERT ends the test on a wrong size, because the next line indexes the element.
    ASSERT_EQ(settings.areas().size(), 1u);
    const auto& area = settings.areas()[0];
    EXPECT_EQ(area.riFireEach().value(), 2);
    const auto& fluo = area.fluoConfiguration();
    ASSERT_EQ(fluo.size(), 2u);
    // Entry 0 is gathered from position 0 of the five arrays: GFP, 1, 250 ms, gain 10, intensity
    // 30.
    EXPECT_EQ(fluo[0].channel().value(), "GFP");
    EXPECT_EQ(fluo[0].fireEach().value(), 1);
    EXPECT_DOUBLE_EQ(fluo[0].exposure().value().count(), 0.25);
    EXPECT_EQ(fluo[0].gain().value(), 10);
    EXPECT_EQ(fluo[0].intensity().value(), 30);
    EXPECT_EQ(fluo[1].channel().value(), "DAPI");
    EXPECT_DOUBLE_EQ(fluo[1].exposure().value().count(), 1.0);
}

TEST(MetaDataSetSchemasTest, AcquisitionLastKnownCycleAndChannelCount)
{
    const struct
    {
        int measNumber;
        // measNumber - 1, but not below -1: 1 gives 0, 0 gives -1, and -3 gives -1 instead of -4.
        int lastKnownCycle;
    } cycles[] = {{-3, -1}, {0, -1}, {1, 0}, {40, 39}};
    for (const auto& row : cycles) {
        SCOPED_TRACE(row.measNumber);
        auto set = acquisitionSet();
        set.set("measNumber", row.measNumber);
        EXPECT_EQ(AcquisitionSettingsMetaDataSet(set).toAcquisitionSettings().lastKnownCycle().value(),
                  row.lastKnownCycle);
    }
    // No channel: the other arrays are not looked at; fewer channels than entries: the rest is ignored.
    auto set = acquisitionSet();
    set.set("fluoChannels", TextArray{});
    set.set("fluoGains", IntArray{});
    EXPECT_EQ(AcquisitionSettingsMetaDataSet(set).toAcquisitionSettings().areas()[0].fluoConfiguration().size(), 0u);
    // Built anew, because the set above has an empty fluoGains, which would be too short for one
    // channel.
    set = acquisitionSet();
    set.set("fluoChannels", TextArray{"RFP"});
    EXPECT_EQ(AcquisitionSettingsMetaDataSet(set).toAcquisitionSettings().areas()[0].fluoConfiguration().size(), 1u);
}

TEST(MetaDataSetSchemasTest, AcquisitionRefusesShortFluorescenceArrays)
{
    for (const std::string key : {"fluoFireEach", "fluoExposures", "fluoGains", "fluoIntensities"}) {
        SCOPED_TRACE(key);
        auto set = acquisitionSet();
        // One entry against the two channels GFP and DAPI. The kind is right, so construction
        // succeeds and the refusal comes from the conversion.
        set.set(key, IntArray{5});
        const AcquisitionSettingsMetaDataSet validated(set);
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { validated.toAcquisitionSettings(); },
                                                         "Array \"" + key + "\" has 1 elements, at least 2 expected");
    }
    auto set = acquisitionSet();
    // Still two channels against two entries in each array, so the lengths are in order and the
    // name "UV" is what causes the refusal.
    set.set("fluoChannels", TextArray{"GFP", "UV"});
    EXPECT_THROW(AcquisitionSettingsMetaDataSet(set).toAcquisitionSettings(), zv::LogicError);
}

TEST(MetaDataSetSchemasTest, MicroscopeDescriptionConversion)
{
    const auto description = MicroscopeDescriptionMetaDataSet(microscopeSet()).toMicroscopeDescription();
    EXPECT_EQ(description.model().value(), "HT-X1");
    EXPECT_EQ(description.serial().value(), "0042");
    EXPECT_EQ(description.firmwareVersion().value(), "2.1.0");
    EXPECT_EQ(description.electronicsRevision().value(), -3);

    // Empty text is present and of the right kind, which is enough to pass; no content is
    // demanded.
    const MicroscopeDescriptionMetaDataSet fromValues(std::string(), std::string(), std::string(), 7);
    const auto empty = fromValues.toMicroscopeDescription();
    EXPECT_EQ(empty.model().value(), "");
    EXPECT_EQ(empty.electronicsRevision().value(), 7);

    // Keys are compared exactly.
    auto set = microscopeSet();
    set.remove("serialNumber");
    // Differs in the case of one letter, so it counts as an extra key while serialNumber remains
    // missing.
    set.set("SerialNumber", std::string("0042"));
    EXPECT_THROW(MicroscopeDescriptionMetaDataSet{set}, zv::OutOfRange);
    // The message names the key that the conversion reads first. Changing the order of reading
    // changes this text, here and in the like checks of the other schemas.
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { MicroscopeDescriptionMetaDataSet().toMicroscopeDescription(); },
        "Can't get key \"model\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");
}

TEST(MetaDataSetSchemasTest, ReconstructionSettingsConversion)
{
    // The second row shows that positions are counted from the front: x is still element 2, which
    // is 256, and not the last element, 9.
    const struct
    {
        IntArray targetDims;
    } rows[] = {{{64, 512, 256}}, {{64, 512, 256, 9}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.targetDims.size());
        auto set = reconstructionSettingsSet();
        set.set("targetDims", row.targetDims);
        const auto settings = ReconstructionSettingsMetaDataSet(set).toReconstructionSettings();
        EXPECT_EQ(settings.targetDims().x().value(), 256);
        EXPECT_EQ(settings.targetDims().y().value(), 512);
        EXPECT_EQ(settings.targetDims().z().value(), 64);
        EXPECT_DOUBLE_EQ(settings.voxelDepth().value().count(), 1.0e-7);
        EXPECT_DOUBLE_EQ(settings.apodization().value(), 0.5);
        EXPECT_EQ(settings.maxWrappedPixels().value(), 100);
        EXPECT_EQ(settings.minUnwrappedHologramsInSet().value(), 20);
        EXPECT_DOUBLE_EQ(settings.outlierMADMultiplicator().value(), 3.0);
        EXPECT_DOUBLE_EQ(settings.fqMinimumDeviation().value(), 0.05);
        EXPECT_DOUBLE_EQ(settings.resMinimumDeviation().value(), 100.0);
        EXPECT_DOUBLE_EQ(settings.discMinimumDeviation().value(), 1000.0);
        // No key of the set holds the Rytov dimensions, so the conversion takes them from the
        // constant.
        EXPECT_EQ(settings.rytovDimensions().x().value(),
                  zv::ReconstructionSettings::originalRytovDimensions.x().value());
        EXPECT_EQ(settings.rytovDimensions().y().value(),
                  zv::ReconstructionSettings::originalRytovDimensions.y().value());
    }
}

TEST(MetaDataSetSchemasTest, ReconstructionSettingsRefuseShortTargetDims)
{
    // An empty array and one that is a single element short of the three needed.
    for (const auto& dims : {IntArray{}, IntArray{64, 512}}) {
        SCOPED_TRACE(dims.size());
        auto set = reconstructionSettingsSet();
        set.set("targetDims", dims);
        // Built outside the lambda, so the test would fail here if construction refused the short
        // array. The expected exception has to come from the conversion.
        const ReconstructionSettingsMetaDataSet validated(set);
        zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { validated.toReconstructionSettings(); },
                                                         "Array \"targetDims\" has " + std::to_string(dims.size())
                                                             + " elements, at least 3 expected");
    }
}

TEST(MetaDataSetSchemasTest, ReconstructionDataConversion)
{
    const auto data = ReconstructionDataMetaDataSet(reconstructionDataSet()).toReconstructionData();
    // "holoDims" and "cameraPixelSize" are stored the other way round.
    EXPECT_EQ(data.hologramDimensions().x().value(), 2048);
    EXPECT_EQ(data.hologramDimensions().y().value(), 1024);
    EXPECT_DOUBLE_EQ(data.cameraPixelSize().width().value().count(), 5.0e-6);
    EXPECT_DOUBLE_EQ(data.cameraPixelSize().height().value().count(), 3.45e-6);
    // Read in storage order, x, y, radius, without the exchange made for the two sizes above.
    EXPECT_DOUBLE_EQ(data.fourierFilter().x().value(), 10.0);
    EXPECT_DOUBLE_EQ(data.fourierFilter().y().value(), 20.0);
    EXPECT_DOUBLE_EQ(data.fourierFilter().radius().value(), 5.0);
    EXPECT_DOUBLE_EQ(data.bandpass().coordI().value(), 100.0);
    EXPECT_DOUBLE_EQ(data.bandpass().coordJ().value(), 200.0);
    EXPECT_DOUBLE_EQ(data.bandpass().radius().value(), 50.0);
    // The property's display name begins with a capital, unlike the stored key "bandPass".
    EXPECT_EQ(data.bandpass().displayName(), "BandPass");
    EXPECT_DOUBLE_EQ(data.fourierFilterApod().value(), 0.5);
    EXPECT_DOUBLE_EQ(data.mountingMediumRI().value().value, 1.337);
    EXPECT_EQ(data.mountingMediumName().value(), "water");
    EXPECT_DOUBLE_EQ(data.magnification().value(), 60.0);
    EXPECT_DOUBLE_EQ(data.wavelength().value().count(), 5.3e-7);
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { ReconstructionDataMetaDataSet().toReconstructionData(); },
        "Can't get key \"holoDims\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");
}

/// Arrays shorter than a conversion reads are refused, never read past their end.
TEST(MetaDataSetSchemasTest, ConversionsRefuseShortArrays)
{
    struct Row
    {
        std::function<MetaDataSet()> complete;
        std::string key;
        // Has to be of the same kind as the value it replaces, or construction would throw bad_get
        // before any length is looked at.
        MetaDataSet::Value value;
        // The number of elements that the conversion needs, as quoted in the message.
        std::size_t expected;
        std::function<void(const MetaDataSet&)> convert;
    };
    // Each lambda does both steps, construction and conversion, so that rows of different schemas
    // share one signature.
    const auto data = [](const MetaDataSet& set) { ReconstructionDataMetaDataSet(set).toReconstructionData(); };
    const auto holo = [](const MetaDataSet& set) { HoloStackMetaDataSet(set).toHoloStack(); };
    const auto ri = [](const MetaDataSet& set) { RIVolMetaDataSet(set).toRIVol(); };
    const std::vector<Row> rows{
        {reconstructionDataSet, "holoDims", IntArray{1024}, 2, data},
        {reconstructionDataSet, "fourierFilter", RealArray{10.0, 20.0}, 3, data},
        {reconstructionDataSet, "cameraPixelSize", RealArray{}, 2, data},
        {reconstructionDataSet, "bandPass", RealArray{1.0}, 3, data},
        {holoStackSet, "bandPass", RealArray{1.0, 2.0}, 3, holo},
        {riVolSet, "voxelSize", RealArray{1.0e-7, 1.0e-7}, 3, ri},
        {riVolSet, "minMaxRIValues", RealArray{1.33}, 2, ri},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        auto set = row.complete();
        set.set(row.key, row.value, row.key);
        // Position 6 of the variant is the int array; anything else is taken for an array of
        // doubles, so a row of a third kind would make boost::get throw here. The size goes into
        // the message: holoDims as {1024} gives 1 element, at least 2 expected.
        const auto size = set.at(row.key).which() == 6 ? boost::get<IntArray>(set.at(row.key)).size()
                                                       : boost::get<RealArray>(set.at(row.key)).size();
        zv::test::expectLoggedThrow<zv::InvalidArgument>(
            [&] { row.convert(set); }, "Array \"" + row.key + "\" has " + std::to_string(size) + " elements, at least "
                                           + std::to_string(row.expected) + " expected");
    }
}

TEST(MetaDataSetSchemasTest, RegularizationSettingsConversion)
{
    // The values were passed by position and are now read by name, which shows that they reached
    // the right keys.
    const auto settings = RegularizationSettingsMetaDataSet(regularizationSet()).toRegularizationSettings();
    EXPECT_TRUE(settings.enabled().value());
    EXPECT_DOUBLE_EQ(settings.riBackground().value().value, 1.337);
    EXPECT_DOUBLE_EQ(settings.riDiffConvergenceThreshold().value(), 0.0002);
    EXPECT_EQ(settings.unconvergedPixelsCountConvergenceThreshold().value(), 7);
    EXPECT_EQ(settings.maximumIterations().value(), 250);
    EXPECT_DOUBLE_EQ(settings.fourierWindowRadius().value(), 300.5);
    EXPECT_EQ(settings.fourierWindowBottom().value(), -17);
    EXPECT_EQ(settings.fourierWindowTop().value(), 9);
    EXPECT_DOUBLE_EQ(settings.fourierWindowRadialApod().value(), 0.25);
    EXPECT_DOUBLE_EQ(settings.fourierWindowAxialApod().value(), 0.5);
    EXPECT_TRUE(settings.nonPositivityOn().value());
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { RegularizationSettingsMetaDataSet().toRegularizationSettings(); },
        "Can't get key \"nonPositivityOn\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");
    // Validated although never converted; keys are compared exactly.
    auto set = regularizationSet();
    set.remove("realPartOnlyOn");
    set.set("RealPartOnlyOn", false);
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { RegularizationSettingsMetaDataSet{set}; },
                                                "MetaData: key \"realPartOnlyOn\" is missing.");
}

TEST(MetaDataSetSchemasTest, SetMsecIsTheLeadingIntegerInMilliseconds)
{
    const struct
    {
        // The text is read in base 10. Leading blanks and a plus sign are accepted, "0012" is 12
        // and not octal, and reading stops at the first character that is no digit. "1500ms" thus
        // gives 1500, that is 1.5 s, but the letters are not evaluated as a unit: "2s" would mean
        // 2 ms.
        std::string text;
        double seconds;
    } rows[] = {{"1500", 1.5}, {"-250", -0.25}, {"0012", 0.012}, {"1500ms", 1.5}, {"  +40", 0.04}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto set = holoStackSet();
        set.set("setMsec", row.text);
        EXPECT_DOUBLE_EQ(HoloStackMetaDataSet(set).toHoloStack().timepoint().value().count(), row.seconds);
        // The hologram stack and the RI volume both carry this key and have to read it by the same
        // rule.
        auto ri = riVolSet();
        ri.set("setMsec", row.text);
        EXPECT_DOUBLE_EQ(RIVolMetaDataSet(ri).toRIVol().timepoint().value().count(), row.seconds);
    }
    // None of these has a digit where the number must begin, so there is nothing to convert. The
    // error is a standard exception, hence messageOf in place of expectLoggedThrow.
    for (const std::string text : {"", "ms1500", "-"}) {
        SCOPED_TRACE(text);
        auto set = holoStackSet();
        set.set("setMsec", text);
        EXPECT_EQ(zv::test::messageOf<std::invalid_argument>([&] { HoloStackMetaDataSet(set).toHoloStack(); }),
                  "invalid stoll argument");
    }
    auto set = holoStackSet();
    // Greater than 9223372036854775807, the largest value of a 64-bit long long, so the digits are
    // read but the result does not fit.
    set.set("setMsec", std::string("99999999999999999999"));
    EXPECT_EQ(zv::test::messageOf<std::out_of_range>([&] { HoloStackMetaDataSet(set).toHoloStack(); }),
              "stoll argument out of range");
}

TEST(MetaDataSetSchemasTest, HoloStackConversion)
{
    const auto stack = HoloStackMetaDataSet(holoStackSet()).toHoloStack();
    EXPECT_EQ(stack.bandpass().displayName(), "BandPass");
    EXPECT_DOUBLE_EQ(stack.bandpass().coordI().value(), 100.0);
    EXPECT_DOUBLE_EQ(stack.bandpass().coordJ().value(), 200.0);
    EXPECT_DOUBLE_EQ(stack.bandpass().radius().value(), 50.0);
    // The text "1500" of holoStackSet, in seconds.
    EXPECT_DOUBLE_EQ(stack.timepoint().value().count(), 1.5);
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { HoloStackMetaDataSet().toHoloStack(); },
        "Can't get key \"bandPass\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");
}

TEST(MetaDataSetSchemasTest, RIVolConversion)
{
    auto set = riVolSet();
    // Elements beyond those read are ignored.
    set.set("voxelSize", RealArray{2.0e-7, 1.0e-7, 1.5e-7, 9.0});
    set.set("minMaxRIValues", RealArray{1.33, 1.42, 7.0});
    const auto volume = RIVolMetaDataSet(set).toRIVol();
    // The width is element 2, 1.5e-7. If positions were counted from the end, the added 9.0 would
    // turn up here.
    EXPECT_DOUBLE_EQ(volume.voxelSize().width().value().count(), 1.5e-7);
    EXPECT_DOUBLE_EQ(volume.voxelSize().height().value().count(), 1.0e-7);
    EXPECT_DOUBLE_EQ(volume.voxelSize().depth().value().count(), 2.0e-7);
    // No entry of the set gives 96, so this depth does not come from the stored metadata.
    EXPECT_EQ(volume.depth().value(), 96);
    EXPECT_EQ(volume.mountingMediumName().value(), "water");
    EXPECT_DOUBLE_EQ(volume.mountingMediumRI().value().value, 1.337);
    // The pair is stored with the minimum first.
    EXPECT_DOUBLE_EQ(volume.minRIValue().value().value, 1.33);
    EXPECT_DOUBLE_EQ(volume.maxRIValue().value().value, 1.42);
    EXPECT_FALSE(volume.reconstructionFailed().value());
    EXPECT_TRUE(volume.hasQualityWarning().value());
    EXPECT_EQ(volume.unwrappedHologramCount().value(), 90);
    EXPECT_DOUBLE_EQ(volume.carrierWavesMeanRadius().value(), 120.5);
    EXPECT_DOUBLE_EQ(volume.timepoint().value().count(), 2.5);
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { RIVolMetaDataSet().toRIVol(); },
        "Can't get key \"voxelSize\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");

    // The stored spelling of the medium's name is the one checked.
    set = riVolSet();
    // The usual spelling is put in its place below and does not help: it counts as an extra key.
    set.remove("moutingMediumName");
    set.set("mountingMediumName", std::string("water"));
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { RIVolMetaDataSet{set}; },
                                                "MetaData: key \"moutingMediumName\" is missing.");
    // Two faults: the first in key order is reported.
    set = riVolSet();
    set.remove("failed");
    // An int where the schema wants a double, which alone would raise bad_get. "failed" comes
    // earlier in the key order, so the missing key is reported instead.
    set.set("carrierWavesMeanRadius", 120);
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { RIVolMetaDataSet{set}; }, "MetaData: key \"failed\" is missing.");
}

TEST(MetaDataSetSchemasTest, FluoParametersConversion)
{
    const auto parameters = FluoParametersMetaDataSet(fluoParametersSet()).toFluoParameters();
    EXPECT_EQ(parameters.channel().value(), "GFP");
    EXPECT_DOUBLE_EQ(parameters.exposure().value().count(), 0.25);
    EXPECT_EQ(parameters.gain().value(), 10);
    EXPECT_EQ(parameters.intensity().value(), 30);
    // The set was built from four values, none of them a fireEach, and the conversion gives 1.
    EXPECT_EQ(parameters.fireEach().value(), 1);

    // 1 ms is accepted and gives 0.001 s, while the 0 ms of the next check is refused.
    EXPECT_DOUBLE_EQ(
        FluoParametersMetaDataSet(std::string("GFP"), 30, 1, 10).toFluoParameters().exposure().value().count(), 0.001);
    EXPECT_THROW(FluoParametersMetaDataSet(std::string("GFP"), 30, 0, 10).toFluoParameters(), zv::ValidationError);
    // The second argument is the intensity: 30 passes above, 101 is refused.
    EXPECT_THROW(FluoParametersMetaDataSet(std::string("GFP"), 101, 250, 10).toFluoParameters(), zv::ValidationError);
    // An unknown channel raises LogicError and not ValidationError, as "UV" does in the
    // acquisition settings.
    EXPECT_THROW(FluoParametersMetaDataSet(std::string("FITC"), 30, 250, 10).toFluoParameters(), zv::LogicError);
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { FluoParametersMetaDataSet().toFluoParameters(); },
        "Can't get key \"intensity\": invalid ValidatedMetaDataSet: no underlying MetaDataSet");
}

} // namespace
