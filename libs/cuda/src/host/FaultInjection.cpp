#include "HostState.h"

#include <cuda/FaultInjection.h>

#include <atomic>
#include <mutex>

namespace zv::gpu {
namespace {

template <typename Code>
class FaultQueue
{
public:
    void set(Code code, int count, const std::string& call)
    {
        std::lock_guard lock(m_mutex);
        m_code = code;
        m_call = call;
        m_pending.store(count > 0 ? count : 0);
    }

    bool take(const char* call, Code& code)
    {
        // Fast path: no fault armed, no lock taken.
        if (m_pending.load(std::memory_order_relaxed) == 0)
            return false;
        std::lock_guard lock(m_mutex);
        if (m_pending.load() == 0 || (!m_call.empty() && m_call != call))
            return false;
        m_pending.fetch_sub(1);
        code = m_code;
        return true;
    }

    int pending() const { return m_pending.load(); }

private:
    std::mutex m_mutex;
    std::atomic<int> m_pending{0};
    Code m_code{};
    std::string m_call;
};

FaultQueue<cudaError_t>& runtimeFaults()
{
    static FaultQueue<cudaError_t> queue;
    return queue;
}

FaultQueue<cufftResult_t>& fftFaults()
{
    static FaultQueue<cufftResult_t> queue;
    return queue;
}

} // namespace

void injectRuntimeFault(cudaError_t code, int count, const std::string& call)
{
    runtimeFaults().set(code, count, call);
}

void injectFftFault(cufftResult code, int count, const std::string& call)
{
    fftFaults().set(code, count, call);
}

void clearFaults()
{
    runtimeFaults().set(cudaSuccess, 0, {});
    fftFaults().set(CUFFT_SUCCESS, 0, {});
}

int pendingRuntimeFaults()
{
    return runtimeFaults().pending();
}

int pendingFftFaults()
{
    return fftFaults().pending();
}

namespace host {

bool takeRuntimeFault(const char* call, cudaError_t& code)
{
    return runtimeFaults().take(call, code);
}

bool takeFftFault(const char* call, cufftResult_t& code)
{
    return fftFaults().take(call, code);
}

} // namespace host
} // namespace zv::gpu
