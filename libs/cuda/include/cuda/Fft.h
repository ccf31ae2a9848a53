#pragma once

// The part of the cuFFT interface that the system's GPU code calls: single-precision
// complex-to-complex plans of one to three dimensions, their execution and destruction.
// Transforms are unnormalised; CUFFT_FORWARD uses the negative exponent. Extents are given
// outermost first (the last one varies fastest). On the host back-end the transforms run
// on FFTW (threaded, plans shared between handles of the same shape). FFTW plans are made
// at the first execution of a shape, direction and placement, measured by default (at most a
// few seconds each, then improved in the background: see cuda/FftPlanning.h); the environment
// variable ZV_FFTW_PLANNER chooses "estimate", "measure" or "patient".

#include <cuda/Complex.h>
#include <cuda/Runtime.h>

enum cufftResult_t : int
{
    CUFFT_SUCCESS = 0,
    CUFFT_INVALID_PLAN = 1,
    CUFFT_ALLOC_FAILED = 2,
    CUFFT_INVALID_TYPE = 3,
    CUFFT_INVALID_VALUE = 4,
    CUFFT_INTERNAL_ERROR = 5,
    CUFFT_EXEC_FAILED = 6,
    CUFFT_SETUP_FAILED = 7,
    CUFFT_INVALID_SIZE = 8,
    CUFFT_UNALIGNED_DATA = 9,
    CUFFT_INVALID_DEVICE = 11,
    CUFFT_NO_WORKSPACE = 13,
    CUFFT_NOT_IMPLEMENTED = 14,
    CUFFT_NOT_SUPPORTED = 16,
};
using cufftResult = cufftResult_t;

enum cufftType_t : int
{
    CUFFT_R2C = 0x2a,
    CUFFT_C2R = 0x2c,
    CUFFT_C2C = 0x29,
    CUFFT_D2Z = 0x6a,
    CUFFT_Z2D = 0x6c,
    CUFFT_Z2Z = 0x69,
};
using cufftType = cufftType_t;

using cufftHandle = int;
using cufftComplex = cuComplex;

#define CUFFT_FORWARD (-1)
#define CUFFT_INVERSE (1)

/// Only CUFFT_C2C is offered; any other type gives CUFFT_NOT_SUPPORTED.
cufftResult cufftPlan1d(cufftHandle* plan, int nx, cufftType type, int batch);
cufftResult cufftPlan2d(cufftHandle* plan, int nx, int ny, cufftType type);
cufftResult cufftPlan3d(cufftHandle* plan, int nx, int ny, int nz, cufftType type);
/// A batch of rank-dimensional transforms (rank 1 to 3). The host back-end takes the basic layout
/// only: inembed and onembed null, or equal to n past their first extent with stride 1 and a
/// distance of one whole transform; any other layout gives CUFFT_NOT_SUPPORTED.
cufftResult cufftPlanMany(cufftHandle* plan, int rank, int* n, int* inembed, int istride, int idist, int* onembed,
                          int ostride, int odist, cufftType type, int batch);
/// In place when idata == odata; direction CUFFT_FORWARD or CUFFT_INVERSE.
cufftResult cufftExecC2C(cufftHandle plan, cufftComplex* idata, cufftComplex* odata, int direction);
cufftResult cufftSetStream(cufftHandle plan, cudaStream_t stream);
cufftResult cufftDestroy(cufftHandle plan);
