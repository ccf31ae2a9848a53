#include "hardware/factory/SystemCameraSdk.h"

#include "hardware/camera/sdk/ICameraSdk.h"

#include <mutex>

namespace zv::devices {

namespace {

// Stands where the maker's SDK would: it initialises, and no camera is ever attached.
class NoCameraSdk : public sdk::ICameraSdk
{
public:
    void initialize() override {}
    void terminate() override {}
    std::size_t enumerateDevices() override { return 0; }
    std::shared_ptr<sdk::ISdkCamera> createFirstDevice() override
    {
        throw sdk::SdkException("No camera SDK in this build");
    }
};

struct SdkSlot
{
    std::mutex mutex;
    std::shared_ptr<sdk::ICameraSdk> sdk;
};

SdkSlot& slot()
{
    static SdkSlot slot;
    return slot;
}

} // namespace

std::shared_ptr<sdk::ICameraSdk> systemCameraSdk()
{
    auto& current = slot();
    const std::lock_guard lock(current.mutex);
    if (!current.sdk)
        current.sdk = std::make_shared<NoCameraSdk>();
    return current.sdk;
}

void setSystemCameraSdk(std::shared_ptr<sdk::ICameraSdk> sdk)
{
    auto& current = slot();
    const std::lock_guard lock(current.mutex);
    current.sdk = std::move(sdk);
}

} // namespace zv::devices
