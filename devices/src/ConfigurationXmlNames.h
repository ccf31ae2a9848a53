#pragma once

// The element and attribute names that the reading and the writing of the XML microscope
// configuration share.

namespace zv::configuration_xml {

constexpr const char* ROOT = "Morvane";
constexpr const char* FOCUS_CHANNELS[] = {"WL", "DAPI", "FITC", "TRITC", "Cy5"};
constexpr const char* AXES[] = {"axis1", "axis2", "axis3"};

} // namespace zv::configuration_xml
