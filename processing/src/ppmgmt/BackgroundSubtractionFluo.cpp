/*
 * Runs the background subtraction stage for fluorescence images, with a single preview step placed
 * directly behind the input step. Images from the input step are cached and announce the value
 * range, while images from the preview step go out as postProcessedData. Settings changes go to
 * the preview step, onApply asks through insertStep for a lasting one, and onEstimate derives a
 * threshold from the cached image.
 */
#include "processing/ppmgmt/BackgroundSubtractionFluo.h"

#include "SlotGuard.h"

#include <algochain/proc/post_processing/ProcThreshold.h>
#include <algochain/procchain/ProcChainHistogram.h>

#include <array>

namespace zv::postprocessing {

using processing::StepIdentifier;

BackgroundSubtractionFluo::BackgroundSubtractionFluo()
{
    // Start value only: onSettingsChanged and onApply overwrite the whole struct, filterSize
    // included.
    m_settings.filterSize = 7;
    setup_specific_connections();
}

BackgroundSubtractionFluo::~BackgroundSubtractionFluo()
{
    // Detaches the input listener first, since its slot writes m_cachedInput. Called here, the
    // hooks still resolve to this class.
    unsetChain();
    m_cachedInput.reset();
}

void BackgroundSubtractionFluo::setup_specific_connections()
{
    // The listener is also the context object, so the connection ends when the listener is
    // destroyed. Being direct, the slot runs in the thread that emits newFluoImage.
    connect(
        m_previewListener.get(), &Listener::newFluoImage, m_previewListener.get(),
        [this](const framedata::FluoImage& image) {
            emit postProcessedData(boost::any(image));
            emit computingDone();
        },
        Qt::DirectConnection);
    connect(
        m_inputListener.get(), &Listener::newFluoImage, m_inputListener.get(),
        [this](const framedata::FluoImage& image) {
            // Cached before the signal goes out, so a slot that reacts by calling onEstimate
            // directly already finds this image.
            m_cachedInput = image;
            // The range is fixed to that of unsigned char pixels. The last two values, which carry
            // the gradient range in the RI stage, stay 0 because there is no gradient here.
            emit initPostProcessing(0, 255, 0, 0);
        },
        Qt::DirectConnection);
}

// The input step is the one source to listen to and the base class handles it, so both hooks are
// empty.
void BackgroundSubtractionFluo::attach_input_specific_listeners() {}

void BackgroundSubtractionFluo::detach_input_specific_listeners() {}

void BackgroundSubtractionFluo::specific_selfInsertAfterStep()
{
    m_subtractionStep =
        m_chain->addProcessing(StepIdentifier::FluoBackgroundSubtraction, {m_inputStep}, "BackgroundSubstraction");
}

void BackgroundSubtractionFluo::specific_replaceDependency(StepIdentifier::IdPtr dependencyToRemove,
                                                           StepIdentifier::IdPtr dependencyToAdd)
{
    // The subtraction reads the input step directly, so its own dependency is the one to swap.
    m_chain->replaceDependencyInProcessing(m_subtractionStep, dependencyToRemove, dependencyToAdd);
}

void BackgroundSubtractionFluo::specific_selfUnsetChain() {}

StepIdentifier::DefinedProcessing BackgroundSubtractionFluo::subtraction_type() const
{
    return StepIdentifier::FluoBackgroundSubtraction;
}

void BackgroundSubtractionFluo::onSettingsChanged(algochain::parameters::ValRange<unsigned char> settings)
{
    runGuarded(ZV_HERE, "BackgroundSubtractionFluo::onSettingsChanged", [&] {
        // Without a preview step the settings are just remembered. With one, they are stored after
        // the chain has taken them, so an exception leaves m_settings unchanged.
        if (m_chain && m_subtractionStep) {
            m_chain->setStepParameter(m_subtractionStep, settings);
        }
        m_settings = settings;
    });
}

void BackgroundSubtractionFluo::onApply(algochain::parameters::ValRange<unsigned char> settings)
{
    runGuarded(ZV_HERE, "BackgroundSubtractionFluo::onApply", [&] {
        emit insertStep(StepIdentifier::FluoBackgroundSubtraction, boost::any(settings));
        m_settings = settings;
    });
}

void BackgroundSubtractionFluo::onEstimate()
{
    runGuarded(ZV_HERE, "BackgroundSubtractionFluo::onEstimate", [&] {
        // Before the first input image there is nothing to estimate, and neither signal is
        // emitted.
        if (!m_cachedInput) {
            return;
        }
        const algochain::ProcChainHistogram<framedata::FluoImage, unsigned char> histogramChain;
        const framedata::FluoImage image = *m_cachedInput;
        const algochain::parameters::Histogram histogram =
            histogramChain(std::array<unsigned char, 3>{0, 0, 255}, image);
        // apply writes the Otsu threshold of the histogram through this pointer.
        double threshold = 0;
        algochain::ProcThreshold().apply(&threshold, &histogram, algochain::parameters::Otsu);
        emit intensityThresholdChanged(threshold);
        emit estimationDone();
    });
}

} // namespace zv::postprocessing
