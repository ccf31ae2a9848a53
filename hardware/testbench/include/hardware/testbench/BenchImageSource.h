#pragma once

// The emulated camera's image source over an optical bench: every frame is rendered from the
// instrument's state.
//
// Threads: as the bench (any thread).

#include <hardware/camera/CameraImageSource.h>

#include <memory>

namespace zv::devices::bench {

class OpticalBench;

class BenchImageSource : public ICameraImageSource
{
public:
    explicit BenchImageSource(std::shared_ptr<OpticalBench> bench);
    /// Nothing stored: every frame is rendered.
    std::vector<PlaneData<unsigned char>> images(CameraMode mode, FluoChannel channel,
                                                 std::size_t hologramCount) override;
    /// The 1936 x 1216 sensor.
    CameraImageFormat sensorFormat() override;
    PlaneData<unsigned char> frame(const CameraFrameRequest& request) override;

private:
    std::shared_ptr<OpticalBench> m_bench;
};

} // namespace zv::devices::bench
