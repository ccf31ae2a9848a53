/*
 * Keeps a directed graph of processing steps: which step reads which, each step's parameters and
 * its name. Every edge is held twice, in the dependent step's own list and in m_dependents, and
 * the editing methods change both under m_mutex. An edit is checked before anything changes; a
 * failed check goes through refuse, a successful edit ends in a Qt signal. Removing an unknown
 * step is simply ignored. Steps are created in addProcessing and deleted in removeProcessing, so a
 * step pointer must not be dereferenced once its stepRemoved signal has returned.
 */
#include <processing/backend/Chain.h>

#include <processing/LogAndThrow.h>
#include <processing/backend/Repository.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cstdio>

namespace zv::processing {

/// The chain's own identifiers: the chain alone edits their dependency lists.
class Chain::Identifier : public StepIdentifier
{
public:
    using StepIdentifier::StepIdentifier;

    // Changing this list alone leaves m_dependents stale, so each caller updates both while it
    // holds the mutex.
    std::vector<IdPtr>& dependencyList() { return m_dependencies; }
};

// The sources are shared by all chains and recognised by address. They are never in m_steps, yet
// each chain records in its own m_dependents which of its steps read them.
const StepIdentifier Chain::sourceRiVol(StepIdentifier::SourceRiVol, "SourceRiVol");
const StepIdentifier Chain::sourceFluo(StepIdentifier::SourceFluoImage, "SourceFluoImage");

namespace {

/// A dot label: quotes, backslashes and control characters are escaped, so that names read from
/// stored chains cannot break the graph or the log lines it ends up in.
std::string dotLabel(const std::string& name)
{
    std::string label;
    for (char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character; as unsigned it is copied unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            label += '\\';
            label += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // The text takes two backslashes, an x, two hex digits and the terminator, six of the
            // eight bytes. A line feed becomes \\x0a, which dot displays as \x0a.
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\\\x%02x", byte);
            label += escaped;
        } else {
            label += c;
        }
    }
    return label;
}

// Only the compose steps take a varying number of inputs. Replacing an input keeps the number, so
// replaceDependencyInProcessing does not ask this.
bool dependenciesChangeable(StepIdentifier::DefinedProcessing type)
{
    return type == StepIdentifier::ComposeRGBA2D || type == StepIdentifier::ComposeRGBA3D;
}

} // namespace

Chain::Chain(const std::string& name, QObject* parent) : QObject(parent), m_name(name) {}

Chain::~Chain()
{
    // The steps are deleted by hand, so they must go here; listeners still connected receive
    // stepRemoved for each one.
    clear();
}

// Callers rely on this not returning: several go on to use an iterator that is valid only if the
// check passed.
void Chain::refuse(std::string_view source, int line, const std::string& message) const
{
    logAndThrow<LogicError>(source, line, message + "\n---- CHAIN <<<<\n" + makeDotGraph() + ">>>> CHAIN ----");
}

// Pass only steps for which contains is true; the two sources are plain StepIdentifier objects,
// and the cast would be wrong for them.
Chain::Identifier* Chain::own(IdPtr step) const
{
    // Every identifier of the set was made by this chain as an Identifier.
    return static_cast<Identifier*>(const_cast<StepIdentifier*>(step));
}

bool Chain::contains(IdPtr step) const
{
    // Compares the pointer without reading through it, so even the address of a deleted step may
    // be asked about.
    return m_steps.count(step) > 0;
}

void Chain::removeEdge(IdPtr dependency, IdPtr dependent)
{
    auto [first, last] = m_dependents.equal_range(dependency);
    for (auto it = first; it != last; ++it) {
        // Erases one matching edge and returns at once, since the erased iterator cannot be
        // advanced.
        if (it->second == dependent) {
            m_dependents.erase(it);
            return;
        }
    }
}

StepIdentifier::IdPtr Chain::addProcessing(StepIdentifier::DefinedProcessing type,
                                           const std::vector<IdPtr>& dependencies, const std::string& requestedName)
{
    // An empty name skips this check. The source names are reserved although the sources are not
    // in m_names.
    if (!requestedName.empty()
        && (m_names.count(requestedName) || requestedName == sourceRiVol.name()
            || requestedName == sourceFluo.name())) {
        refuse(ZV_HERE, "Cannot add step with name " + requestedName + ": name already in use");
    }
    std::string names;
    for (IdPtr dependency : dependencies) {
        names += dependency->name() + ", ";
    }
    logger::getLogger("Processing")
        ->trace("{}:{} [{}] Adding step {} of type {} with dependencies [{}]", ZV_HERE, m_name, requestedName,
                StepIdentifier::typeName(type), names);
    std::lock_guard lock(m_mutex);
    auto* step = new Identifier(type, dependencies, requestedName);
    m_steps.insert(step);
    for (IdPtr dependency : dependencies) {
        m_dependents.emplace(dependency, step);
    }
    // The empty entry marks the step as known: the parameter methods refuse any step without one.
    m_parameters[step] = boost::any();
    // Keyed by the step's own name, because requestedName may be empty.
    m_names[step->name()] = step;
    // Sent once every table holds the step, so a directly connected slot can already set its
    // parameter or look it up by name.
    emit stepAdded(step);
    return step;
}

void Chain::addDependencyToProcessing(IdPtr step, IdPtr dependency)
{
    if (!contains(step)) {
        refuse(ZV_HERE, "Trying to add a dependency to a step that is not part of the processing chain");
    }
    if (!contains(dependency)) {
        refuse(ZV_HERE, "Trying to add to a step a dependency that is not part of the processing chain");
    }
    const auto& list = step->dependencies();
    if (std::find(list.begin(), list.end(), dependency) != list.end()) {
        refuse(ZV_HERE, "Trying to add a dependency to a step which is already a dependency of that step");
    }
    // If dependency already reads from step, the new edge would close a loop.
    if (dependency == step || step->isDependencyOf(*dependency)) {
        refuse(ZV_HERE, "Adding new dependency to step would create a circular dependency in the processing chain");
    }
    // Steps with fixed inputs cannot follow such an edit: refuse it before the chain changes.
    if (!dependenciesChangeable(step->type())) {
        refuse(ZV_HERE, "Cannot add a dependency to step of type " + step->typeName());
    }
    logger::getLogger("Processing")
        ->trace("{}:{} Adding dependency {} to step {}", ZV_HERE, dependency->name(), step->name());
    std::lock_guard lock(m_mutex);
    m_dependents.emplace(dependency, step);
    own(step)->dependencyList().push_back(dependency);
    emit own(step)->dependencyAdded(dependency);
}

void Chain::removeDependencyFromProcessing(IdPtr step, IdPtr dependency)
{
    if (!contains(step)) {
        refuse(ZV_HERE, "Trying to remove a dependency from a step that is not part of the processing chain");
    }
    if (!contains(dependency) && !isSource(dependency)) {
        refuse(ZV_HERE, "Trying to remove from a step a dependency that is not part of the processing chain");
    }
    const auto& list = step->dependencies();
    if (std::find(list.begin(), list.end(), dependency) == list.end()) {
        refuse(ZV_HERE, "Trying to remove a dependency from a step which is not a dependency of that step");
    }
    if (!dependenciesChangeable(step->type())) {
        refuse(ZV_HERE, "Cannot remove a dependency from step of type " + step->typeName());
    }
    logger::getLogger("Processing")
        ->trace("{}:{} Removing dependency {} from step {}", ZV_HERE, dependency->name(), step->name());
    std::lock_guard lock(m_mutex);
    // The edge goes first, then the list entry; the find cannot fail, as the checks above found
    // the dependency in the list.
    removeEdge(dependency, step);
    auto& owned = own(step)->dependencyList();
    owned.erase(std::find(owned.begin(), owned.end(), dependency));
    emit own(step)->dependencyRemoved(dependency);
}

void Chain::replaceDependencyInProcessing(IdPtr step, IdPtr removed, IdPtr added)
{
    if (!contains(step)) {
        refuse(ZV_HERE, "Trying to replace dependencies of a step which isn't in this chain.");
    }
    const auto& list = step->dependencies();
    if (std::find(list.begin(), list.end(), removed) == list.end()) {
        refuse(ZV_HERE, "Trying to remove a dependency of a step which isn't in the dependencies of the step.");
    }
    if (!contains(added) && !isSource(added)) {
        refuse(ZV_HERE, "Trying to add to a step a dependency which isn't in the chain.");
    }
    // Compare what the steps publish: a Slice of a volume and the volume itself are not alike.
    if (*Repository::publishedType(removed) != *Repository::publishedType(added)) {
        refuse(ZV_HERE, "Trying to replace a dependency with another one which has incompatible output type");
    }
    if (added == step || step->isDependencyOf(*added)) {
        refuse(ZV_HERE, "Replacing dependency would create a circular dependency in the processing chain");
    }
    logger::getLogger("Processing")
        ->trace("{}:{} Replacing dependency {} of step {} by {}", ZV_HERE, removed->name(), step->name(),
                added->name());
    std::lock_guard lock(m_mutex);
    removeEdge(removed, step);
    m_dependents.emplace(added, step);
    // The new dependency takes over the old one's place in the list, so the order of the step's
    // inputs is kept.
    auto& owned = own(step)->dependencyList();
    *std::find(owned.begin(), owned.end(), removed) = added;
    emit own(step)->dependencyReplaced(removed, added);
}

void Chain::removeProcessing(IdPtr step)
{
    // The mutex has to be recursive: this method calls itself, and clear calls it, with the lock
    // already held.
    std::lock_guard lock(m_mutex);
    if (!contains(step)) {
        return;
    }
    // Copied first, because the recursive calls edit m_dependents and would invalidate the range.
    std::vector<IdPtr> dependents;
    auto [first, last] = m_dependents.equal_range(step);
    for (auto it = first; it != last; ++it) {
        dependents.push_back(it->second);
    }
    m_dependents.erase(step);
    for (IdPtr dependent : dependents) {
        // A dependent may already be gone. If B reads A, and C reads A and B, removing A visits B,
        // which removes C; the later call for C finds it missing and returns. The signals come in
        // the order C, B, A.
        removeProcessing(dependent);
    }
    for (IdPtr dependency : step->dependencies()) {
        removeEdge(dependency, step);
    }
    m_parameters.erase(step);
    m_names.erase(step->name());
    m_steps.erase(step);
    // The chain has forgotten the step, but the object still exists, so a directly connected slot
    // can read it. A queued slot runs after the deletion and may only compare the pointer.
    emit stepRemoved(step);
    delete own(step);
}

void Chain::clear()
{
    std::lock_guard lock(m_mutex);
    // Starts again from the beginning each time, since one removal can take many dependents with
    // it and invalidate any kept iterator.
    while (!m_steps.empty()) {
        removeProcessing(*m_steps.begin());
    }
}

void Chain::setStepParameter(IdPtr step, const boost::any& value)
{
    auto entry = m_parameters.find(step);
    if (entry == m_parameters.end()) {
        refuse(ZV_HERE, "Step is not defined within this Chain.");
    }
    // Checked before storing, so a refused value leaves the previous parameter in place.
    if (!Repository::parameterIsValidForStep(step, value)) {
        refuse(ZV_HERE, "Parameters are not of valid type for step " + step->name());
    }
    entry->second = value;
    emit stepParameterChanged(step, value);
}

void Chain::unsetStepParameter(IdPtr step)
{
    auto entry = m_parameters.find(step);
    if (entry == m_parameters.end()) {
        refuse(ZV_HERE, "Step is not defined within this Chain.");
    }
    // The entry stays, now empty, so the step still counts as known and stepParameter returns an
    // empty value for it.
    entry->second = boost::any();
    emit stepParameterChanged(step, boost::any());
}

boost::any Chain::stepParameter(IdPtr step) const
{
    auto entry = m_parameters.find(step);
    if (entry == m_parameters.end()) {
        refuse(ZV_HERE, "Step is not defined within this Chain.");
    }
    return entry->second;
}

StepIdentifier::IdPtr Chain::stepByName(const std::string& name) const
{
    auto entry = m_names.find(name);
    if (entry == m_names.end()) {
        // Refuses where hasStepOfName would return false; ask that first when the name may be
        // absent.
        refuse(ZV_HERE, "No step with name " + name + " in this chain.");
    }
    return entry->second;
}

bool Chain::hasStepOfName(const std::string& name) const
{
    return m_names.count(name) > 0;
}

std::set<StepIdentifier::IdPtr> Chain::steps() const
{
    // A copy, so the caller may edit the chain while looping, but pointers to steps removed
    // meanwhile dangle. The order follows addresses, not insertion.
    return m_steps;
}

std::set<StepIdentifier::IdPtr> Chain::stepsOfType(StepIdentifier::DefinedProcessing type) const
{
    std::set<IdPtr> found;
    for (IdPtr step : m_steps) {
        if (step->type() == type) {
            found.insert(step);
        }
    }
    return found;
}

bool Chain::isSource(IdPtr step)
{
    return step == &sourceRiVol || step == &sourceFluo;
}

std::string Chain::makeDotGraph() const
{
    std::map<IdPtr, std::string> nodes{{&sourceRiVol, "srcRI"}, {&sourceFluo, "srcFluo"}};
    std::string dot = "digraph chain {\n";
    dot += "    srcRI [label=\"Source RI Vol\"];\n";
    dot += "    srcFluo [label=\"Source Fluo\"];\n";
    // Declares a node the first time it is met, as a step or as a dependency, so each gets one
    // label line whatever the set's order.
    const auto nodeOf = [&](IdPtr step) {
        auto found = nodes.find(step);
        if (found != nodes.end()) {
            return found->second;
        }
        // The two sources already fill the map, so the first step is step3; a step reading the
        // volume source then gives srcRI -> step3.
        std::string node = "step" + std::to_string(nodes.size() + 1);
        nodes.emplace(step, node);
        dot += "    " + node + " [label=\"" + dotLabel(step->name()) + "\"];\n";
        return node;
    };
    for (IdPtr step : m_steps) {
        const std::string node = nodeOf(step);
        for (IdPtr dependency : step->dependencies()) {
            const std::string from = nodeOf(dependency);
            dot += "    " + from + " -> " + node + ";\n";
        }
    }
    dot += "}\n";
    return dot;
}

} // namespace zv::processing
