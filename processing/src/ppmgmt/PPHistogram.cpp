/*
 * Common part of the histogram stages. It puts two steps side by side behind the same input: one
 * whose histogram leaves as histogramData, and a normalize step whose output is the preview. The
 * two are inserted, listened to and moved to another input as a pair. Subclasses supply the
 * parameters and connect the preview listener. Insertion has to come before setFrameProcessor(),
 * which sets parameters and listeners on steps that exist by then.
 */
#include "processing/ppmgmt/PPHistogram.h"

#include "SlotGuard.h"
#include "StageChain.h"

namespace zv::postprocessing {

using processing::StepIdentifier;

PPHistogram::PPHistogram()
    : m_previewListener(std::make_unique<Listener>()), m_histogramListener(std::make_unique<Listener>())
{
    setup_commun_connections();
}

PPHistogram::~PPHistogram()
{
    // The slots of both listeners capture this object, so the listeners are destroyed before the
    // remaining members.
    m_histogramListener.reset();
    m_previewListener.reset();
}

std::pair<QList<double>, QList<double>> PPHistogram::toLists(const algochain::parameters::Histogram& histogram)
{
    QList<double> counts(histogram.counts.begin(), histogram.counts.end());
    QList<double> bins(histogram.binStarts.begin(), histogram.binStarts.end());
    // The bin starts come first and the counts second, which receivers of histogramData rely on.
    return {bins, counts};
}

void PPHistogram::setup_commun_connections()
{
    connect(
        m_histogramListener.get(), &Listener::newHistogram, m_histogramListener.get(),
        [this](const algochain::parameters::Histogram& histogram) {
            runGuarded(ZV_HERE, "PPHistogram::histogramData", [&] { emit histogramData(toLists(histogram)); });
        },
        Qt::DirectConnection);
}

void PPHistogram::setChain(std::shared_ptr<processing::Chain> chain)
{
    // Leaving the old chain first takes both steps out of it, so none stays behind there.
    if (m_chain) {
        unsetChain();
    }
    followChain(this, m_chain, m_stepRemoved, std::move(chain),
                [this](processing::StepIdentifier::IdPtr step) { forget_removed_step(step); });
}

void PPHistogram::forget_removed_step(StepIdentifier::IdPtr step)
{
    for (StepIdentifier::IdPtr* held : {&m_previousStep, &m_normalizeStep, &m_histogramStep}) {
        if (*held == step) {
            *held = nullptr;
        }
    }
}

void PPHistogram::selfInsertAfterStep(StepIdentifier::IdPtr step)
{
    runGuarded(ZV_HERE, "PPHistogram::selfInsertAfterStep", [&] {
        m_previousStep = step;
        if (!m_chain) {
            return;
        }
        // Held in a local until the normalize step exists as well. If that one is refused, the
        // histogram step is removed again and the error is passed on, with m_histogramStep
        // untouched.
        const StepIdentifier::IdPtr histogram = m_chain->addProcessing(StepIdentifier::Histogram, {step}, "");
        try {
            m_normalizeStep = m_chain->addProcessing(StepIdentifier::Normalize, {step}, "");
        } catch (...) {
            m_chain->removeProcessing(histogram);
            throw;
        }
        m_histogramStep = histogram;
    });
}

void PPHistogram::setFrameProcessor(std::shared_ptr<processing::FrameProcessor> frameProcessor)
{
    // Guards against a needless detach and attach with the same processor. unsetChain() clears the
    // member, so joining again with that processor still gets past this test.
    if (frameProcessor == m_frameProcessor) {
        return;
    }
    runGuarded(ZV_HERE, "PPHistogram::setFrameProcessor", [&] {
        if (m_frameProcessor) {
            detach_listeners();
        }
        m_frameProcessor = std::move(frameProcessor);
        if (m_frameProcessor) {
            // Parameters go in before the listeners, so that the first output heard is computed
            // with them.
            setup_parameters();
            attach_listeners();
        }
    });
}

void PPHistogram::attach_listeners()
{
    // Both or neither: with one step missing nothing is registered, and detach_listeners() uses
    // the same test to mirror this.
    if (m_histogramStep && m_normalizeStep) {
        m_frameProcessor->listenToStepData(m_histogramStep, m_histogramListener.get());
        m_frameProcessor->listenToStepData(m_normalizeStep, m_previewListener.get());
    }
}

void PPHistogram::detach_listeners()
{
    if (m_histogramStep && m_normalizeStep) {
        m_frameProcessor->stopListeningToStepData(m_histogramStep, m_histogramListener.get());
        m_frameProcessor->stopListeningToStepData(m_normalizeStep, m_previewListener.get());
    }
}

void PPHistogram::replaceDependency(StepIdentifier::IdPtr dependencyToRemove, StepIdentifier::IdPtr dependencyToAdd)
{
    runGuarded(ZV_HERE, "PPHistogram::replaceDependency", [&] {
        if (!m_chain || !m_histogramStep || !m_normalizeStep) {
            return;
        }
        // The steps themselves stay in the chain and only their input changes, so the listeners
        // need not be registered again.
        m_chain->replaceDependencyInProcessing(m_histogramStep, dependencyToRemove, dependencyToAdd);
        try {
            m_chain->replaceDependencyInProcessing(m_normalizeStep, dependencyToRemove, dependencyToAdd);
        } catch (...) {
            // Both steps follow the same input or neither does.
            m_chain->replaceDependencyInProcessing(m_histogramStep, dependencyToAdd, dependencyToRemove);
            throw;
        }
    });
}

void PPHistogram::unsetChain()
{
    runGuarded(ZV_HERE, "PPHistogram::unsetChain", [&] {
        // Has to come first, since detach_listeners() does nothing once one of the step members is
        // null.
        if (m_frameProcessor) {
            detach_listeners();
            // A later registration attaches again to whatever frame processor it brings.
            m_frameProcessor.reset();
        }
        if (m_chain && m_normalizeStep) {
            m_chain->removeProcessing(m_normalizeStep);
        }
        m_normalizeStep = nullptr;
        if (m_chain && m_histogramStep) {
            m_chain->removeProcessing(m_histogramStep);
        }
        m_histogramStep = nullptr;
    });
}

} // namespace zv::postprocessing
