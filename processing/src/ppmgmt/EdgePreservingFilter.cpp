/*
 * Offers a filter as a preview and, on request, as a lasting step. The preview filter sits in the
 * shared chain, but its output is not listened to until onCompute() has set its parameters; the
 * subclass's slot detaches again at the first result, so one compute gives one preview. A second
 * listener follows the input step and renews m_maxGradNorm, by which the user's percentage is
 * scaled. onApply() leaves the preview step alone and asks for a new step through insertStep.
 */
#include "processing/ppmgmt/EdgePreservingFilter.h"

#include "SlotGuard.h"
#include "StageChain.h"

#include <processing/LogAndThrow.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::postprocessing {

using processing::StepIdentifier;

EdgePreservingFilter::EdgePreservingFilter()
    : m_previewListener(std::make_unique<Listener>()), m_inputListener(std::make_unique<Listener>())
{
}

EdgePreservingFilter::~EdgePreservingFilter()
{
    // The preview slot captures this object, so it is cut off before the listeners are destroyed.
    disconnect(m_previewConnection);
    m_inputListener.reset();
    m_previewListener.reset();
}

float EdgePreservingFilter::maxGradNorm() const
{
    return m_maxGradNorm;
}

void EdgePreservingFilter::on_input(const boost::any& input)
{
    runGuarded(ZV_HERE, "EdgePreservingFilter::compute_max_grad_norm", [&] { compute_max_grad_norm(input); });
    // Sent after the norm has been computed, so a receiver that calls maxGradNorm() gets the value
    // for the new input.
    emit resetPostProcessingUi();
}

algochain::parameters::PeronaMalik EdgePreservingFilter::filter_parameters(int t, float percent, float sigma) const
{
    // The percentage is used as a plain factor and is not divided by 100: 0.5 with a largest norm
    // of 8 gives 4.
    return {t, percent * m_maxGradNorm, sigma};
}

void EdgePreservingFilter::attach_listeners()
{
    // While a preview is pending this returns at once, so several computes in a row share a single
    // registration and a single connection.
    if (!m_listenersDetached || !m_frameProcessor || !m_filterStep) {
        return;
    }
    m_frameProcessor->listenToStepData(m_filterStep, m_previewListener.get());
    // Remembered so that detaching goes to the processor that holds the registration, whatever
    // m_frameProcessor is by then.
    m_previewProcessor = m_frameProcessor;
    create_specific_connections();
    m_listenersDetached = false;
}

void EdgePreservingFilter::detach_listeners()
{
    if (m_listenersDetached) {
        return;
    }
    disconnect(m_previewConnection);
    m_listenersDetached = true;
    // The stage is marked as detached before the processor is called, so a nested call returns
    // early. The local pointer keeps the processor alive until the call is over.
    const auto processor = std::move(m_previewProcessor);
    m_previewProcessor.reset();
    if (processor && m_filterStep) {
        processor->stopListeningToStepData(m_filterStep, m_previewListener.get());
    }
}

void EdgePreservingFilter::onCompute(int t, float percent, float sigma)
{
    runGuarded(ZV_HERE, "EdgePreservingFilter::onCompute", [&] {
        if (!m_chain) {
            processing::logAndThrow<LogicError>(ZV_HERE, "No chain holds the filter step.");
        }
        // Refused by the chain while the stage's step is not in it.
        m_chain->setStepParameter(m_filterStep, filter_parameters(t, percent, sigma));
        // Follows the parameters, so that no preview is awaited when the chain has refused them.
        attach_listeners();
    });
}

void EdgePreservingFilter::onApply(int t, float percent, float sigma)
{
    runGuarded(ZV_HERE, "EdgePreservingFilter::onApply", [&] {
        emit insertStep(StepIdentifier::EdgePreservingFilter, boost::any(filter_parameters(t, percent, sigma)));
    });
}

void EdgePreservingFilter::setChain(std::shared_ptr<processing::Chain> chain)
{
    // Leaving the old chain first takes the filter step out of it and ends the registrations made
    // for it.
    if (m_chain) {
        unsetChain();
    }
    followChain(this, m_chain, m_stepRemoved, std::move(chain),
                [this](processing::StepIdentifier::IdPtr step) { forget_removed_step(step); });
}

void EdgePreservingFilter::forget_removed_step(StepIdentifier::IdPtr step)
{
    if (step == m_filterStep) {
        // The step's provider went with it, and the preview registration with the provider.
        disconnect(m_previewConnection);
        m_listenersDetached = true;
        m_previewProcessor.reset();
        m_filterStep = nullptr;
    }
    if (step == m_inputStep) {
        m_inputStep = nullptr;
    }
}

void EdgePreservingFilter::selfInsertAfterStep(StepIdentifier::IdPtr step)
{
    runGuarded(ZV_HERE, "EdgePreservingFilter::selfInsertAfterStep", [&] {
        if (m_chain) {
            m_filterStep = m_chain->addProcessing(StepIdentifier::EdgePreservingFilter, {step}, "");
        }
        // Recorded even without a chain; setFrameProcessor() uses it to listen to the input.
        m_inputStep = step;
    });
}

void EdgePreservingFilter::setFrameProcessor(std::shared_ptr<processing::FrameProcessor> frameProcessor)
{
    // Setting the same processor again must not drop a pending preview or renew the input
    // registration. unsetChain() clears the member, so a stage that joins again is not stopped
    // here.
    if (frameProcessor == m_frameProcessor) {
        return;
    }
    runGuarded(ZV_HERE, "EdgePreservingFilter::setFrameProcessor", [&] {
        // A pending preview belongs to the old data.
        detach_listeners();
        if (m_frameProcessor && m_inputStep) {
            m_frameProcessor->stopListeningToStepData(m_inputStep, m_inputListener.get());
        }
        m_frameProcessor = std::move(frameProcessor);
        if (m_frameProcessor && m_inputStep) {
            m_frameProcessor->listenToStepData(m_inputStep, m_inputListener.get());
        }
    });
}

void EdgePreservingFilter::replaceDependency(StepIdentifier::IdPtr dependencyToRemove,
                                             StepIdentifier::IdPtr dependencyToAdd)
{
    runGuarded(ZV_HERE, "EdgePreservingFilter::replaceDependency", [&] {
        if (m_chain && m_filterStep) {
            // The filter step stays in place and only its input changes, while the input listener
            // has to move to the new step.
            m_chain->replaceDependencyInProcessing(m_filterStep, dependencyToRemove, dependencyToAdd);
        }
        if (m_frameProcessor && m_inputStep) {
            m_frameProcessor->stopListeningToStepData(m_inputStep, m_inputListener.get());
        }
        m_inputStep = dependencyToAdd;
        if (m_frameProcessor) {
            m_frameProcessor->listenToStepData(m_inputStep, m_inputListener.get());
        }
    });
}

void EdgePreservingFilter::unsetChain()
{
    runGuarded(ZV_HERE, "EdgePreservingFilter::unsetChain", [&] {
        // Needs m_filterStep to unregister, so it runs before the step is removed and forgotten.
        detach_listeners();
        if (m_frameProcessor && m_inputStep) {
            m_frameProcessor->stopListeningToStepData(m_inputStep, m_inputListener.get());
        }
        // A later registration attaches again to whatever frame processor it brings.
        m_frameProcessor.reset();
        if (m_chain && m_filterStep) {
            m_chain->removeProcessing(m_filterStep);
        }
        m_filterStep = nullptr;
    });
}

} // namespace zv::postprocessing
