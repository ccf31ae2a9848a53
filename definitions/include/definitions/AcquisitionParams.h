#pragma once

namespace zv {

/// One camera exposure preset of the microscope configuration.
struct AcquisitionParams
{
    int exposure = 0;   // microseconds
    double gain = 0.0;  // fraction, 0 to 1
    int frameRate = 50; // frames per second; not carried by the configuration file
};

} // namespace zv
