#pragma once

// The devices library's own thread pool for work the device thread waits for (configuration
// fetches from the object store, later the hologram analysis and calibration checks). It is kept
// apart from Qt's global pool so that a global pool busy with unrelated work cannot stall the
// device thread. At least two threads; created on first use and kept for the process's life.

class QThreadPool;

namespace zv::devices {

QThreadPool& workerPool();

} // namespace zv::devices
