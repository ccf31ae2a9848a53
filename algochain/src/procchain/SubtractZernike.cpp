/*
 * Subtracts three aberration images, each scaled by its own coefficient, from a two-dimensional
 * float image. The constructor samples the images once on the pixel grid and places them one after
 * the other in a single device vector. Each subtraction then checks the shapes and runs one
 * functor call per row, which finds its row in all three images by offsets into that vector.
 */
#include "algochain/procchain/SubtractZernike.h"

#include "algochain/proc/cuda/DeviceVectorWrapper.h"

#include <cuda/GpuDefs.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/// A row of pixels less the three images times their coefficients, subtracted one after the
/// other.
struct SubtractZernikeRows
{
    const float* input;
    const float* images;
    // Pixels of one image, and so also the distance from a pixel in one image to the same pixel in
    // the next.
    std::size_t n;
    std::size_t columns;
    float coefficients[3];
    float* output;

    ZV_GPU_FN void operator()(std::size_t r) const
    {
        // Each call writes its own row alone, so rows may run in any order. With 4 rows of 5
        // columns n is 20, and row 2 starts at 10, 30 and 50 in the images.
        const std::size_t start = r * columns;
        const float* in = input + start;
        const float* first = images + start;
        const float* second = first + n;
        const float* third = second + n;
        float* out = output + start;
        const float a = coefficients[0];
        const float b = coefficients[1];
        const float c = coefficients[2];
#pragma omp simd
        for (std::size_t k = 0; k < columns; ++k)
            out[k] = ((in[k] - a * first[k]) - b * second[k]) - c * third[k];
    }
};

} // namespace

namespace zv::algochain {

ZernikeBasis::ZernikeBasis(const std::array<std::size_t, 2>& dims, const std::array<zv::Aberration, 3>& aberrations)
    : m_dims(dims), m_aberrations(aberrations)
{
    const auto [d0, d1] = dims;
    std::vector<float> images(3 * d0 * d1);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t r = 0; r < d0; ++r) {
            // y falls from 0.5 at row 0 while x rises from -0.5 at column 0. With 4 rows y is 0.5,
            // 0.25, 0 and -0.25: the far edge is not sampled.
            const double y = 0.5 - static_cast<double>(r) / static_cast<double>(d0);
            for (std::size_t c = 0; c < d1; ++c) {
                const double x = static_cast<double>(c) / static_cast<double>(d1) - 0.5;
                images[(j * d0 + r) * d1 + c] = static_cast<float>(zv::zernikeAberration(x, y, aberrations[j]));
            }
        }
    m_images = std::make_unique<DeviceVectorWrapper<float>>(images);
}

ZernikeBasis::~ZernikeBasis() = default;

void ZernikeBasis::subtract(const zv::memory::ConstArray<float, 2, 1>& input, const float* coefficients,
                            zv::memory::Array<float, 2, 1>& output) const
{
    const std::size_t n = m_dims[0] * m_dims[1];
    // The shapes must match, not just the pixel counts: 2 x 6 and 3 x 4 both hold 12 pixels but
    // differ in their rows.
    if (input.dims() != m_dims || output.dims() != m_dims)
        throw std::runtime_error("Incompatible dimensions (sizes " + std::to_string(input.count()) + " vs "
                                 + std::to_string(n) + " vs " + std::to_string(output.count()) + ")");
    if (n == 0)
        return;
    // One pass: each pixel is read before it is written, so the output may be the input.
    thrust::for_each(thrust::device, thrust::counting_iterator<std::size_t>(0),
                     thrust::counting_iterator<std::size_t>(m_dims[0]),
                     SubtractZernikeRows{input.data(),
                                         m_images->data(),
                                         n,
                                         m_dims[1],
                                         {coefficients[0], coefficients[1], coefficients[2]},
                                         output.data()});
}

} // namespace zv::algochain
