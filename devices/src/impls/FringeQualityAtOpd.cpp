#include "FringeQualityAtOpd.h"

#include "devices/LogAndThrow.h"
#include "devices/support/DeviceActiveContext.h"

#include <diagnostics/Diagnose.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlOpd.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <sstream>

namespace zv::devices {

FringeQualityEstimator::Result fringeQualityAtOpd(IZVControlDevice& control, ICameraDevice& camera,
                                                  const FringeQualityEstimator& estimator, int position)
{
    control.opd().moveToWithMirrorsAndWait(position);
    PlaneData<unsigned char> frame = camera.waitForImage();
    if (frame.height() != estimator.rows() || frame.width() != estimator.columns()) {
        logAndThrow<LogicError>(ZV_HERE,
                                "Frame of " + std::to_string(frame.height()) + " x " + std::to_string(frame.width())
                                    + " does not match the fringe-quality estimator's "
                                    + std::to_string(estimator.rows()) + " x " + std::to_string(estimator.columns()));
    }
    // Writing access gives the frame pixels of its own.
    const unsigned char* pixels = frame.data();
    const auto result = estimator.run(pixels);
    logger::getLogger("Devices")->trace("{}:{} {}: Fringe quality: {} : {}", ZV_HERE, position, result.intensity,
                                        result.quality);
    auto context = deviceActiveContext().active();
    if (!context)
        context = diagnostics::globalContext();
    if (context) {
        std::ostringstream text;
        text << "(" << position << ", " << result.intensity << ", " << result.quality << ")";
        context->addDiagnostic(__FILE__, __LINE__, "fringe_quality", text.str());
    }
    return result;
}

} // namespace zv::devices
