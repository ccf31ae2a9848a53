/*
 * Builds the bodies of two background subtraction chains, one for index volumes and one for
 * fluorescence images. For a volume, the values are shifted and band filtered, averaged over a box
 * to form a background, and that background is subtracted from the index. For an image, a band
 * filter alone does the work. Host or device is chosen once, when the body is configured, and each
 * call then follows the matching branch.
 */
#include "algochain/procchain/ProcChainBackgroundSubtraction.h"

#include "ElementCount.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"
#include "algochain/proc/fourier_transform/ProcConvolve.h"
#include "algochain/proc/math_basics/ElementwiseSteps.h"
#include "algochain/proc/math_basics/ProcExtractComponentFromComplex.h"
#include "algochain/proc/math_basics/ProcScalarShift.h"
#include "algochain/proc/post_processing/ProcFilterOut.h"
#include "algochain/proc/utils/ProcCopy.h"
#include "algochain/procchain/DevicePlace.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace zv::algochain {

namespace {

// The working steps for index volumes. Exactly one of hostBand and deviceBand is set by
// cudaConfigure, and onDevice must agree with it, because the branches dereference their filter
// unchecked.
struct IndexSteps
{
    bool onDevice = false;
    std::unique_ptr<ProcFilterOut<float2, 0, 0>> hostBand;
    std::unique_ptr<ProcFilterOut<float2, 0, 1>> deviceBand;
    ProcConvolve<3> convolve;
    zv::proc::Subtract<float> subtract;
    ProcExtractComponentFromComplex extract;
    ProcScalarShift<float2> shift;
    ProcCopy<float> copyFloat;
    ProcCopy<float2> copyPair;

    // The range comes by value because its band is rewritten below. The radius is checked before
    // the data, so a negative radius throws even for a frame without data.
    framedata::RIVol subtractBackground(parameters::ValRange<float2> range, const framedata::RIGradVol& frame) const
    {
        const int radius = range.filterSize;
        if (radius < 0)
            logAndThrow<LogicError>(ZV_HERE,
                                    fmt::format("Background subtraction: a radius of {} is not supported", radius));
        if (!frame.data())
            return framedata::RIVol();
        const auto& record = frame.annotations();
        const auto& voxel = record.voxelSize();
        // Depth, height, width: kernelDims comes out in this same order and is passed to convolve
        // beside dims.
        const std::array<double, 3> spacing{voxel.depth().value().count(), voxel.height().value().count(),
                                            voxel.width().value().count()};
        const auto kernelDims = ProcChainBackgroundSubtraction<framedata::RIGradVol>::kernelExtents(radius, spacing);
        const auto& dims = frame.dims();
        const std::size_t n = detail::elementCount(dims);
        // The buffer starts uninitialised, so each branch has to write all n elements before the
        // result is returned.
        auto result = std::make_unique_for_overwrite<float[]>(n);
        // A frame with data but a zero extent keeps its extents and annotations, unlike one
        // without data, which gives a default volume.
        if (n == 0)
            return framedata::RIVol(dims, std::move(result), record);
        const std::size_t m = detail::elementCount(kernelDims);
        // Equal weights that add up to 1 make the convolution a box mean: a 5 x 9 x 9 kernel has m
        // = 405 and weight 1/405. Radius 0 gives a single weight of 1.
        const float weight = static_cast<float>(1.0 / static_cast<double>(m));
        // Saved before range.first.x is zeroed, since both the upper bound and the shift need it.
        // A band of 1.25 to 1.5 becomes 0 to 0.25, with a shift of -1.25.
        const float loX = range.first.x;
        // The index band moves with the shifted values: it starts at 0.
        range.first.y = range.first.y - loX;
        range.first.x = 0.0f;
        // Only the x component moves; y keeps its value.
        const float2 down{-loX, 0.0f};

        if (onDevice) {
            DeviceVectorWrapper<float2> input(n);
            DeviceVectorWrapper<float> background(n);
            DeviceVectorWrapper<float2> shifted(n);
            DeviceVectorWrapper<float> index(n);
            DeviceVectorWrapper<float> kernel(m, weight);
            copyPair.apply(input.data(), frame.data(), n, HostToDevice);
            // Written to a separate buffer because input is read again, unshifted, by the extract
            // step.
            shift.apply(shifted.data(), input.data(), down, n, zv::memory_tag::device);
            deviceBand->apply(background.data(), shifted.data(), n, range);
            convolve.apply(background.data(), background.data(), kernel.data(), dims, kernelDims,
                           zv::memory_tag::device);
            extract.apply(index.data(), input.data(), n, Real, zv::memory_tag::device);
            subtract.apply(background.data(), index.data(), background.data(), n, zv::memory::device);
            copyFloat.apply(result.get(), background.data(), n, DeviceToHost);
        } else {
            std::vector<float2> shifted(n);
            std::vector<float> index(n);
            const std::vector<float> kernel(m, weight);
            shift.apply(shifted.data(), frame.data(), down, n, zv::memory_tag::host);
            // On the host, result also serves as the background buffer, so filtering, convolution
            // and subtraction all work in it.
            hostBand->apply(result.get(), shifted.data(), n, range);
            // The cast only fits the parameter type. The vector is const, so convolve must not
            // write to the kernel.
            convolve.apply(result.get(), result.get(), const_cast<float*>(kernel.data()), dims, kernelDims,
                           zv::memory_tag::host);
            extract.apply(index.data(), frame.data(), n, Real, zv::memory_tag::host);
            subtract.apply(result.get(), index.data(), result.get(), n, zv::memory::host);
        }
        return framedata::RIVol(dims, std::move(result), record);
    }
};

// The working steps for fluorescence images, with the same pairing of onDevice and the one filter
// that is set.
struct FluoSteps
{
    bool onDevice = false;
    std::unique_ptr<ProcFilterOut<unsigned char, 1, 0>> hostBand;
    std::unique_ptr<ProcFilterOut<unsigned char, 1, 1>> deviceBand;
    ProcCopy<unsigned char> copy;

    framedata::FluoImage subtractBackground(parameters::ValRange<unsigned char> range,
                                            const framedata::FluoImage& frame) const
    {
        if (!frame.data())
            return framedata::FluoImage();
        const auto& dims = frame.dims();
        const std::size_t n = detail::elementCount(dims);
        auto result = std::make_unique_for_overwrite<unsigned char[]>(n);
        if (n > 0) {
            if (onDevice) {
                DeviceVectorWrapper<unsigned char> pixels(n);
                copy.apply(pixels.data(), frame.data(), n, HostToDevice);
                // Filtering in place needs just one device buffer; the frame itself is untouched,
                // as pixels is a copy.
                deviceBand->apply(pixels.data(), pixels.data(), n, range);
                copy.apply(result.get(), pixels.data(), n, DeviceToHost);
            } else {
                hostBand->apply(result.get(), frame.data(), n, range);
            }
        }
        return framedata::FluoImage(dims, std::move(result), frame.annotations());
    }
};

} // namespace

template <class Frame>
ProcChainBackgroundSubtraction<Frame>::ProcChainBackgroundSubtraction()
{
    // Installs the body during construction, so a new object needs no separate init call.
    this->init(this->configure());
}

template <class Frame>
ProcChainBackgroundSubtraction<Frame>::~ProcChainBackgroundSubtraction() = default;

// Gives the box extents per axis, with the radius counted in voxels of the finest axis. Radius 4
// and spacing {0.5, 0.25, 0.25} give half-widths 2, 4 and 4, hence extents {5, 9, 9}.
template <class Frame>
std::array<int, 3> ProcChainBackgroundSubtraction<Frame>::kernelExtents(int radius,
                                                                        const std::array<double, 3>& spacing)
{
    if (radius < 0)
        logAndThrow<LogicError>(ZV_HERE,
                                fmt::format("Background subtraction: a radius of {} is not supported", radius));
    for (double s : spacing)
        if (!(s > 0.0 && std::isfinite(s)))
            logAndThrow<LogicError>(ZV_HERE, fmt::format("Background subtraction: a voxel spacing of {} is not "
                                                         "supported",
                                                         s));
    const double finest = std::min({spacing[0], spacing[1], spacing[2]});
    std::array<int, 3> extents{};
    // Twice the half-width plus one is always odd, so the box has a centre voxel. On a much
    // coarser axis the half-width can round to 0, leaving extent 1 and no averaging along it.
    for (std::size_t a = 0; a < 3; ++a)
        extents[a] = 2 * static_cast<int>(std::round(radius * finest / spacing[a])) + 1;
    return extents;
}

// Creates the steps object once and returns a body that reuses it on every call.
template <class Frame>
typename ProcChainBackgroundSubtraction<Frame>::Body ProcChainBackgroundSubtraction<Frame>::cudaConfigure()
{
    if constexpr (std::is_same_v<Frame, framedata::RIGradVol>) {
        auto steps = std::make_shared<IndexSteps>();
        steps->onDevice = useDevicePlace();
        if (steps->onDevice)
            steps->deviceBand = std::make_unique<ProcFilterOut<float2, 0, 1>>();
        else
            steps->hostBand = std::make_unique<ProcFilterOut<float2, 0, 0>>();
        // init copies the body, and IndexSteps cannot be copied because of its unique_ptr members.
        // Capturing a shared_ptr lets all copies share one object, which lives as long as the last
        // of them.
        return [steps](parameters::ValRange<float2> range, framedata::RIGradVol frame) {
            return steps->subtractBackground(range, frame);
        };
    } else {
        auto steps = std::make_shared<FluoSteps>();
        steps->onDevice = useDevicePlace();
        if (steps->onDevice)
            steps->deviceBand = std::make_unique<ProcFilterOut<unsigned char, 1, 1>>();
        else
            steps->hostBand = std::make_unique<ProcFilterOut<unsigned char, 1, 0>>();
        return [steps](parameters::ValRange<unsigned char> range, framedata::FluoImage frame) {
            return steps->subtractBackground(range, frame);
        };
    }
}

// cudaConfigure treats any Frame other than RIGradVol as a fluorescence image, so another frame
// type would need a branch of its own there.
template class ProcChainBackgroundSubtraction<framedata::RIGradVol>;
template class ProcChainBackgroundSubtraction<framedata::FluoImage>;

} // namespace zv::algochain
