/*
 * Common base of the display stages, which follows a chain and a frame processor and leaves the
 * actual wiring to hooks in the subclasses. A new frame processor gets step parameters first and
 * listeners second; a null one only ends the old registration.
 */
#include "processing/ppmgmt/Display.h"

#include "SlotGuard.h"
#include "StageChain.h"

namespace zv::postprocessing {

Display::Display() : m_listener(std::make_unique<Listener>()) {}

Display::~Display() = default;

void Display::setChain(std::shared_ptr<processing::Chain> chain)
{
    followChain(this, m_chain, m_stepRemoved, std::move(chain),
                [this](processing::StepIdentifier::IdPtr step) { forget_removed_step(step); });
}

void Display::forget_removed_step(processing::StepIdentifier::IdPtr step)
{
    if (step == m_previousStep) {
        m_previousStep = nullptr;
    }
}

void Display::setFrameProcessor(std::shared_ptr<processing::FrameProcessor> frameProcessor)
{
    runGuarded(ZV_HERE, "Display::setFrameProcessor", [&] {
        if (m_frameProcessor) {
            // Must run while m_frameProcessor still holds the old processor, because the hook
            // unregisters through it.
            detach_listeners();
        }
        m_frameProcessor = std::move(frameProcessor);
        if (m_frameProcessor) {
            setup_parameters();
            attach_listeners();
        }
    });
}

} // namespace zv::postprocessing
