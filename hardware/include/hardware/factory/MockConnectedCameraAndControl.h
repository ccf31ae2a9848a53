#pragma once

// Couples the emulated camera with the emulated control unit as the real pair behaves: while the
// arm rotates and the camera grabs in calibration or acquisition mode, the unit's own timed
// full turns are paused and the unit triggers the camera. It stamps each frame at its exposure
// with the arm's place in the turn (0 to hologramCount - 1, counted from the arm's start), which
// the image source renders, and reports the full turn ("POS FND") once the turn's last frame has
// reached the host; a turn's first frame is taken only after the host has every frame of the turn
// before and the report is on its way to the host's driver. So a host that takes its frames late
// gets them late, never showing another place of the arm, and finds each report between the
// turns' frames.
//
// Threads: the handlers run on whatever thread the camera's events and the port's callbacks come
// from (the events object's thread, the port's writing thread); every field is read and written
// under one mutex, which is taken before the port's or the camera's own locks, never after. The
// handlers share the fields with the object, so a handler still running while the object goes
// finds them alive and detached.

#include <hardware/camera/CameraBasler.h>

#include <cstddef>
#include <memory>

namespace zv::devices {

class ZVControlMockPort;

class MockConnectedCameraAndControl
{
public:
    explicit MockConnectedCameraAndControl(std::size_t hologramCount);
    ~MockConnectedCameraAndControl();
    MockConnectedCameraAndControl(const MockConnectedCameraAndControl&) = delete;
    MockConnectedCameraAndControl& operator=(const MockConnectedCameraAndControl&) = delete;

    /// Installs, as the process-wide camera creator, creator wrapped so that the camera it makes is
    /// recorded and its grab and image events reach the coupling.
    void registerCameraMock(const CameraCreator& creator);
    /// Records the opened emulated control unit and installs its arm-rotation and destruction
    /// callbacks.
    void registerConnectedMockPorts(ZVControlMockPort& port);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace zv::devices
