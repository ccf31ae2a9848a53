#include "algochain/procchain/SubtractZernike.h"

#include "algochain/proc/cuda/DeviceVectorWrapper.h"

#include <cuda/GpuDefs.h>

#include <thrust/execution_policy.h>
#include <thrust/transform.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct SubtractZernikeFunctor
{
    float coefficient;

    ZV_GPU_FN float operator()(float value, float image) const { return value - coefficient * image; }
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
    if (input.dims() != m_dims || output.dims() != m_dims)
        throw std::runtime_error("Incompatible dimensions (sizes " + std::to_string(input.count()) + " vs "
                                 + std::to_string(n) + " vs " + std::to_string(output.count()) + ")");
    if (n == 0)
        return;
    // The first pass reads the input, the later ones accumulate in the output.
    const float* from = input.data();
    for (std::size_t j = 0; j < 3; ++j) {
        const float* image = m_images->data() + j * n;
        thrust::transform(thrust::device, from, from + n, image, output.data(),
                          SubtractZernikeFunctor{coefficients[j]});
        from = output.data();
    }
}

} // namespace zv::algochain
