#pragma once

// Test hook: lets a hardware-autofocus snapshot run without camera and laser on an emulated
// microscope. The snapshot is rewired so that each of its entries paints a laser-spot image whose
// spot follows how far the stage's z axis moved since the injection, and publishes it as a burst
// average would be. The stage moves the autofocus asks for then shift the painted spot as a real
// reflection would.
//
// Only for the emulated camera: with any other camera (or none) the call is refused with an error
// log and changes nothing, so that real autofocus images are never replaced.
//
// Threads: may be called from any thread; the snapshot is changed, and every image painted, on the
// snapshot's thread (the device thread) once its event loop runs. The injection is permanent; a
// later call takes over at the snapshot's next entry.

#include <properties/Quantity.h>

#include <array>
#include <functional>
#include <ratio>
#include <utility>

class QObject;

namespace zv::devices {
class ICameraDevice;
class MorvaneImpl;
class Morvane_P;
namespace state {
class HardwareAutofocusSnapshotState;
}
} // namespace zv::devices

namespace zv::tests {

using Micrometres = zv::Quantity<zv::_distance, double, std::micro>;
/// The spot centre (x, y) in image pixels for a z displacement from the injection.
using HwafSpotFunction = std::function<std::pair<double, double>(Micrometres dz)>;

/// Where the spot sits without displacement, in image pixels (x, y).
inline constexpr std::pair<double, double> hwafMockSpotCentre{941.647, 392.156};

/// The spot at hwafMockSpotCentre + dz * sensitivity * axis.
void injectHwafLaserMock(zv::devices::Morvane_P* p, zv::devices::ICameraDevice* camera,
                         zv::devices::state::HardwareAutofocusSnapshotState* snapshot, double sensitivity,
                         const std::array<double, 2>& axis);
/// The spot where spot says. The spot's radius is 1.25 times the configured minimum spot diameter;
/// the image has the size of the autofocus test image and carries the configured sensitivity.
void injectHwafLaserMock(zv::devices::Morvane_P* p, zv::devices::ICameraDevice* camera,
                         zv::devices::state::HardwareAutofocusSnapshotState* snapshot, HwafSpotFunction spot);

/// The emulated instrument's autofocus laser: at the start of each sensitivity calibration of
/// microscope, its snapshot paints the spot of the configured sensitivity and axis (as the
/// configuration reads at that moment), so that the calibration measures what a real reflection
/// of that sensitivity would give. The connection is made with context as its context object.
void emulateHwafLaserForCalibrations(zv::devices::MorvaneImpl& microscope, QObject* context);

} // namespace zv::tests
