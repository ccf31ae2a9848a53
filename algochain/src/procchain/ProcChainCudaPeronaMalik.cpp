/*
 * Smooths a volume or plane by Perona-Malik diffusion, on the GPU or the host, and returns a new
 * frame with the input's annotations. The chain picks the place once, when it is configured, and
 * builds the filter for that place only; the body then hands each call to
 * PeronaMalikSteps::filter. There the parameters are checked, the elements converted to float, an
 * optional Gaussian-smoothed copy made as the guide, and the diffused values converted back.
 * Working buffers are local to each call.
 */
#include "algochain/procchain/ProcChainCudaPeronaMalik.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"
#include "algochain/proc/filter/GaussianKernel.h"
#include "algochain/proc/fourier_transform/ProcConvolve.h"
#include "algochain/proc/post_processing/ProcPeronaMalikFilter.h"
#include "algochain/proc/utils/ProcConvert.h"
#include "algochain/proc/utils/ProcCopy.h"
#include "algochain/procchain/DevicePlace.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace zv::algochain {

namespace {

/// What the three frame kinds differ in.
template <class Frame>
struct PeronaMalikKind
{
    using T = typename Frame::ElementType;
    static constexpr int N = static_cast<int>(Frame::Dims);
    // An explicit diffusion step on a unit grid is stable up to 1 / (2N), about 0.167 in 3D and
    // 0.25 in 2D; both values keep within that, so raising either risks oscillation.
    static constexpr float timeStep = N == 3 ? 0.15f : 0.25f;

    static std::array<float, N> spacing(const Frame& frame)
    {
        std::array<float, N> spacing{};
        if constexpr (std::is_same_v<T, unsigned char>) {
            spacing.fill(1.0f);
        } else {
            // The order must follow the frame's dims, slowest first: depth, height, width, or
            // height, width for a plane. Byte frames never reach this and count as having unit
            // spacing.
            const auto& voxel = frame.annotations().voxelSize();
            if constexpr (N == 3)
                spacing = {static_cast<float>(voxel.depth().value().count()),
                           static_cast<float>(voxel.height().value().count()),
                           static_cast<float>(voxel.width().value().count())};
            else
                spacing = {static_cast<float>(voxel.height().value().count()),
                           static_cast<float>(voxel.width().value().count())};
        }
        // Written as a negated test so that NaN is refused along with zero and negative spacings.
        for (float s : spacing)
            if (!(s > 0.0f && std::isfinite(s)))
                logAndThrow<LogicError>(ZV_HERE, fmt::format("Perona-Malik filter: a voxel spacing of {} is not "
                                                             "supported",
                                                             s));
        return spacing;
    }
};

template <class Frame>
struct PeronaMalikSteps
{
    using Kind = PeronaMalikKind<Frame>;
    using T = typename Kind::T;
    static constexpr int N = Kind::N;

    // Tells which of the two filters exists. filter dereferences the matching pointer unchecked,
    // so the flag and the pointer must be set together.
    bool onDevice = false;
    std::unique_ptr<ProcPeronaMalikFilter<N, 0>> hostFilter;
    std::unique_ptr<ProcPeronaMalikFilter<N, 1>> deviceFilter;
    ProcConvert<T, float> convertIn;
    ProcConvert<float, T> convertOut;
    zv::proc::GaussianKernel<N> gaussian;
    ProcConvolve<N> convolve;
    ProcCopy<T> copy;

    Frame filter(const parameters::PeronaMalik& param, const Frame& frame) const
    {
        if (!(std::isfinite(param.kThreshold) && param.kThreshold != 0.0f))
            logAndThrow<LogicError>(
                ZV_HERE, fmt::format("Perona-Malik filter: a threshold of {} is not supported", param.kThreshold));
        // Refuses NaN and negative values; the upper bound keeps the kernel size computed below,
        // at most about 4 million, within int.
        if (!(param.sigma >= 0.0f && param.sigma < 1e6f))
            logAndThrow<LogicError>(ZV_HERE,
                                    fmt::format("Perona-Malik filter: a sigma of {} is not supported", param.sigma));
        // Only the square is used from here on, so -0.1 acts like 0.1. It can leave the float
        // range though the threshold itself is valid: 1e-30 squares to 1e-60, which becomes 0, and
        // 1e20 to 1e40, which is too large. Both are refused.
        const double kSquared = static_cast<double>(param.kThreshold) * param.kThreshold;
        const auto k2 = static_cast<float>(kSquared);
        if (k2 == 0.0f || !std::isfinite(k2))
            logAndThrow<LogicError>(
                ZV_HERE, fmt::format("Perona-Malik filter: a threshold of {} is not supported", param.kThreshold));
        // Comes after the parameter checks, so bad parameters throw even for a frame without data.
        if (!frame.data())
            return Frame();
        const auto spacing = Kind::spacing(frame);
        const auto& dims = frame.dims();
        std::size_t n = 1;
        bool inner = true;
        for (int extent : dims) {
            // A zero or negative extent makes n zero and also clears inner, so such a frame leaves
            // through the plain copy below with nothing to copy.
            n *= extent > 0 ? static_cast<std::size_t>(extent) : 0;
            inner = inner && extent >= 3;
        }
        auto result = std::make_unique_for_overwrite<T[]>(n);
        if (!inner) {
            // No inner element: nothing diffuses.
            std::copy(frame.data(), frame.data() + n, result.get());
            return Frame(dims, std::move(result), frame.annotations());
        }

        // sigma is truncated first: 2.5 gives 9 elements, while anything below 1 gives a single
        // one, hence m = 1 and no smoothing. Each axis is then cut to the frame's extent, so an
        // extent of 6 turns 9 into 6.
        const int k = 4 * static_cast<int>(param.sigma) + 1;
        std::array<int, N> kernelDims{};
        std::array<std::size_t, N> kernelExtents{};
        std::array<float, N> sigmas{};
        std::size_t m = 1;
        for (int i = 0; i < N; ++i) {
            kernelDims[i] = std::min(dims[i], k);
            kernelExtents[i] = static_cast<std::size_t>(kernelDims[i]);
            sigmas[i] = param.sigma;
            m *= kernelExtents[i];
        }
        std::array<int, N> extents{};
        std::copy(dims.begin(), dims.end(), extents.begin());

        if (onDevice) {
            DeviceVectorWrapper<T> staging(n);
            DeviceVectorWrapper<float> work(n);
            copy.apply(staging.data(), frame.data(), n, HostToDevice);
            convertIn.apply(work.data(), staging.data(), n, zv::memory_tag::device);
            std::unique_ptr<DeviceVectorWrapper<float>> smoothed;
            if (m > 1) {
                DeviceVectorWrapper<float> kernel(m);
                smoothed = std::make_unique<DeviceVectorWrapper<float>>(n);
                gaussian.apply(kernel.data(), &kernelExtents, sigmas, true, zv::memory_tag::device);
                convolve.apply(smoothed->data(), work.data(), kernel.data(), extents, kernelDims,
                               zv::memory_tag::device);
            }
            // Without smoothing the guide is work itself, which is also the filter's input and
            // output, so the filter has to accept one buffer in all three roles.
            const float* guide = smoothed ? smoothed->data() : work.data();
            deviceFilter->apply(work.data(), work.data(), guide, extents, spacing, param.iterations, Kind::timeStep,
                                k2);
            // staging can be reused, as the uploaded elements are no longer needed once converted
            // to float.
            convertOut.apply(staging.data(), work.data(), n, zv::memory_tag::device);
            copy.apply(result.get(), staging.data(), n, DeviceToHost);
        } else {
            // The same steps as on the device, so a change to one branch belongs in the other too.
            // The frame is already in host memory and needs no staging copy.
            std::vector<float> work(n);
            convertIn.apply(work.data(), frame.data(), n, zv::memory_tag::host);
            std::vector<float> smoothed;
            if (m > 1) {
                std::vector<float> kernel(m);
                smoothed.resize(n);
                gaussian.apply(kernel.data(), &kernelExtents, sigmas, true, zv::memory_tag::host);
                convolve.apply(smoothed.data(), work.data(), kernel.data(), extents, kernelDims, zv::memory_tag::host);
            }
            const float* guide = m > 1 ? smoothed.data() : work.data();
            hostFilter->apply(work.data(), work.data(), guide, extents, spacing, param.iterations, Kind::timeStep, k2);
            convertOut.apply(result.get(), work.data(), n, zv::memory_tag::host);
        }
        return Frame(dims, std::move(result), frame.annotations());
    }
};

} // namespace

template <class Frame>
ProcChainCudaPeronaMalik<Frame>::ProcChainCudaPeronaMalik()
{
    this->init(this->configure());
}

template <class Frame>
ProcChainCudaPeronaMalik<Frame>::~ProcChainCudaPeronaMalik() = default;

template <class Frame>
QString ProcChainCudaPeronaMalik<Frame>::name() const
{
    // Each instantiation has its own static key. The last branch takes any remaining frame type,
    // so a new one would share the fluorescence key unless given its own branch.
    static const QString key = [] {
        if constexpr (std::is_same_v<Frame, framedata::RIVol>)
            return QStringLiteral("filterPeronaMalikRI3D");
        else if constexpr (std::is_same_v<Frame, framedata::RIPlane>)
            return QStringLiteral("filterPeronaMalikRI2D");
        else
            return QStringLiteral("filterPeronaMalikFluo");
    }();
    return key;
}

template <class Frame>
typename ProcChainCudaPeronaMalik<Frame>::Body ProcChainCudaPeronaMalik<Frame>::cudaConfigure()
{
    using Steps = PeronaMalikSteps<Frame>;
    auto steps = std::make_shared<Steps>();
    // Decided here and not per call: the body keeps to this place until the chain is configured
    // again.
    steps->onDevice = useDevicePlace();
    if (steps->onDevice)
        steps->deviceFilter = std::make_unique<ProcPeronaMalikFilter<Steps::N, 1>>();
    else
        steps->hostFilter = std::make_unique<ProcPeronaMalikFilter<Steps::N, 0>>();
    return [steps](parameters::PeronaMalik param, Frame frame) { return steps->filter(param, frame); };
}

// The member definitions are visible only in this source file, so a further frame type needs its
// own line here to link.
template class ProcChainCudaPeronaMalik<framedata::RIVol>;
template class ProcChainCudaPeronaMalik<framedata::RIPlane>;
template class ProcChainCudaPeronaMalik<framedata::FluoImage>;

} // namespace zv::algochain
