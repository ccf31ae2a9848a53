/*
 * State classes built on Qt's that log entry and exit under their full path, and a machine that
 * describes itself as Graphviz text. Names live in QObject's objectName, which both the log lines
 * and the graphs read. makeDotChildrenGraphs() walks the state hierarchy breadth first and adds,
 * for each state it visits, a second graph of the transitions inside that state. An optional last
 * pass over the finished text shortens the names.
 */
#include "zvtools/TState.h"

#include <logging/Logger.h>

#include <QAbstractTransition>
#include <QEventTransition>
#include <QQueue>
#include <QSet>
#include <QSignalTransition>

#include <functional>
#include <map>
#include <utility>

namespace zv {

namespace {

// Recurses together with pathName(): a state's name() asks for its parent's name in turn, until a
// machine or an object of another class ends the chain. State B inside state A of machine M yields
// "M/A/B". Null is allowed, since qobject_cast passes it through, and gives an empty string.
QString traceableName(const QObject* object)
{
    if (const auto* state = qobject_cast<const TraceableState*>(object))
        return state->name();
    if (const auto* machine = qobject_cast<const TraceableStateMachine*>(object))
        return machine->objectName();
    return {};
}

// Under a parent that is not traceable, or without one, the result starts with a slash, as in
// "/Idle".
QString pathName(const QAbstractState* state)
{
    return traceableName(state->parentState()) + "/" + state->objectName();
}

// Unnamed objects share one id, so the graph shows them as a single node.
QString dotNodeId(const QObject* object)
{
    return object->objectName().isEmpty() ? QStringLiteral("unknown") : object->objectName();
}

QString transitionLabel(const QAbstractTransition* transition)
{
    // The SIGNAL macro puts a "2" before the signature, which gives labels such as
    // "QTimer::2timeout()". The first replacement in prettifyStateNames() removes that digit.
    if (const auto* signal = qobject_cast<const QSignalTransition*>(transition)) {
        const QObject* sender = signal->senderObject();
        const QString className =
            sender ? QString::fromLatin1(sender->metaObject()->className()) : QStringLiteral("unknown");
        return QStringLiteral("%1::%2").arg(className).arg(QString::fromUtf8(signal->signal()));
    }
    if (const auto* event = qobject_cast<const QEventTransition*>(transition))
        return QStringLiteral("event (%1)").arg(static_cast<int>(event->eventType()));
    return QStringLiteral("unknown");
}

QString prettifyStateNames(QString text)
{
    // Longer prefixes go before the shorter ones they contain.
    static const std::pair<const char*, const char*> replacements[] = {
        {"::2", "::"},
        {"_P::", "::"},
        {"zv::devices::MorvaneMock::", "ZV::"},
        {"zv::devices::MorvaneImpl::", "ZV::"},
        {"zv::ZVStateConnectionPrivateSignals::", ""},
        {"zv::acquisition::state::", ""},
        {"ZVStateConnectionPrivateSignals::", ""},
        {"zv::acquisition::", ""},
        {"zv::devices::Morvane::", ""},
        {"zv::devices::state::", ""},
        {"zv::devices::stage::", ""},
    };
    // Each pair works on the result of the pairs before it and on the whole text, so an id changes
    // alike in its node and edge lines. Were "zv::acquisition::" replaced first,
    // "zv::acquisition::state::Idle" would end as "state::Idle" instead of "Idle".
    for (const auto& [from, to] : replacements)
        text.replace(QLatin1String(from), QLatin1String(to));
    return text;
}

void logTransition(const QString& path, const char* what, spdlog::level::level_enum level)
{
    // ZV_HERE fills the first two placeholders, so the logged position is this line for each
    // state; the path tells them apart.
    logger::getLogger("Tools")->log(level, "{}:{} {} {}", ZV_HERE, path.toStdString(), what);
}

} // namespace

TraceableState::TraceableState(const QString& name, QState* parent) : QState(parent)
{
    setObjectName(name);
}

TraceableState::TraceableState(const QString& name, QState::ChildMode childMode, QState* parent)
    : QState(childMode, parent)
{
    setObjectName(name);
}

TraceableState::~TraceableState() = default;

QString TraceableState::name() const
{
    return pathName(this);
}

void TraceableState::onEntry(QEvent*)
{
    logTransition(name(), "entered", spdlog::level::trace);
}

void TraceableState::onExit(QEvent*)
{
    logTransition(name(), "exited", spdlog::level::trace);
}

TraceableErrorState::TraceableErrorState(const QString& name, QState* parent) : TraceableState(name, parent) {}

TraceableErrorState::TraceableErrorState(const QString& name, QState::ChildMode childMode, QState* parent)
    : TraceableState(name, childMode, parent)
{
}

TraceableErrorState::~TraceableErrorState() = default;

// Replaces the base version instead of calling it, so an entry gives one line, at a level that
// still shows where trace lines are filtered out.
void TraceableErrorState::onEntry(QEvent*)
{
    logTransition(name(), "entered", spdlog::level::err);
}

void TraceableErrorState::onExit(QEvent*)
{
    logTransition(name(), "exited", spdlog::level::err);
}

// QFinalState does not derive from QState, so this class cannot build on TraceableState and shares
// its naming and logging through the helpers above.
TraceableFinalState::TraceableFinalState(const QString& name, QState* parent) : QFinalState(parent)
{
    setObjectName(name);
}

TraceableFinalState::~TraceableFinalState() = default;

QString TraceableFinalState::name() const
{
    return pathName(this);
}

void TraceableFinalState::onEntry(QEvent*)
{
    logTransition(name(), "entered", spdlog::level::trace);
}

void TraceableFinalState::onExit(QEvent*)
{
    logTransition(name(), "exited", spdlog::level::trace);
}

TraceableStateMachine::TraceableStateMachine(const QString& name, QObject* parent) : QStateMachine(parent)
{
    setObjectName(name);
}

TraceableStateMachine::~TraceableStateMachine() = default;

QString TraceableStateMachine::name() const
{
    return objectName();
}

// Returns one graph of the hierarchy, followed by the transition graph of each visited state, as
// separate digraphs in a single text. The machine is itself a QState and serves as the root.
QString TraceableStateMachine::makeDotChildrenGraphs(bool prettify) const
{
    QString nodeLines;
    QString edgeLines;
    QStringList transitionGraphs;
    QSet<const QState*> visited;
    QQueue<const QState*> queue;
    queue.enqueue(this);

    while (!queue.isEmpty()) {
        const QState* state = queue.dequeue();
        visited.insert(state);
        transitionGraphs << makeDotTransitionGraphOfChildren(state);
        nodeLines += QStringLiteral("    ") + dotNodeId(state) + QStringLiteral("[label=\"") + state->objectName()
                     + QStringLiteral("\"]\n");
        for (const QObject* child : state->children()) {
            const auto* childState = qobject_cast<const QState*>(child);
            // Transitions and final states are children too, but fail the cast to QState and are
            // passed over here.
            if (!childState || visited.contains(childState))
                continue;
            // A state without an initial child has no inner transitions to draw. A parallel state
            // has no initial child either, yet it groups its children and so stays in the
            // hierarchy.
            if (!childState->initialState() && childState->childMode() != QState::ParallelStates)
                continue;
            edgeLines += QStringLiteral("    ") + dotNodeId(state) + QStringLiteral(" -> ") + dotNodeId(childState)
                         + QStringLiteral("\n");
            queue.enqueue(childState);
        }
    }

    QString text = QStringLiteral("digraph %1 {\n"
                                  "    labelloc=\"t\";\n"
                                  "    label=\"%1 state hierarchy\";\n"
                                  "    node  [style=\"filled,bold\", shape=box, fontname=\"Arial\"];\n"
                                  "%2%3}\n\n")
                       .arg(name())
                       .arg(nodeLines)
                       .arg(edgeLines);
    text += transitionGraphs.join(QLatin1Char('\n'));
    return prettify ? prettifyStateNames(text) : text;
}

// Draws what can be reached from the initial state by following transitions; children that nothing
// leads to are left out. Without an initial state only the enter and leave markers appear.
QString TraceableStateMachine::makeDotTransitionGraphOfChildren(const QState* state)
{
    QString nodeLines =
        QStringLiteral("    enterStateID [fillcolor=black, shape=circle, label=\"\", width=0.25]\n"
                       "    leaveStateID [fillcolor=black, shape=doublecircle, label=\"\", width=0.3]\n");
    QString edgeLines;

    using StatePair = std::pair<const QAbstractState*, const QAbstractState*>;
    const auto byAddress = [](const StatePair& a, const StatePair& b) {
        // std::less orders pointers to unrelated objects, which a plain comparison does not
        // promise. Since the order follows addresses, the edge lines can change places from run to
        // run.
        const std::less<const void*> less;
        if (a.first != b.first)
            return less(a.first, b.first);
        return less(a.second, b.second);
    };
    // Gathers the labels of transitions between the same two states, which then become one edge
    // with several label lines.
    std::map<StatePair, QStringList, decltype(byAddress)> labels(byAddress);

    if (const QAbstractState* initial = state->initialState()) {
        QQueue<const QAbstractState*> queue;
        QSet<const QAbstractState*> visited;
        QSet<const QAbstractTransition*> seen;
        queue.enqueue(initial);
        edgeLines += QStringLiteral("    enterStateID -> ") + dotNodeId(initial) + QStringLiteral("\n");

        while (!queue.isEmpty()) {
            const QAbstractState* current = queue.dequeue();
            nodeLines += QStringLiteral("    ") + dotNodeId(current) + QStringLiteral(" [label=\"")
                         + current->objectName() + QStringLiteral("\"];\n");
            visited.insert(current);
            if (const auto* source = qobject_cast<const QState*>(current)) {
                for (const QAbstractTransition* transition : source->transitions()) {
                    // A state is marked visited only when it leaves the queue, so two transitions
                    // from A to B queue B twice. Its node line then repeats, which Graphviz
                    // accepts, but without this check its transition labels would repeat as well.
                    if (seen.contains(transition))
                        continue;
                    seen.insert(transition);
                    const QAbstractState* target = transition->targetState();
                    // Self and targetless transitions change nothing in the picture.
                    if (!target || target == current)
                        continue;
                    if (!visited.contains(target))
                        queue.enqueue(target);
                    labels[{current, target}] << transitionLabel(transition);
                }
            } else if (qobject_cast<const QFinalState*>(current)) {
                edgeLines += QStringLiteral("    ") + dotNodeId(current) + QStringLiteral(" -> leaveStateID\n");
            }
        }
    }

    // The doubled backslash leaves a backslash and an n in the text, which Graphviz shows as a
    // line break within the label.
    for (const auto& [pair, texts] : labels)
        edgeLines += QStringLiteral("    ") + dotNodeId(pair.first) + QStringLiteral(" -> ") + dotNodeId(pair.second)
                     + QStringLiteral(" [label=\"") + texts.join(QStringLiteral("\\n")) + QStringLiteral("\"];\n");

    QString graphName = traceableName(state);
    if (graphName.isEmpty())
        graphName = state->objectName();
    QString graphId = graphName;
    // An unquoted Graphviz id cannot hold a slash: "M/A" gets the id "M_A", while the label keeps
    // the path.
    graphId.replace(QLatin1Char('/'), QLatin1Char('_'));

    // Each arg() fills the lowest numbered marker left, so graphName comes last in the chain
    // although its %4 stands before %2 and %3.
    return QStringLiteral("digraph %1 {\n"
                          "    labelloc=\"t\";\n"
                          "    label=\"%4\";\n"
                          "    node  [style=\"rounded,filled,bold\", shape=box, fontname=\"Arial\"];\n"
                          "%2%3\n}\n")
        .arg(graphId)
        .arg(nodeLines)
        .arg(edgeLines)
        .arg(graphName);
}

} // namespace zv
