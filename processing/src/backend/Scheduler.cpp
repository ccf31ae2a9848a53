/*
 * Holds the single scheduler that steps are handed to. One must be configured before the first
 * schedule call, which otherwise throws.
 */
#include "processing/backend/Scheduler.h"

#include "processing/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

namespace zv::processing {

std::unique_ptr<Scheduler> Scheduler::global_scheduler_;

Scheduler::~Scheduler() = default;

void Scheduler::schedule(Step* step)
{
    if (!global_scheduler_) {
        logAndThrow<LogicError>(ZV_HERE, "zv::processing::Scheduler::configureScheduler was never called");
    }
    global_scheduler_->doSchedule(step);
}

void Scheduler::configure_scheduler(Scheduler* scheduler)
{
    std::unique_ptr<Scheduler> next(scheduler);
    if (global_scheduler_) {
        // Pending work ends before the swap; the old scheduler is destroyed on return, after its
        // successor is in place.
        global_scheduler_->waitForFinished();
    }
    std::unique_ptr<Scheduler> old = std::move(global_scheduler_);
    global_scheduler_ = std::move(next);
}

} // namespace zv::processing
