#pragma once

// The checks that follow every call of the library into the CUDA runtime and driver, cuFFT,
// NPP and Thrust. A failure is logged through cLogger::LogError as "Processing Error", a line
// feed and the details, then, when abort is true, thrown as zv::CudaException; with abort
// false (destructors, plan destruction) it is only logged and nothing leaves the check.
// file and line are the caller's (__FILE__, __LINE__); the details name the file from its
// last separator on. The checks keep no state and may run on any thread.

#include <algochain/proc/cuda/CudaException.h>
#include <algochain/proc/cuda/DriverStatus.h>

#include <cuda/Fft.h>
#include <cuda/Runtime.h>

#include <thrust/system_error.h>

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace zv {

/// Acts when code != cudaSuccess; returns code.
cudaError errCheckFunc(cudaError code, const char* file, int line, bool abort);
/// Acts when code != CUFFT_SUCCESS.
void cufftErrCheckFunc(cufftResult_t code, const char* file, int line, bool abort);
/// Acts when code != CUDA_SUCCESS; returns code.
cudaError_enum driverErrCheck(cudaError_enum code, const char* file, int line, bool abort);
/// Acts, always by throwing, when status != NPP_NO_ERROR; returns status.
NppStatus errNppCheckFunc(NppStatus status, const char* file, int line);
/// Acts on every call; returns a copy of the standard part of e. Taken by reference, so that
/// the text of a derived exception reaches the report.
std::exception stdExceptionCheckFunc(const std::exception& e, const char* file, int line, bool abort);
/// Acts on every call.
void thrustErrCheckFunc(const thrust::system_error& e, const char* file, int line, bool abort);

/// The part of a source path that the details name: from the last '/' or '\' on, the separator
/// included; the whole path when it has none.
std::string checkedFilePart(const char* file);

/// Runs Thrust work and returns its result; a Thrust system error goes to thrustErrCheckFunc,
/// a failed device allocation to stdExceptionCheckFunc, both throwing.
template <class Work>
auto checkThrust(const char* file, int line, Work&& work) -> decltype(std::forward<Work>(work)())
{
    try {
        return std::forward<Work>(work)();
    } catch (const thrust::system_error& e) {
        thrustErrCheckFunc(e, file, line, true);
    } catch (const std::bad_alloc& e) {
        stdExceptionCheckFunc(e, file, line, true);
    }
    throw; // not reached: the checks above throw
}

} // namespace zv
