#pragma once

// The jobs that work on an open file from threads of their own, kept by whatever owns the file so
// that it can stop them before it releases the file.
//
// Threads: add and stop may be called from any thread; stop blocks its caller until every job it
// took has ended.

#include <QFuture>

#include <mutex>
#include <vector>

namespace zv::storage {

class AttachedJobs
{
public:
    /// Keeps the job; jobs already finished are forgotten.
    void add(const QFuture<void>& job);
    /// Cancels every kept job that has not finished, waits for each to end and forgets them.
    void stop();

private:
    std::mutex m_mutex;
    std::vector<QFuture<void>> m_jobs;
};

} // namespace zv::storage
