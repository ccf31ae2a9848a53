/*
 * Builds a real weight volume once, in the constructor, and applies it to complex volumes sample
 * by sample. Each weight is the product of a radial and an axial part, both flat inside with
 * cosine edges, laid out in the order of an unshifted Fourier transform. applyImpl uses the stored
 * weights directly, and weights() lends the same array to callers that fold the weighting into a
 * pass of their own.
 */
#include "algochain/proc/ri_reconstruction/ProcCylinderTukeyWindow.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/transform.h>

#include <cmath>

namespace {

constexpr double PI = 3.141592653589793;

// Maps an index to its signed frequency: for n = 8, 4 stays 4 and 5 becomes -3; for n = 5, 3
// becomes -2.
int signedFrequency(int k, int n)
{
    return k > n / 2 ? k - n : k;
}

// The edge lies inside the radius. With radius 10 and taper 0.2, e is 2: the weight is 1 below 8,
// 0.5 at 9 and 0 from 10 on. A taper of 0 never reaches the division, since the first test then
// covers the whole inside.
double radialPart(double rho, double radius, double taper)
{
    const double e = radius * taper;
    if (rho < radius - e)
        return 1.0;
    if (rho < radius)
        return (1.0 - std::cos(((e - (rho - (radius - e))) / e) * PI)) * 0.5;
    return 0.0;
}

// The taper is split between both ends: for -10 to 10 and 0.2, e is 2, so the weight is 0 at -10,
// 0.5 at -9 and 1 from -8 until the fall begins at 8.
double axialPart(double z, double zLow, double zHigh, double taper)
{
    if (z < zLow)
        return 0.0;
    const double e = (zHigh - zLow) * (taper * 0.5);
    if (zLow + e > z)
        return (1.0 - std::cos(((z - zLow) / e) * PI)) * 0.5;
    if (zHigh - e > z)
        return 1.0;
    // Without this test the cosine would rise again beyond zHigh.
    if (z >= zHigh)
        return 0.0;
    return (1.0 - std::cos(((e - (z - (zHigh - e))) / e) * PI)) * 0.5;
}

struct ProcCylinderTukeyWindowApplyWindowFunctor
{
    ZV_GPU_FN float2 operator()(const float2& z, float w) const { return ProcCylinderTukeyWindow::windowed(z, w); }
};

} // namespace

std::vector<float> ProcCylinderTukeyWindow::window(const std::array<int, 3>& dims, double radius, int zLow, int zHigh,
                                                   double radialTaper, double axialTaper)
{
    const auto [depth, rows, cols] = dims;
    // The radial part is the same in each plane, so its square roots and cosines are worked out
    // once.
    std::vector<double> radial(static_cast<std::size_t>(rows) * cols);
    for (int r = 0; r < rows; ++r) {
        const double rs = signedFrequency(r, rows);
        for (int c = 0; c < cols; ++c) {
            const double cs = signedFrequency(c, cols);
            radial[static_cast<std::size_t>(r) * cols + c] =
                radialPart(std::sqrt(cs * cs + rs * rs), radius, radialTaper);
        }
    }
    std::vector<float> values(static_cast<std::size_t>(depth) * radial.size());
    for (int z = 0; z < depth; ++z) {
        const double axial = axialPart(signedFrequency(z, depth), zLow, zHigh, axialTaper);
        float* plane = values.data() + static_cast<std::size_t>(z) * radial.size();
        for (std::size_t i = 0; i < radial.size(); ++i)
            plane[i] = static_cast<float>(axial * radial[i]);
    }
    return values;
}

ProcCylinderTukeyWindow::ProcCylinderTukeyWindow(const std::array<int, 3>& dims, double radius, int zLow, int zHigh,
                                                 double radialTaper, double axialTaper)
{
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "The Tukey window needs extents of at least 1.");
    const std::vector<float> values = window(dims, radius, zLow, zHigh, radialTaper, axialTaper);
    m_count = values.size();
    m_window = std::make_unique<DeviceVectorWrapper<float>>(values);
}

ProcCylinderTukeyWindow::~ProcCylinderTukeyWindow() = default;

const float* ProcCylinderTukeyWindow::weights() const
{
    return m_window->data();
}

void ProcCylinderTukeyWindow::applyImpl(float2* out, const float2* in) const
{
    const float* w = m_window->data();
    zv::checkThrust(__FILE__, __LINE__, [&] {
        thrust::transform(thrust::device, in, in + m_count, w, out, ProcCylinderTukeyWindowApplyWindowFunctor{});
    });
}
