/*
 * Manages the life of a background subtraction preview: a temporary step in a processing chain,
 * the listeners on its input and output, and the signal that tells when a result is there. The
 * shared sequence lives here, and virtual hooks let the derived stages add their own steps and
 * listeners. The preview is wired up by setChain, then selfInsertAfterStep, then
 * setFrameProcessor, which is where the listeners get attached. unsetChain takes it down again,
 * detaching the listeners before the steps leave the chain.
 */
#include "processing/ppmgmt/BackgroundSubtraction.h"

#include "SlotGuard.h"
#include "StageChain.h"

#include <processing/LogAndThrow.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::postprocessing {

using processing::StepIdentifier;

BackgroundSubtraction::BackgroundSubtraction()
    : m_previewListener(std::make_unique<Listener>()), m_inputListener(std::make_unique<Listener>())
{
}

BackgroundSubtraction::~BackgroundSubtraction()
{
    drop_completion_listener();
    m_inputListener.reset();
    m_previewListener.reset();
}

void BackgroundSubtraction::setChain(std::shared_ptr<processing::Chain> chain)
{
    // The preview steps have to leave the old chain while m_chain still points to it.
    if (m_chain) {
        unsetChain();
    }
    followChain(this, m_chain, m_stepRemoved, std::move(chain),
                [this](processing::StepIdentifier::IdPtr step) { forget_removed_step(step); });
}

// Clears the pointers to a step that has left the chain, so that later calls do not use a stale
// identifier. One step may match several of the members, hence separate tests instead of else
// branches.
void BackgroundSubtraction::forget_removed_step(StepIdentifier::IdPtr step)
{
    if (step == m_subtractionStep) {
        m_subtractionStep = nullptr;
    }
    if (step == m_completionStep) {
        // Its provider is gone with the step, and the listener with it.
        m_completionListener.reset();
        m_completionProcessor.reset();
        m_completionStep = nullptr;
    }
    if (step == m_inputStep) {
        m_inputStep = nullptr;
        // Marking the listeners as detached keeps detach_input_listeners from using the removed
        // step, and lets attach_input_listeners register again once there is a new input step.
        m_inputListenersDetached = true;
    }
}

void BackgroundSubtraction::selfInsertAfterStep(StepIdentifier::IdPtr step)
{
    runGuarded(ZV_HERE, "BackgroundSubtraction::selfInsertAfterStep", [&] {
        // Stored even without a chain; in that case no preview step is created.
        m_inputStep = step;
        if (m_chain) {
            specific_selfInsertAfterStep();
        }
    });
}

void BackgroundSubtraction::setFrameProcessor(std::shared_ptr<processing::FrameProcessor> frameProcessor)
{
    if (frameProcessor == m_frameProcessor) {
        return;
    }
    runGuarded(ZV_HERE, "BackgroundSubtraction::setFrameProcessor", [&] {
        // The old processor has to drop its registrations before the pointer is replaced, since
        // m_frameProcessor is what the detach calls go through.
        if (m_frameProcessor) {
            detach_input_listeners();
            if (m_subtractionStep) {
                m_frameProcessor->stopListeningToStepData(m_subtractionStep, m_previewListener.get());
            }
        }
        m_frameProcessor = std::move(frameProcessor);
        if (m_frameProcessor) {
            if (m_subtractionStep) {
                m_frameProcessor->listenToStepData(m_subtractionStep, m_previewListener.get());
            }
            attach_input_listeners();
        }
    });
}

void BackgroundSubtraction::attach_input_listeners()
{
    // Already attached listeners are left alone, which avoids a double registration. The flag
    // stays set when there is no input step, so a later call can still attach. Callers make sure
    // that m_frameProcessor is set.
    if (!m_inputListenersDetached || !m_inputStep) {
        return;
    }
    m_frameProcessor->listenToStepData(m_inputStep, m_inputListener.get());
    attach_input_specific_listeners();
    m_inputListenersDetached = false;
}

void BackgroundSubtraction::detach_input_listeners()
{
    if (m_inputListenersDetached) {
        return;
    }
    if (m_inputStep) {
        m_frameProcessor->stopListeningToStepData(m_inputStep, m_inputListener.get());
    }
    detach_input_specific_listeners();
    m_inputListenersDetached = true;
}

void BackgroundSubtraction::replaceDependency(StepIdentifier::IdPtr dependencyToRemove,
                                              StepIdentifier::IdPtr dependencyToAdd)
{
    runGuarded(ZV_HERE, "BackgroundSubtraction::replaceDependency", [&] {
        // The caller has to name the current input step; anything else means that its view of the
        // chain differs from this one.
        if (dependencyToRemove != m_inputStep) {
            processing::logAndThrow<LogicError>(ZV_HERE, "Dependency to remove isn't inputStep!");
        }
        // The chain is rewired before the listener and m_inputStep move on, so an exception from
        // the hook leaves both on the old step.
        if (m_chain && m_subtractionStep) {
            specific_replaceDependency(dependencyToRemove, dependencyToAdd);
        }
        // The input listener follows the input step.
        if (!m_inputListenersDetached) {
            m_frameProcessor->stopListeningToStepData(m_inputStep, m_inputListener.get());
            m_frameProcessor->listenToStepData(dependencyToAdd, m_inputListener.get());
        }
        m_inputStep = dependencyToAdd;
        // A new input of the stage's own subtraction type is an applied subtraction, so its first
        // non-empty output is awaited to report computingDone.
        if (m_chain && m_frameProcessor && dependencyToAdd->type() == subtraction_type()) {
            install_completion_listener(dependencyToAdd);
        }
    });
}

void BackgroundSubtraction::install_completion_listener(StepIdentifier::IdPtr applied)
{
    drop_completion_listener();
    // Numbers the installation so that on_completion can recognise late calls. If a call from
    // installation 4 is still queued when installation 5 takes over, 4 no longer equals
    // m_completionGeneration and the call is ignored.
    const std::uint64_t generation = ++m_completionGeneration;
    // Runs on the thread that publishes: posts only. The stage outlives every call, since it
    // destroys this listener (which waits for calls in flight) before it goes.
    m_completionListener = std::make_unique<processing::LambdaListener>([this, generation](const boost::any& value) {
        if (!value.empty()) {
            QMetaObject::invokeMethod(
                this, [this, generation] { on_completion(generation); }, Qt::QueuedConnection);
        }
    });
    // Keeps the processor that holds the registration, because setFrameProcessor may replace
    // m_frameProcessor before the result arrives and the listener must be removed from the same
    // one.
    m_completionProcessor = m_frameProcessor;
    m_completionStep = applied;
    m_completionProcessor->listenToStepData(applied, m_completionListener.get());
}

void BackgroundSubtraction::on_completion(std::uint64_t generation)
{
    // Several outputs may have queued several calls. The first drops the listener and the rest
    // return here, so one installation emits computingDone at most once.
    if (!m_completionListener || generation != m_completionGeneration) {
        return;
    }
    drop_completion_listener();
    emit computingDone();
}

void BackgroundSubtraction::drop_completion_listener()
{
    if (!m_completionListener) {
        return;
    }
    // The processor was given a raw pointer, so the registration has to end before the listener is
    // destroyed.
    runGuarded(ZV_HERE, "BackgroundSubtraction::drop_completion_listener",
               [&] { m_completionProcessor->stopListeningToStepData(m_completionStep, m_completionListener.get()); });
    m_completionListener.reset();
    m_completionProcessor.reset();
    m_completionStep = nullptr;
}

// Calls virtual hooks, so derived destructors call it themselves: once the base destructor runs,
// the overrides are no longer reachable. m_inputStep and m_chain keep their values.
void BackgroundSubtraction::unsetChain()
{
    runGuarded(ZV_HERE, "BackgroundSubtraction::unsetChain", [&] {
        drop_completion_listener();
        if (m_frameProcessor) {
            detach_input_listeners();
            if (m_subtractionStep) {
                m_frameProcessor->stopListeningToStepData(m_subtractionStep, m_previewListener.get());
            }
            // A later registration attaches again to whatever frame processor it brings.
            m_frameProcessor.reset();
        }
        if (m_subtractionStep && m_chain) {
            m_chain->removeProcessing(m_subtractionStep);
        }
        m_subtractionStep = nullptr;
        // Runs after the subtraction step is removed, so a derived stage can then remove steps
        // that the subtraction depended on.
        specific_selfUnsetChain();
    });
}

} // namespace zv::postprocessing
