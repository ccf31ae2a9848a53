/*
 * Runs steps one after another on the calling thread. A step scheduled while another runs is
 * queued and picked up by the loop already draining, which avoids deep recursion.
 */
#include "processing/backend/NonThreadedScheduler.h"

#include "processing/backend/Step.h"

namespace zv::processing {

NonThreadedScheduler::~NonThreadedScheduler() = default;

void NonThreadedScheduler::doSchedule(Step* step)
{
    m_queue.push_back(step);
    if (m_draining.exchange(true)) {
        return;
    }
    struct ClearFlag
    {
        std::atomic<bool>& flag;
        ~ClearFlag() { flag = false; }
    } clear{m_draining};
    while (!m_queue.empty()) {
        Step* next = m_queue.front();
        next->run();
        m_queue.pop_front();
    }
}

void NonThreadedScheduler::waitForFinished() {}

} // namespace zv::processing
