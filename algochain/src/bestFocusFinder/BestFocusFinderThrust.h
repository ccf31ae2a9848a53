#pragma once
// The device best-focus finder: the focus measure of the host finder computed with kernels of
// its own, a 2-D cuFFT plan and Thrust sums. Slices must be square with a power-of-two side;
// buffers, plan and band-pass mask are made once at construction on the current device. Once
// any slice passes the threshold, every slice is scored. One caller at a time.

#include <algochain/bestFocusFinder/IBestFocusFinder.h>

#include <array>
#include <memory>

namespace zv {

class BestFocusFinderThrust : public IBestFocusFinder
{
public:
    /// Throws std::runtime_error (logged) for a side that is not a power of two, slices that are
    /// not square, or a volume of 2^31 bytes or more; zv::CudaException on device failures.
    BestFocusFinderThrust(const std::array<int, 3>& dims, double threshold);
    ~BestFocusFinderThrust() override;
    BestFocusFinderThrust(const BestFocusFinderThrust&) = delete;
    BestFocusFinderThrust& operator=(const BestFocusFinderThrust&) = delete;

    int find(const float* volume) override;

    /// Writes the n × n band-pass mask (difference of Gaussians of σ = n / 40 and n / 10,
    /// centre moved to index 0) into device memory; n even.
    static void buildMask(float* deviceMask, int n);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace zv
