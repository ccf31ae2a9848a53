/*
 * Shows one coloured slice of an RI volume on two separate routes. The preview route puts a colour
 * step and a slice step into the shared chain and hears the slice through m_listener. The post
 * route has the same two kinds of step in a private chain, fed by onPostProcessedData(). Colour
 * map, range and slice index are sent to both routes and stored only when that succeeded, so that
 * preview steps inserted later can be given the stored values.
 */
#include "processing/ppmgmt/DisplayRI.h"

#include "SlotGuard.h"

#include <cstring>

namespace zv::postprocessing {

using processing::Chain;
using processing::StepIdentifier;

DisplayRI::DisplayRI()
    : m_postListener(std::make_unique<Listener>()), m_postChain(std::make_shared<Chain>("PP DisplayRI")),
      m_postSource(std::make_shared<processing::DataProvider>())
{
    configure_post_chain();
    setup_connections();
}

DisplayRI::~DisplayRI()
{
    // The private frame processor goes before m_postListener, because it was given a raw pointer
    // to that listener and must not outlive it.
    m_postSource.reset();
    m_postFrameProcessor.reset();
    m_postChain.reset();
    m_postListener.reset();
}

QImage DisplayRI::toImage(const framedata::StainedRIPlane& plane)
{
    const int rows = plane.dims()[0];
    const int columns = plane.dims()[1];
    if (!plane.data() || rows <= 0 || columns <= 0) {
        return QImage();
    }
    QImage image(columns, rows, QImage::Format_RGBA8888);
    // One pixel takes one unsigned int, so with 4-byte ints 100 columns make a line of 400 bytes.
    // The bytes are copied unchanged, and the format reads them from memory as red, green, blue,
    // alpha.
    const size_t lineBytes = static_cast<size_t>(columns) * sizeof(unsigned int);
    const auto* source = reinterpret_cast<const unsigned char*>(plane.data());
    // The source lines follow each other without gaps. If the image's lines do too, one copy is
    // enough; otherwise each line is placed at its own scanLine().
    if (static_cast<size_t>(image.bytesPerLine()) == lineBytes) {
        std::memcpy(image.bits(), source, lineBytes * static_cast<size_t>(rows));
    } else {
        for (int row = 0; row < rows; ++row) {
            std::memcpy(image.scanLine(row), source + lineBytes * static_cast<size_t>(row), lineBytes);
        }
    }
    return image;
}

void DisplayRI::configure_post_chain()
{
    // The volume is coloured first and sliced second, in the same order as the preview steps, so
    // one rendering and one index serve both routes.
    m_postColorStep = m_postChain->addProcessing(StepIdentifier::RIToRGBA, {&Chain::sourceRiVol}, "postRiRgba");
    m_postSliceStep = m_postChain->addProcessing(StepIdentifier::Slice, {m_postColorStep}, "postSliceRiRgba");
    // onPostProcessedData() fills the first provider; the second is created here and gets no data
    // from this class.
    m_postFrameProcessor = std::make_unique<processing::FrameProcessor>(
        processing::FrameProcessor::SourceProviders{m_postSource, std::make_shared<processing::DataProvider>()},
        m_postChain, this);
    // The slice index and the signal connection are in place before the listener is registered, so
    // the first result already finds both.
    m_postChain->setStepParameter(m_postSliceStep, m_sliceIndex);
    connect(
        m_postListener.get(), &Listener::newStainedRIPlane, m_postListener.get(),
        [this](const framedata::StainedRIPlane& plane) { emit_processed_image(plane, true); }, Qt::DirectConnection);
    m_postFrameProcessor->listenToStepData(m_postSliceStep, m_postListener.get());
}

void DisplayRI::setup_connections()
{
    connect(
        m_listener.get(), &Listener::newStainedRIPlane, m_listener.get(),
        [this](const framedata::StainedRIPlane& plane) { emit_processed_image(plane, false); }, Qt::DirectConnection);
}

void DisplayRI::emit_processed_image(framedata::StainedRIPlane plane, bool post)
{
    runGuarded(ZV_HERE, "DisplayRI::emit_processed_image", [&] {
        const QImage image = toImage(plane);
        if (post) {
            emit postProcessedImage(image);
        } else {
            emit preProcessedImage(image);
        }
    });
}

void DisplayRI::selfInsertAfterStep(StepIdentifier::IdPtr step)
{
    runGuarded(ZV_HERE, "DisplayRI::selfInsertAfterStep", [&] {
        m_previousStep = step;
        if (!m_chain) {
            return;
        }
        const StepIdentifier::IdPtr colour = m_chain->addProcessing(StepIdentifier::RIToRGBA, {step}, "preRiRgba");
        // The two steps exist as a pair or not at all. If the slice step is refused, the colour
        // step is taken out again, and since both members are assigned only on success, neither
        // names a step of a failed insertion.
        try {
            m_preSliceStep = m_chain->addProcessing(StepIdentifier::Slice, {colour}, "preSliceRiRgba");
        } catch (...) {
            m_chain->removeProcessing(colour);
            throw;
        }
        m_preColorStep = colour;
        // A colour map chosen before this insertion applies to the new steps as well.
        if (m_rendering.colorMap) {
            // The whole rendering is sent, so a range chosen earlier goes along with the colour
            // map.
            m_chain->setStepParameter(m_preColorStep, m_rendering);
        }
    });
}

void DisplayRI::setup_parameters()
{
    // Display::setFrameProcessor() calls this before attach_listeners(), which gives the preview
    // the slice chosen before the step existed.
    if (m_chain && m_preSliceStep) {
        m_chain->setStepParameter(m_preSliceStep, m_sliceIndex);
    }
}

void DisplayRI::attach_listeners()
{
    if (m_preSliceStep) {
        m_frameProcessor->listenToStepData(m_preSliceStep, m_listener.get());
    }
}

void DisplayRI::detach_listeners()
{
    if (m_preSliceStep) {
        m_frameProcessor->stopListeningToStepData(m_preSliceStep, m_listener.get());
    }
}

void DisplayRI::forget_removed_step(StepIdentifier::IdPtr step)
{
    // The base lets go of m_previousStep; the two steps added by this class are dropped below.
    Display::forget_removed_step(step);
    if (step == m_preColorStep) {
        m_preColorStep = nullptr;
    }
    if (step == m_preSliceStep) {
        m_preSliceStep = nullptr;
    }
}

bool DisplayRI::apply_rendering(const algochain::parameters::RiToRgba& rendering, const char* where)
{
    // The result of runGuarded() tells the callers whether to store the rendering. The preview
    // step is optional, while the private chain has its colour step from construction on.
    return runGuarded(ZV_HERE, where, [&] {
        if (m_preColorStep) {
            m_chain->setStepParameter(m_preColorStep, rendering);
        }
        m_postChain->setStepParameter(m_postColorStep, rendering);
    });
}

void DisplayRI::setColorMap(const ColorMap* func)
{
    // The change is made on a copy that carries the current range along. m_rendering therefore
    // stays at the last values that were applied if a step refuses the new ones.
    algochain::parameters::RiToRgba rendering = m_rendering;
    rendering.colorMap = func;
    if (apply_rendering(rendering, "DisplayRI::setColorMap")) {
        m_rendering = rendering;
    }
}

void DisplayRI::setDynamicRange(float min, float max)
{
    algochain::parameters::RiToRgba rendering = m_rendering;
    rendering.riRange = std::make_pair(static_cast<double>(min), static_cast<double>(max));
    if (apply_rendering(rendering, "DisplayRI::setDynamicRange")) {
        m_rendering = rendering;
    }
}

void DisplayRI::setZSlice(int slice)
{
    // Callers count relative to BASE_SLICE: 0 selects BASE_SLICE itself and -3 the slice three
    // below it.
    const int index = slice + BASE_SLICE;
    const bool applied = runGuarded(ZV_HERE, "DisplayRI::setZSlice", [&] {
        if (m_preSliceStep) {
            m_chain->setStepParameter(m_preSliceStep, index);
        }
        m_postChain->setStepParameter(m_postSliceStep, index);
    });
    if (applied) {
        // Kept for setup_parameters(), which sends it to a preview step inserted later.
        m_sliceIndex = index;
    }
}

void DisplayRI::onPostProcessedData(const boost::any& data)
{
    runGuarded(ZV_HERE, "DisplayRI::onPostProcessedData", [&] {
        if (const auto* volume = boost::any_cast<framedata::RIVol>(&data)) {
            // The volume enters the private chain here, and its coloured slice comes back through
            // m_postListener as a postProcessedImage.
            m_postSource->setData(*volume);
        }
    });
}

void DisplayRI::replaceDependency(StepIdentifier::IdPtr dependencyToRemove, StepIdentifier::IdPtr dependencyToAdd)
{
    runGuarded(ZV_HERE, "DisplayRI::replaceDependency", [&] {
        if (m_chain && m_preColorStep) {
            // Only the colour step reads the pipeline's step. The slice step depends on the colour
            // step and follows by itself, so the listener's registration can stay as it is.
            m_chain->replaceDependencyInProcessing(m_preColorStep, dependencyToRemove, dependencyToAdd);
        }
        m_previousStep = dependencyToAdd;
    });
}

void DisplayRI::unsetChain()
{
    runGuarded(ZV_HERE, "DisplayRI::unsetChain", [&] {
        if (m_frameProcessor) {
            // Comes first because detaching needs m_preSliceStep, which is cleared below.
            detach_listeners();
        }
        // The slice step leaves before the colour step it depends on.
        if (m_chain && m_preSliceStep) {
            m_chain->removeProcessing(m_preSliceStep);
        }
        m_preSliceStep = nullptr;
        if (m_chain && m_preColorStep) {
            m_chain->removeProcessing(m_preColorStep);
        }
        m_preColorStep = nullptr;
    });
}

} // namespace zv::postprocessing
