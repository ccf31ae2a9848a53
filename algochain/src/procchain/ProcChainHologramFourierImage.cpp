/*
 * Turns a byte hologram into a byte picture of its Fourier spectrum. Configuration allocates the
 * device buffers and builds the steps once; the body then uploads, transforms, takes the modulus
 * and its logarithm, scales to the byte range, shifts and downloads. Most steps work in place, so
 * their order is fixed, and every call shares the same device buffers.
 */
#include "algochain/procchain/ProcChainHologramFourierImage.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/fourier_transform/ProcFFT.h"
#include "algochain/proc/math_basics/ElementwiseSteps.h"
#include "algochain/proc/numeric/ProcLogNorm.h"
#include "algochain/proc/numeric/ProcScale.h"
#include "algochain/proc/utils/FFTShift.h"
#include "algochain/proc/utils/ProcConvert.h"
#include "algochain/proc/utils/ProcCopy.h"

#include <fmt/format.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace zv::algochain {

ProcChainSpectrum::ProcChainSpectrum(int extent0, int extent1, double window, float lowerBound, float upperBound)
    : extent0(extent0), extent1(extent1), window(window), lowerBound(lowerBound), upperBound(upperBound)
{
    init(configure());
}

ProcChainSpectrum::Body ProcChainSpectrum::cudaConfigure()
{
    // The pool is cleared before the new buffers are taken from it, so a body from an earlier
    // configuration must not run after this point.
    deviceMem().clear();
    const int n = extent0 * extent1;
    const auto count = static_cast<std::size_t>(n);
    unsigned char* bytes = deviceMem().managedDeviceArray<unsigned char>(count);
    float2* complex = deviceMem().managedDeviceArray<float2>(count);
    float* moduli = deviceMem().managedDeviceArray<float>(count);

    auto copy = std::make_shared<ProcCopy<unsigned char>>();
    auto toComplex = std::make_shared<ProcConvert<unsigned char, float2>>();
    auto fft = std::make_shared<ProcFFT>(std::vector<int>{extent0, extent1}, ProcFFT::Forward,
                                         std::vector<double>{window, window});
    // Square root of the element count: 512 x 512 elements give 512.
    const auto factor = static_cast<float>(std::sqrt(static_cast<double>(n)));
    auto modulus = std::make_shared<zv::proc::Abs<float, float2>>();
    auto logarithm = std::make_shared<ProcLogNorm>(n, lowerBound, upperBound);
    // Brings the logarithms to 0 to 255, the range of the byte conversion that follows.
    auto scale = std::make_shared<ProcScale<float>>(n, 0.0f, 255.0f, 0.0f, 0.0f);
    auto toBytes = std::make_shared<ProcConvert<float, unsigned char>>();
    auto shift = std::make_shared<zv::proc::FFTShift<unsigned char>>();
    const std::array<int, 2> expected{extent0, extent1};

    // The copies of the shared pointers keep the steps alive, but the three buffers are captured
    // as raw pointers and stay valid only as long as the pool holds them.
    return [=](framedata::Hologram hologram) {
        // The extents must match exactly, because the upload reads count bytes and the transform
        // is planned for these extents.
        if (hologram.dims() != expected || hologram.data() == nullptr)
            logAndThrow<LogicError>(ZV_HERE,
                                    fmt::format("The hologram of {}x{} elements does not fit the spectrum "
                                                "chain of {}x{}.",
                                                hologram.dims()[0], hologram.dims()[1], expected[0], expected[1]));
        copy->apply(bytes, hologram.data(), count, HostToDevice);
        toComplex->apply(complex, bytes, count, zv::memory_tag::device);
        fft->apply(complex, complex, factor);
        modulus->apply(moduli, complex, count, zv::memory::device);
        logarithm->apply(moduli, moduli);
        scale->apply(moduli, moduli);
        // The upload buffer is free again once the complex values exist, so it takes the result.
        toBytes->apply(bytes, moduli, count, zv::memory_tag::device);
        // Moves the zero frequency from the corner to the centre of the picture.
        shift->apply(bytes, bytes, {static_cast<std::size_t>(expected[0]), static_cast<std::size_t>(expected[1])},
                     zv::proc::Forward, zv::memory_tag::device);
        // Each call gets its own host array, whose ownership passes to the returned image, so
        // results survive later calls.
        std::unique_ptr<unsigned char[]> picture(new unsigned char[count]);
        copy->apply(picture.get(), bytes, count, DeviceToHost);
        const annotations::Annotations& record = hologram.annotations();
        return framedata::SpectrumImage(hologram.dims(), std::move(picture), record);
    };
}

} // namespace zv::algochain
