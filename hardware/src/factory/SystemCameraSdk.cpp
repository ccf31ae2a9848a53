#include "hardware/factory/SystemCameraSdk.h"

#include "hardware/camera/sdk/AravisCameraSdk.h"

#include <QByteArray>
#include <QtGlobal>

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
    if (!current.sdk) {
        // ZV_CAMERA_NETWORK_DISCOVERY=0 keeps the discovery broadcast off the machine's networks:
        // the test programs set it, since only the loopback is theirs to reach. Read through Qt,
        // whose writers hold the same lock, as the first camera may be made on any thread.
        sdk::AravisSdkOptions options;
        options.gigEVisionInterface = qgetenv("ZV_CAMERA_NETWORK_DISCOVERY") != "0";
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
