#pragma once

// Result types of the CUDA driver and of NPP, which the GPU layer does not offer. The library
// only turns their codes into reports; 0 is success, every other value a failure code of the
// vendor's library.

enum cudaError_enum : int
{
    CUDA_SUCCESS = 0,
};
using CUresult = cudaError_enum;

enum NppStatus : int
{
    NPP_NO_ERROR = 0,
};
