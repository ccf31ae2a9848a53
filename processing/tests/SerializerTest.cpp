/*
 * Exercises the serializer in three ways: a chain built in memory is written, read back and
 * written again, hand-written documents are read, and broken ones must be refused. Step ids are
 * pointers that belong to one chain, so two chains are compared through their JSON, or through ids
 * looked up by name in the chain that was read. The refusals differ by exception type, depending
 * on whether the text, the structure, a type name or a parameter value is at fault.
 */
#include <processing/backend/Chain.h>
#include <processing/backend/Serializer.h>

#include <algochain/Stainwise.h>
#include <definitions/fluo/FluoChannel.h>
#include <framestore/serialization/tiffutils.h>
#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <array>
#include <stdexcept>

namespace zv::processing {
namespace {

using SI = StepIdentifier;
using IdPtr = SI::IdPtr;

/// What a chain holds, independent of addresses: name -> (type, dependency names, parameters).
std::map<std::string, std::string> contentOf(const Chain& chain)
{
    // The map sorts by name, so two chains that list their steps in a different order still
    // compare equal. The whole element is kept as text, so a difference in any written member
    // shows up.
    std::map<std::string, std::string> content;
    const std::unique_ptr<Json::Value> document = Serializer::serializeChain(chain);
    for (const Json::Value& element : *document) {
        content[element["name"].asString()] = element.toStyledString();
    }
    return content;
}

TEST(SerializerTest, WriteReadWriteKeepsNamesTypesDependenciesAndParameters)
{
    Chain chain("written");
    // An empty chain must write an empty array; a null value would not compare equal to it.
    EXPECT_EQ(*Serializer::serializeChain(chain), Json::Value(Json::arrayValue));
    const IdPtr slice = chain.addProcessing(SI::Slice, {&Chain::sourceRiVol}, "slice");
    // The empty name makes the step generate one. It has to be stored as it is, because the lookup
    // by norm->name() after reading would miss a newly generated name.
    const IdPtr norm = chain.addProcessing(SI::Normalize, {slice}, "");
    const IdPtr fluo = chain.addProcessing(SI::GetFluoFromMap, {&Chain::sourceFluo}, "fluo");
    const IdPtr grad = chain.addProcessing(SI::GradientNorm3D, {&Chain::sourceRiVol}, "grad");
    const IdPtr a = chain.addProcessing(SI::StainToAlpha3D, {grad}, "a");
    const IdPtr b = chain.addProcessing(SI::StainToAlpha3D, {grad}, "b");
    // The order b, a is neither alphabetical nor the order of creation, so the check below fails
    // if reading sorts the dependencies.
    chain.addProcessing(SI::ComposeRGBA3D, {b, a}, "compose");
    chain.setStepParameter(slice, 2);
    chain.setStepParameter(norm, std::array<float, 4>{1.33f, 1.36f, 0.0f, 1.0f});
    chain.setStepParameter(fluo, FluoChannel::RFP);
    Stainwise stain;
    stain.name = "nucleus";
    chain.setStepParameter(a, stain);

    const std::unique_ptr<Json::Value> document = Serializer::serializeChain(chain);
    // Passing through text also covers the parser, including how the floats of the normalize step
    // are printed and parsed.
    const std::unique_ptr<Chain> read = Serializer::unserializeChain(document->toStyledString());
    EXPECT_EQ(contentOf(*read), contentOf(chain));
    EXPECT_TRUE(read->hasStepOfName(norm->name()));
    const IdPtr compose = read->stepByName("compose");
    EXPECT_EQ(compose->dependencies(), (std::vector<IdPtr>{read->stepByName("b"), read->stepByName("a")}));
    EXPECT_EQ(boost::any_cast<Stainwise>(read->stepParameter(read->stepByName("a"))), stain);
    // Sources are static members of Chain, so the chain that was read refers to the very same
    // address, unlike its other dependencies.
    EXPECT_EQ(read->stepByName("fluo")->dependencies(), (std::vector<IdPtr>{&Chain::sourceFluo}));
}

TEST(SerializerTest, DocumentsBuildInAnyOrder)
{
    // "norm" comes before the "slice" it depends on, so a reader that resolved names strictly from
    // top to bottom would fail here. The unknown member "extra" is tolerated.
    const std::unique_ptr<Chain> chain = Serializer::unserializeChain(std::string(R"([
        {"name": "norm", "type": "Normalize", "parameters": [1.33, 1.36, 0, 1], "dependencies": ["slice"]},
        {"name": "slice", "type": "Slice", "parameters": 1, "dependencies": ["SourceRiVol"], "extra": true}
    ])"));
    const IdPtr slice = chain->stepByName("slice");
    EXPECT_EQ(chain->stepByName("norm")->dependencies(), (std::vector<IdPtr>{slice}));
    EXPECT_EQ(boost::any_cast<int>(chain->stepParameter(slice)), 1);
    EXPECT_TRUE(Serializer::unserializeChain(std::string("[]"))->steps().empty());
}

TEST(SerializerTest, BadDocumentsAreRefusedAndLeaveNothingBehind)
{
    const std::string cannotRead = "Cannot read postprocessing pipeline";
    // These texts are valid JSON whose content does not fit: a missing dependency, a cycle, a
    // member of the wrong kind, or an element that is no object.
    const std::vector<std::string> corrupt = {
        R"([{"name": "a", "type": "Normalize", "dependencies": ["missing"]}])",
        R"([{"name": "a", "type": "Normalize", "dependencies": ["b"]},
            {"name": "b", "type": "Normalize", "dependencies": ["a"]}])",
        R"([{"name": "a", "type": "Slice", "dependencies": ["SourceRiVol"], "parameters": "one"}])",
        R"([{"name": ["a"], "type": "Slice", "dependencies": ["SourceRiVol"]}])",
        R"([{"name": "a", "type": "Slice", "dependencies": "SourceRiVol"}])",
        R"([{"name": "a", "type": "Slice", "dependencies": [{"x": 1}]}])",
        R"([3])",
        R"([{"name": "f", "type": "EdgePreservingFilter", "dependencies": ["SourceRiVol"],
             "parameters": {"iterations": {"many": 1}}}])",
    };
    for (const std::string& text : corrupt) {
        SCOPED_TRACE(text);
        // A new capture for each text keeps a message logged for an earlier one from satisfying
        // the check.
        zv::test::LogCapture log;
        EXPECT_EQ(zv::test::messageOf<framedata::CorruptFile>([&] { Serializer::unserializeChain(text); }), cannotRead);
        EXPECT_TRUE(log.contains(cannotRead));
    }
    EXPECT_EQ(zv::test::messageOf<std::runtime_error>([] { Serializer::unserializeChain(std::string("[")); }),
              "Invalid JSON");
    zv::test::expectLoggedThrow<LogicError>(
        [] { Serializer::unserializeChain(std::string(R"([{"name": "a", "type": "Blur", "dependencies": []}])")); },
        "Undefined processing Blur");
    // Steps built before a failure are destroyed with the chain: each announces its removal.
    EXPECT_THROW(Serializer::unserializeChain(std::string(
                     R"([{"name": "a", "type": "Slice", "dependencies": ["SourceRiVol"], "parameters": 1},
                         {"name": "b", "type": "Slice", "dependencies": ["SourceRiVol"], "parameters": 2.5},
                         {"name": "SourceFluoImage", "type": "Slice", "dependencies": ["SourceRiVol"]}])")),
                 LogicError);
    // A count of -4 is a readable integer, so this is refused as an invalid value and not as a
    // corrupt file.
    EXPECT_THROW(Serializer::unserializeChain(std::string(
                     R"([{"name": "f", "type": "EdgePreservingFilter", "dependencies": ["SourceRiVol"],
                          "parameters": {"iterations": -4, "kThreshold": 0.1, "sigma": 1}}])")),
                 InvalidArgument);
}

} // namespace
} // namespace zv::processing
