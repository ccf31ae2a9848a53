#pragma once

// The compute set-up of a process that reconstructs: the thread-pool scheduler installed as the
// process-wide scheduler, then the GPU chosen. The applications call it at start-up, the Python
// system module on its system thread. Call it before any step is scheduled; not while steps are
// being scheduled.

#include <string>

namespace zv::processing {

/// Installs the ThreadPoolScheduler (kept when one is installed already) and initialises the GPU
/// layer; when no GPU is usable, warns "No cuda device found" on the logger named loggerName and
/// the process goes on without GPU processing.
void setupCompute(const std::string& loggerName);

} // namespace zv::processing
