#pragma once

// The root of every chain whose body runs on the GPU. On top of ProcChain it selects the device
// of zv::Cuda on the calling thread at construction, configuration, every call and destruction
// (so a chain may be built on one thread and used on another), owns the pool of device buffers
// that the concrete chain fills in cudaConfigure, and guards each call: a zv::CudaException
// that leaves the body is logged on "Algochain" and thrown as ProcessingFatalError; any other
// exception passes unchanged. Without a usable device (zv::Cuda::device() is -1) the selection
// fails silently and everything else goes on, so chains with a host path still work.
//
// A concrete chain overrides cudaConfigure only and ends its constructor with
// init(configure()). Compiled for the rows of ProcChainSignatures.h marked GPU.

#include <algochain/proc/cuda/DeviceMem.h>
#include <algochain/procchain/ProcChain.h>

#include <memory>

namespace zv::algochain {

template <typename Out, typename Param, typename... In>
class ProcChainCuda : public ProcChain<Out, Param, In...>
{
public:
    using Body = typename ProcChain<Out, Param, In...>::Body;

    ProcChainCuda();
    /// Frees the pool first, then drops the body, both with the device selected.
    ~ProcChainCuda() override;

    Out operator()(Param param, In... in) const override;
    bool isCuda() const override;

protected:
    Body configure() override;
    /// Builds the body, with the device selected; may clear the pool and take buffers from it.
    virtual Body cudaConfigure() = 0;
    /// Makes zv::Cuda's device current on the calling thread; a failed selection is ignored
    /// and does not stay behind as the thread's last error.
    void cudaGuard() const;
    DeviceMem& deviceMem();

private:
    std::unique_ptr<DeviceMem> m_deviceMem;
};

template <typename Out, typename... In>
class ProcChainCuda<Out, void, In...> : public ProcChain<Out, void, In...>
{
public:
    using Body = typename ProcChain<Out, void, In...>::Body;

    ProcChainCuda();
    ~ProcChainCuda() override;

    Out operator()(In... in) const override;
    bool isCuda() const override;

protected:
    Body configure() override;
    virtual Body cudaConfigure() = 0;
    void cudaGuard() const;
    DeviceMem& deviceMem();

private:
    std::unique_ptr<DeviceMem> m_deviceMem;
};

#define ZV_PROC_CHAIN_CUDA_EXTERN_GPU(signature) extern template class ProcChainCuda<ZV_PROC_CHAIN_TYPES signature>;
#define ZV_PROC_CHAIN_CUDA_EXTERN_CPU(signature)
#define ZV_PROC_CHAIN_CUDA_EXTERN(row, gpu, signature) ZV_PROC_CHAIN_CUDA_EXTERN_##gpu(signature)
ZV_PROC_CHAIN_SIGNATURES(ZV_PROC_CHAIN_CUDA_EXTERN)
#undef ZV_PROC_CHAIN_CUDA_EXTERN
#undef ZV_PROC_CHAIN_CUDA_EXTERN_CPU
#undef ZV_PROC_CHAIN_CUDA_EXTERN_GPU

} // namespace zv::algochain
