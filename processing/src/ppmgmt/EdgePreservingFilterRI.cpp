/*
 * Fits EdgePreservingFilter to RIVol data, with a preview connection that ends at its first
 * result. The gradient norm is taken from a single slice, so its cost does not grow with the
 * number of slices.
 */
#include "processing/ppmgmt/EdgePreservingFilterRI.h"

#include <processing/LogAndThrow.h>

#include <framestore/FrameKinds.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::postprocessing {

EdgePreservingFilterRI::EdgePreservingFilterRI()
{
    connect(
        m_inputListener.get(), &Listener::newRIVol, m_inputListener.get(),
        [this](const framedata::RIVol& volume) { on_input(boost::any(volume)); }, Qt::DirectConnection);
}

EdgePreservingFilterRI::~EdgePreservingFilterRI() = default;

void EdgePreservingFilterRI::create_specific_connections()
{
    m_previewConnection = connect(
        m_previewListener.get(), &Listener::newRIVol, m_previewListener.get(),
        [this](const framedata::RIVol& volume) {
            const boost::any preview(volume);
            // Ends the registration before the result is passed on, so a compute started by a
            // receiver can register again.
            detach_listeners();
            emit postProcessedData(preview);
            emit resetPostProcessingUi();
        },
        Qt::DirectConnection);
}

void EdgePreservingFilterRI::compute_max_grad_norm(const boost::any& input)
{
    const auto& volume = boost::any_cast<const framedata::RIVol&>(input);
    const auto& dims = volume.dims();
    if (!volume.data() || dims[0] <= 0) {
        processing::logAndThrow<LogicError>(ZV_HERE, "framedata::RIVol not defined.");
    }
    // The middle slice stands for the volume: rows dims[1] of dims[2] elements.
    const size_t planeSize = static_cast<size_t>(dims[1]) * static_cast<size_t>(dims[2]);
    // The integer division gives index 2 for 4 slices as well as for 5. With slices of 10 by 20
    // elements the pointer then moves on by 2 * 200 = 400 floats.
    const float* plane = volume.data() + static_cast<size_t>(dims[0] / 2) * planeSize;
    m_maxGradNorm = gradientNorm(plane, dims[1], dims[2]);
}

} // namespace zv::postprocessing
