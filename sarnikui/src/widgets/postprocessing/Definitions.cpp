#include "sarnikui/widgets/postprocessing/Definitions.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/widgets/postprocessing/QBackgroundSubtractionWidget.h"
#include "sarnikui/widgets/postprocessing/QEdgePreservingFilterWidget.h"
#include "sarnikui/widgets/postprocessing/QHistogramWidget.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <spdlog/common.h>

#include <string>

namespace zv::sarnikui::postpro::Definitions {

Widget* createWidget(PostProcessingType type, DetailedContentType contentType, QWidget* parent)
{
    switch (type) {
    case Histogram:
        return new QHistogramWidget(contentType, parent);
    case BackgroundSubtraction:
        return new QBackgroundSubtractionWidget(contentType, parent);
    case EdgePreservingFilter:
        return new QEdgePreservingFilterWidget(contentType, parent);
    }
    const std::string message = "PostProcessingType not defined";
    throwLoggedLogicError(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

} // namespace zv::sarnikui::postpro::Definitions
