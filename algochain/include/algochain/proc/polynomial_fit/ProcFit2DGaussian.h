#pragma once
// Estimate of one 2-D Gaussian peak in a float image in device memory, without iteration: the
// image is sampled on a regular sub-grid inside a border, the brightest sample is the centre and
// the width follows from the ratio of peak height to sample mean. The result (host memory) is
// {height, row, column, sigma, sigma, 0}. Settings that leave no sample are refused at
// construction (logged zv::LogicError).

#include <algochain/proc/Proc.h>

#include <array>

class ProcFit2DGaussian : public Proc<std::array<double, 6>, float>
{
public:
    ProcFit2DGaussian(int dimM, int dimN, int rowBorder, int columnBorder, int rowStride, int columnStride);

private:
    struct Settings
    {
        int dimM;
        int dimN;
        int rowBorder;
        int columnBorder;
        int rowStride;
        int columnStride;
    };

    void applyImpl(std::array<double, 6>* out, const float* in) const override;

    Settings m_settings;
};
