#include "hardware/factory/SystemCameraSdk.h"

#include "hardware/camera/sdk/AravisCameraSdk.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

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
    if (!current.sdk) {
        // ZV_CAMERA_NETWORK_DISCOVERY=0 keeps the discovery broadcast off the machine's networks:
        // the test programs set it, since only the loopback is theirs to reach.
        sdk::AravisSdkOptions options;
        const char* discovery = std::getenv("ZV_CAMERA_NETWORK_DISCOVERY");
        options.gigEVisionInterface = !(discovery && std::string_view(discovery) == "0");
        current.sdk = std::make_shared<sdk::AravisCameraSdk>(options);
    }
    return current.sdk;
}

void setSystemCameraSdk(std::shared_ptr<sdk::ICameraSdk> sdk)
{
    auto& current = slot();
    const std::lock_guard lock(current.mutex);
    current.sdk = std::move(sdk);
}

} // namespace zv::devices
