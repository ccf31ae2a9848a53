/*
 * Mirrors a Chain of step identifiers as live Step objects wired to each other's data providers.
 * Signals from the chain add, remove and configure steps, while signals from an identifier change
 * the inputs of a step already built. m_steps owns the steps; m_attached holds, under the same
 * keys, their signal connections and the ids that read their output, so the two maps must change
 * together. A step's inputs are built before it, and remove_step takes out its dependents before
 * the step itself.
 */
#include <processing/backend/FrameProcessor.h>

#include <processing/LogAndThrow.h>
#include <processing/backend/Repository.h>

#include <framestore/FrameKinds.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::processing {

namespace {

// Drops every entry equal to id. The id is passed by value, so the comparison never refers to a
// list element that remove() has already freed.
void removeAll(std::list<StepIdentifier::IdPtr>& list, StepIdentifier::IdPtr id)
{
    list.remove(id);
}

} // namespace

FrameProcessor::FrameProcessor(const SourceProviders& sources, std::shared_ptr<Chain> chain, QObject* parent)
    : QObject(parent), m_sources(sources), m_chain(std::move(chain))
{
    add_step(&Chain::sourceRiVol);
    add_step(&Chain::sourceFluo);
    m_stepAdded = connect(m_chain.get(), &Chain::stepAdded, this, [this](IdPtr id) { add_step(id); });
    m_stepRemoved = connect(m_chain.get(), &Chain::stepRemoved, this, [this](IdPtr id) { remove_step(id); });
    m_parameterChanged = connect(m_chain.get(), &Chain::stepParameterChanged, this,
                                 [this](IdPtr id, const boost::any& value) { new_step_configuration(id, value); });
    // The signals are connected before the existing steps are walked. A step met both ways is
    // built once, since add_step returns early for a known id.
    for (IdPtr id : m_chain->steps()) {
        add_step(id);
    }
}

FrameProcessor::~FrameProcessor()
{
    // The chain's signals are cut first, so no step can be added or reconfigured through them
    // during teardown.
    QObject::disconnect(m_stepAdded);
    QObject::disconnect(m_stepRemoved);
    QObject::disconnect(m_parameterChanged);
    for (auto& [id, attached] : m_attached) {
        attached.dependents.clear();
        disconnect(attached);
    }
    for (auto& [id, step] : m_steps) {
        // Every step is marked before the first one is destroyed by clear().
        step->markForDeletion();
    }
    m_steps.clear();
}

// Cuts the three identifier connections; a pointer that was never filled in is skipped.
void FrameProcessor::disconnect(Attached& attached)
{
    for (const auto& connection : {attached.added, attached.removed, attached.replaced}) {
        if (connection) {
            QObject::disconnect(*connection);
        }
    }
}

// Returns a non-owning pointer, valid until remove_step drops the id, or null for an unknown id.
Step* FrameProcessor::stepOf(IdPtr id) const
{
    auto found = m_steps.find(id);
    return found == m_steps.end() ? nullptr : found->second.get();
}

// Builds the step for id after recursively building its inputs. For source -> A -> B, add_step(B)
// reaches the source first, then builds A and then B. If building B is refused, the exception
// leaves A in place but records nothing for B.
void FrameProcessor::add_step(IdPtr id)
{
    if (stepOf(id)) {
        return;
    }
    std::vector<Step*> inputs;
    for (IdPtr dependency : id->dependencies()) {
        add_step(dependency);
        inputs.push_back(m_steps.at(dependency).get());
    }
    std::unique_ptr<Step> step;
    // The two sources are recognised by address and wrap the given providers; the repository
    // refuses to build source types.
    if (id == &Chain::sourceRiVol) {
        step = std::make_unique<Step>(m_sources.first, typeid(framedata::RIVol), id->name());
    } else if (id == &Chain::sourceFluo) {
        step = std::make_unique<Step>(m_sources.second, typeid(FluoImagesMap), id->name());
    } else {
        step = Repository::makeProcessingStep(id->type(), inputs, id->name());
        // Parameters set on the chain before the step existed are applied now, because
        // stepParameterChanged reports only later changes.
        const boost::any parameters = m_chain->stepParameter(id);
        if (!parameters.empty()) {
            step->setParameters(parameters);
        }
    }
    // Only a built step is recorded as a dependent, so a refused step leaves no trace.
    for (IdPtr dependency : id->dependencies()) {
        m_attached[dependency].dependents.push_back(id);
    }
    m_steps[id] = std::move(step);
    Attached& attached = m_attached[id];
    auto* identifier = const_cast<StepIdentifier*>(id);
    // The identifier is both sender and context, so Qt does not cut these connections when the
    // processor dies; disconnect() must do so, as the lambdas capture this. Direct connections run
    // the change inside the emitting call, so an exception from the handler starts there.
    attached.added = std::make_shared<QMetaObject::Connection>(connect(
        identifier, &StepIdentifier::dependencyAdded, identifier,
        [this, id](IdPtr dependency) { add_step_dependencies(id, dependency); }, Qt::DirectConnection));
    attached.removed = std::make_shared<QMetaObject::Connection>(connect(
        identifier, &StepIdentifier::dependencyRemoved, identifier,
        [this, id](IdPtr dependency) { remove_step_dependencies(id, dependency); }, Qt::DirectConnection));
    attached.replaced = std::make_shared<QMetaObject::Connection>(connect(
        identifier, &StepIdentifier::dependencyReplaced, identifier,
        [this, id](IdPtr removed, IdPtr added) { replace_step_dependency(id, removed, added); }, Qt::DirectConnection));
}

// Removes the step and, recursively, all that depends on it. For source -> A -> B, remove_step(A)
// removes B, then A, and finally the source's dependents no longer list A.
void FrameProcessor::remove_step(IdPtr id)
{
    if (id->type() == StepIdentifier::SourceRiVol || id->type() == StepIdentifier::SourceFluoImage) {
        logAndThrow<LogicError>(ZV_HERE, "Trying to remove a step of type source data");
    }
    if (!stepOf(id)) {
        logger::getLogger("Processing")
            ->warn("{}:{} Trying to remove a step which isn't registered in this FrameProcessor's chain", ZV_HERE);
        return;
    }
    auto attached = m_attached.find(id);
    if (attached == m_attached.end()) {
        logAndThrow<LogicError>(ZV_HERE, "Corrupted step/attached objects bookkeeping");
    }
    // The list is moved out because each recursive call edits the dependents record of its own
    // inputs, this one included, which would otherwise change the list under the loop.
    const std::list<IdPtr> dependents = std::move(attached->second.dependents);
    attached->second.dependents.clear();
    for (IdPtr dependent : dependents) {
        remove_step(dependent);
    }
    for (IdPtr dependency : id->dependencies()) {
        auto record = m_attached.find(dependency);
        if (record != m_attached.end()) {
            removeAll(record->second.dependents, id);
        }
    }
    // The recursion has erased other records from m_attached, so this one is looked up anew.
    attached = m_attached.find(id);
    disconnect(attached->second);
    m_attached.erase(attached);
    auto step = m_steps.find(id);
    step->second.reset();
    m_steps.erase(step);
}

// Changes for ids without a step are ignored; add_step reads the current parameters when it builds
// one.
void FrameProcessor::new_step_configuration(IdPtr id, const boost::any& value)
{
    if (Step* step = stepOf(id)) {
        step->setParameters(value);
    }
}

void FrameProcessor::add_step_dependencies(IdPtr id, IdPtr dependency)
{
    Step* step = stepOf(id);
    if (!step) {
        logAndThrow<LogicError>(ZV_HERE,
                                "Trying to add a dependency to a step which isn't registered in this FrameProcessor's "
                                "chain.");
    }
    // Unlike add_step, this does not build a missing input: the dependency must already have a
    // step.
    Step* input = stepOf(dependency);
    if (!input) {
        logAndThrow<LogicError>(ZV_HERE,
                                "Trying to add to a step a dependency which isn't registered in this FrameProcessor's "
                                "chain.");
    }
    if (!step->areDependenciesChangeable()) {
        logAndThrow<LogicError>(ZV_HERE, "Cannot add a dependency to step of type " + id->typeName());
    }
    step->addDependency(input->dataProvider());
    // Recorded after the step has accepted the input, so a throw from addDependency leaves the
    // dependents list unchanged.
    m_attached.at(dependency).dependents.push_back(id);
}

void FrameProcessor::remove_step_dependencies(IdPtr id, IdPtr dependency)
{
    Step* step = stepOf(id);
    if (!step) {
        logAndThrow<LogicError>(ZV_HERE, "Trying to remove a dependency from a step which isn't registered in this "
                                         "FrameProcessor's chain.");
    }
    Step* input = stepOf(dependency);
    if (!input) {
        logAndThrow<LogicError>(ZV_HERE, "Trying to remove from a step a dependency which isn't registered in this "
                                         "FrameProcessor's chain.");
    }
    if (!step->areDependenciesChangeable()) {
        logAndThrow<LogicError>(ZV_HERE, "Cannot remove a dependency from step of type " + id->typeName());
    }
    step->removeDependency(input->dataProvider());
    // From here on, removing the former input no longer removes this step with it.
    removeAll(m_attached.at(dependency).dependents, id);
}

void FrameProcessor::replace_step_dependency(IdPtr id, IdPtr removed, IdPtr added)
{
    Step* step = stepOf(id);
    if (!step) {
        logAndThrow<LogicError>(ZV_HERE, "Trying to replace a dependency from a step which isn't registered in this "
                                         "FrameProcessor's chain.");
    }
    Step* old = stepOf(removed);
    if (!old) {
        logAndThrow<LogicError>(ZV_HERE, "Trying to replace from a step a dependency which isn't registered in this "
                                         "FrameProcessor's chain.");
    }
    // at() throws std::out_of_range when the new input has no step, before either the wiring or
    // the dependents lists are touched.
    step->replaceDependency(old->dataProvider(), m_steps.at(added)->dataProvider());
    auto& dependents = m_attached.at(removed).dependents;
    auto entry = std::find(dependents.begin(), dependents.end(), id);
    if (entry != dependents.end()) {
        // Only one entry goes, to match the single one added below. With dependents [S, S] on the
        // old input, replacing one use leaves [S].
        dependents.erase(entry);
    }
    m_attached.at(added).dependents.push_back(id);
}

void FrameProcessor::listenToStepData(IdPtr id, DataListener* listener)
{
    Step* step = stepOf(id);
    if (!step) {
        logger::getLogger("Processing")->warn("{}:{} Step {} wasn't found.", ZV_HERE, id->name());
        return;
    }
    logger::getLogger("Processing")->trace("{}:{} Listening for step data {}", ZV_HERE, id->name());
    // Registering delivers the step's current value at once, on the calling thread, even if that
    // value is empty.
    step->dataProvider()->registerListener(listener);
}

void FrameProcessor::stopListeningToStepData(IdPtr id, DataListener* listener)
{
    Step* step = stepOf(id);
    if (!step) {
        // An unknown id throws here, whereas listenToStepData only logs a warning and returns.
        logAndThrow<LogicError>(ZV_HERE, "Trying to stop listening to a step which isn't in this chain.");
    }
    logger::getLogger("Processing")->trace("{}:{} unregister: {}", ZV_HERE, id->name());
    step->dataProvider()->unregisterListener(listener);
}

// An empty result means either that the id has no step or that its step has no data at present.
boost::any FrameProcessor::getOutput(IdPtr id) const
{
    Step* step = stepOf(id);
    return step ? step->dataProvider()->data() : boost::any();
}

bool FrameProcessor::processingTypeWasDone(IdPtr id) const
{
    Step* step = stepOf(id);
    return step && step->dataProvider()->hasData();
}

bool FrameProcessor::sourceProvidersAreSameAs(const SourceProviders& sources) const
{
    return sources.first == m_sources.first && sources.second == m_sources.second;
}

} // namespace zv::processing
