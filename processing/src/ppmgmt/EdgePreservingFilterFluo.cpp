/*
 * Fits EdgePreservingFilter to FluoImage data. Input images reach on_input() for as long as the
 * stage lives, whereas the preview connection is made anew when a compute attaches and is cut by
 * its first result.
 */
#include "processing/ppmgmt/EdgePreservingFilterFluo.h"

#include <processing/LogAndThrow.h>

#include <framestore/FrameKinds.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::postprocessing {

EdgePreservingFilterFluo::EdgePreservingFilterFluo()
{
    connect(
        m_inputListener.get(), &Listener::newFluoImage, m_inputListener.get(),
        [this](const framedata::FluoImage& image) { on_input(boost::any(image)); }, Qt::DirectConnection);
}

EdgePreservingFilterFluo::~EdgePreservingFilterFluo() = default;

void EdgePreservingFilterFluo::create_specific_connections()
{
    m_previewConnection = connect(
        m_previewListener.get(), &Listener::newFluoImage, m_previewListener.get(),
        [this](const framedata::FluoImage& image) {
            const boost::any preview(image);
            // Detaching comes before the signals, so a slot that starts another compute finds the
            // stage ready to attach again.
            detach_listeners();
            emit postProcessedData(preview);
            emit resetPostProcessingUi();
        },
        Qt::DirectConnection);
}

void EdgePreservingFilterFluo::compute_max_grad_norm(const boost::any& input)
{
    const auto& image = boost::any_cast<const framedata::FluoImage&>(input);
    if (!image.data()) {
        processing::logAndThrow<LogicError>(ZV_HERE, "framedata::FluoImage not defined.");
    }
    // The rows are passed before the columns, in the order of the dims.
    m_maxGradNorm = gradientNorm(image.data(), image.dims()[0], image.dims()[1]);
}

} // namespace zv::postprocessing
