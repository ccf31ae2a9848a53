#pragma once

// The number of threads of an OpenMP pass that would keep `wanted` threads busy: the calling
// thread alone when one thread is enough, else every thread OpenMP may use on the calling thread.
// Never a count in between: GNU OpenMP keeps the threads of a calling thread's last team for its
// next one, but ends those a smaller team leaves out, so that a pass of 4 threads after one of 16
// ended 12 threads and the next pass of 16 started them again. Passes of varying sizes made a
// thread per pass (and, as each ended, its stack's release and a flush of every core's address
// cache): a thousand-line fringe estimate started 8 650 threads and spent four times its own work
// in the kernel. A pass on the calling thread alone (an if clause that is false, or a team of one)
// leaves the threads as they are.
//
// Under ZV_OPENMP_SERIAL every pass runs on the calling thread.

#include <algorithm>

#if defined(_OPENMP) && !defined(ZV_OPENMP_SERIAL)
#include <omp.h>
#endif

namespace zv {

inline int openMpTeam(long long wanted)
{
#if defined(_OPENMP) && !defined(ZV_OPENMP_SERIAL)
    return wanted > 1 ? std::max(1, omp_get_max_threads()) : 1;
#else
    (void)wanted;
    return 1;
#endif
}

} // namespace zv
