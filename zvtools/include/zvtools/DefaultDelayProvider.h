#pragma once

#include <foundation/DelayProvider.h>

namespace zv::tools {

/// The process-wide delay provider of the tools library's waits (it really sleeps), created on
/// first use and kept until the process ends.
DelayProvider& defaultDelayProvider();

} // namespace zv::tools
