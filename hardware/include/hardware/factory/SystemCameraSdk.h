#pragma once

// The camera SDK that the real camera binding is built on. This build carries no back-end over the
// camera maker's SDK: its own SDK finds no camera, so the real binding reports "No Camera
// detected.". A test (or a later back-end) installs another SDK here, for instance the simulated
// one of <hardware/camera/sdk/SimulatedCameraSdk.h>.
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
