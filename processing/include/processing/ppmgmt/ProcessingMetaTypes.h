#pragma once

// The processing library's own types as Qt meta-types, for queued signals and QVariants.

#include <processing/backend/StepIdentifier.h>

#include <QMetaType>

#include <boost/any.hpp>

namespace zv {

/// Registers StepIdentifier::DefinedProcessing and StepIdentifier::IdPtr under their bare,
/// "processing::" and "zv::processing::" names (one id per type) and boost::any as "boost::any".
/// Any thread; repeating changes nothing.
void registerProcessingMetaTypes();

} // namespace zv

Q_DECLARE_METATYPE(boost::any)
