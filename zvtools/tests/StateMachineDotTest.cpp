/*
 * Pins the Graphviz text that makeDotChildrenGraphs produces for Qt state machines. Each test
 * builds a machine from named states and transitions and compares the whole text or searches it
 * for fragments; no machine is started. The text opens with a graph of the state hierarchy,
 * followed by transition graphs for the machine and its compound states. The boolean argument
 * turns on prettifying, which shortens qualified names throughout the text. States belong to their
 * parent and transitions to their source state, so the tests create them with new and do not
 * delete them.
 */
#include "DotTestSenders.h"

#include <zvtools/TState.h>

#include <QEventTransition>
#include <QSignalTransition>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using zv::TraceableFinalState;
using zv::TraceableState;
using zv::TraceableStateMachine;

namespace {

// Shared by both graph builders below, not just by the hierarchy one.
const QString HIERARCHY_HEAD = "    labelloc=\"t\";\n";
// Entry and exit markers that stand in a transition graph even when no edge touches them, as in
// the graph of the parallel state.
const QString FIXED_NODES = "    enterStateID [fillcolor=black, shape=circle, label=\"\", width=0.25]\n"
                            "    leaveStateID [fillcolor=black, shape=doublecircle, label=\"\", width=0.3]\n";

// Expected text of the hierarchy graph. It ends with a blank line, so the first transition graph
// can be appended directly.
QString hierarchy(const QString& name, const QString& nodes, const QString& edges)
{
    return "digraph " + name + " {\n" + HIERARCHY_HEAD + "    label=\"" + name + " state hierarchy\";\n"
           + "    node  [style=\"filled,bold\", shape=box, fontname=\"Arial\"];\n" + nodes + edges + "}\n\n";
}

// Expected text of one transition graph. The id and the label differ for nested states:
// scope_running against scope/running. An empty line separates the edges from the closing brace,
// and no blank line follows, so callers put "\n" between two such graphs.
QString transitions(const QString& id, const QString& label, const QString& nodes, const QString& edges)
{
    return "digraph " + id + " {\n" + HIERARCHY_HEAD + "    label=\"" + label + "\";\n"
           + "    node  [style=\"rounded,filled,bold\", shape=box, fontname=\"Arial\"];\n" + FIXED_NODES + nodes + edges
           + "\n}\n";
}

// Labelled edges come in the order of the (source, target) addresses.
struct Edge
{
    const QObject* source;
    const QObject* target;
    QString line;
};

// Takes the edges by value, so it sorts its own copy. Addresses vary from run to run, which is why
// the expected order has to be worked out at run time and cannot be written as a fixed string.
QString inAddressOrder(std::vector<Edge> edges)
{
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        // std::less gives a total order over pointers to unrelated objects, which the built-in <
        // does not guarantee.
        const std::less<const void*> less;
        return a.source != b.source ? less(a.source, b.source) : less(a.target, b.target);
    });
    QString text;
    for (const auto& edge : edges)
        text += edge.line;
    return text;
}

} // namespace

// Compares the complete output for a machine that combines a nested state, a final state, a
// parallel state and several kinds of transition.
TEST(StateMachineDotTest, SmallMachineGivesTheGoldenText)
{
    // Declared before the machine, so it is destroyed after it and outlives the transitions that
    // refer to it.
    zv::test::Sender sender;
    TraceableStateMachine machine("scope");
    auto* running = new TraceableState("running", &machine);
    auto* idle = new TraceableState("idle", running);
    auto* busy = new TraceableState("busy", running);
    auto* done = new TraceableFinalState("done", running);
    auto* parallel = new TraceableState("parallel", QState::ParallelStates, &machine);
    // Neither child is the target of an initial state or a transition, so the graph of the
    // parallel state is expected without nodes for them.
    new TraceableState("left", parallel);
    new TraceableState("right", parallel);
    machine.setInitialState(running);
    running->setInitialState(idle);

    // Signal and event transition between the same two states make one edge of two lines. The
    // label shows the signal text as the transition keeps it: with the code digit of SIGNAL().
    idle->addTransition(&sender, SIGNAL(go()), busy);
    // Passing idle as the last argument makes it the source state, so no addTransition call is
    // needed. QEvent::User has the value 1000, which appears in the label as "event (1000)".
    auto* byEvent = new QEventTransition(&sender, QEvent::User, idle);
    byEvent->setTargetState(busy);
    // Self and targetless transitions leave no trace.
    idle->addTransition(&sender, &zv::test::Sender::stop, idle);
    new QSignalTransition(&sender, &zv::test::Sender::stop, busy);
    busy->addTransition(&sender, &zv::test::Sender::stop, done);
    // Sits on the machine itself and has no target, so it gives no edge either.
    machine.addTransition(new QSignalTransition(running, &QState::finished));
    // QState emits finished() when a final child is entered, here done. The sender is the state
    // itself, hence the class name zv::TraceableState in the label.
    running->addTransition(running, SIGNAL(finished()), parallel);

    // Graphs come in the order hierarchy, machine, running, parallel. In the hierarchy, states
    // without children are left out, so idle, busy and done appear only in the graph of running. A
    // transition made from a member pointer shows the plain signature stop(int), whereas one made
    // with SIGNAL() shows 2go(). The doubled backslash in the joined label puts a literal \n into
    // the text, which Graphviz turns into a line break.
    const QString expected =
        hierarchy("scope",
                  "    scope[label=\"scope\"]\n"
                  "    running[label=\"running\"]\n"
                  "    parallel[label=\"parallel\"]\n",
                  "    scope -> running\n"
                  "    scope -> parallel\n")
        + transitions("scope", "scope",
                      "    running [label=\"running\"];\n"
                      "    parallel [label=\"parallel\"];\n",
                      "    enterStateID -> running\n"
                      "    running -> parallel [label=\"zv::TraceableState::2finished()\"];\n")
        + "\n"
        + transitions("scope_running", "scope/running",
                      "    idle [label=\"idle\"];\n"
                      // queued once for each transition that reached it before its turn
                      "    busy [label=\"busy\"];\n"
                      "    busy [label=\"busy\"];\n"
                      "    done [label=\"done\"];\n",
                      "    enterStateID -> idle\n"
                      "    done -> leaveStateID\n"
                          + inAddressOrder({
                              {idle, busy, "    idle -> busy [label=\"zv::test::Sender::2go()\\nevent (1000)\"];\n"},
                              {busy, done, "    busy -> done [label=\"zv::test::Sender::stop(int)\"];\n"},
                          }))
        + "\n" + transitions("scope_parallel", "scope/parallel", "", "");

    EXPECT_EQ(machine.makeDotChildrenGraphs(false).toStdString(), expected.toStdString());
}

// No child of the machine has children, so the hierarchy shrinks to the machine's own node with no
// edges. The single transition graph follows it directly.
TEST(StateMachineDotTest, MachineOfSimpleStatesHasOneHierarchyNode)
{
    zv::test::Sender sender;
    TraceableStateMachine machine("flat");
    auto* a = new TraceableState("a", &machine);
    auto* b = new TraceableState("b", &machine);
    machine.setInitialState(a);
    a->addTransition(&sender, SIGNAL(go()), b);

    const QString expected = hierarchy("flat", "    flat[label=\"flat\"]\n", "")
                             + transitions("flat", "flat",
                                           "    a [label=\"a\"];\n"
                                           "    b [label=\"b\"];\n",
                                           "    enterStateID -> a\n"
                                           "    a -> b [label=\"zv::test::Sender::2go()\"];\n");
    EXPECT_EQ(machine.makeDotChildrenGraphs(false).toStdString(), expected.toStdString());
}

// States without a name all get the node id "unknown" and an empty label. Graphviz then merges
// them, and a transition between two of them looks like a loop.
TEST(StateMachineDotTest, UnnamedStatesShareTheUnknownNode)
{
    zv::test::Sender sender;
    TraceableStateMachine machine("m");
    auto* first = new TraceableState("", &machine);
    auto* second = new TraceableState("", &machine);
    machine.setInitialState(first);
    first->addTransition(&sender, SIGNAL(go()), second);

    const QString text = machine.makeDotChildrenGraphs(false);
    EXPECT_TRUE(text.contains("    unknown [label=\"\"];\n    unknown [label=\"\"];\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("    unknown -> unknown [label=\"zv::test::Sender::2go()\"];\n")) << text.toStdString();
}

// Follows a diamond: start leads to left and right, and both lead to end. Left queues end, and
// right queues it again because end has not been handled yet.
TEST(StateMachineDotTest, StateReachedTwiceBeforeItsTurnIsListedTwice)
{
    zv::test::Sender sender;
    TraceableStateMachine machine("m");
    auto* start = new TraceableState("start", &machine);
    auto* left = new TraceableState("left", &machine);
    auto* right = new TraceableState("right", &machine);
    auto* end = new TraceableFinalState("end", &machine);
    machine.setInitialState(start);
    start->addTransition(&sender, &zv::test::Sender::go, left);
    start->addTransition(&sender, &zv::test::Sender::stop, right);
    left->addTransition(&sender, &zv::test::Sender::go, end);
    right->addTransition(&sender, &zv::test::Sender::go, end);

    const QString text = machine.makeDotChildrenGraphs(false);
    // Both the node line and the edge to the exit marker are written once per queue entry, hence
    // two of each. The two labelled edges are separate: left to end and right to end.
    EXPECT_EQ(text.count("    end [label=\"end\"];\n"), 2);
    EXPECT_EQ(text.count("    end -> leaveStateID\n"), 2);
    EXPECT_EQ(text.count(" -> end [label="), 2);
}

// Covers the fallback labels. A transition that is neither a signal nor an event transition is
// labelled "unknown"; a signal transition without sender gives "unknown" for the class, then "::"
// and an empty signal.
TEST(StateMachineDotTest, PlainTransitionsAndMissingSendersAreLabelledUnknown)
{
    // Smallest concrete transition: both overrides are pure virtual in QAbstractTransition. Their
    // bodies do not matter here, since the machine is not run.
    struct Always : QAbstractTransition
    {
        bool eventTest(QEvent*) override { return true; }
        void onTransition(QEvent*) override {}
    };
    TraceableStateMachine machine("m");
    auto* a = new TraceableState("a", &machine);
    auto* b = new TraceableState("b", &machine);
    auto* c = new TraceableState("c", &machine);
    machine.setInitialState(a);
    auto* always = new Always;
    always->setTargetState(b);
    a->addTransition(always);
    // The default constructor leaves both the sender and the signal unset, so the label has to be
    // built without dereferencing a sender.
    auto* senderless = new QSignalTransition;
    senderless->setTargetState(c);
    b->addTransition(senderless);

    const QString text = machine.makeDotChildrenGraphs(false);
    EXPECT_TRUE(text.contains("    a -> b [label=\"unknown\"];\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("    b -> c [label=\"unknown::\"];\n")) << text.toStdString();
}

// Runs the same machine with and without prettifying. The raw text is checked first, to show that
// the changes come from the flag.
TEST(StateMachineDotTest, PrettifyShortensSystemNames)
{
    zv::devices::state::Foo foo;
    zv::devices::Morvane_P morvane;
    zv::devices::MorvaneImpl impl;
    TraceableStateMachine machine("zv::acquisition::Api");
    auto* s0 = new TraceableState("s0", &machine);
    auto* s1 = new TraceableState("s1", &machine);
    auto* s2 = new TraceableState("s2", &machine);
    auto* s3 = new TraceableState("s3", &machine);
    machine.setInitialState(s0);
    s0->addTransition(&foo, SIGNAL(done()), s1);
    s1->addTransition(&morvane, SIGNAL(ready()), s2);
    s2->addTransition(&impl, SIGNAL(ready()), s3);

    const QString raw = machine.makeDotChildrenGraphs(false);
    EXPECT_TRUE(raw.contains("[label=\"zv::devices::state::Foo::2done()\"]"));
    EXPECT_TRUE(raw.contains("[label=\"zv::devices::Morvane_P::2ready()\"]"));
    EXPECT_TRUE(raw.contains("[label=\"zv::devices::MorvaneImpl::2ready()\"]"));

    const QString pretty = machine.makeDotChildrenGraphs(true);
    // The namespace goes but the class Foo stays, and the digit that SIGNAL() puts in front of the
    // signature is dropped. Below, Morvane_P disappears together with its "::", and MorvaneImpl
    // becomes ZV.
    EXPECT_TRUE(pretty.contains("    s0 -> s1 [label=\"Foo::done()\"];\n")) << pretty.toStdString();
    EXPECT_TRUE(pretty.contains("    s1 -> s2 [label=\"ready()\"];\n")) << pretty.toStdString();
    EXPECT_TRUE(pretty.contains("    s2 -> s3 [label=\"ZV::ready()\"];\n")) << pretty.toStdString();
    // Graph names are rewritten too.
    EXPECT_TRUE(pretty.startsWith("digraph Api {\n")) << pretty.toStdString();
    EXPECT_TRUE(pretty.contains("label=\"Api state hierarchy\";")) << pretty.toStdString();
    // Holds for the names used in this test; a namespace that the prettifier does not know keeps
    // its prefix, as the table in the next test shows.
    EXPECT_FALSE(pretty.contains("zv::"));
}

// The order of replacements matters. If "zv::acquisition::" were removed before
// "zv::acquisition::state::", the name zv::acquisition::state::x would end as state::x instead of
// x.
TEST(StateMachineDotTest, PrettifyRemovesLongerPrefixesFirst)
{
    // Each case is a machine name, which the prettifier sees like any other text.
    struct Case
    {
        const char* name;
        const char* pretty;
    };
    // Besides the prefixes, the table covers a mock class that becomes ZV, a digit removed after
    // "::" in Other::2x, and an unknown namespace that stays unchanged.
    const Case cases[] = {
        {"zv::ZVStateConnectionPrivateSignals::x", "x"},
        {"ZVStateConnectionPrivateSignals::x", "x"},
        {"zv::acquisition::state::x", "x"},
        {"zv::acquisition::x", "x"},
        {"zv::devices::MorvaneMock::x", "ZV::x"},
        {"zv::devices::Morvane::x", "x"},
        {"zv::devices::stage::x", "x"},
        {"zv::devices::state::x", "x"},
        {"Other::2x", "Other::x"},
        {"zv::other::x", "zv::other::x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceableStateMachine machine(c.name);
        const QString pretty = machine.makeDotChildrenGraphs(true);
        // The machine has no states, yet its hierarchy graph is still written, and its name
        // directly follows "digraph". Checking the start of the text is therefore enough.
        EXPECT_TRUE(pretty.startsWith(QString("digraph %1 {\n").arg(c.pretty))) << pretty.toStdString();
    }
}

// Graph ids join the state names from the machine down with underscores, while labels join them
// with slashes.
TEST(StateMachineDotTest, NestedCompoundStatesGetUnderscoredGraphIds)
{
    zv::test::Sender sender;
    TraceableStateMachine machine("scope");
    auto* running = new TraceableState("running", &machine);
    auto* inner = new TraceableState("inner", running);
    auto* leaf = new TraceableState("leaf", inner);
    // An ordinary QState among traceable ones. It is given a child so that it counts as compound
    // and gets a graph of its own.
    auto* plain = new QState(&machine);
    plain->setObjectName("plain");
    auto* plainChild = new TraceableState("child", plain);
    machine.setInitialState(running);
    running->setInitialState(inner);
    inner->setInitialState(leaf);
    plain->setInitialState(plainChild);

    const QString text = machine.makeDotChildrenGraphs(false);
    // Hierarchy edges come level by level: both children of scope are listed before inner, the
    // child of running.
    EXPECT_TRUE(text.contains("    scope -> running\n    scope -> plain\n    running -> inner\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("digraph scope_running {\n    labelloc=\"t\";\n    label=\"scope/running\";\n"));
    EXPECT_TRUE(
        text.contains("digraph scope_running_inner {\n    labelloc=\"t\";\n    label=\"scope/running/inner\";\n"));
    // A plain state has no path: its object name names the graph.
    EXPECT_TRUE(text.contains("digraph plain {\n    labelloc=\"t\";\n    label=\"plain\";\n"));
}
