#pragma once

// The laser selections of the control unit, as the microscope's operation wiring sets them.

namespace zv::devices {

constexpr int noLaser = 0;
constexpr int holographyLaser = 1;
constexpr int autofocusLaser = 2;

} // namespace zv::devices
