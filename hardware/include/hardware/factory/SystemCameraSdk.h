#pragma once

// The camera SDK that the real camera binding is built on. The build's own is the GenICam back-end
// over Aravis (<hardware/camera/sdk/AravisCameraSdk.h>): the first USB3 Vision or GigE Vision
// camera it lists; with none attached the real binding reports "No Camera detected.". A test
// installs another SDK here, for instance the simulated one of
// <hardware/camera/sdk/SimulatedCameraSdk.h>.
//
// Threads: any thread; the slot is locked.

#include <memory>

namespace zv::devices {

namespace sdk {
class ICameraSdk;
}

/// The installed SDK, else the build's own.
std::shared_ptr<sdk::ICameraSdk> systemCameraSdk();
/// Installs sdk for the bindings created from now on; null puts the build's own back.
void setSystemCameraSdk(std::shared_ptr<sdk::ICameraSdk> sdk);

} // namespace zv::devices
