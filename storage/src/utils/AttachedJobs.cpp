#include "storage/utils/AttachedJobs.h"

#include <algorithm>

namespace zv::storage {

void AttachedJobs::add(const QFuture<void>& job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.erase(std::remove_if(m_jobs.begin(), m_jobs.end(), [](const QFuture<void>& f) { return f.isFinished(); }),
                 m_jobs.end());
    m_jobs.push_back(job);
}

void AttachedJobs::stop()
{
    std::vector<QFuture<void>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        jobs.swap(m_jobs);
    }
    // Qt marks even a finished future cancelled: a job that has ended keeps its outcome.
    for (QFuture<void>& job : jobs) {
        if (!job.isFinished())
            job.cancel();
    }
    for (QFuture<void>& job : jobs) {
        try {
            job.waitForFinished();
        } catch (...) {
            // the job's failure is its own future's to report
        }
    }
}

} // namespace zv::storage
