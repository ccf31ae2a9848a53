#include <cuda/Cuda.h>
#include <cuda/Runtime.h>

#include <logging/Logger.h>

#include <utility>

namespace zv {

namespace {

// Oldest compute capability the reconstruction kernels are built for.
constexpr int MIN_MAJOR = 5;
constexpr int MIN_MINOR = 2;
// Memory the regularised reconstruction needs: 3 GiB.
constexpr std::uint64_t ADVANCED_MEMORY = 0xC0000000ull;

std::shared_ptr<spdlog::logger> cudaLog()
{
    return logger::getLogger("Cuda");
}

std::string lastErrorText()
{
    return cudaGetErrorString(cudaGetLastError());
}

} // namespace

class Cuda_P
{
public:
    int device = -1;
    bool advancedCapable = false;
    std::string lastError;
    cudaDeviceProp properties{};

    void selectDevice();
};

void Cuda_P::selectDevice()
{
    device = -1;
    advancedCapable = false;

    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        lastError = lastErrorText();
        cudaLog()->error("{}:{} cudaGetDeviceCount() resulted in {}", ZV_HERE, lastError);
        return;
    }
    if (count < 1) {
        lastError = "No CUDA GPU found.";
        cudaLog()->info("{}:{} cudaGetDeviceCount() resulted in {}", ZV_HERE, count);
        return;
    }

    int candidate = -1;
    int bestProcessors = 0;
    for (int i = 0; i < count; ++i) {
        cudaDeviceProp prop{};
        if (cudaGetDeviceProperties(&prop, i) != cudaSuccess) {
            lastError = lastErrorText();
            cudaLog()->error("{}:{} cudaGetDeviceProperties() resulted in {}", ZV_HERE, lastError);
            continue;
        }
        int driverVersion = 0;
        int runtimeVersion = 0;
        cudaDriverGetVersion(&driverVersion);
        cudaRuntimeGetVersion(&runtimeVersion);
        if (driverVersion < runtimeVersion) {
            cudaLog()->error("{}:{} Outdated CUDA driver: {} / runtime: {}", ZV_HERE, driverVersion, runtimeVersion);
            lastError = "Your Nvidia GPU driver is outdated, please update to the latest version";
            continue;
        }
        if (prop.major < MIN_MAJOR || (prop.major == MIN_MAJOR && prop.minor < MIN_MINOR)) {
            lastError = "Your GPU (" + std::string(prop.name) + ") doesn't support CUDA v" + std::to_string(MIN_MAJOR)
                        + "." + std::to_string(MIN_MINOR) + " or greater (max is v" + std::to_string(prop.major) + "."
                        + std::to_string(prop.minor) + ")";
            cudaLog()->warn("{}:{} cuda device {} ({}) doesn't support CUDA v{}.{} or greater (max is v{}.{})", ZV_HERE,
                            i, prop.name, MIN_MAJOR, MIN_MINOR, prop.major, prop.minor);
            continue;
        }
        if (prop.multiProcessorCount > bestProcessors) {
            bestProcessors = prop.multiProcessorCount;
            properties = prop;
            candidate = i;
        }
    }

    if (candidate < 0) {
        cudaLog()->error("{}:{} Couldn't get device property for any device.", ZV_HERE);
        return;
    }
    if (cudaSetDevice(candidate) != cudaSuccess) {
        lastError = lastErrorText();
        cudaLog()->error("{}:{} Error setting device: {}", ZV_HERE, lastError);
        return;
    }
    lastError.clear();
    device = candidate;
    advancedCapable = properties.totalGlobalMem >= ADVANCED_MEMORY;
    cudaLog()->info("{}:{} device={} ({}), is regularization capable={}", ZV_HERE, device, properties.name,
                    advancedCapable);
}

std::unique_ptr<Cuda> Cuda::m_instance;

Cuda::Cuda() : m_d(std::make_unique<Cuda_P>())
{
    m_d->selectDevice();
}

Cuda::~Cuda() = default;

int Cuda::init()
{
    std::unique_ptr<Cuda> fresh(new Cuda);
    // The previous manager goes only after the new one is in place.
    auto previous = std::exchange(m_instance, std::move(fresh));
    previous.reset();
    return m_instance->m_d->device;
}

int Cuda::device()
{
    return m_instance ? m_instance->m_d->device : -1;
}

bool Cuda::advancedProcessingsCapable()
{
    return m_instance && m_instance->m_d->advancedCapable;
}

std::uint64_t Cuda::totalGlobalMemory()
{
    if (!m_instance || m_instance->m_d->device < 0)
        return 0;
    return m_instance->m_d->properties.totalGlobalMem;
}

std::uint64_t Cuda::availableGlobalMemory()
{
    std::size_t free = 0;
    std::size_t total = 0;
    if (cudaMemGetInfo(&free, &total) != cudaSuccess) {
        const auto text = lastErrorText();
        if (m_instance)
            m_instance->m_d->lastError = text;
        cudaLog()->error("{}:{} cudaMemGetInfo() resulted in {}", ZV_HERE, text);
        return 0;
    }
    return free;
}

std::string Cuda::errorString()
{
    return m_instance ? m_instance->m_d->lastError : std::string("Cuda not initialised");
}

void Cuda::reset()
{
    if (!m_instance)
        return;
    if (cudaDeviceReset() != cudaSuccess)
        cudaLog()->error("{}:{} cudaDeviceReset() resulted in {}", ZV_HERE, lastErrorText());
}

void Cuda::disable()
{
    m_instance.reset();
}

void Cuda::executeCode(const std::function<void()>& code)
{
    // An empty function throws std::bad_function_call here, as the caller expects.
    code();
}

} // namespace zv
