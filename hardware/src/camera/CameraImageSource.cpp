#include <hardware/camera/CameraImageSource.h>

#include <zvtools/TestData.h>

namespace zv::devices {

PlaneData<unsigned char> ICameraImageSource::frame(const CameraFrameRequest&)
{
    return {};
}

std::vector<PlaneData<unsigned char>> TestDataImageSource::images(CameraMode mode, FluoChannel channel,
                                                                  std::size_t hologramCount)
{
    switch (mode) {
    case CameraMode::WhiteLight:
        return {test_data::getWhiteLight()};
    case CameraMode::Fluorescence:
        return {test_data::getFluo(fluoChannelToString(channel))};
    case CameraMode::Calibration:
    case CameraMode::Acquisition:
        return test_data::getHolograms(hologramCount);
    case CameraMode::HardwareAutofocus:
        return {test_data::getAutofocus()};
    }
    return {};
}

CameraImageFormat TestDataImageSource::sensorFormat()
{
    const auto autofocus = test_data::getAutofocus();
    return {1, 1, autofocus.height(), autofocus.width()};
}

} // namespace zv::devices
