#pragma once

// The processing library's own types as Qt meta-types, for queued signals and QVariants.

#include <processing/backend/StepIdentifier.h>

#include <QMetaType>

#include <boost/any.hpp>

namespace zv {

/// Registers StepIdentifier::DefinedProcessing and StepIdentifier::IdPtr under their bare,
/// "processing::" and "zv::processing::" names (one id per type), boost::any as "boost::any", and
/// the colour-map pointer and byte range that the stages' slots take.
/// Any thread; repeating changes nothing.
void registerProcessingMetaTypes();

} // namespace zv

Q_DECLARE_METATYPE(boost::any)
