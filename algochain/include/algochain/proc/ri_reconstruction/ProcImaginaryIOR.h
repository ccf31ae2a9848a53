#pragma once

// The imaginary refractive index with the opposite sign, -mediumIndex * Im sqrt(1 + V), of every sample V of
// a complex scattering-potential volume. apply(out, potential, mediumIndex): depth * rows * cols
// samples, both arrays on the device; mediumIndex is narrowed to float once per call.

#include <algochain/proc/Proc.h>

#include <cuda/VectorTypes.h>

#include <array>

class ProcImaginaryIOR : public Proc<float, float2, double>
{
public:
    /// dims (depth, rows, cols).
    explicit ProcImaginaryIOR(const std::array<int, 3>& dims);

private:
    void applyImpl(float* out, const float2* potential, const double& mediumIndex) const override;

    int m_depth;
    int m_rows;
    int m_cols;
};
