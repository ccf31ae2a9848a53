#pragma once

namespace zv::devices {

/// The device modules; the numbers are shared with the Python binding and the error mapping.
enum class ModuleType
{
    Control = 0,
    Fluo = 1,
    Camera = 2,
    Stage = 3,
};

} // namespace zv::devices
