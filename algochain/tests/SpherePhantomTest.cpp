// The whole road on a phantom: a weak homogeneous sphere in the medium, its scattered fields
// written here from the physics (the closed-form 3-D Fourier transform of the sphere taken on
// each illumination's Ewald cap, first-order Born, then the Rytov field), off-axis holograms of
// those fields, and the generator's volume compared with the sphere.

#include <algochain/VolumeGenerator.h>
#include <algochain/testing/GpuFixture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <complex>
#include <numbers>
#include <vector>

namespace zv::test {
namespace {

using cd = std::complex<double>;
constexpr double PI = std::numbers::pi;

constexpr int HOLO = 256;
constexpr int FIELD = 128;
constexpr int DEPTH = 32;
constexpr double WAVELENGTH = 0.52e-6;
constexpr double MAGNIFICATION = 58.0;
constexpr double CAMERA_PIXEL = 5.5e-6;
constexpr double VOXEL_DEPTH = 0.4e-6;
constexpr double MEDIUM = 1.33;
constexpr double SPHERE = 1.34;
constexpr double RADIUS = 2.5e-6;
/// Pupil radius and illumination ring radius, in frequency steps of the field of view.
constexpr double APERTURE = 38.0;
constexpr double RING = 28.0;
constexpr int ILLUMINATIONS = 12;
/// The reference wave's carrier, in frequency steps of the hologram.
constexpr int K0 = 88;
constexpr int K1 = 88;

constexpr double HOLO_PIXEL = CAMERA_PIXEL / MAGNIFICATION;
constexpr double VIEW = HOLO * HOLO_PIXEL;
constexpr double DK = 2.0 * PI / VIEW;
constexpr double KM = 2.0 * PI * MEDIUM / WAVELENGTH;

/// 3-D Fourier transform of the sphere's scattering potential f = k_m^2 ((n / n_m)^2 - 1),
/// integral of f(r) exp(-i K.r) over the sphere.
double sphereTransform(double k)
{
    const double f = KM * KM * ((SPHERE / MEDIUM) * (SPHERE / MEDIUM) - 1.0);
    const double ka = k * RADIUS;
    if (ka < 1e-4)
        return f * 4.0 / 3.0 * PI * RADIUS * RADIUS * RADIUS;
    return f * 4.0 * PI * (std::sin(ka) - ka * std::cos(ka)) / (k * k * k);
}

/// One hologram of the sphere (centred on hologram pixel (HOLO / 2, HOLO / 2), height above the
/// focal plane, in the medium) under the plane wave of transverse frequency (pr, pc) steps.
PlaneData<unsigned char> hologram(int pr, int pc, double height = 0.0)
{
    // The Rytov field's spectrum in the sample plane: at lateral frequency k (relative to the
    // illumination), i / (2 kz) times the potential's transform at (k, kz - kz0), inside the pupil.
    const double kz0 = std::sqrt(KM * KM - DK * DK * (pr * pr + pc * pc));
    std::vector<cd> spectrum(std::size_t(HOLO) * HOLO, 0.0);
    for (int a = 0; a < HOLO; ++a)
        for (int b = 0; b < HOLO; ++b) {
            const int kr = a > HOLO / 2 ? a - HOLO : a;
            const int kc = b > HOLO / 2 ? b - HOLO : b;
            const double sr = kr + pr;
            const double sc = kc + pc;
            if (sr * sr + sc * sc > APERTURE * APERTURE)
                continue;
            const double kz = std::sqrt(KM * KM - DK * DK * (sr * sr + sc * sc));
            const double kzRelative = kz - kz0;
            const double k = std::sqrt(DK * DK * (kr * kr + kc * kc) + kzRelative * kzRelative);
            // Moving the sphere along z multiplies its transform by exp(-i (kz - kz0) height).
            spectrum[std::size_t(a) * HOLO + b] =
                cd(0.0, 1.0) / (2.0 * kz) * sphereTransform(k) * std::exp(cd(0.0, -kzRelative * height));
        }
    // Inverse transform on the hologram grid, rows then columns, positions from the centre:
    // u(x) = (1 / view^2) sum_k U(k) exp(i k.x).
    std::vector<cd> phase(HOLO);
    for (int j = 0; j < HOLO; ++j)
        phase[j] = std::exp(cd(0.0, 2.0 * PI * (j - HOLO / 2) / HOLO));
    const auto twiddle = [&](int k, int j) {
        const int kk = k > HOLO / 2 ? k - HOLO : k;
        return std::pow(phase[j], kk);
    };
    std::vector<cd> table(std::size_t(HOLO) * HOLO);
    for (int k = 0; k < HOLO; ++k)
        for (int j = 0; j < HOLO; ++j)
            table[std::size_t(k) * HOLO + j] = twiddle(k, j);
    std::vector<cd> half(std::size_t(HOLO) * HOLO, 0.0);
    for (int a = 0; a < HOLO; ++a)
        for (int b = 0; b < HOLO; ++b) {
            const cd s = spectrum[std::size_t(a) * HOLO + b];
            if (s == 0.0)
                continue;
            for (int c = 0; c < HOLO; ++c)
                half[std::size_t(a) * HOLO + c] += s * table[std::size_t(b) * HOLO + c];
        }
    std::vector<cd> rytov(std::size_t(HOLO) * HOLO, 0.0);
    for (int a = 0; a < HOLO; ++a)
        for (int r = 0; r < HOLO; ++r) {
            const cd t = table[std::size_t(a) * HOLO + r];
            for (int c = 0; c < HOLO; ++c)
                rytov[std::size_t(r) * HOLO + c] += t * half[std::size_t(a) * HOLO + c];
        }
    // The field u_in exp(rytov) against the reference exp(i 2 pi K.x). The system takes the side\n    // lobe in its
    // half-plane of the spectrum (+K here) as the conjugate of the object wave: the\n    // reference is tilted towards
    // that half-plane.
    PlaneData<unsigned char> plane(HOLO, HOLO);
    for (int r = 0; r < HOLO; ++r)
        for (int c = 0; c < HOLO; ++c) {
            const cd u = rytov[std::size_t(r) * HOLO + c] / (VIEW * VIEW);
            const cd incident = std::exp(cd(0.0, 2.0 * PI * (double(pr) * r + double(pc) * c) / HOLO));
            const cd field = 0.5 * incident * std::exp(u);
            const cd reference = std::exp(cd(0.0, 2.0 * PI * (double(K0) * r + double(K1) * c) / HOLO));
            plane.data()[r * HOLO + c] = static_cast<unsigned char>(std::lround(100.0 * std::norm(reference + field)));
        }
    return plane;
}

AlgorithmSettings phantomSettings(const RegularizationSettings& regularization, int depth = DEPTH)
{
    const ReconstructionData::HoloDimensions dims(HOLO, HOLO);
    const ReconstructionData data(dims, ReconstructionData::FourierFilter(0.0, 0.0, 0.0), 1.0, MEDIUM, "medium",
                                  MAGNIFICATION, Distance(WAVELENGTH),
                                  ReconstructionData::CameraPixelSize(Distance(CAMERA_PIXEL), Distance(CAMERA_PIXEL)),
                                  BandPass1024(K0, K1, APERTURE, "BandPass"));
    auto reconstruction = makeDefaultReconstructionSettings();
    reconstruction.rytovDimensions().x().setValue(FIELD);
    reconstruction.rytovDimensions().y().setValue(FIELD);
    reconstruction.targetDims().x().setValue(FIELD);
    reconstruction.targetDims().y().setValue(FIELD);
    reconstruction.targetDims().z().setValue(depth);
    reconstruction.voxelDepth().setValue(Distance(VOXEL_DEPTH));
    return AlgorithmSettings(data, reconstruction, regularization, MipSettings());
}

/// The index inside the sphere, in the background around it, and the sphere's lateral radius.
void expectSphere(const float* real, const float* imaginary, double lowest)
{
    // Voxel (z, y, x) lies at ((z - DEPTH / 2) dz, (y - FIELD / 2) dx, (x - FIELD / 2) dx) from
    // the sphere's centre.
    const double dx = VIEW / FIELD;
    const auto at = [&](const float* volume, int z, int y, int x) {
        return static_cast<double>(volume[(std::size_t(z) * FIELD + y) * FIELD + x]);
    };
    double inside = 0.0;
    double insideImaginary = 0.0;
    int insideCount = 0;
    double outside = 0.0;
    int outsideCount = 0;
    for (int z = 0; z < DEPTH; ++z)
        for (int y = 0; y < FIELD; ++y)
            for (int x = 0; x < FIELD; ++x) {
                const double pz = (z - DEPTH / 2) * VOXEL_DEPTH;
                const double py = (y - FIELD / 2) * dx;
                const double px = (x - FIELD / 2) * dx;
                if (std::sqrt(pz * pz + py * py + px * px) < 0.5 * RADIUS) {
                    inside += at(real, z, y, x);
                    insideImaginary += at(imaginary, z, y, x);
                    ++insideCount;
                }
                // The slab of the sphere's height, well clear of its lateral edge.
                if (std::abs(pz) < 0.5 * RADIUS && std::hypot(px, py) > 2.0 * RADIUS) {
                    outside += at(real, z, y, x);
                    ++outsideCount;
                }
            }
    const double contrast = inside / insideCount - MEDIUM;
    // The background keeps the medium's index: each field's piston is removed, so the volume's
    // mean is the medium's and the sphere's excess is spread thinly over the rest.
    EXPECT_GT(contrast, lowest * (SPHERE - MEDIUM));
    EXPECT_LT(contrast, 1.1 * (SPHERE - MEDIUM));
    EXPECT_NEAR(outside / outsideCount, MEDIUM, 3e-4);
    // The sphere is lossless; the amplitude normalisation of the Rytov fields (a fitted Gaussian)
    // leaves a small imaginary residue.
    EXPECT_NEAR(insideImaginary / insideCount, 0.0, 0.3 * (SPHERE - MEDIUM));

    // The lateral edge: half the contrast is crossed at the sphere's radius, along x and y.
    const double half = MEDIUM + 0.5 * contrast;
    const auto edge = [&](int dy, int dx1) {
        for (int s = 1; s < FIELD / 2; ++s) {
            const double a = at(real, DEPTH / 2, FIELD / 2 + dy * (s - 1), FIELD / 2 + dx1 * (s - 1));
            const double b = at(real, DEPTH / 2, FIELD / 2 + dy * s, FIELD / 2 + dx1 * s);
            if (b < half)
                return (s - 1) + (a - half) / (a - b);
        }
        return -1.0;
    };
    for (const auto& [dy, dx1] : {std::pair{0, 1}, std::pair{0, -1}, std::pair{1, 0}, std::pair{-1, 0}}) {
        SCOPED_TRACE(std::to_string(dy) + ", " + std::to_string(dx1));
        EXPECT_NEAR(edge(dy, dx1), RADIUS / dx, 1.0);
    }
}

using SpherePhantomTest = GpuFixture;

/// The ring of illuminations' holograms of the sphere at that height.
std::vector<PlaneData<unsigned char>> ringHolograms(double height)
{
    std::vector<PlaneData<unsigned char>> planes;
    for (int i = 0; i < ILLUMINATIONS; ++i) {
        const double angle = 2.0 * PI * i / ILLUMINATIONS;
        planes.push_back(hologram(static_cast<int>(std::lround(RING * std::cos(angle))),
                                  static_cast<int>(std::lround(RING * std::sin(angle))), height));
    }
    return planes;
}

TEST_F(SpherePhantomTest, IndexOfTheSphereAndOfTheMedium)
{
    ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    const auto planes = ringHolograms(0.0);
    auto data = std::make_unique<unsigned char[]>(planes.size() * HOLO * HOLO);
    for (std::size_t i = 0; i < planes.size(); ++i)
        std::memcpy(data.get() + i * HOLO * HOLO, planes[i].constData(), HOLO * HOLO);
    // The demodulation window is given in the 1024-grid unit.
    const annotations::HoloStack record(BandPass1024(K0, K1, APERTURE * 1024.0 / HOLO, "BandPass"),
                                        annotations::Annotations());
    const framedata::HoloStack stack({ILLUMINATIONS, HOLO, HOLO}, std::move(data), record);

    struct Case
    {
        const char* name;
        RegularizationSettings regularization;
        double lowest; ///< the contrast inside the sphere at least, as a fraction of the true one
    };
    // Without regularisation a ring of illuminations leaves the low axial frequencies out (the
    // missing cone): the sphere comes out stretched along z with a lower contrast. The
    // non-negativity constraint of the regularisation fills them in. Its fixed point overshoots this
    // sphere's contrast: the iterations stop well before it, after 30 (with their momentum, as far
    // as 100 went without).
    const std::vector<Case> cases{
        {"back-propagation alone", RegularizationSettings(), 0.4},
        {"30 regularisation iterations",
         RegularizationSettings(true, MEDIUM, 1e-6, 0, 30, 128.0, -16, 10, 0.125, 0.125, false), 0.85},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        algochain::VolumeGenerator generator(phantomSettings(c.regularization), 1);
        // The sphere sits on the central slice already; refocus is not under test.
        generator.enableDigitalRefocus(false);
        generator.run(stack);
        const auto [real, imaginary] = generator.getResult();
        ASSERT_EQ(real.dims(), (std::array<int, 3>{DEPTH, FIELD, FIELD}));
        EXPECT_EQ(real.annotations().unwrappedHologramCount().value(), ILLUMINATIONS);
        expectSphere(real.data(), imaginary.data(), c.lowest);
    }
}

// The volume's depth scale: a sphere moved along z by a whole number of slices comes out that many
// slices from the centre (its index excess weighed along the central column).
TEST_F(SpherePhantomTest, ASphereAboveTheFocalPlaneSitsThatManySlicesFromTheCentre)
{
    ASSERT_GE(useDevices({device("gpu", 16, 8 * GiB)}), 0);
    // Deep enough that the sphere, stretched along z by the missing cone, stays clear of the ends.
    constexpr int deep = 128;
    // The index excess along the central column, slice by slice.
    const auto profile = [](const float* real) {
        std::vector<double> excess(deep, 0.0);
        for (int z = 0; z < deep; ++z)
            for (int y = FIELD / 2 - 2; y <= FIELD / 2 + 2; ++y)
                for (int x = FIELD / 2 - 2; x <= FIELD / 2 + 2; ++x)
                    excess[z] += real[(std::size_t(z) * FIELD + y) * FIELD + x] - MEDIUM;
        return excess;
    };
    for (const int slices : {0, 8, -8}) {
        SCOPED_TRACE(slices);
        const auto planes = ringHolograms(slices * VOXEL_DEPTH);
        algochain::VolumeGenerator generator(phantomSettings(RegularizationSettings(), deep), 1);
        generator.run(planes, BandPass1024(K0, K1, APERTURE * 1024.0 / HOLO, "BandPass"));
        const auto [real, imaginary] = generator.getResult();
        ASSERT_EQ(real.dims(), (std::array<int, 3>{deep, FIELD, FIELD}));
        const auto excess = profile(real.data());
        const int peak = static_cast<int>(std::max_element(excess.begin(), excess.end()) - excess.begin());
        // The weighed centre of the peak's positive lobe.
        double weight = 0.0;
        double moment = 0.0;
        for (int z = peak; z >= 0 && excess[z] > 0.0; --z) {
            weight += excess[z];
            moment += excess[z] * z;
        }
        for (int z = peak + 1; z < deep && excess[z] > 0.0; ++z) {
            weight += excess[z];
            moment += excess[z] * z;
        }
        const double found = moment / weight - deep / 2;
        RecordProperty("centreFor" + std::to_string(slices), std::to_string(found));
        // A sphere above the focal plane lies towards the volume's first slices.
        EXPECT_NEAR(found, -slices, 0.5);
    }
}

} // namespace
} // namespace zv::test
