#pragma once

namespace zv::memory {

// Where the elements of an array live. The views carry it as a plain int template
// argument (ConstArray<float, 2, 0>), so that a library can name a device view without
// knowing the GPU layer; any value other than host means device memory.
enum Tag : int
{
    host = 0,
    device = 1,
};

} // namespace zv::memory
