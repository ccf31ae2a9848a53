/*
 * Runs a processing chain on the GPU: construction, configuration, calls and teardown each first
 * select the CUDA device for the calling thread. A call goes through Cuda::executeCode into the
 * base chain's operator, and a CudaException leaves as a ProcessingFatalError. Concrete chains
 * supply cudaConfigure and take their buffers from the DeviceMem owned here. The primary template
 * and the specialisation for a void parameter follow the same steps.
 */
#include "algochain/procchain/ProcChainCuda.h"

#include "algochain/LogAndThrow.h"
#include "algochain/ProcessingFatalError.h"
#include "algochain/proc/cuda/CudaException.h"

#include <cuda/Cuda.h>
#include <cuda/Runtime.h>
#include <logging/Logger.h>

#include <string>
#include <utility>

namespace zv::algochain {

namespace {

void selectDevice()
{
    // Without a device the selection fails; the runtime would keep that as the thread's last
    // error and the next check of a step's launch would report it as its own.
    if (cudaSetDevice(Cuda::device()) != cudaSuccess)
        cudaGetLastError();
}

// Marked noreturn because the call operators end in a catch block that returns no value.
[[noreturn]] void throwFatal(const CudaException& e)
{
    logAndThrow<ProcessingFatalError>(ZV_HERE, e.what(), e.what());
}

} // namespace

template <typename Out, typename Param, typename... In>
ProcChainCuda<Out, Param, In...>::ProcChainCuda()
{
    cudaGuard();
    // Exists before a derived constructor's body runs, so that one may call configure and allocate
    // from it. configure is not called here, as the derived part is not yet built.
    m_deviceMem = std::make_unique<DeviceMem>();
}

template <typename Out, typename Param, typename... In>
ProcChainCuda<Out, Param, In...>::~ProcChainCuda()
{
    // CUDA keeps the current device per host thread, and the destructor may run on another thread
    // than the constructor did.
    cudaGuard();
    m_deviceMem.reset();
    // Qualified: a concrete chain may hide reset with one of its own.
    ProcChain<Out, Param, In...>::reset();
}

template <typename Out, typename Param, typename... In>
Out ProcChainCuda<Out, Param, In...>::operator()(Param param, In... in) const
{
    cudaGuard();
    try {
        // Filled by assignment inside the lambda, so Out must be default-constructible and
        // assignable.
        Out result{};
        // Arguments taken by value are moved out by the forward, so the lambda is good for one run
        // per call.
        Cuda::executeCode([&] { result = ProcChain<Out, Param, In...>::operator()(param, std::forward<In>(in)...); });
        return result;
    } catch (const CudaException& e) {
        throwFatal(e);
    }
}

template <typename Out, typename Param, typename... In>
bool ProcChainCuda<Out, Param, In...>::isCuda() const
{
    return true;
}

template <typename Out, typename Param, typename... In>
typename ProcChainCuda<Out, Param, In...>::Body ProcChainCuda<Out, Param, In...>::configure()
{
    // The device is selected before cudaConfigure, where derived chains allocate their buffers.
    cudaGuard();
    return cudaConfigure();
}

template <typename Out, typename Param, typename... In>
void ProcChainCuda<Out, Param, In...>::cudaGuard() const
{
    selectDevice();
}

template <typename Out, typename Param, typename... In>
DeviceMem& ProcChainCuda<Out, Param, In...>::deviceMem()
{
    return *m_deviceMem;
}

template <typename Out, typename... In>
ProcChainCuda<Out, void, In...>::ProcChainCuda()
{
    cudaGuard();
    m_deviceMem = std::make_unique<DeviceMem>();
}

template <typename Out, typename... In>
ProcChainCuda<Out, void, In...>::~ProcChainCuda()
{
    cudaGuard();
    // Released while the device is selected and before the base chain is reset.
    m_deviceMem.reset();
    ProcChain<Out, void, In...>::reset();
}

template <typename Out, typename... In>
Out ProcChainCuda<Out, void, In...>::operator()(In... in) const
{
    cudaGuard();
    try {
        Out result{};
        Cuda::executeCode([&] { result = ProcChain<Out, void, In...>::operator()(std::forward<In>(in)...); });
        return result;
    } catch (const CudaException& e) {
        throwFatal(e);
    }
}

template <typename Out, typename... In>
bool ProcChainCuda<Out, void, In...>::isCuda() const
{
    return true;
}

template <typename Out, typename... In>
typename ProcChainCuda<Out, void, In...>::Body ProcChainCuda<Out, void, In...>::configure()
{
    cudaGuard();
    return cudaConfigure();
}

template <typename Out, typename... In>
void ProcChainCuda<Out, void, In...>::cudaGuard() const
{
    selectDevice();
}

template <typename Out, typename... In>
DeviceMem& ProcChainCuda<Out, void, In...>::deviceMem()
{
    return *m_deviceMem;
}

#define ZV_PROC_CHAIN_CUDA_INSTANTIATE_GPU(signature) template class ProcChainCuda<ZV_PROC_CHAIN_TYPES signature>;
#define ZV_PROC_CHAIN_CUDA_INSTANTIATE_CPU(signature)
// Pastes the row's gpu word into a macro name: GPU yields an explicit instantiation, CPU expands
// to nothing.
#define ZV_PROC_CHAIN_CUDA_INSTANTIATE(row, gpu, signature) ZV_PROC_CHAIN_CUDA_INSTANTIATE_##gpu(signature)
ZV_PROC_CHAIN_SIGNATURES(ZV_PROC_CHAIN_CUDA_INSTANTIATE)
#undef ZV_PROC_CHAIN_CUDA_INSTANTIATE
#undef ZV_PROC_CHAIN_CUDA_INSTANTIATE_CPU
#undef ZV_PROC_CHAIN_CUDA_INSTANTIATE_GPU

} // namespace zv::algochain
