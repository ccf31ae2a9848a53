#pragma once

// Runs every step at once on the thread that schedules it, first in, first out: a step scheduled
// while another runs (downstream, or itself) runs in the same drain. For one thread only.

#include "processing/backend/Scheduler.h"

#include <atomic>
#include <deque>

namespace zv::processing {

class NonThreadedScheduler : public Scheduler
{
public:
    NonThreadedScheduler() = default;
    ~NonThreadedScheduler() override;

    void doSchedule(Step* step) override;
    /// Outside a drain nothing is pending.
    void waitForFinished() override;

private:
    std::deque<Step*> m_queue;
    std::atomic<bool> m_draining{false};
};

} // namespace zv::processing
