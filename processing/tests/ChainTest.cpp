/*
 * Exercises how a processing chain is built, edited and torn down, judging it through its signals,
 * its step set, its dependency lists and its graph text. One test feeds the chain a table of edits
 * it must refuse and compares its state before and after each one. The others carry out valid
 * edits, cascading removals and destruction, and check which signals arrive and in what order. A
 * recorder attached to the chain collects those signals as plain strings, so a test clears it
 * before the edit it wants to observe. The two source identifiers are static members of the chain
 * class, shared by all chains, and they serve as inputs without counting as steps.
 */
#include <processing/backend/Chain.h>

#include <zvtools/Exception.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>

namespace zv::processing {
namespace {

using SI = StepIdentifier;
using IdPtr = SI::IdPtr;

/// Records the chain's signals in order, until it is destroyed.
struct SignalLog
{
    // The lambdas capture this, so the log has to stay at one address while connected. The chain
    // is only the sender; context is the receiver, and its destruction ends the connections.
    explicit SignalLog(Chain& chain)
    {
        QObject::connect(&chain, &Chain::stepAdded, &context,
                         [this](IdPtr step) { events.push_back("added " + step->name()); });
        QObject::connect(&chain, &Chain::stepRemoved, &context,
                         [this](IdPtr step) { events.push_back("removed " + step->name()); });
        QObject::connect(&chain, &Chain::stepParameterChanged, &context,
                         [this](IdPtr step, const boost::any&) { events.push_back("parameter " + step->name()); });
    }

    // One entry per signal, a verb and the step's name, such as "added grad" or "removed first".
    std::vector<std::string> events;
    // Declared after events and so destroyed before it: the connections are cut while the vector
    // they write to still exists.
    QObject context;
};

// Builds the full text expected from a refusal: the message, then the chain's graph between two
// markers. The graph ends in a newline, so the closing marker starts its own line.
std::string withDump(const Chain& chain, const std::string& message)
{
    return message + "\n---- CHAIN <<<<\n" + chain.makeDotGraph() + ">>>> CHAIN ----";
}

TEST(ChainTest, RefusalsChangeNothingAndCarryTheChainDump)
{
    Chain chain("refusals");
    Chain other("other");
    // Belongs to another chain, so each row that uses it must be refused however valid the
    // identifier is in itself.
    const IdPtr foreign = other.addProcessing(SI::Normalize, {&Chain::sourceRiVol}, "foreign");
    const IdPtr grad = chain.addProcessing(SI::GradientNorm3D, {&Chain::sourceRiVol}, "grad");
    const IdPtr alpha = chain.addProcessing(SI::StainToAlpha3D, {grad}, "alpha");
    const IdPtr compose = chain.addProcessing(SI::ComposeRGBA3D, {alpha}, "compose");
    const IdPtr norm = chain.addProcessing(SI::Normalize, {&Chain::sourceRiVol}, "norm");
    const IdPtr norm2 = chain.addProcessing(SI::Normalize, {norm}, "norm2");
    const IdPtr slice = chain.addProcessing(SI::Slice, {&Chain::sourceRiVol}, "slice");
    const IdPtr fluo = chain.addProcessing(SI::GetFluoFromMap, {&Chain::sourceFluo}, "fluo");
    // Stored as an int. The row passing 3u holds an unsigned value, and boost::any keeps the two
    // types apart, so it is refused rather than converted.
    chain.setStepParameter(slice, 2);
    const IdPtr ri = &Chain::sourceRiVol;

    // Each row pairs an edit with its message; the lambdas run only in the loop below. The steps
    // are laid out so that a row reaches the intended check: compose rests on alpha and alpha on
    // grad, so making grad depend on compose closes a loop, while removing grad from compose fails
    // because that dependency is only indirect. Likewise norm2 rests on norm, so norm cannot take
    // norm2 as its input.
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[&] { chain.addProcessing(SI::Normalize, {ri}, "norm"); },
         "Cannot add step with name norm: name already in use"},
        {[&] { chain.addProcessing(SI::Normalize, {ri}, "SourceRiVol"); },
         "Cannot add step with name SourceRiVol: name already in use"},
        {[&] { chain.addProcessing(SI::GetFluoFromMap, {&Chain::sourceFluo}, "SourceFluoImage"); },
         "Cannot add step with name SourceFluoImage: name already in use"},
        {[&] { chain.addDependencyToProcessing(foreign, ri); },
         "Trying to add a dependency to a step that is not part of the processing chain"},
        {[&] { chain.addDependencyToProcessing(compose, ri); },
         "Trying to add to a step a dependency that is not part of the processing chain"},
        {[&] { chain.addDependencyToProcessing(compose, alpha); },
         "Trying to add a dependency to a step which is already a dependency of that step"},
        {[&] { chain.addDependencyToProcessing(grad, compose); },
         "Adding new dependency to step would create a circular dependency in the processing chain"},
        {[&] { chain.addDependencyToProcessing(compose, compose); },
         "Adding new dependency to step would create a circular dependency in the processing chain"},
        {[&] { chain.addDependencyToProcessing(norm2, grad); }, "Cannot add a dependency to step of type Normalize"},
        {[&] { chain.removeDependencyFromProcessing(foreign, ri); },
         "Trying to remove a dependency from a step that is not part of the processing chain"},
        {[&] { chain.removeDependencyFromProcessing(compose, foreign); },
         "Trying to remove from a step a dependency that is not part of the processing chain"},
        {[&] { chain.removeDependencyFromProcessing(compose, grad); },
         "Trying to remove a dependency from a step which is not a dependency of that step"},
        {[&] { chain.removeDependencyFromProcessing(norm, ri); },
         "Cannot remove a dependency from step of type Normalize"},
        {[&] { chain.replaceDependencyInProcessing(foreign, ri, ri); },
         "Trying to replace dependencies of a step which isn't in this chain."},
        {[&] { chain.replaceDependencyInProcessing(norm, grad, ri); },
         "Trying to remove a dependency of a step which isn't in the dependencies of the step."},
        {[&] { chain.replaceDependencyInProcessing(norm, ri, foreign); },
         "Trying to add to a step a dependency which isn't in the chain."},
        {[&] { chain.replaceDependencyInProcessing(norm, ri, fluo); },
         "Trying to replace a dependency with another one which has incompatible output type"},
        // The slice publishes a plane although it stands for the volume it slices.
        {[&] { chain.replaceDependencyInProcessing(norm, ri, slice); },
         "Trying to replace a dependency with another one which has incompatible output type"},
        {[&] { chain.replaceDependencyInProcessing(norm, ri, norm2); },
         "Replacing dependency would create a circular dependency in the processing chain"},
        {[&] { chain.replaceDependencyInProcessing(norm, ri, norm); },
         "Replacing dependency would create a circular dependency in the processing chain"},
        {[&] { chain.setStepParameter(&Chain::sourceFluo, 1); }, "Step is not defined within this Chain."},
        {[&] { chain.setStepParameter(foreign, boost::any()); }, "Step is not defined within this Chain."},
        {[&] { chain.setStepParameter(slice, 3u); }, "Parameters are not of valid type for step slice"},
        {[&] { chain.unsetStepParameter(ri); }, "Step is not defined within this Chain."},
        {[&] { chain.stepParameter(&Chain::sourceFluo); }, "Step is not defined within this Chain."},
        {[&] { chain.stepByName("SourceRiVol"); }, "No step with name SourceRiVol in this chain."},
    };
    // Attached once the chain is built, so the additions above are not recorded and any entry must
    // come from a refused edit.
    SignalLog announced(chain);
    const std::string dot = chain.makeDotGraph();
    const std::set<IdPtr> steps = chain.steps();
    // Kept as a vector, so a change in the order of the inputs would show as well as a change in
    // their set.
    const std::vector<IdPtr> normDependencies = norm->dependencies();
    for (const auto& [edit, message] : rows) {
        SCOPED_TRACE(message);
        // The expected text is built before the edit runs, so the dump in the exception has to
        // show the chain as it was beforehand.
        zv::test::expectLoggedThrow<LogicError>(edit, withDump(chain, message));
        EXPECT_EQ(chain.makeDotGraph(), dot);
        EXPECT_EQ(chain.steps(), steps);
        EXPECT_EQ(norm->dependencies(), normDependencies);
        // The cast throws unless the value is still an int, so this checks the stored type along
        // with the number.
        EXPECT_EQ(boost::any_cast<int>(chain.stepParameter(slice)), 2);
        EXPECT_TRUE(announced.events.empty());
    }
}

TEST(ChainTest, EditsFollowTheRulesAndAnnounceThemselves)
{
    Chain chain("edits");
    SignalLog announced(chain);
    const IdPtr grad = chain.addProcessing(SI::GradientNorm3D, {&Chain::sourceRiVol}, "grad");
    const IdPtr first = chain.addProcessing(SI::StainToAlpha3D, {grad}, "first");
    const IdPtr second = chain.addProcessing(SI::StainToAlpha3D, {grad}, "second");
    const IdPtr third = chain.addProcessing(SI::StainToAlpha3D, {grad}, "third");
    const IdPtr compose = chain.addProcessing(SI::ComposeRGBA3D, {first, second}, "");
    EXPECT_TRUE(chain.hasStepOfName(compose->name()));
    EXPECT_EQ(chain.stepByName(compose->name()), compose);
    EXPECT_EQ(chain.stepsOfType(SI::StainToAlpha3D), (std::set<IdPtr>{first, second, third}));

    std::vector<std::string> identifierEvents;
    QObject::connect(compose, &SI::dependencyReplaced, [&](IdPtr removed, IdPtr added) {
        identifierEvents.push_back("replaced " + removed->name() + " by " + added->name());
    });
    // The replacement takes over the position of the old input: {first, second} becomes {third,
    // second}.
    chain.replaceDependencyInProcessing(compose, first, third);
    EXPECT_EQ(compose->dependencies(), (std::vector<IdPtr>{third, second}));
    // An added input goes to the end, giving {third, second, first}; taking out second then leaves
    // {third, first}.
    chain.addDependencyToProcessing(compose, first);
    chain.removeDependencyFromProcessing(compose, second);
    EXPECT_EQ(compose->dependencies(), (std::vector<IdPtr>{third, first}));
    // Adding and removing an input do not emit dependencyReplaced, so the single replacement is
    // the only entry.
    EXPECT_EQ(identifierEvents, (std::vector<std::string>{"replaced first by third"}));

    // A source may be replaced by a step of the same published type.
    const IdPtr norm = chain.addProcessing(SI::Normalize, {&Chain::sourceRiVol}, "norm");
    const IdPtr filter = chain.addProcessing(SI::EdgePreservingFilter, {&Chain::sourceRiVol}, "filter");
    // The filter was created after norm and can still feed it; what counts is the output type and
    // the absence of a loop, not the order of creation.
    chain.replaceDependencyInProcessing(norm, &Chain::sourceRiVol, filter);
    EXPECT_EQ(norm->dependencies(), (std::vector<IdPtr>{filter}));

    chain.setStepParameter(norm, std::array<float, 4>{1, 2, 3, 4});
    // An empty value is accepted for a step of this chain and clears the four floats set just
    // before.
    chain.setStepParameter(norm, boost::any());
    EXPECT_TRUE(chain.stepParameter(norm).empty());

    // Removing the gradient takes every stain and the composition with it, dependents first.
    const std::string composeName = compose->name();
    announced.events.clear();
    chain.removeProcessing(grad);
    // A reference, not a copy: it has to be read before the log is cleared again further down.
    const std::vector<std::string>& removed = announced.events;
    // Counts grad, its three stains and the composition. The assertion stops the test here on a
    // mismatch, since back() below needs a vector that is not empty.
    ASSERT_EQ(removed.size(), 5u);
    // Gives the index of a step's removal in the log; a name that was not announced gives the size
    // of the log.
    const auto position = [&](const std::string& name) {
        return std::find(removed.begin(), removed.end(), "removed " + name) - removed.begin();
    };
    // Only first and third are compared, because second is no longer an input of the composition
    // by now and no order between those two is required.
    EXPECT_LT(position(composeName), position("first"));
    EXPECT_LT(position(composeName), position("third"));
    EXPECT_EQ(removed.back(), "removed grad");
    // These two survive because their inputs lead back to the source volume and not to grad.
    EXPECT_EQ(chain.steps(), (std::set<IdPtr>{norm, filter}));
    EXPECT_FALSE(chain.hasStepOfName("first"));
    // The name is free again after the removal; were it still taken, this call would throw.
    chain.addProcessing(SI::GradientNorm3D, {&Chain::sourceRiVol}, "grad");

    announced.events.clear();
    // Removing a source is a silent request without effect, unlike the refused edits, which throw.
    chain.removeProcessing(&Chain::sourceRiVol);
    EXPECT_TRUE(announced.events.empty());
}

TEST(ChainTest, RemovalCascadesFromTheLastDependent)
{
    Chain chain("cascade");
    SignalLog announced(chain);
    const IdPtr a = chain.addProcessing(SI::Normalize, {&Chain::sourceRiVol}, "A");
    const IdPtr b = chain.addProcessing(SI::Normalize, {a}, "B");
    chain.addProcessing(SI::Normalize, {b}, "C");
    announced.events.clear();
    chain.removeProcessing(a);
    // The chain is A to B to C, so removing A has to reach C first: no step is announced as
    // removed while another still depends on it.
    EXPECT_EQ(announced.events, (std::vector<std::string>{"removed C", "removed B", "removed A"}));
    EXPECT_TRUE(chain.steps().empty());
    for (const char* name : {"A", "B", "C"}) {
        EXPECT_FALSE(chain.hasStepOfName(name));
    }
    chain.addProcessing(SI::Normalize, {&Chain::sourceRiVol}, "A");
}

TEST(ChainTest, DotGraphIsGoldenAndEscapesLabels)
{
    // Both sources are printed even for an empty chain, so this text opens every expected graph
    // here.
    const std::string sources = "digraph chain {\n"
                                "    srcRI [label=\"Source RI Vol\"];\n"
                                "    srcFluo [label=\"Source Fluo\"];\n";
    Chain chain("dot");
    EXPECT_EQ(chain.makeDotGraph(), sources + "}\n");
    chain.addProcessing(SI::Normalize, {&Chain::sourceRiVol}, "s1");
    EXPECT_EQ(chain.makeDotGraph(), sources
                                        + "    step3 [label=\"s1\"];\n"
                                          "    srcRI -> step3;\n"
                                          "}\n");
    // After clearing, the next step is numbered step3 again, so the numbering does not carry on
    // from removed steps.
    chain.clear();
    // The name holds quotes, one backslash and a line feed. In the label a quote gains a
    // backslash, the backslash is doubled, and the line feed becomes two backslashes followed by
    // x0a, which makes four backslashes in a row before x0a.
    chain.addProcessing(SI::GetFluoFromMap, {&Chain::sourceFluo}, "say \"hi\"\\\n");
    EXPECT_EQ(chain.makeDotGraph(), sources
                                        + "    step3 [label=\"say \\\"hi\\\"\\\\\\\\x0a\"];\n"
                                          "    srcFluo -> step3;\n"
                                          "}\n");
}

TEST(ChainTest, DestructionAnnouncesEveryRemoval)
{
    std::vector<std::string> removed;
    {
        Chain chain("destroyed");
        // The vector lives outside the block, so it is still there when the chain's destructor
        // emits the signals.
        QObject::connect(&chain, &Chain::stepRemoved, [&](IdPtr step) { removed.push_back(step->name()); });
        const IdPtr a = chain.addProcessing(SI::Normalize, {&Chain::sourceRiVol}, "A");
        chain.addProcessing(SI::Normalize, {a}, "B");
    }
    EXPECT_EQ(removed.size(), 2u);
    // The chain is already gone here; the sources are static and do not depend on any instance.
    EXPECT_TRUE(Chain::isSource(&Chain::sourceFluo));
    EXPECT_EQ(Chain::sourceRiVol.name(), "SourceRiVol");
    EXPECT_EQ(Chain::sourceFluo.type(), SI::SourceFluoImage);
}

} // namespace
} // namespace zv::processing
