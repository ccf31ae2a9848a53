#pragma once

// The devices library's own thread pool for work the device thread waits for (configuration
// fetches from the object store, the holograms analyser's worker and its wait; later the
// calibration checks). It is kept apart from Qt's global pool so that a global pool busy with
// unrelated work cannot stall the device thread. At least two threads; created on first use and kept for the process's
// life.

#include <functional>
#include <future>

namespace zv::devices {

/// Runs task on a thread of the pool. The future is ready once the task has returned and holds
/// the exception that left it, if any. Everything the caller wrote before this call is visible to
/// the task, also to the thread sanitizer, which cannot follow Qt's own queue.
std::future<void> runOnWorkerPool(std::function<void()> task);

} // namespace zv::devices
