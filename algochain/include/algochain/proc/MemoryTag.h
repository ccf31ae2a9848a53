#pragma once

namespace zv {

/// Where the arrays of a step's call lie: host memory, or device memory of the device current
/// on the calling thread. Steps that name this tag in their signature take it as their last
/// parameter; zv::memory::Tag is the tag of the array views and is not interchangeable with it.
/// Steps treat 0 as host memory; most treat every other value as device memory, and steps that
/// work on device memory only accept exactly device.
enum class memory_tag : int
{
    host = 0,
    device = 1,
};

} // namespace zv
