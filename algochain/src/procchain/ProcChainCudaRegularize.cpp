#include "algochain/procchain/ProcChainCudaRegularize.h"

#include "algochain/LogAndThrow.h"
#include "algochain/ProcessingFatalError.h"
#include "algochain/proc/MemoryTag.h"
#include "algochain/proc/fourier_transform/ProcFFT.h"
#include "algochain/proc/kritters/KritConvertCuda.h"
#include "algochain/proc/math_basics/ProcExtractComponentFromComplex.h"
#include "algochain/proc/math_basics/ProcScalarShift.h"
#include "algochain/proc/ri_reconstruction/ProcCylinderTukeyWindow.h"
#include "algochain/proc/ri_reconstruction/ProcSyntheticBandPassMask.h"
#include "algochain/proc/utils/Extremes.h"
#include "algochain/proc/utils/ProcCopy.h"
#include "algochain/procchain/MakeComplexArray.h"
#include "RegularizationSteps.h"

#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <memory/UnmanagedArray.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zv::algochain {

namespace {

/// Momentum restarts wait for this many iterations after the last: the first iterations of a
/// scheme that just lost its momentum always move less than the one before.
constexpr int RESTART_SPACING = 10;

/// The steps both forms share. The iterations are those of a projected gradient on the object,
/// with momentum: each alternates the sign constraint with the re-imposition of the measured
/// spectrum (the window apodising the rest), and steps beyond the constrained iterate by a
/// growing fraction of its last move (Nesterov's sequence), back to none whenever the moves
/// slow down. A fixed point is the same as without momentum; the volume gets there in a fraction
/// of the iterations.
struct Iteration
{
    std::shared_ptr<ProcFFT> forward;
    std::shared_ptr<ProcFFT> inverse;
    std::shared_ptr<ProcCylinderTukeyWindow> window;
    std::shared_ptr<ProcSyntheticBandPassMask> mask;
    std::shared_ptr<regularization::Steps> steps;
    std::shared_ptr<ProcScalarShift<float2>> shift = std::make_shared<ProcScalarShift<float2>>();
    std::shared_ptr<ProcExtractComponentFromComplex> extract = std::make_shared<ProcExtractComponentFromComplex>();

    std::shared_ptr<regularization::Spectrum> spectrum;

    /// From the contrast in b, iterates in a and c, the constrained iterate in b, and leaves the
    /// last iterate, with the medium index added back, in the returned buffer (b without
    /// iterations, else a or c). The measured spectrum is kept on its support (a scratch first).
    float2* run(float2* a, float2* b, float2* c, std::size_t n, const annotations::RIVol& record, int threshold,
                int maxIterations, float limit, double mmRI, spdlog::level::level_enum level) const
    {
        const float2 medium{static_cast<float>(mmRI), 0.0f};
        if (maxIterations <= 0) {
            steps->finish(b, 1.0f, medium);
            return b;
        }
        const auto& voxel = record.voxelSize();
        const std::array<double, 3> spacing{voxel.depth().value().count(), voxel.height().value().count(),
                                            voxel.width().value().count()};
        const double ringRadius = record.carrierWavesMeanRadius().value();
        const auto support = mask->support(spacing, ringRadius);
        spectrum->setSupport(support.mask, window->weights(), support.generation);
        forward->apply(a, b, 1.0f);
        spectrum->keep(a);
        const auto logger = logger::getLogger("Algochain");
        // The inverse transform is left unscaled: its scale is applied as the object-domain
        // passes read it.
        const float scale = 1.0f / static_cast<float>(n);
        steps->start(a, b, b);
        double t = 1.0;
        double lastSquared = 0.0;
        int sinceRestart = 0;
        float2* current = a;
        float2* next = c;
        for (int i = 0;; ++i) {
            forward->apply(current, current, 1.0f);
            // The apodisation and the band-pass in one pass (the spectrum keeps the window).
            spectrum->impose(current);
            inverse->apply(current, current, 1.0f);
            // The move is measured in the pass that makes the next step, with the momentum the
            // step takes unless the moves slowed down (known only from this move): the iterate
            // itself stays, for the result when the loop ends here.
            const double ahead = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
            const float guess = static_cast<float>((t - 1.0) / ahead);
            const regularization::Movement moved = steps->step(current, b, next, scale, limit, guess);
            logger->log(level, "{}:{} regularization iteration #{}, unconverged pixels number: {}",
                        logger::sourceName(__FILE__), __LINE__, i, moved.moved);
            if (moved.moved <= threshold || i + 1 >= maxIterations)
                break;
            ++sinceRestart;
            if (sinceRestart > RESTART_SPACING && moved.squared > 0.0 && moved.squared < lastSquared) {
                t = 1.0;
                sinceRestart = 0;
            }
            lastSquared = moved.squared;
            const double following = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
            const double momentum = (t - 1.0) / following;
            t = following;
            // A restart steps with no momentum: the step is the constrained iterate itself.
            if (static_cast<float>(momentum) != guess)
                steps->copy(next, b);
            std::swap(current, next);
        }
        steps->finish(current, scale, medium);
        return current;
    }
};

template <class Frame>
Frame withRange(const std::array<int, 3>& dims, std::unique_ptr<float[]>&& data, std::size_t n,
                const annotations::RIVol& input)
{
    annotations::RIVol record(input);
    const auto [lo, hi] = extremes(data.get(), n);
    record.minRIValue().setValue(lo);
    record.maxRIValue().setValue(hi);
    return Frame(dims, std::move(data), record);
}

} // namespace

template <class T>
ProcChainCudaRegularize<T>::ProcChainCudaRegularize(std::array<int, 3> volDims, double bandpassRadius,
                                                    double wavelength, double mmRI, float normThreshold,
                                                    int unconvergedPixelsThreshold, int maxIterations,
                                                    const double& fourierWindowRadius, const int& fourierWindowBottom,
                                                    const int& fourierWindowTop, const double& fourierWindowRadialApod,
                                                    const double& fourierWindowAxialApod, const bool& nonPositivity)
    : m_volDims(volDims), m_bandpassRadius(bandpassRadius), m_wavelength(wavelength), m_mmRI(mmRI),
      m_normThreshold(normThreshold), m_unconvergedPixelsThreshold(unconvergedPixelsThreshold),
      m_maxIterations(maxIterations), m_fourierWindowRadius(fourierWindowRadius),
      m_fourierWindowBottom(fourierWindowBottom), m_fourierWindowTop(fourierWindowTop),
      m_fourierWindowRadialApod(fourierWindowRadialApod), m_fourierWindowAxialApod(fourierWindowAxialApod),
      m_nonPositivity(nonPositivity), m_spares(volDims)
{
    this->init(this->configure());
}

template <class T>
ProcChainCudaRegularize<T>::~ProcChainCudaRegularize() = default;

template <class T>
void ProcChainCudaRegularize<T>::recycle(std::tuple<framedata::RIVol, framedata::ImagRIVol>& previous)
{
    auto& [real, imaginary] = previous;
    m_spares.keep(real, imaginary, std::is_same_v<T, float2>);
}

template <class T>
typename ProcChainCudaRegularize<T>::Body ProcChainCudaRegularize<T>::cudaConfigure()
{
    this->deviceMem().clear();
    const std::array<int, 3> dims = m_volDims;
    const std::size_t n =
        static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    float2* a = this->deviceMem().template managedDeviceArray<float2>(n);
    float2* b = this->deviceMem().template managedDeviceArray<float2>(n);
    float2* c = this->deviceMem().template managedDeviceArray<float2>(n);
    auto copy = std::make_shared<ProcCopy<float>>();

    const auto fill = [&](Iteration& iteration, bool keepImaginary) {
        const std::vector<int> extents{dims[0], dims[1], dims[2]};
        iteration.forward = std::make_shared<ProcFFT>(extents, ProcFFT::Forward, std::vector<double>{0.0, 0.0, 0.0});
        iteration.inverse = std::make_shared<ProcFFT>(extents, ProcFFT::Backward, std::vector<double>{0.0, 0.0, 0.0});
        iteration.window = std::make_shared<ProcCylinderTukeyWindow>(dims, m_fourierWindowRadius, m_fourierWindowBottom,
                                                                     m_fourierWindowTop, m_fourierWindowRadialApod,
                                                                     m_fourierWindowAxialApod);
        iteration.mask = std::make_shared<ProcSyntheticBandPassMask>(dims, m_bandpassRadius, m_wavelength, m_mmRI, true,
                                                                     iteration.window);
        iteration.steps =
            std::make_shared<regularization::Steps>(n, regularization::Clamp::of(m_nonPositivity, keepImaginary));
        iteration.spectrum = std::make_shared<regularization::Spectrum>(dims);
        // The volume's two transforms once here, on zeros: the GPU layer plans a transform at its
        // first use and measures its better plan in the background, which takes seconds for a
        // volume. A chain is made well before its first volume (an acquisition's before its
        // calibration), so that its iterations find the measured plans in place instead of
        // sharing the machine with their measurement.
        cudaMemset(a, 0, n * sizeof(float2));
        iteration.forward->apply(a, a, 1.0f);
        iteration.inverse->apply(a, a, 1.0f);
    };
    const auto checkDims = [dims](const std::array<int, 3>& given) {
        if (given != dims)
            logAndThrow<LogicError>(ZV_HERE, "Volume dimensions do not match with expected dimensions");
    };
    const int threshold = m_unconvergedPixelsThreshold;
    const int maxIterations = m_maxIterations;
    const double mmRI = m_mmRI;
    // A voxel is unconverged when its move's modulus exceeds the threshold's.
    const float limit = std::fabs(m_normThreshold);

    if constexpr (std::is_same_v<T, float>) {
        auto iteration = std::make_shared<Iteration>();
        fill(*iteration, false);
        auto convert =
            std::make_shared<KritConvertCuda<float, float2>>(reinterpret_cast<float*>(a), b, dims[0], dims[1], dims[2]);
        return [=, this](float index, framedata::RIVol volume) {
            checkDims(volume.dims());
            copy->apply(reinterpret_cast<float*>(a), volume.data(), n, HostToDevice);
            convert->run();
            iteration->shift->apply(b, b, float2{-index, 0.0f}, n, memory_tag::device);
            float2* last = iteration->run(a, b, c, n, volume.annotations(), threshold, maxIterations, limit, mmRI,
                                          spdlog::level::debug);
            float* out = reinterpret_cast<float*>(last == b ? a : b);
            iteration->extract->apply(out, last, n, Real, memory_tag::device);
            std::unique_ptr<float[]> host = m_spares.take(false, n);
            copy->apply(host.get(), out, n, DeviceToHost);
            return withRange<framedata::RIVol>(dims, std::move(host), n, volume.annotations());
        };
    } else {
        auto iteration = std::make_shared<Iteration>();
        fill(*iteration, true);
        return [=, this](float2 index, framedata::RIVol real, framedata::ImagRIVol imaginary) {
            checkDims(real.dims());
            checkDims(imaginary.dims());
            float* halves = reinterpret_cast<float*>(a);
            copy->apply(halves, real.data(), n, HostToDevice);
            copy->apply(halves + n, imaginary.data(), n, HostToDevice);
            try {
                if (n == 0)
                    throw std::logic_error("Empty arrays are not supported");
                const memory::UnmanagedArray<float, 1, 1> re({n}, halves);
                const memory::UnmanagedArray<float, 1, 1> im({n}, halves + n);
                memory::UnmanagedArray<float2, 1, 1> complex({n}, b);
                makeComplexArray(re, im, complex);
            } catch (const std::exception& e) {
                logAndThrow<ProcessingFatalError>(ZV_HERE, e.what(), e.what());
            }
            iteration->shift->apply(b, b, float2{-index.x, -index.y}, n, memory_tag::device);
            float2* last = iteration->run(a, b, c, n, real.annotations(), threshold, maxIterations, limit, mmRI,
                                          spdlog::level::trace);
            float* out = reinterpret_cast<float*>(last == b ? a : b);
            iteration->extract->apply(out, last, n, Real, memory_tag::device);
            iteration->extract->apply(out + n, last, n, Imaginary, memory_tag::device);
            std::unique_ptr<float[]> realHost = m_spares.take(false, n);
            std::unique_ptr<float[]> imagHost = m_spares.take(true, n);
            copy->apply(realHost.get(), out, n, DeviceToHost);
            copy->apply(imagHost.get(), out + n, n, DeviceToHost);
            return std::tuple<framedata::RIVol, framedata::ImagRIVol>(
                withRange<framedata::RIVol>(dims, std::move(realHost), n, real.annotations()),
                withRange<framedata::ImagRIVol>(dims, std::move(imagHost), n, imaginary.annotations()));
        };
    }
}

template class ProcChainCudaRegularize<float>;
template class ProcChainCudaRegularize<float2>;

} // namespace zv::algochain
