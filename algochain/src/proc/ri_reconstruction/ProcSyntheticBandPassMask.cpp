/*
 * Merges two spectra under a binary mask: where the mask is set the reference sample is taken,
 * elsewhere the current one stays, weighted by the window if there is one. The mask depends on the
 * spacing and ring radius of the call, so build makes it on demand and keeps it in State for later
 * calls with nearly the same values. Both support and applyImpl go through build and may therefore
 * change State although they are const, so calls on one object must not overlap. The generation
 * number tells holders of the mask when it was rebuilt.
 */
#include "algochain/proc/ri_reconstruction/ProcSyntheticBandPassMask.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/ri_reconstruction/ProcCylinderTukeyWindow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

constexpr double TWO_PI = 2.0 * 3.141592653589793;

// Treats nonzero bytes as set and writes exactly 0 or 1.
struct LogicaLOrUnary
{
    ZV_GPU_FN unsigned char operator()(unsigned char a, unsigned char b) const { return a != 0 || b != 0 ? 1 : 0; }
};

// The tuple holds current, reference and mask, in that order.
struct SyntheticBandPassConstrainFreqFunctor
{
    ZV_GPU_FN float2 operator()(const thrust::tuple<float2, float2, unsigned char>& t) const
    {
        return thrust::get<2>(t) != 0 ? thrust::get<1>(t) : thrust::get<0>(t);
    }
};

/// The same, the current sample apodised where it stays.
struct SyntheticBandPassWindowedFunctor
{
    ZV_GPU_FN float2 operator()(const thrust::tuple<float2, float2, unsigned char, float>& t) const
    {
        return thrust::get<2>(t) != 0 ? thrust::get<1>(t)
                                      : ProcCylinderTukeyWindow::windowed(thrust::get<0>(t), thrust::get<3>(t));
    }
};

} // namespace

struct ProcSyntheticBandPassMask::State
{
    State(const std::vector<int>& dimensions, double apertureRadius, double wavelength, double mediumIndex, bool mirror,
          std::shared_ptr<const ProcCylinderTukeyWindow> window)
        : apertureRadius(apertureRadius), wavelength(wavelength), mediumIndex(mediumIndex), mirror(mirror),
          window(std::move(window))
    {
        if (dimensions.size() != 3)
            zv::algochain::logAndThrow<std::logic_error>(ZV_HERE, "Number of dimensions must be 3");
        dims = {dimensions[0], dimensions[1], dimensions[2]};
        // Needs this-> because the parameter of the same name hides the member and has already
        // been moved from.
        if (this->window && this->window->count() != count())
            zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE,
                                                       "The band-pass's window does not have the band-pass's extents.");
    }

    std::size_t count() const { return static_cast<std::size_t>(dims[0]) * dims[1] * dims[2]; }

    std::array<int, 3> dims{};
    double apertureRadius;
    double wavelength;
    double mediumIndex;
    bool mirror;
    std::shared_ptr<const ProcCylinderTukeyWindow> window;
    std::unique_ptr<DeviceVectorWrapper<unsigned char>> mask;
    // The values the mask was built for; they mean nothing while mask is null.
    std::array<double, 3> cachedSpacing{};
    double cachedRingRadius = 0.0;
    std::uint64_t generation = 0;
};

// Builds no mask yet, since spacing and ring radius are not known before the first call.
ProcSyntheticBandPassMask::ProcSyntheticBandPassMask(const std::array<int, 3>& dims, const double& apertureRadius,
                                                     const double& wavelength, const double& mediumIndex,
                                                     const bool& mirror,
                                                     std::shared_ptr<const ProcCylinderTukeyWindow> window)
    : m_state(std::make_unique<State>(std::vector<int>(dims.begin(), dims.end()), apertureRadius, wavelength,
                                      mediumIndex, mirror, std::move(window)))
{
}

ProcSyntheticBandPassMask::~ProcSyntheticBandPassMask() = default;

// The returned pointer still belongs to State and dangles once a later call rebuilds the mask; a
// changed generation reveals that. An empty volume gives a default Support and builds nothing.
ProcSyntheticBandPassMask::Support ProcSyntheticBandPassMask::support(const std::array<double, 3>& spacing,
                                                                      double ringRadius) const
{
    State& s = *m_state;
    if (s.count() == 0)
        return Support{};
    zv::checkThrust(__FILE__, __LINE__, [&] { build(spacing, ringRadius); });
    return Support{s.mask->data(), s.generation};
}

void ProcSyntheticBandPassMask::build(const std::array<double, 3>& spacing, double ringRadius) const
{
    State& s = *m_state;
    const std::size_t n = s.count();
    // Compared with the values of the last build, not of the last call, so small steps cannot add
    // up unseen: after a build at 20.0, 20.0006 reuses the mask but 20.0012 rebuilds it. A NaN
    // fails the comparison and rebuilds.
    const bool reuse = s.mask && s.mask->size() == n && std::fabs(spacing[0] - s.cachedSpacing[0]) < 1e-12
                       && std::fabs(spacing[1] - s.cachedSpacing[1]) < 1e-12
                       && std::fabs(spacing[2] - s.cachedSpacing[2]) < 1e-12
                       && std::fabs(ringRadius - s.cachedRingRadius) < 0.001;
    if (reuse)
        return;
    const auto [depth, rows, cols] = s.dims;
    // The wave number in the medium: index 1.33 and wavelength 0.532 give about 15.71.
    const double km = s.mediumIndex * TWO_PI / s.wavelength;
    // Radii are counted in these lateral steps. With 256 rows and a spacing of 0.1 a step is about
    // 0.245, so a ring radius of 20 becomes about 4.91.
    const double dkLateral = TWO_PI / (rows * spacing[1]);
    const double dkAxial = TWO_PI / (depth * spacing[0]);
    const double ringRadiusK = dkLateral * ringRadius;
    // Height of the ring on a sphere of radius km, about 14.92 for the numbers above. The ring
    // must not reach beyond km, or the root is NaN; the same holds for the aperture below.
    const double ringKz = std::sqrt(km * km - ringRadiusK * ringRadiusK);
    const double apertureK = s.apertureRadius * dkLateral;
    // Axial distance between the ring and the aperture's edge on that sphere: an aperture radius
    // of 40 gives about 14.92 - 12.26 = 2.66.
    const double kzLimit = ringKz - std::sqrt(km * km - apertureK * apertureK);
    SyntheticBandPassFunctor rule{cols,
                                  rows,
                                  depth,
                                  static_cast<float>(km),
                                  static_cast<float>(ringRadiusK),
                                  static_cast<float>(ringKz),
                                  static_cast<float>(dkLateral),
                                  static_cast<float>(dkAxial),
                                  static_cast<float>(kzLimit),
                                  false};
    // Dropped first, so that a failed rebuild leaves no stale mask behind.
    s.mask.reset();
    // Filled as a local first, so an exception on the way leaves State without a mask and the next
    // call builds again.
    auto mask = std::make_unique<DeviceVectorWrapper<unsigned char>>(n);
    const thrust::counting_iterator<long long> first(0);
    const long long last = static_cast<long long>(n);
    thrust::transform(thrust::device, first, first + last, mask->data(), rule);
    // Runs the same rule again with flipAxial set and keeps the samples that either run accepts.
    // The second buffer is needed only until the two are joined.
    if (s.mirror) {
        DeviceVectorWrapper<unsigned char> mirrored(n);
        rule.flipAxial = true;
        thrust::transform(thrust::device, first, first + last, mirrored.data(), rule);
        thrust::transform(thrust::device, mask->data(), mask->data() + n, mirrored.data(), mask->data(),
                          LogicaLOrUnary{});
    }
    s.mask = std::move(mask);
    // Recorded once the mask is complete, so the cached values and the generation describe a
    // finished mask.
    s.cachedSpacing = spacing;
    s.cachedRingRadius = ringRadius;
    ++s.generation;
}

void ProcSyntheticBandPassMask::applyImpl(float2* out, const float2* current, const float2* const& reference,
                                          const std::array<double, 3>& spacing, const double& ringRadius) const
{
    State& s = *m_state;
    const std::size_t n = s.count();
    if (n == 0)
        return;
    zv::checkThrust(__FILE__, __LINE__, [&] {
        build(spacing, ringRadius);
        // Fetched after build, which may have replaced the buffer.
        const unsigned char* mask = s.mask->data();
        // The window weights just the samples kept from current; those from the reference go in
        // unweighted. Doing it here saves a separate pass over the volume.
        if (s.window) {
            const auto in =
                thrust::make_zip_iterator(thrust::make_tuple(current, reference, mask, s.window->weights()));
            thrust::transform(thrust::device, in, in + static_cast<long long>(n), out,
                              SyntheticBandPassWindowedFunctor{});
            return;
        }
        const auto in = thrust::make_zip_iterator(thrust::make_tuple(current, reference, mask));
        thrust::transform(thrust::device, in, in + static_cast<long long>(n), out,
                          SyntheticBandPassConstrainFreqFunctor{});
    });
}
