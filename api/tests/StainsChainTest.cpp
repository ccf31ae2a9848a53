// The chain "StainsManager": its fixed steps against the committed JSON form, the three steps of
// each stain and the order of the composition inputs.

#include "StainsManagerTestSupport.h"

#include <processing/backend/Serializer.h>

#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using SI = processing::StepIdentifier;

/// The chain's JSON form keyed by step name: the serializer lists steps in no fixed order.
std::map<std::string, Json::Value> stepsOf(const Json::Value& document)
{
    std::map<std::string, Json::Value> steps;
    for (const Json::Value& element : document) {
        // Steps sharing a name would collapse into one entry, so the size checks on this map also
        // catch duplicates.
        steps[element["name"].asString()] = element;
    }
    return steps;
}

std::map<std::string, Json::Value> chainOf(const InspectableStainsManager& manager)
{
    return stepsOf(*processing::Serializer::serializeChain(*manager.m_chain));
}

std::map<std::string, Json::Value> fixture()
{
    Json::Value document;
    std::string errors;
    const std::string text = readFile(std::string(API_TEST_DATA_DIR) + "/stains_manager_chain.json");
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // EXPECT is needed because the function returns a value, which gtest's ASSERT macros do not
    // allow. A parse failure is reported together with the parser's message.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &document, &errors)) << errors;
    return stepsOf(document);
}

std::vector<std::string> dependencyNames(const InspectableStainsManager& manager, const std::string& step)
{
    std::vector<std::string> names;
    // The order of the dependencies is kept, because the tests compare it as well as the names.
    for (SI::IdPtr dependency : manager.step(step)->dependencies()) {
        names.push_back(dependency->name());
    }
    return names;
}

// The fluorescence inputs of the 2D composition, in the order in which they precede the stains.
const std::vector<std::string> FLUO_ALPHAS{"FluoAlpha DAPI", "FluoAlpha GFP", "FluoAlpha OFP", "FluoAlpha RFP"};

class StainsChainTest : public StainsManagerTest
{
};

TEST_F(StainsChainTest, ANewManagerHoldsTheFixedStepsOfTheFixture)
{
    InspectableStainsManager manager;
    const auto steps = chainOf(manager);
    // Three steps for each channel plus 12 shared ones, which makes 3 * 4 + 12 = 24 with the four
    // channels.
    EXPECT_EQ(steps.size(), 3u * getAllFluoChannels().size() + 12u);
    EXPECT_EQ(steps, fixture());
    // The two sources are reached as dependencies only.
    std::set<std::string> sources;
    for (const auto& [name, element] : steps) {
        for (const Json::Value& dependency : element["dependencies"]) {
            // A dependency that is not itself a listed step must be a source. The set keeps each
            // name once, however many steps use it.
            if (!steps.count(dependency.asString())) {
                sources.insert(dependency.asString());
            }
        }
    }
    EXPECT_EQ(sources,
              (std::set<std::string>{processing::Chain::sourceRiVol.name(), processing::Chain::sourceFluo.name()}));
}

TEST_F(StainsChainTest, AStainAddsThreeStepsAndItsDeletionRestoresTheFixture)
{
    InspectableStainsManager manager;
    // insert_stain takes the stain as it is, with no voxels or region to compute, so no gradient
    // volume is needed here.
    manager.insert_stain(stainWithId(5, "Nucleus"));
    // The 24 fixed steps plus the stain's three.
    EXPECT_EQ(chainOf(manager).size(), 27u);
    // The 2D alpha reads the gradient of the current slice, while the 3D alpha and the properties
    // read that of the whole volume.
    for (const auto& [name, type, dependency] : {std::tuple{"Stain2D 5", "StainToAlpha2D", "slice RI Grad"},
                                                 std::tuple{"Stain3D 5", "StainToAlpha3D", "RI Grad"},
                                                 std::tuple{"StainProperties 5", "StainProperties", "RI Grad"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(manager.step(name)->typeName(), type);
        EXPECT_EQ(dependencyNames(manager, name), std::vector<std::string>{dependency});
        EXPECT_EQ(boost::any_cast<Stainwise>(manager.parameter(name)), stainWithId(5, "Nucleus"));
    }
    std::vector<std::string> compose2D = FLUO_ALPHAS;
    compose2D.push_back("Stain2D 5");
    EXPECT_EQ(dependencyNames(manager, "Compose2D"), compose2D);
    // Without fluorescence the stains are the only inputs, so this composition has no dependencies
    // until a stain is added.
    EXPECT_EQ(dependencyNames(manager, "Compose3D no fluo"), std::vector<std::string>{"Stain3D 5"});
    EXPECT_EQ(
        dependencyNames(manager, "Compose 3D with Fluo"),
        (std::vector<std::string>{"FluoAsVol DAPI", "FluoAsVol GFP", "FluoAsVol OFP", "FluoAsVol RFP", "Stain3D 5"}));

    manager.deleteStain(5);
    EXPECT_EQ(chainOf(manager), fixture());
    for (const auto& [name, element] : chainOf(manager)) {
        // The size check comes first because size() - 2 is unsigned and would wrap for a shorter
        // name, making substr throw. The leading space keeps names that merely end in the digit 5
        // from matching.
        EXPECT_FALSE(name.size() >= 2 && name.substr(name.size() - 2) == " 5") << name;
    }
}

TEST_F(StainsChainTest, ANegativeIdKeepsItsMinusSignInTheStepNames)
{
    InspectableStainsManager manager;
    manager.insert_stain(stainWithId(-1));
    for (const char* name : {"Stain2D -1", "Stain3D -1", "StainProperties -1"}) {
        EXPECT_TRUE(manager.m_chain->hasStepOfName(name)) << name;
    }
}

TEST_F(StainsChainTest, CompositionsTakeTheFluorescenceAlphasThenTheStainsInInsertionOrder)
{
    InspectableStainsManager manager;
    // The ids are deliberately unsorted, so an order by id (2, 5, 9) would fail the checks below.
    for (int id : {5, 2, 9}) {
        manager.insert_stain(stainWithId(id));
    }
    std::vector<std::string> expected = FLUO_ALPHAS;
    for (const char* stain : {"Stain2D 5", "Stain2D 2", "Stain2D 9"}) {
        expected.push_back(stain);
    }
    EXPECT_EQ(dependencyNames(manager, "Compose2D"), expected);
    EXPECT_EQ(dependencyNames(manager, "Compose3D no fluo"),
              (std::vector<std::string>{"Stain3D 5", "Stain3D 2", "Stain3D 9"}));
    // Removing the middle stain must leave the other two in their relative order.
    manager.deleteStain(2);
    EXPECT_EQ(dependencyNames(manager, "Compose3D no fluo"), (std::vector<std::string>{"Stain3D 5", "Stain3D 9"}));
}

TEST_F(StainsChainTest, ACopyCarriesTheStainsAndSelectsTheHighestId)
{
    InspectableStainsManager original;
    original.insert_stain(stainWithId(1));
    original.insert_stain(stainWithId(3));
    // The original selects 1, so finding 3 selected in the copy shows that the selection is chosen
    // anew rather than copied.
    original.selectedStainIdChanged(1);
    // Opacity and fluorescence alpha are percentages too: 30 is stored as 0.3 and 40 as 0.4.
    original.setOpacity(30);
    original.changeFluoParams(StainColor(1, 2, 3), 40, FluoChannel::OFP);

    InspectableStainsManager copy(original);
    EXPECT_EQ(copy.m_selectedStain->id, 3);
    EXPECT_FLOAT_EQ(copy.m_opacity, 0.3f);
    using FluoAlpha = std::tuple<StainColor, double>;
    EXPECT_EQ(boost::any_cast<FluoAlpha>(copy.parameter("FluoAlpha OFP")), FluoAlpha(StainColor(1, 2, 3), 0.4));
    // Comparing the serialized chains covers the steps of both stains and their dependencies in
    // one go.
    EXPECT_EQ(chainOf(copy), chainOf(original));
    // The copy has the chain but no frame processor, and its stains start with default properties.
    EXPECT_EQ(copy.m_frameProcessor, nullptr);
    EXPECT_EQ(std::get<StainProperties>(*copy.stainProperties(3)).stainId, -1);
}

} // namespace
} // namespace zv::test
