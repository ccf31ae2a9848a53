// The post-processing manager's pipelines and their document: the defaults, the round trip, partial
// and refused documents, the names of the members, the copy for an export job and what an edit of a
// chain reports.

#include "PostProcessingKeys.h"
#include "PostProcessingTestSupport.h"

#include <processing/ppmgmt/PipelineFluo.h>
#include <processing/ppmgmt/PipelineRI.h>

#include <framestore/serialization/tiffutils.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using SI = processing::StepIdentifier;

// Logged for a document whose top level is not an object. A null document gets this message and
// still loads the defaults, while an array, a text or a number gets it and is refused with an
// exception.
const char* const NOT_VALID = "Post processing definition file not valid, hence not loaded.";

// The keys a manager holds a pipeline for. The lookup takes the exact pair, so RI must go with
// INVALID and a fluorescence key needs a real channel.
std::vector<Key> allKeys()
{
    return {RI_KEY, fluoKey(FluoChannel::DAPI), fluoKey(FluoChannel::GFP), fluoKey(FluoChannel::OFP),
            fluoKey(FluoChannel::RFP)};
}

// Collects addresses, not contents: two equal maps mean that the manager still holds the very same
// pipeline objects. The pointers own nothing and are good only while the manager keeps those
// pipelines.
std::map<Key, const postprocessing::Pipeline*> pipelinesOf(const PostProcessingManager& manager)
{
    std::map<Key, const postprocessing::Pipeline*> pipelines;
    for (const Key& key : allKeys()) {
        pipelines[key] = manager.pipeline(key);
    }
    return pipelines;
}

/// A manager whose RI and DAPI pipelines hold one normalisation step each.
void editRiAndDapi(PostProcessingManager& manager)
{
    // An insert through a pipeline counts as an edit, so it also turns the manager's processing
    // on. Tests that need it off afterwards have to switch it off themselves.
    manager.pipeline(RI_KEY)->onInsertStep(SI::Normalize, RI_NORMALIZE);
    manager.pipeline(fluoKey(FluoChannel::DAPI))->onInsertStep(SI::Normalize, FLUO_NORMALIZE);
}

using PostProcessingDocumentTest = PostProcessingTest;

TEST_F(PostProcessingDocumentTest, ANewManagerHoldsTheFiveDefaultPipelinesWithProcessingOffAndStainsOn)
{
    PostProcessingManager manager;
    EXPECT_NE(dynamic_cast<const postprocessing::PipelineRI*>(manager.pipeline(RI_KEY)), nullptr);
    for (FluoChannel channel : getAllFluoChannels()) {
        EXPECT_NE(dynamic_cast<const postprocessing::PipelineFluo*>(manager.pipeline(fluoKey(channel))), nullptr);
    }
    // Near misses of the held keys: RI with a channel and Fluo without one. The lookup must refuse
    // them instead of creating an entry or returning null.
    for (const Key& absent : {Key{ContentType::Stained, FluoChannel::INVALID}, Key{ContentType::RI, FluoChannel::DAPI},
                              Key{ContentType::Fluo, FluoChannel::INVALID}}) {
        try {
            manager.pipeline(absent);
            ADD_FAILURE() << "a pipeline for a key that is not held";
        } catch (const std::out_of_range& error) {
            // The wording is that of map::at in Microsoft's standard library, compared character
            // by character, so a lookup that throws its own out_of_range has to keep the text.
            EXPECT_STREQ(error.what(), "invalid map<K, T> key");
        }
    }
    EXPECT_FALSE(manager.appliesProcessing());
    EXPECT_TRUE(manager.stainsManagerEnabled());
    EXPECT_TRUE(manager.processingChainsEmpty());
    const auto source = manager.getDataSource();
    // Before any binding there are already provider objects, only without data. The assertion
    // stops the test here because the next lines dereference both.
    ASSERT_TRUE(source.first && source.second);
    EXPECT_FALSE(source.first->hasData());
    EXPECT_FALSE(source.second->hasData());
}

TEST_F(PostProcessingDocumentTest, TheDocumentHasOneMemberPerPipelineAndReadsBackToTheSameChains)
{
    PostProcessingManager fresh;
    const Json::Value defaults = fresh.serialize();
    // JsonCpp returns member names sorted, hence the alphabetical list. The channels appear under
    // their display names: RFP as Cy5, GFP as FITC, OFP as TRITC.
    EXPECT_EQ(defaults.getMemberNames(), (std::vector<std::string>{"Cy5", "DAPI", "FITC", "RI", "TRITC"}));

    PostProcessingManager edited;
    editRiAndDapi(edited);
    edited.pipeline(fluoKey(FluoChannel::RFP))->onInsertStep(SI::Normalize, FLUO_NORMALIZE);
    for (const Json::Value& document : {defaults, edited.serialize()}) {
        PostProcessingManager reader;
        ManagerRecorder seen(reader);
        reader.loadPostProcessings(document);
        // chainsOf files the steps under their names, so a chain written with its elements in
        // another order still compares equal.
        EXPECT_EQ(chainsOf(reader.serialize()), chainsOf(document));
        EXPECT_EQ(reader.serialize().getMemberNames(), document.getMemberNames());
        // Loading is no edit.
        EXPECT_TRUE(seen.lines.empty());
        // Even a document with edited chains leaves processing off, whereas the same steps
        // inserted by hand would have turned it on.
        EXPECT_FALSE(reader.appliesProcessing());
    }
    PostProcessingManager reader;
    reader.loadPostProcessings(edited.serialize());
    // One inserted step reads back as the current one, index 1, so a loaded chain is in effect to
    // its end and not merely present as steps that could be redone.
    EXPECT_EQ(reader.pipeline(RI_KEY)->currentStepIndex(), 1);
    EXPECT_EQ(reader.pipeline(fluoKey(FluoChannel::RFP))->currentStepIndex(), 1);
    EXPECT_TRUE(reader.pipeline(fluoKey(FluoChannel::GFP))->empty());
    EXPECT_FALSE(reader.processingChainsEmpty());
}

TEST_F(PostProcessingDocumentTest, AnAbsentMemberGivesTheDefaultPipelineAndOtherMembersAreIgnored)
{
    PostProcessingManager edited;
    editRiAndDapi(edited);
    const Json::Value full = edited.serialize();
    Json::Value document(Json::objectValue);
    document["RI"] = full["RI"];
    // Not one of the manager's pipelines: neither read nor refused.
    document["Stain"] = parseJson(R"([{"name": "1", "type": "Slice", "parameters": "x"}])");
    document["Somewhere"] = 3;

    PostProcessingManager reader;
    // The reader starts with an edited DAPI chain that the document does not mention. Only so can
    // the test tell a reset to the default from a chain that was left alone.
    editRiAndDapi(reader);
    reader.loadPostProcessings(document);
    const Json::Value read = reader.serialize();
    const Json::Value defaults = PostProcessingManager().serialize();
    EXPECT_EQ(chainsOf(read)["RI"], chainsOf(full)["RI"]);
    for (const char* channel : {"DAPI", "FITC", "TRITC", "Cy5"}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(chainsOf(read)[channel], chainsOf(defaults)[channel]);
    }
    EXPECT_TRUE(reader.pipeline(fluoKey(FluoChannel::DAPI))->empty());
    // An ignored member is not carried along either: loading and then serializing drops it.
    EXPECT_FALSE(read.isMember("Stain"));
}

TEST_F(PostProcessingDocumentTest, ANullDocumentLogsTheErrorAndGivesTheDefaultPipelines)
{
    PostProcessingManager manager;
    editRiAndDapi(manager);
    const LogCapture log;
    // A default-constructed Json::Value is null. It is the one non-object that does not throw, and
    // it replaces the edits made above with the defaults.
    manager.loadPostProcessings(Json::Value());
    EXPECT_TRUE(log.contains(NOT_VALID, spdlog::level::err));
    EXPECT_TRUE(manager.processingChainsEmpty());
    EXPECT_EQ(chainsOf(manager.serialize()), chainsOf(PostProcessingManager().serialize()));
    // The system assembly's reload with an empty object.
    manager.loadPostProcessings(Json::Value(Json::objectValue));
    EXPECT_TRUE(manager.processingChainsEmpty());
}

// One refused document: name labels the failure trace, text is the JSON to load, and logged is the
// fragment expected in the log at error level.
struct RefusedCase
{
    const char* name;
    std::string text;
    const char* logged;
};

TEST_F(PostProcessingDocumentTest, ARefusedDocumentThrowsCorruptFileAndKeepsTheWorkingPipelines)
{
    // The first three are no objects and are refused as a whole. The others are objects with one
    // step that cannot be read, which must refuse the entire document and not just that pipeline.
    const std::vector<RefusedCase> cases{
        {"array", R"([{"RI": []}])", NOT_VALID},
        {"text", R"("RI")", NOT_VALID},
        {"number", "12", NOT_VALID},
        {"a parameter of the wrong kind",
         R"({"RI": [{"name": "1", "type": "Normalize", "parameters": "wide", "dependencies": ["SourceRiVol"]}]})",
         "Cannot read postprocessing pipeline"},
        {"a step that is not an object", R"({"DAPI": [3]})", "Cannot read postprocessing pipeline"},
        {"a step the pipeline cannot take",
         R"({"RI": [{"name": "1", "type": "GetFluoFromMap", "parameters": "DAPI", "dependencies": ["SourceFluoImage"]}]})",
         "Cannot read postprocessing pipeline"},
        {"an unknown step type", R"({"Cy5": [{"name": "1", "type": "Sharpen", "dependencies": []}]})",
         "Cannot read postprocessing pipeline"},
    };
    // The same manager goes through all the cases, so damage done by one refused document would
    // also show in the cases after it.
    PostProcessingManager manager;
    editRiAndDapi(manager);
    const Json::Value before = manager.serialize();
    const auto pipelines = pipelinesOf(manager);
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LogCapture log;
        ManagerRecorder seen(manager);
        EXPECT_THROW(manager.loadPostProcessings(parseJson(c.text)), framedata::CorruptFile);
        EXPECT_TRUE(log.contains(c.logged, spdlog::level::err));
        // Equal addresses show that the pipelines were not rebuilt with equal content. Pointers
        // taken from the manager before a refused load therefore stay usable.
        EXPECT_EQ(pipelinesOf(manager), pipelines);
        EXPECT_EQ(chainsOf(manager.serialize()), chainsOf(before));
        EXPECT_TRUE(seen.lines.empty());
    }

    // The kept pipelines still process: the RI volume comes back through the normalisation.
    manager.setAppliesProcessing(true);
    const auto providers = newProviders();
    manager.setDataProviders(providers);
    ManagerRecorder seen(manager);
    const framedata::RIVol source = ppVolume(xvolLocation(0), 0);
    providers.first->setData(source);
    // The processed volume does not arrive within setData, so the test has to let events run until
    // the recorder has seen one.
    ASSERT_TRUE(waitUntil([&] { return !seen.volumes.empty(); }));
    const framedata::RIVol& processed = seen.volumes.back();
    ASSERT_NE(processed.data(), nullptr);
    EXPECT_EQ(processed.dims(), source.dims());
    // The step maps 1.33 to 1.40 onto 0 to 1, so no voxel in that range can keep its value: 1.33
    // becomes 0 and 1.40 becomes 1.
    EXPECT_NE(processed.data()[0], source.data()[0]);
}

TEST_F(PostProcessingDocumentTest, EveryKeyHasOneTextInBothDirections)
{
    using _private::postProcessingKeyOf;
    using _private::postProcessingKeyText;
    // The channel texts are display names, not the enumerators' names. The last three rows have a
    // text although a manager holds no pipeline for them.
    const std::vector<std::pair<Key, std::string>> table{
        {RI_KEY, "RI"},
        {fluoKey(FluoChannel::DAPI), "DAPI"},
        {fluoKey(FluoChannel::GFP), "FITC"},
        {fluoKey(FluoChannel::OFP), "TRITC"},
        {fluoKey(FluoChannel::RFP), "Cy5"},
        {{ContentType::Stained, FluoChannel::INVALID}, "Stain"},
        {{ContentType::Overlayed, FluoChannel::INVALID}, "Overlay"},
        {{ContentType::FluoMix, FluoChannel::INVALID}, "FluoMix"},
    };
    for (const auto& [key, text] : table) {
        SCOPED_TRACE(text);
        EXPECT_EQ(postProcessingKeyText(key), text);
        EXPECT_EQ(postProcessingKeyOf(text), key);
    }
    // RI goes with any channel; matching is exact.
    EXPECT_EQ(postProcessingKeyText({ContentType::RI, FluoChannel::DAPI}), "RI");
    // An unknown text does not throw but gives the Fluo key with the INVALID channel, which no
    // pipeline is held under. "ri" fails on its case, and "GFP" because that channel's text is
    // "FITC".
    EXPECT_EQ(postProcessingKeyOf("ri"), fluoKey(FluoChannel::INVALID));
    EXPECT_EQ(postProcessingKeyOf("GFP"), fluoKey(FluoChannel::INVALID));
    for (ContentType other : {ContentType::Staining3DRendering, ContentType::RI3DRendering, ContentType::MIP,
                              ContentType::WhiteLight, static_cast<ContentType>(-1)}) {
        // Traced as a number because these types have no text. The value -1 is outside the
        // enumeration and must end in the same exception as the named types.
        SCOPED_TRACE(static_cast<int>(other));
        const LogCapture log;
        try {
            postProcessingKeyText({other, FluoChannel::INVALID});
            ADD_FAILURE() << "a text for another content type";
        } catch (const LogicError& error) {
            EXPECT_STREQ(error.what(), "Unexpected content type");
        }
        EXPECT_TRUE(log.contains("Unexpected content type", spdlog::level::err));
    }
}

TEST_F(PostProcessingDocumentTest, ACopyHasTheSameChainsInPipelinesOfItsOwnAndBindsItsOwnProviders)
{
    PostProcessingManager original;
    editRiAndDapi(original);
    // A new manager has processing off, so only an original with it on can show that the copy
    // takes the switch over.
    ASSERT_TRUE(original.appliesProcessing());
    const auto originalProviders = newProviders();
    original.setDataProviders(originalProviders);
    const Json::Value before = original.serialize();

    PostProcessingManager copy(original);
    EXPECT_TRUE(copy.appliesProcessing());
    EXPECT_EQ(chainsOf(copy.serialize()), chainsOf(before));
    for (const Key& key : allKeys()) {
        // Separate pipeline objects are what keeps an edit of the copy, say for a running export,
        // away from the original's chains.
        EXPECT_NE(copy.pipeline(key), original.pipeline(key));
    }
    // Not bound to the original's providers.
    EXPECT_FALSE(copy.getDataSource().first == originalProviders.first);
    EXPECT_FALSE(copy.getDataSource().first->hasData());

    ManagerRecorder copySignals(copy);
    ManagerRecorder originalSignals(original);
    // A range unlike RI_NORMALIZE, followed by a step in the GFP chain, which was empty until now.
    // Both chains of the copy must therefore differ from the document taken before.
    copy.pipeline(RI_KEY)->onInsertStep(SI::Normalize, std::array<float, 4>{0.2f, 0.8f, 0.0f, 1.0f});
    copy.pipeline(fluoKey(FluoChannel::GFP))->onInsertStep(SI::Normalize, FLUO_NORMALIZE);
    EXPECT_EQ(chainsOf(original.serialize()), chainsOf(before));
    EXPECT_NE(chainsOf(copy.serialize()), chainsOf(before));
    // One line per edit and no toggle, because the copy already had processing on.
    EXPECT_EQ(copySignals.lines, (std::vector<std::string>{"modified", "modified"}));
    EXPECT_TRUE(originalSignals.lines.empty());

    const auto copyProviders = newProviders();
    copy.setDataProviders(copyProviders);
    copyProviders.first->setData(ppVolume(xvolLocation(0), 0));
    ASSERT_TRUE(waitUntil([&] { return !copySignals.volumes.empty(); }));
    EXPECT_TRUE(copy.getDataSource().first->hasData());
    // The copy has its volume by now. One more turn runs whatever might still be queued for the
    // original before the test asserts that nothing reached it.
    nextTurn();
    EXPECT_TRUE(originalSignals.volumes.empty());
    EXPECT_FALSE(original.getDataSource().first->hasData());
}

TEST_F(PostProcessingDocumentTest, TheFirstEditTurnsProcessingOnAndEveryEditAsksForTheDocument)
{
    PostProcessingManager manager;
    ManagerRecorder seen(manager);
    // Processing is already off in a new manager, so setting it to the same value must stay
    // silent.
    manager.setAppliesProcessing(false);
    EXPECT_TRUE(seen.lines.empty());

    // With processing off, the edit first switches it on, with all that a switch emits, and only
    // then reports itself. Listeners that save on modified thus already find the new state.
    manager.pipeline(fluoKey(FluoChannel::OFP))->onInsertStep(SI::Normalize, FLUO_NORMALIZE);
    // The switch re-emits the current frame: none while no source is bound.
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"appliesProcessingToggled(true)", "newRiVol(empty)", "modified"}));
    EXPECT_TRUE(manager.appliesProcessing());
    seen.clear();
    manager.pipeline(RI_KEY)->onInsertStep(SI::Normalize, RI_NORMALIZE);
    // Undoing is an edit as well, though it only takes back the step inserted above. With
    // processing already on, each of the two edits gives a single line.
    manager.pipeline(fluoKey(FluoChannel::OFP))->onUndoSteps(1);
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"modified", "modified"}));
    seen.clear();
    manager.setAppliesProcessing(true);
    EXPECT_TRUE(seen.lines.empty());
    // Switching and binding are no edits either.
    manager.setAppliesProcessing(false);
    // The empty volume in the list below comes from the switch. Binding adds nothing here, since
    // it does not emit from within the call.
    manager.setDataProviders(newProviders());
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"appliesProcessingToggled(false)", "newRiVol(empty)"}));
}

} // namespace
} // namespace zv::test
