/*
 * Narrows the full configuration to the five settings that the stage configuration holds, passed
 * on unchanged.
 */
#include "hardware/stage/StageConfiguration.h"

namespace zv::devices {

StageConfiguration StageConfiguration::of(const Configuration& configuration)
{
    return {configuration.mmYMax, configuration.mmZMax, configuration.coordinateSystem, configuration.focusFromRi,
            configuration.axisCurrents};
}

} // namespace zv::devices
