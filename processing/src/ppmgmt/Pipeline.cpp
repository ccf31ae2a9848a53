#include "processing/ppmgmt/Pipeline.h"

#include "processing/ppmgmt/PostProcessing.h"

#include <processing/LogAndThrow.h>
#include <processing/backend/ProcessingDataEvent.h>
#include <processing/backend/Repository.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cstdint>
#include <vector>

namespace zv::postprocessing {

using processing::Chain;
using processing::Repository;
using processing::StepIdentifier;

namespace {

/// A value posted by the pipeline's listener, with the attachment it came through.
class PipelineDataEvent : public processing::ProcessingDataEvent
{
public:
    PipelineDataEvent(const boost::any& data, std::uint64_t attachment)
        : ProcessingDataEvent(data), m_attachment(attachment)
    {
    }

    std::uint64_t attachment() const
    {
        received();
        return m_attachment;
    }

private:
    std::uint64_t m_attachment;
};

} // namespace

Pipeline::Pipeline() : QObject(nullptr), m_chain(std::make_shared<Chain>("PP Pipeline"))
{
    new_listener();
}

Pipeline::~Pipeline()
{
    logger::getLogger("Processing")
        ->trace("{}:{} deleting pipeline: {} - {}", ZV_HERE, m_chain.use_count(), m_frameProcessor.use_count());
    // Destroying the listener waits for deliveries in flight: none posts to this object afterwards.
    m_listener.reset();
}

void Pipeline::customEvent(QEvent*) {}

bool Pipeline::event(QEvent* event)
{
    if (event->type() == processing::ProcessingDataEvent::type()) {
        const auto* data = dynamic_cast<const PipelineDataEvent*>(event);
        if (data && data->attachment() != m_attachment) {
            // Posted for a step the pipeline has left since: the output of the current step follows.
            return true;
        }
    }
    return QObject::event(event);
}

void Pipeline::new_listener()
{
    const std::uint64_t attachment = ++m_attachment;
    // Destroying the previous listener waits for its deliveries in flight, so that everything
    // it posts carries the previous attachment.
    m_listener.reset();
    m_listener = std::make_unique<processing::LambdaListener>([this, attachment](const boost::any& value) {
        processing::ProcessingDataEvent::post(this, new PipelineDataEvent(value, attachment));
    });
}

const Chain& Pipeline::chain()
{
    return *m_chain;
}

int Pipeline::currentStepIndex() const
{
    return m_currentStepIndex;
}

bool Pipeline::empty() const
{
    return m_historyList.size() < 2;
}

QList<Pipeline::HistoryEntry> Pipeline::historyList()
{
    return m_historyList;
}

template <class Call>
void Pipeline::forEachStage(Call call)
{
    // Copies: a stage may leave the pipeline from one of these calls.
    const std::vector<PostProcessing*> first(m_postProcessings.begin(), m_postProcessings.end());
    const std::vector<PostProcessing*> second(m_secondPostProcessings.begin(), m_secondPostProcessings.end());
    for (PostProcessing* stage : first) {
        call(stage);
    }
    for (PostProcessing* stage : second) {
        call(stage);
    }
}

void Pipeline::listen(IdPtr step)
{
    new_listener();
    if (m_frameProcessor) {
        m_frameProcessor->listenToStepData(step, m_listener.get());
    }
}

void Pipeline::stop_listening(IdPtr step)
{
    if (m_frameProcessor) {
        m_frameProcessor->stopListeningToStepData(step, m_listener.get());
    }
}

void Pipeline::loadChain(const Chain& stored)
{
    if (!m_stepList.isEmpty()) {
        stop_listening(m_stepList.at(m_currentStepIndex));
    }
    if (m_frameProcessor) {
        // The stages let go of their steps before these leave the chain, and attach again below.
        forEachStage([](PostProcessing* stage) { stage->setFrameProcessor(nullptr); });
    }
    m_stepList.clear();
    m_historyList.clear();
    m_currentStepIndex = 0;
    m_chain->clear();
    setup_initial_parameters();
    emit historyChanged();
    const IdPtr initial = m_stepList.at(0);
    forEachStage([&](PostProcessing* stage) {
        stage->selfInsertAfterStep(initial);
        if (m_frameProcessor) {
            stage->setFrameProcessor(m_frameProcessor);
        }
    });
    listen(initial);
    for (int i = 1; stored.hasStepOfName(std::to_string(i)); ++i) {
        const IdPtr step = stored.stepByName(std::to_string(i));
        onInsertStep(step->type(), stored.stepParameter(step));
    }
}

void Pipeline::onInsertStep(StepIdentifier::DefinedProcessing type, const boost::any& parameters)
{
    logger::getLogger("Processing")->info("{}:{} insert step {}", ZV_HERE, StepIdentifier::typeName(type));
    const IdPtr previous = m_stepList.at(m_currentStepIndex);
    {
        // A parameter the new step cannot take is refused before anything changes, redo entries
        // included. The probe stands for the entry's step: same type, same input.
        const StepIdentifier probe(type, {previous}, "");
        if (!Repository::parameterIsValidForStep(&probe, parameters)) {
            processing::logAndThrow<LogicError>(ZV_HERE, "Parameters are not of valid type for a step of type "
                                                             + StepIdentifier::typeName(type));
        }
    }
    stop_listening(previous);

    bool discarded = false;
    if (m_currentStepIndex + 1 < m_stepList.size()) {
        // The first chain step of the redo branch: auxiliary steps added with an entry sit between
        // it and the previous entry's step.
        IdPtr step = m_stepList.at(m_currentStepIndex + 1);
        IdPtr toRemove = step;
        while (step != previous && step->dependencies().size() == 1) {
            toRemove = step;
            step = step->dependencies().front();
        }
        if (step != previous) {
            toRemove = step;
        }
        m_chain->removeProcessing(toRemove);
        m_stepList.erase(m_stepList.begin() + m_currentStepIndex + 1, m_stepList.end());
        m_historyList.erase(m_historyList.begin() + m_currentStepIndex + 1, m_historyList.end());
        discarded = true;
    }

    const std::string name = std::to_string(m_currentStepIndex + 1);
    const std::set<IdPtr> before = m_chain->steps();
    IdPtr added = nullptr;
    try {
        added = setup_processing(type, previous, name);
        m_chain->setStepParameter(added, parameters);
    } catch (...) {
        // Every step this entry added leaves the chain again, so that its name is free for the
        // next insertion, and the listener goes back to the current step.
        for (IdPtr step : m_chain->steps()) {
            if (!before.count(step) && m_chain->steps().count(step)) {
                m_chain->removeProcessing(step);
            }
        }
        listen(previous);
        if (discarded) {
            emit historyChanged();
        }
        throw;
    }
    m_stepList.append(added);
    ++m_currentStepIndex;
    listen(added);
    m_historyList.append({added, QString::fromStdString(added->typeName())});
    emit historyChanged();
    forEachStage([&](PostProcessing* stage) { stage->replaceDependency(previous, added); });
}

void Pipeline::move_current(int index, const char* what, int count)
{
    logger::getLogger("Processing")->info("{}:{} {} {} step(s)", ZV_HERE, what, count);
    const IdPtr previous = m_stepList.at(m_currentStepIndex);
    stop_listening(previous);
    m_currentStepIndex = index;
    const IdPtr current = m_stepList.at(m_currentStepIndex);
    forEachStage([&](PostProcessing* stage) { stage->replaceDependency(previous, current); });
    listen(current);
    emit historyChanged();
}

void Pipeline::onUndoSteps(int count)
{
    if (count < 0 || count > m_currentStepIndex) {
        return;
    }
    move_current(m_currentStepIndex - count, "undo", count);
}

void Pipeline::onRedoSteps(int count)
{
    if (count < 0 || m_currentStepIndex + count >= m_stepList.size()) {
        return;
    }
    move_current(m_currentStepIndex + count, "redo", count);
}

void Pipeline::onResetSteps()
{
    onUndoSteps(m_currentStepIndex);
}

void Pipeline::setDataProviders(
    const std::pair<std::shared_ptr<processing::DataProvider>, std::shared_ptr<processing::DataProvider>>& providers)
{
    const IdPtr current = m_stepList.at(m_currentStepIndex);
    stop_listening(current);
    m_frameProcessor = std::make_shared<processing::FrameProcessor>(providers, m_chain);
    forEachStage([&](PostProcessing* stage) { stage->setFrameProcessor(m_frameProcessor); });
    listen(current);
}

void Pipeline::setPostProcessing(PostProcessing* stage, bool second)
{
    (second ? m_secondPostProcessings : m_postProcessings).insert(stage);
    if (!m_stageWatches.count(stage)) {
        // Only the pointer is used once the stage is gone.
        m_stageWatches[stage] = connect(stage, &QObject::destroyed, this, [this, stage] {
            m_postProcessings.erase(stage);
            m_secondPostProcessings.erase(stage);
            m_stageWatches.erase(stage);
        });
    }
    setup_chain(stage);
}

void Pipeline::removePostProcessing(PostProcessing* stage, bool second)
{
    stage->unsetChain();
    (second ? m_secondPostProcessings : m_postProcessings).erase(stage);
    if (!m_postProcessings.count(stage) && !m_secondPostProcessings.count(stage)) {
        const auto watch = m_stageWatches.find(stage);
        if (watch != m_stageWatches.end()) {
            disconnect(watch->second);
            m_stageWatches.erase(watch);
        }
    }
}

void Pipeline::setup_chain(PostProcessing* stage)
{
    stage->setChain(m_chain);
    stage->selfInsertAfterStep(m_stepList.at(m_currentStepIndex));
    if (m_frameProcessor) {
        stage->setFrameProcessor(m_frameProcessor);
    }
}

} // namespace zv::postprocessing
