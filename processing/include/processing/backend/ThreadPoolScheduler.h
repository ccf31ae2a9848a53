#pragma once

// Runs steps on thread pools: GPU steps one at a time, in start order, on a private pool of one
// thread shared by the whole process; all other steps on Qt's global pool.

#include "processing/backend/Scheduler.h"

#include <QThreadPool>

#include <memory>

namespace zv::processing {

class ThreadPoolScheduler : public Scheduler
{
public:
    ThreadPoolScheduler();
    /// Waits for the private pool's work, then releases it.
    ~ThreadPoolScheduler() override;

    void doSchedule(Step* step) override;
    /// Waits until neither pool has work, also work that one pool's steps start on the other.
    void waitForFinished() override;

private:
    QThreadPool* m_globalPool;
    std::unique_ptr<QThreadPool> m_gpuPool;
};

} // namespace zv::processing
