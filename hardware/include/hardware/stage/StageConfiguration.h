#pragma once

// The stage's section of the microscope configuration: the run of members from the Y travel to
// the motor currents, copied out of the whole record so that the stage never holds the rest.

#include <definitions/microscope/Configuration.h>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace zv {
class CoordinateSystem;
}

namespace zv::devices {

struct StageConfiguration
{
    /// Y travel of the stage, millimetres.
    double mmYMax = 2;
    double mmZMax = 0;
    /// Null when the configuration has none. Shared with the record it was copied from.
    std::shared_ptr<CoordinateSystem> coordinateSystem;
    std::map<std::string, double> focusFromRi;
    /// The controller's axes 1, 2 and 3.
    std::array<AxisCurrents, 3> axisCurrents{};

    /// The stage section of configuration.
    static StageConfiguration of(const Configuration& configuration);
};

} // namespace zv::devices
