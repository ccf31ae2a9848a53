#include <hardware/factory/CameraSdkGuard.h>

#include <hardware/camera/sdk/ICameraSdk.h>
#include <hardware/factory/SystemCameraSdk.h>

namespace zv::devices {

CameraSdkGuard::CameraSdkGuard(std::shared_ptr<sdk::ICameraSdk> sdk) : m_sdk(sdk ? std::move(sdk) : systemCameraSdk())
{
    m_sdk->initialize();
}

CameraSdkGuard::~CameraSdkGuard()
{
    m_sdk->terminate();
}

} // namespace zv::devices
