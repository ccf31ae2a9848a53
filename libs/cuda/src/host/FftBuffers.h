#pragma once

// FFTW's own memory, recycled. Every block FFTW takes (its plans' tables, its buffered solvers'
// buffers, the arrays of fftwf_malloc) passes through its two allocation functions, which this
// library defines in FFTW's place (FftBuffers.cpp). A block FFTW gives back is kept on the
// returning thread's list for its size class and handed out again to the next request of that
// class on that thread: FFTW's buffered solvers take and return their buffers in every execution
// (a buffered plan of 96 x 512 x 512 took 51 984 blocks an execution on 16 threads, one of
// 96 x 64 x 64 took 144), and with the lists warm an execution asks the C library for nothing.
// So the planner can let FFTW use its buffered solvers wherever they are faster.
//
// The replacement takes effect only when FFTW's library binds its calls to this one's functions
// (it does when this library is loaded before FFTW's, as its dependency); otherwise FFTW keeps its
// own functions, and buffersRecycled() says so: the planner then plans without the buffered
// solvers, as their plans would allocate at every execution.

#include <cstddef>

namespace zv::gpu::host {

/// Whether FFTW's blocks pass through the recycling lists in this process (checked once).
bool buffersRecycled();

/// The blocks the replacement has asked of the C library since the start: none more once the lists
/// hold what the executions take.
long long freshFftBuffers();

} // namespace zv::gpu::host
