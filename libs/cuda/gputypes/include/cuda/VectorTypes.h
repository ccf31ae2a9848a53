#pragma once

// The small vector types of GPU code: complex samples (float2, double2) and the
// three-component extents and indices of kernel launches (uint3, dim3).

#include <cuda/GpuDefs.h>

struct alignas(8) float2
{
    float x;
    float y;
};

struct alignas(16) double2
{
    double x;
    double y;
};

struct uint3
{
    unsigned int x;
    unsigned int y;
    unsigned int z;
};

/// Extents of a launch grid or block; unspecified components are 1.
struct dim3
{
    unsigned int x;
    unsigned int y;
    unsigned int z;

    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

ZV_GPU_INLINE constexpr float2 make_float2(float x, float y)
{
    return float2{x, y};
}

ZV_GPU_INLINE constexpr double2 make_double2(double x, double y)
{
    return double2{x, y};
}

ZV_GPU_INLINE constexpr uint3 make_uint3(unsigned int x, unsigned int y, unsigned int z)
{
    return uint3{x, y, z};
}
