#pragma once

// The camera SDK initialised for as long as an application runs: the guard initialises the SDK
// the camera bindings will use (systemCameraSdk) when it is built and terminates it when it goes.
//
// Main thread, one per application run.

#include <memory>

namespace zv::devices {

namespace sdk {
class ICameraSdk;
}

class CameraSdkGuard
{
public:
    /// Initialises sdk (the installed SDK when null); an SdkException of the SDK passes through.
    explicit CameraSdkGuard(std::shared_ptr<sdk::ICameraSdk> sdk = nullptr);
    ~CameraSdkGuard();
    CameraSdkGuard(const CameraSdkGuard&) = delete;
    CameraSdkGuard& operator=(const CameraSdkGuard&) = delete;

private:
    std::shared_ptr<sdk::ICameraSdk> m_sdk;
};

} // namespace zv::devices
