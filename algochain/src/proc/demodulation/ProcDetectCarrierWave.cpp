#include "algochain/proc/demodulation/ProcDetectCarrierWave.h"

#include <thrust/execution_policy.h>
#include <thrust/extrema.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/iterator/zip_iterator.h>
#include <thrust/transform.h>

namespace zv {

namespace {

struct MaskByte
{
    MaskedAmplitudeComp comp;

    ZV_GPU_FN unsigned char operator()(int i) const { return comp.admissible(i) ? 1 : 0; }
};

} // namespace

void detect_carrier_wave(int* out, const float2* spectrum, int rows, int cols, int radius)
{
    out[0] = 0;
    out[1] = 0;
    if (rows <= 0 || cols <= 0)
        return;
    const int n = rows * cols;
    const auto first = thrust::make_zip_iterator(thrust::make_tuple(spectrum, thrust::counting_iterator<int>(0)));
    const auto found = thrust::max_element(thrust::device, first, first + n, MaskedAmplitudeComp{rows, cols, radius});
    // The winner's position is its index: only that crosses to the host.
    const int index = static_cast<int>(found - first);
    out[0] = MaskedAmplitudeComp::signedFrequency(index / cols, rows);
    out[1] = MaskedAmplitudeComp::signedFrequency(index % cols, cols);
}

void isInDetectCarrierWaveMask(unsigned char* mask, int rows, int cols, int radius)
{
    if (rows <= 0 || cols <= 0)
        return;
    thrust::transform(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(rows * cols),
                      mask, MaskByte{{rows, cols, radius}});
}

namespace algochain {

ProcDetectCarrierWave::ProcDetectCarrierWave(int rows, int cols, int radius)
    : m_rows(rows), m_cols(cols), m_radius(radius)
{
}

void ProcDetectCarrierWave::applyImpl(int* out, const float2* spectrum) const
{
    detect_carrier_wave(out, spectrum, m_rows, m_cols, m_radius);
}

} // namespace algochain
} // namespace zv
