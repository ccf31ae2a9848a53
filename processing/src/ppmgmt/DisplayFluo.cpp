/*
 * Turns FluoImage data into RGBA pictures without adding any step to the chain. The stage
 * remembers the step it follows and listens to that step's output directly. Images that arrive
 * this way leave as preProcessedImage, while those handed to onPostProcessedData() leave as
 * postProcessedImage, both through the same conversion.
 */
#include "processing/ppmgmt/DisplayFluo.h"

#include "SlotGuard.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace zv::postprocessing {

using processing::StepIdentifier;

DisplayFluo::DisplayFluo()
{
    setup_connections();
}

DisplayFluo::~DisplayFluo() = default;

QImage DisplayFluo::toImage(const framedata::FluoImage& image)
{
    // The dims hold rows before columns, while QImage takes the width first: dims of 480 and 640
    // give QImage(640, 480).
    const int rows = image.dims()[0];
    const int columns = image.dims()[1];
    // An input without pixels becomes a null QImage, which is still emitted, so receivers have to
    // cope with it.
    if (!image.data() || rows <= 0 || columns <= 0) {
        return QImage();
    }
    QImage grey(columns, rows, QImage::Format_RGBA8888);
    // OpenCV writes straight into the image's lines: grey to red, green and blue, alpha 255.
    const cv::Mat source(rows, columns, CV_8UC1, const_cast<unsigned char*>(image.data()));
    // The image's own line stride is passed on. As the target already has the size and type
    // cvtColor needs, it is filled in place and not reallocated.
    cv::Mat target(rows, columns, CV_8UC4, grey.bits(), static_cast<size_t>(grey.bytesPerLine()));
    cv::cvtColor(source, target, cv::COLOR_GRAY2RGBA);
    return grey;
}

void DisplayFluo::setup_connections()
{
    connect(
        m_listener.get(), &Listener::newFluoImage, m_listener.get(),
        [this](const framedata::FluoImage& image) { emit_processed_image(image, false); }, Qt::DirectConnection);
}

void DisplayFluo::emit_processed_image(framedata::FluoImage image, bool post)
{
    runGuarded(ZV_HERE, "DisplayFluo::emit_processed_image", [&] {
        const QImage grey = toImage(image);
        if (post) {
            emit postProcessedImage(grey);
        } else {
            emit preProcessedImage(grey);
        }
    });
}

void DisplayFluo::selfInsertAfterStep(StepIdentifier::IdPtr step)
{
    // Only noted here; attach_listeners() registers with the step once a frame processor is set.
    m_previousStep = step;
}

void DisplayFluo::setup_parameters() {}

void DisplayFluo::attach_listeners()
{
    if (m_previousStep) {
        m_frameProcessor->listenToStepData(m_previousStep, m_listener.get());
    }
}

void DisplayFluo::detach_listeners()
{
    if (m_previousStep) {
        m_frameProcessor->stopListeningToStepData(m_previousStep, m_listener.get());
    }
}

void DisplayFluo::replaceDependency(StepIdentifier::IdPtr dependencyToRemove, StepIdentifier::IdPtr dependencyToAdd)
{
    runGuarded(ZV_HERE, "DisplayFluo::replaceDependency", [&] {
        if (m_frameProcessor) {
            // The old registration ends before the new one starts, so the listener is not fed by
            // both steps. Without a frame processor only m_previousStep changes, and the next
            // setFrameProcessor() attaches to it.
            m_frameProcessor->stopListeningToStepData(dependencyToRemove, m_listener.get());
        }
        m_previousStep = dependencyToAdd;
        if (m_frameProcessor) {
            m_frameProcessor->listenToStepData(dependencyToAdd, m_listener.get());
        }
    });
}

void DisplayFluo::onPostProcessedData(const boost::any& data)
{
    // The pointer form of any_cast gives null for another type, so other data is ignored without
    // an exception.
    if (const auto* image = boost::any_cast<framedata::FluoImage>(&data)) {
        emit_processed_image(*image, true);
    }
}

void DisplayFluo::setColorMap(const ColorMap*) {}

void DisplayFluo::setDynamicRange(float, float) {}

void DisplayFluo::unsetChain()
{
    // Leaving the pipeline: no more images of its steps.
    runGuarded(ZV_HERE, "DisplayFluo::unsetChain", [&] {
        if (m_frameProcessor) {
            detach_listeners();
        }
    });
}

} // namespace zv::postprocessing
