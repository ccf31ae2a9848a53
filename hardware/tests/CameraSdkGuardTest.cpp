// The application's hold on the camera SDK: initialised for the guard's life, over the SDK given
// or the one installed for the bindings.

#include <hardware/camera/sdk/SimulatedCameraSdk.h>
#include <hardware/factory/CameraSdkGuard.h>
#include <hardware/factory/SystemCameraSdk.h>

#include <gtest/gtest.h>

#include <memory>

namespace zv::devices {
namespace {

TEST(CameraSdkGuardTest, InitialisesTheSdkForItsLifeOnce)
{
    struct Case
    {
        const char* name;
        bool installed;
    };
    for (const Case c : {Case{"the SDK given", false}, Case{"the installed SDK", true}}) {
        SCOPED_TRACE(c.name);
        auto sdk = std::make_shared<sdk::SimulatedCameraSdk>();
        if (c.installed)
            setSystemCameraSdk(sdk);
        {
            const CameraSdkGuard guard(c.installed ? nullptr : sdk);
            EXPECT_EQ(sdk->initializeCount(), 1);
            EXPECT_EQ(sdk->terminateCount(), 0);
        }
        EXPECT_EQ(sdk->initializeCount(), 1);
        EXPECT_EQ(sdk->terminateCount(), 1);
        setSystemCameraSdk(nullptr);
    }
}

} // namespace
} // namespace zv::devices
