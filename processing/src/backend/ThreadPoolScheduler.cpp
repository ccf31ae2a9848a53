#include "processing/backend/ThreadPoolScheduler.h"

#include "processing/backend/Step.h"

namespace zv::processing {

ThreadPoolScheduler::ThreadPoolScheduler()
    : m_globalPool(QThreadPool::globalInstance()), m_gpuPool(std::make_unique<QThreadPool>())
{
    m_gpuPool->setMaxThreadCount(1);
}

ThreadPoolScheduler::~ThreadPoolScheduler()
{
    // Released here only, so that no GPU step started by a late CPU step meets a dead pool.
    m_gpuPool->waitForDone();
    m_gpuPool.reset();
}

void ThreadPoolScheduler::doSchedule(Step* step)
{
    step->announceHandOver();
    if (step->isGpu()) {
        m_gpuPool->start(step, 0);
    } else {
        m_globalPool->start(step, 0);
    }
}

void ThreadPoolScheduler::waitForFinished()
{
    // A step of one pool may start work on the other: repeat until both are idle together.
    do {
        m_gpuPool->waitForDone();
        m_globalPool->waitForDone();
    } while (m_gpuPool->activeThreadCount() > 0 || m_globalPool->activeThreadCount() > 0);
}

} // namespace zv::processing
