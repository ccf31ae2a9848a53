/*
 * Defines the base of the stages as a QObject without parent.
 */
#include "processing/ppmgmt/PostProcessing.h"

namespace zv::postprocessing {

PostProcessing::PostProcessing() : QObject(nullptr) {}

PostProcessing::~PostProcessing() = default;

} // namespace zv::postprocessing
