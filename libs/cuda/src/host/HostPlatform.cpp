#include "HostState.h"

#include <logging/Logger.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <malloc.h>

namespace zv::gpu {
namespace {

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

template <typename T>
T parseNumber(std::string_view text, std::string_view what)
{
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("Invalid " + std::string(what) + ": '" + std::string(text) + "'");
    return value;
}

std::uint64_t parseBytes(std::string_view text)
{
    struct Suffix
    {
        std::string_view text;
        unsigned shift;
    };
    static constexpr Suffix suffixes[] = {{"KiB", 10}, {"MiB", 20}, {"GiB", 30}};
    unsigned shift = 0;
    for (const auto& s : suffixes) {
        if (text.size() > s.text.size() && text.ends_with(s.text)) {
            text.remove_suffix(s.text.size());
            shift = s.shift;
            break;
        }
    }
    const auto value = parseNumber<std::uint64_t>(trim(text), "memory size");
    if (shift > 0 && value > (~std::uint64_t(0) >> shift))
        throw std::invalid_argument("Invalid memory size: too large");
    return value << shift;
}

HostDevice parseDevice(std::string_view text)
{
    HostDevice device;
    while (!text.empty()) {
        const auto comma = text.find(',');
        const auto item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty())
            continue;
        const auto eq = item.find('=');
        if (eq == std::string_view::npos)
            throw std::invalid_argument("Invalid device setting: '" + std::string(item) + "'");
        const auto key = trim(item.substr(0, eq));
        const auto value = trim(item.substr(eq + 1));
        if (key == "name") {
            device.name = std::string(value);
        } else if (key == "cc") {
            const auto dot = value.find('.');
            if (dot == std::string_view::npos)
                throw std::invalid_argument("Invalid compute capability: '" + std::string(value) + "'");
            device.major = parseNumber<int>(value.substr(0, dot), "compute capability");
            device.minor = parseNumber<int>(value.substr(dot + 1), "compute capability");
        } else if (key == "sm") {
            device.multiProcessorCount = parseNumber<int>(value, "multiprocessor count");
        } else if (key == "mem") {
            device.totalMemory = parseBytes(value);
        } else if (key == "free") {
            device.freeMemory = parseBytes(value);
        } else {
            throw std::invalid_argument("Unknown device setting: '" + std::string(key) + "'");
        }
    }
    return device;
}

} // namespace

HostPlatform hostPlatformFromText(const char* devices, const char* driverVersion, const char* runtimeVersion)
{
    HostPlatform platform;
    if (devices != nullptr) {
        platform.devices.clear();
        std::string_view text = trim(devices);
        if (text != "none") {
            while (!text.empty()) {
                const auto semicolon = text.find(';');
                const auto item = trim(text.substr(0, semicolon));
                text = semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
                if (!item.empty())
                    platform.devices.push_back(parseDevice(item));
            }
        }
    }
    if (driverVersion != nullptr)
        platform.driverVersion = parseNumber<int>(trim(driverVersion), "driver version");
    if (runtimeVersion != nullptr)
        platform.runtimeVersion = parseNumber<int>(trim(runtimeVersion), "runtime version");
    return platform;
}

HostPlatform hostPlatform()
{
    auto& s = host::state();
    std::lock_guard lock(s.mutex);
    return s.platform;
}

void setHostPlatform(const HostPlatform& platform)
{
    auto& s = host::state();
    std::lock_guard lock(s.mutex);
    s.platform = platform;
}

ScopedHostPlatform::ScopedHostPlatform(const HostPlatform& platform) : m_previous(hostPlatform())
{
    setHostPlatform(platform);
}

ScopedHostPlatform::~ScopedHostPlatform()
{
    setHostPlatform(m_previous);
}

namespace host {

namespace {

// The reconstruction's arrays of some megabytes and more (a hologram's 8 MB, a grid's hundreds)
// are made and freed at every volume, on many threads. The C library raises its threshold for
// mapping a block to the size of each mapped block freed below 32 MiB, after which blocks of that
// size come from its heaps, one per thread, whose freed pages stay with the process: a
// time-lapse's resident memory rose by a few hundred megabytes over its time points. A fixed
// threshold at the size the FFT buffers stop keeping (FftBuffers.cpp) hands every block from
// 4 MiB up back to the system once it is freed, and the library then gives back the free top of
// a heap from its own default size on, so that smaller blocks a caller makes again at every
// volume are touched anew unless it keeps them (the volume generator keeps its 512 x 512 fields
// for the next volume). Thresholds the user set for the C library stay.
constexpr int MAPPED_FROM_BYTES = 4 << 20;

void returnLargeBlocksToTheSystem()
{
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr
        || (tunables != nullptr && std::strstr(tunables, "mmap_threshold") != nullptr))
        return;
    if (mallopt(M_MMAP_THRESHOLD, MAPPED_FROM_BYTES) != 1)
        zv::logger::getLogger("Cuda")->debug("{}:{} The C library keeps its own threshold for mapping blocks", ZV_HERE);
}

} // namespace

State& state()
{
    static State* const instance = [] {
        returnLargeBlocksToTheSystem();
        auto* s = new State;
        try {
            s->platform = hostPlatformFromText(std::getenv("ZV_GPU_DEVICES"), std::getenv("ZV_GPU_DRIVER_VERSION"),
                                               std::getenv("ZV_GPU_RUNTIME_VERSION"));
        } catch (const std::invalid_argument& e) {
            zv::logger::getLogger("Cuda")->error("{}:{} Ignoring the GPU platform settings: {}", ZV_HERE, e.what());
        }
        return s;
    }();
    return *instance;
}

std::uint64_t initialFree(const HostDevice& device)
{
    return device.freeMemory.value_or(device.totalMemory);
}

} // namespace host
} // namespace zv::gpu
