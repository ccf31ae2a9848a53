/*
 * Converts single file records of a frame index with toProperty and checks the annotation class,
 * the split path and the errors. Helpers assemble the JSON: a frame taken from the fixture gets
 * one record and the fixed annotations a test wants. For an RI volume the conversion first fills
 * in missing keys, from defaults and from the medium in the frame's fixed annotations, and keeps
 * them in the record. The tests therefore look at the converted result and at the record
 * afterwards.
 */
#include "MdsFixture.h"

#include <storage/vol_files/mds/index/ImplFrameIndex.h>

#include <framestore/annotations/FluoAnnotations.h>
#include <framestore/annotations/HoloStack.h>
#include <framestore/annotations/RIVol.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

namespace {

using zv::storage::mds::ImplFrameIndex;

/// A frame index holding one file record of the type with these annotations, and the fixed
/// annotations given.
ImplFrameIndex frameWith(const std::string& type, const std::string& path, const Json::Value& annotations,
                         const Json::Value& fixed = Json::Value(Json::arrayValue))
{
    // The fixture's frame supplies the remaining fields. Its fixed annotations and files are
    // replaced, so files()[0] is the record given here.
    Json::Value frame = zv::parseFromString(zv::test::readText(zv::test::MDS_FIXTURE / "0000000000" / "index.json"));
    frame["annotations"]["fixed"] = fixed;
    Json::Value file;
    file["type"] = type;
    file["path"] = path;
    file["annotations"] = annotations;
    file["isprocessed"] = true;
    frame["files"] = Json::Value(Json::arrayValue);
    frame["files"].append(file);
    return ImplFrameIndex(frame);
}

Json::Value entries(std::initializer_list<Json::Value> list)
{
    // Starts as an array value, so an empty list yields an empty array and not null.
    Json::Value array(Json::arrayValue);
    for (const auto& entry : list)
        array.append(entry);
    return array;
}

/// An RI volume's annotations without any of the keys the conversion completes.
Json::Value bareRIVolume()
{
    using zv::test::annotation;
    Json::Value minMax(Json::arrayValue);
    minMax.append("1.33");
    minMax.append("1.42");
    Json::Value voxel(Json::arrayValue);
    voxel.append("2e-07");
    voxel.append("1e-07");
    voxel.append("1.5e-07");
    return entries({annotation("minMaxRIValues", "array<float>", minMax),
                    annotation("voxelSize", "array<float>", voxel), annotation("failed", "bool", false),
                    annotation("setMsec", "string", "500")});
}

// The fixed list spells the key mountingMediumName, while an RI-volume record holds it as
// moutingMediumName; the conversion carries the value from one to the other.
Json::Value mediumFixed()
{
    return entries({zv::test::annotation("mountingMediumName", "string", "oil"),
                    zv::test::annotation("mountingMediumRI", "float", "1.5")});
}

// Here typeid yields the dynamic type of the annotations, so the class has to match exactly; the
// postprocessing row expects plain Annotations.
TEST(MdsFileRecordsTest, EachTypeBuildsItsAnnotationRecord)
{
    using zv::test::annotation;
    Json::Value bandPass(Json::arrayValue);
    for (const char* value : {"256", "250", "170"})
        bandPass.append(value);
    struct Row
    {
        std::string type;
        Json::Value annotations;
        // A reference, as std::type_info cannot be copied; the objects typeid refers to live until
        // the program ends.
        const std::type_info& record;
        std::string frameDataType;
    };
    const Row rows[] = {
        {"hologramstack",
         entries({annotation("bandPass", "array<float>", bandPass), annotation("setMsec", "string", "500")}),
         typeid(zv::annotations::HoloStack), "hologramstack"},
        {"rivolume", bareRIVolume(), typeid(zv::annotations::RIVol), "rivolume"},
        {"fluorescence",
         entries({annotation("channel", "string", "DAPI"), annotation("intensity", "int", 30),
                  annotation("gain", "int", 10), annotation("exposure", "int", 250)}),
         typeid(zv::FluoAnnotations), "fluorescence"},
        {"postprocessing", Json::Value(Json::arrayValue), typeid(zv::annotations::Annotations), "postprocessing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        const auto frame = frameWith(row.type, "tiff16@./sub/data.tiff", row.annotations, mediumFixed());
        const auto converted = frame.files()[0].toProperty();
        EXPECT_EQ(typeid(converted.annotations()), row.record);
        EXPECT_EQ(converted.frameDataType().value(), row.frameDataType);
        // The path is split at the @: the format stands before it, and the leading ./ is dropped
        // and reported as RELATIVE.
        EXPECT_EQ(converted.serializeFormat().value(), "tiff16");
        EXPECT_EQ(converted.path().value(), "sub/data.tiff");
        EXPECT_EQ(converted.protocol(), zv::storage::AcquiredFile::RELATIVE);
        EXPECT_TRUE(converted.processed().value());
    }
    // rows[2] is the fluorescence row, so the table order matters. This type converts without any
    // fixed annotations.
    const auto fluo = frameWith("fluorescence", "tiff@./f.tiff", rows[2].annotations).files()[0].toProperty();
    const auto& parameters = dynamic_cast<const zv::FluoAnnotations&>(fluo.annotations()).params();
    // The stored integer 250 is in milliseconds and comes out as 0.25 seconds.
    EXPECT_DOUBLE_EQ(parameters.exposure().value().count(), 0.25);
    EXPECT_EQ(parameters.channel().value(), "DAPI");
    // The record has no key for this; 1 is the default.
    EXPECT_EQ(parameters.fireEach().value(), 1);
    EXPECT_EQ(parameters.gain().value(), 10);
    EXPECT_EQ(parameters.intensity().value(), 30);
}

// A type outside the table above does not fail the conversion: its name is kept, its annotations
// are dropped and an error is logged. The capture has to exist before toProperty runs to see that
// line.
TEST(MdsFileRecordsTest, AnotherTypeIsLoggedAndKeepsNoAnnotations)
{
    const auto frame = frameWith("riplane", "tiff@./plane.tiff", entries({zv::test::annotation("anything", "int", 1)}));
    zv::test::LogCapture log;
    const auto converted = frame.files()[0].toProperty();
    EXPECT_EQ(typeid(converted.annotations()), typeid(zv::annotations::Annotations));
    EXPECT_EQ(converted.frameDataType().value(), "riplane");
    EXPECT_TRUE(log.contains(" unexpected file of type 201 stored in mds-type archive. Annotations will be ignored.",
                             spdlog::level::err));
}

TEST(MdsFileRecordsTest, AnRIVolumeIsCompletedOnceAndKeepsWhatItStores)
{
    const auto frame = frameWith("rivolume", "tiff@./ri.tiff", bareRIVolume(), mediumFixed());
    // A reference into the frame, not a copy, because the checks below look at what the conversion
    // added to this very record.
    const auto& record = frame.files()[0];
    const auto first = record.toProperty();
    const auto& volume = dynamic_cast<const zv::annotations::RIVol&>(first.annotations());
    EXPECT_TRUE(volume.hasQualityWarning().value());
    EXPECT_DOUBLE_EQ(volume.carrierWavesMeanRadius().value(), 0.0);
    EXPECT_EQ(volume.unwrappedHologramCount().value(), 0);
    EXPECT_EQ(volume.mountingMediumName().value(), "oil");
    EXPECT_DOUBLE_EQ(volume.mountingMediumRI().value().value, 1.5);
    // The record keeps the completed keys, under the medium name's stored spelling.
    const auto& annotations = record.annotations();
    EXPECT_TRUE(annotations.get<bool>("hasQualityWarning"));
    EXPECT_EQ(annotations.get<std::string>("moutingMediumName"), "oil");
    EXPECT_FALSE(annotations.has("mountingMediumName"));
    EXPECT_EQ(annotations.displayName("unwrappedHolograms"), "unwrappedHolograms");

    // Taken after the first conversion, so a second one that added keys again would change the
    // list.
    const auto keys = annotations.keys();
    const auto second = record.toProperty();
    EXPECT_EQ(record.annotations().keys(), keys);
    EXPECT_EQ(second, first);

    // What the record stores wins over the completion.
    auto stored = bareRIVolume();
    stored.append(zv::test::annotation("hasQualityWarning", "bool", false));
    stored.append(zv::test::annotation("moutingMediumName", "string", "glycerol"));
    // The frame still offers oil, yet the stored glycerol stays: completion goes key by key and
    // fills in just what is absent.
    const auto kept = frameWith("rivolume", "tiff@./ri.tiff", stored, mediumFixed()).files()[0].toProperty();
    const auto& keptVolume = dynamic_cast<const zv::annotations::RIVol&>(kept.annotations());
    EXPECT_FALSE(keptVolume.hasQualityWarning().value());
    EXPECT_EQ(keptVolume.mountingMediumName().value(), "glycerol");
}

// The first problem ends the conversion. With no medium at all the error names mountingMediumRI;
// with the refractive index alone it names moutingMediumName, in the record's spelling.
TEST(MdsFileRecordsTest, FailuresNameTheFirstMissingOrMistypedKey)
{
    using zv::test::annotation;
    // Without the index's medium the RI-volume schema misses it; the added keys stay.
    const auto frame = frameWith("rivolume", "tiff@./ri.tiff", bareRIVolume());
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { frame.files()[0].toProperty(); },
                                                "MetaData: key \"mountingMediumRI\" is missing.");
    // Keys filled in before the throw are not taken back.
    EXPECT_TRUE(frame.files()[0].annotations().has("hasQualityWarning"));
    const auto nameOnly = frameWith("rivolume", "tiff@./ri.tiff", bareRIVolume(),
                                    entries({annotation("mountingMediumRI", "float", "1.5")}));
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { nameOnly.files()[0].toProperty(); },
                                                "MetaData: key \"moutingMediumName\" is missing.");
    // An entry of the wrong type fails differently from a missing one: boost::bad_get comes out
    // instead of OutOfRange.
    const auto mistypedMedium =
        frameWith("rivolume", "tiff@./ri.tiff", bareRIVolume(), entries({annotation("mountingMediumRI", "int", 1)}));
    EXPECT_THROW(mistypedMedium.files()[0].toProperty(), boost::bad_get);

    // gain is the one required key left out; fireEach is absent too but has a default.
    const auto fluo = frameWith("fluorescence", "tiff@./f.tiff",
                                entries({annotation("channel", "string", "GFP"), annotation("intensity", "int", 30),
                                         annotation("exposure", "int", 250)}));
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { fluo.files()[0].toProperty(); },
                                                "MetaData: key \"gain\" is missing.");
    // setMsec is an int here and a string in the other records, yet the missing bandPass is what
    // gets reported.
    const auto holo = frameWith("hologramstack", "tiff@./h.tiff", entries({annotation("setMsec", "int", 1500)}));
    zv::test::expectLoggedThrow<zv::OutOfRange>([&] { holo.files()[0].toProperty(); },
                                                "MetaData: key \"bandPass\" is missing.");
}

} // namespace
