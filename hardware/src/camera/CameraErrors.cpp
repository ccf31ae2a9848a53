#include <hardware/camera/CameraErrors.h>

namespace zv::devices {

CameraNotFound::CameraNotFound()
    : ZVError(ZVError::Error, "err.3.2 The connection to the camera failed",
              "Communication with the microscope was lost. Please make sure the USB 3.0 cable from the camera is "
              "connected to a USB 3 port on your computer",
              "", {ZVError::Ok})
{
}

ZVError CameraConnectionError::userError() const
{
    return CameraNotFound();
}

} // namespace zv::devices
