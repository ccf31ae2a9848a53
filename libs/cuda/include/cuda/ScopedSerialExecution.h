#pragma once

// Keeps the host back-end's work of the calling thread on that thread for the scope's lifetime:
// kernel launches and the Thrust device algorithms it runs use one OpenMP thread, and its FFT
// executions use single-threaded FFTW plans. For callers that run many small, independent jobs
// side by side, one per worker thread: splitting each job again over every core would only add
// thread wake-ups between the passes. Other threads are not affected. Scopes nest; each restores
// the state it found. A scope is created and destroyed on the same thread.

namespace zv::gpu {

class ScopedSerialExecution
{
public:
    ScopedSerialExecution();
    ~ScopedSerialExecution();
    ScopedSerialExecution(const ScopedSerialExecution&) = delete;
    ScopedSerialExecution& operator=(const ScopedSerialExecution&) = delete;

    /// True while a scope lives on the calling thread.
    static bool active();

private:
    bool m_wasActive;
    int m_ompThreads;
};

} // namespace zv::gpu
