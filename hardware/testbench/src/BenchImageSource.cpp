/*
 * Draws every camera frame from the shared bench when it is asked for, so the list of stored
 * images stays empty.
 */
#include "hardware/testbench/BenchImageSource.h"

#include "hardware/testbench/OpticalBench.h"

namespace zv::devices::bench {

BenchImageSource::BenchImageSource(std::shared_ptr<OpticalBench> bench) : m_bench(std::move(bench)) {}

std::vector<PlaneData<unsigned char>> BenchImageSource::images(CameraMode, FluoChannel, std::size_t)
{
    return {};
}

CameraImageFormat BenchImageSource::sensorFormat()
{
    // Origin 1, 1, then 1216 rows by 1936 columns.
    return {1, 1, 1216, 1936};
}

PlaneData<unsigned char> BenchImageSource::frame(const CameraFrameRequest& request)
{
    return m_bench->render(request);
}

} // namespace zv::devices::bench
