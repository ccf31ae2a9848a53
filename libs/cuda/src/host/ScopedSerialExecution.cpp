#include <cuda/ScopedSerialExecution.h>

#ifndef ZV_OPENMP_SERIAL
#include <omp.h>
#endif

namespace zv::gpu {
namespace {

thread_local bool serialThread = false;

} // namespace

ScopedSerialExecution::ScopedSerialExecution() : m_wasActive(serialThread), m_ompThreads(1)
{
    serialThread = true;
#ifndef ZV_OPENMP_SERIAL
    // The thread count of OpenMP regions is a setting of the calling thread: regions opened by
    // other threads keep theirs.
    m_ompThreads = omp_get_max_threads();
    omp_set_num_threads(1);
#endif
}

ScopedSerialExecution::~ScopedSerialExecution()
{
    serialThread = m_wasActive;
#ifndef ZV_OPENMP_SERIAL
    omp_set_num_threads(m_ompThreads);
#endif
}

bool ScopedSerialExecution::active()
{
    return serialThread;
}

} // namespace zv::gpu
