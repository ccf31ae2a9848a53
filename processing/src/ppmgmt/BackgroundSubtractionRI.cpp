/*
 * Runs the background subtraction stage for refractive index volumes, using two preview steps in a
 * row: a gradient step behind the input step, and the subtraction behind the gradient. One input
 * listener is registered on both the input and the gradient step, and the type of the data decides
 * which slot runs. The volume is cached for estimation; the gradient is cached too and announces
 * the value ranges. onEstimate needs both and yields an intensity and a gradient threshold.
 */
#include "processing/ppmgmt/BackgroundSubtractionRI.h"

#include "SlotGuard.h"

#include <algochain/proc/post_processing/ProcThreshold.h>
#include <algochain/procchain/ProcChainHistogram.h>

#include <array>

namespace zv::postprocessing {

using processing::StepIdentifier;

BackgroundSubtractionRI::BackgroundSubtractionRI()
{
    m_settings.filterSize = 7;
    setup_specific_connections();
}

BackgroundSubtractionRI::~BackgroundSubtractionRI()
{
    // Ends the registrations before the caches go, since the input slots write to them. The call
    // has to be made here, while the hooks still reach this class and can remove the gradient
    // step.
    unsetChain();
    m_cachedInput.reset();
    m_cachedGradient.reset();
}

void BackgroundSubtractionRI::setup_specific_connections()
{
    connect(
        m_previewListener.get(), &Listener::newRIVol, m_previewListener.get(),
        [this](const framedata::RIVol& volume) {
            emit postProcessedData(boost::any(volume));
            emit computingDone();
        },
        Qt::DirectConnection);
    // The ranges are announced from the gradient rather than the volume because its annotations
    // hold both pairs: minimum and maximum of the refractive index, then of the gradient.
    connect(
        m_inputListener.get(), &Listener::newRIGradVol, m_inputListener.get(),
        [this](const framedata::RIGradVol& gradient) {
            m_cachedGradient = gradient;
            const auto& record = gradient.annotations();
            emit initPostProcessing(static_cast<double>(record.minRIValue().value()),
                                    static_cast<double>(record.maxRIValue().value()),
                                    record.minRIGradientValue().value(), record.maxRIGradientValue().value());
        },
        Qt::DirectConnection);
    // Just caches: the volume's annotations are not used for the announcement, so
    // initPostProcessing is emitted once per gradient instead of once per input.
    connect(
        m_inputListener.get(), &Listener::newRIVol, m_inputListener.get(),
        [this](const framedata::RIVol& volume) { m_cachedInput = volume; }, Qt::DirectConnection);
}

void BackgroundSubtractionRI::attach_input_specific_listeners()
{
    // The base class has already registered the same listener on m_inputStep; this adds the
    // gradient step as its second source. Without a gradient step there is nothing to add.
    if (m_gradientStep) {
        m_frameProcessor->listenToStepData(m_gradientStep, m_inputListener.get());
    }
}

void BackgroundSubtractionRI::detach_input_specific_listeners()
{
    if (m_gradientStep) {
        m_frameProcessor->stopListeningToStepData(m_gradientStep, m_inputListener.get());
    }
}

// Builds input, gradient, subtraction in that order, because addProcessing needs the identifier of
// the step depended on. The subtraction names the gradient as its one dependency, not the input
// step.
void BackgroundSubtractionRI::specific_selfInsertAfterStep()
{
    const StepIdentifier::IdPtr gradient =
        m_chain->addProcessing(StepIdentifier::GradientNorm3D, {m_inputStep}, "RiGrad before BackgroundSubstraction");
    try {
        m_subtractionStep =
            m_chain->addProcessing(StepIdentifier::RIBackgroundSubtraction, {gradient}, "BackgroundSubstraction");
    } catch (...) {
        // Without the second step the first is of no use, and as m_gradientStep is not set yet, no
        // later cleanup would find it. It is removed here before the exception goes on.
        m_chain->removeProcessing(gradient);
        throw;
    }
    // Set once both steps exist, so a failed insertion leaves the member as it was.
    m_gradientStep = gradient;
}

void BackgroundSubtractionRI::specific_replaceDependency(StepIdentifier::IdPtr dependencyToRemove,
                                                         StepIdentifier::IdPtr dependencyToAdd)
{
    // The gradient step is the one that reads the input. When the input changes from A to B,
    // A-gradient-subtraction becomes B-gradient-subtraction, and the subtraction's own dependency
    // stays the same.
    if (m_gradientStep) {
        m_chain->replaceDependencyInProcessing(m_gradientStep, dependencyToRemove, dependencyToAdd);
    }
}

void BackgroundSubtractionRI::specific_selfUnsetChain()
{
    if (m_frameProcessor && m_gradientStep && !m_inputListenersDetached) {
        m_frameProcessor->stopListeningToStepData(m_gradientStep, m_inputListener.get());
    }
    // unsetChain has removed the subtraction step by now, so no preview step depends on the
    // gradient any more.
    if (m_gradientStep && m_chain) {
        m_chain->removeProcessing(m_gradientStep);
    }
    m_gradientStep = nullptr;
}

void BackgroundSubtractionRI::forget_removed_step(StepIdentifier::IdPtr step)
{
    // The base class clears the pointers it owns; the gradient step is known only to this class
    // and is handled after it.
    BackgroundSubtraction::forget_removed_step(step);
    if (step == m_gradientStep) {
        m_gradientStep = nullptr;
    }
}

StepIdentifier::DefinedProcessing BackgroundSubtractionRI::subtraction_type() const
{
    return StepIdentifier::RIBackgroundSubtraction;
}

void BackgroundSubtractionRI::onSettingsChanged(algochain::parameters::ValRange<float2> settings)
{
    runGuarded(ZV_HERE, "BackgroundSubtractionRI::onSettingsChanged", [&] {
        // The chain gets the values before m_settings does, so an exception from setStepParameter
        // leaves the remembered settings as they were.
        if (m_chain && m_subtractionStep) {
            m_chain->setStepParameter(m_subtractionStep, settings);
        }
        m_settings = settings;
    });
}

void BackgroundSubtractionRI::onApply(algochain::parameters::ValRange<float2> settings)
{
    runGuarded(ZV_HERE, "BackgroundSubtractionRI::onApply", [&] {
        emit insertStep(StepIdentifier::RIBackgroundSubtraction, boost::any(settings));
        m_settings = settings;
    });
}

// Returns the refractive index minimum and maximum of the input step's current output, always as
// two elements, so callers may index 0 and 1 unchecked. Without a processor, an input step or a
// refractive index volume, the result is 0 and 0.
std::vector<double> BackgroundSubtractionRI::get_input_min_max()
{
    if (m_frameProcessor && m_inputStep) {
        const boost::any output = m_frameProcessor->getOutput(m_inputStep);
        // The pointer form of any_cast gives null for an empty or differently typed output instead
        // of throwing.
        if (const auto* volume = boost::any_cast<framedata::RIVol>(&output)) {
            return {static_cast<double>(volume->annotations().minRIValue().value()),
                    static_cast<double>(volume->annotations().maxRIValue().value())};
        }
    }
    return {0, 0};
}

void BackgroundSubtractionRI::onEstimate()
{
    runGuarded(ZV_HERE, "BackgroundSubtractionRI::onEstimate", [&] {
        // Both inputs come from different steps and may arrive at different times. Until each has
        // arrived once, the call ends without emitting any signal.
        if (!m_cachedInput || !m_cachedGradient) {
            return;
        }
        const std::vector<double> range = get_input_min_max();
        const algochain::ProcChainHistogram<framedata::RIVol, float> intensityChain;
        // The bounds come from the annotations of the volume, read through get_input_min_max,
        // while the values counted come from the cached copy.
        const algochain::parameters::Histogram intensity = intensityChain(
            std::array<float, 3>{256.0f, static_cast<float>(range[0]), static_cast<float>(range[1])}, *m_cachedInput);
        double intensityThreshold = 0;
        algochain::ProcThreshold().apply(&intensityThreshold, &intensity, algochain::parameters::Otsu);
        // Sent before the gradient part starts, so receivers may get the intensity threshold even
        // if the gradient histogram then throws.
        emit intensityThresholdChanged(intensityThreshold);

        const algochain::ProcChainHistogram<framedata::RIGradVol, float> gradientChain;
        const algochain::parameters::Histogram gradient =
            gradientChain(std::array<float, 3>{256.0f, 0.0f, 0.0f}, *m_cachedGradient);
        double gradientThreshold = 0;
        algochain::ProcThreshold().apply(&gradientThreshold, &gradient, algochain::parameters::Otsu);
        emit gradThresholdChanged(gradientThreshold);
        // Comes last, so a directly connected receiver has had both thresholds by the time it is
        // told that the estimate is done.
        emit estimationDone();
    });
}

} // namespace zv::postprocessing
