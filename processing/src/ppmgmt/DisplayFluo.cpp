#include "processing/ppmgmt/DisplayFluo.h"

#include "SlotGuard.h"

#include <bit>
#include <cstdint>

namespace zv::postprocessing {

using processing::StepIdentifier;

DisplayFluo::DisplayFluo()
{
    setup_connections();
}

DisplayFluo::~DisplayFluo() = default;

QImage DisplayFluo::toImage(const framedata::FluoImage& image)
{
    // One 32-bit store per pixel: on a little-endian machine the bytes v, v, v, 255 in memory order.
    static_assert(std::endian::native == std::endian::little);
    const int rows = image.dims()[0];
    const int columns = image.dims()[1];
    if (!image.data() || rows <= 0 || columns <= 0) {
        return QImage();
    }
    QImage grey(columns, rows, QImage::Format_RGBA8888);
    const unsigned char* source = image.data();
    uchar* bits = grey.bits();
    const qsizetype lineBytes = grey.bytesPerLine();
#pragma omp parallel for schedule(static) if (static_cast <long long>(rows) * columns >= (1 << 18))
    for (int row = 0; row < rows; ++row) {
        const unsigned char* in = source + static_cast<size_t>(row) * static_cast<size_t>(columns);
        auto* out = reinterpret_cast<std::uint32_t*>(bits + row * lineBytes);
        for (int column = 0; column < columns; ++column) {
            out[column] = static_cast<std::uint32_t>(in[column]) * 0x010101u | 0xff000000u;
        }
    }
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
    runGuarded("DisplayFluo::emit_processed_image", [&] {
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
    runGuarded("DisplayFluo::replaceDependency", [&] {
        if (m_frameProcessor) {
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
    if (const auto* image = boost::any_cast<framedata::FluoImage>(&data)) {
        emit_processed_image(*image, true);
    }
}

void DisplayFluo::setColorMap(const ColorMap*) {}

void DisplayFluo::setDynamicRange(float, float) {}

void DisplayFluo::unsetChain()
{
    // Leaving the pipeline: no more images of its steps.
    runGuarded("DisplayFluo::unsetChain", [&] {
        if (m_frameProcessor) {
            detach_listeners();
        }
    });
}

} // namespace zv::postprocessing
