#include "hardware/factory/SystemCameraSdk.h"

#include "hardware/camera/sdk/AravisCameraSdk.h"

#include <mutex>

namespace zv::devices {

namespace {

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
        current.sdk = std::make_shared<sdk::AravisCameraSdk>();
    return current.sdk;
}

void setSystemCameraSdk(std::shared_ptr<sdk::ICameraSdk> sdk)
{
    auto& current = slot();
    const std::lock_guard lock(current.mutex);
    current.sdk = std::move(sdk);
}

} // namespace zv::devices
