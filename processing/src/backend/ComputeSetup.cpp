/*
 * Selects the thread-pool scheduler, then initialises CUDA; a negative result from that is only
 * logged as a warning, so setup still completes.
 */
#include <processing/backend/ComputeSetup.h>

#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>

#include <cuda/Cuda.h>
#include <logging/Logger.h>

namespace zv::processing {

void setupCompute(const std::string& loggerName)
{
    Scheduler::configure_scheduler<ThreadPoolScheduler>();
    if (Cuda::init() < 0)
        logger::getLogger(loggerName)->warn("{}:{} No cuda device found", ZV_HERE);
}

} // namespace zv::processing
