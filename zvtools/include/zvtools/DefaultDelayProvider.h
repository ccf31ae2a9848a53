#pragma once

#include <foundation/DelayProvider.h>

namespace zv::tools {

/// The process-wide delay provider of the tools library's waits (it really sleeps), created on
/// first use and kept until the process ends.
DelayProvider& defaultDelayProvider();

/// The provider a holder was given, or the process-wide one when it was given none (null).
const DelayProvider& delaysOrDefault(const DelayProvider* delays);

} // namespace zv::tools
