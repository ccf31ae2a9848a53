/*
 * Tests the steps of the refractive index reconstruction one at a time: back-propagation, axial
 * compensation, conversion of the potential to index volumes, window and band-pass, sign
 * constraints, convergence count and the Fourier peak filter. A typical test fills device vectors
 * from host data, calls a step's apply and copies the result back. The expected values come from
 * double-precision formulas, tables, a host loop or the same work split into other steps. Where
 * two routes must do identical arithmetic the comparison is exact or by bits, elsewhere it has a
 * tolerance. Spectra keep the zero frequency at index 0, so helpers convert between signed and
 * stored positions.
 */
#include "SideBuffers.h"

#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/proc/ri_reconstruction/ProcAxialCompensation.h>
#include <algochain/proc/ri_reconstruction/ProcBackPropagate.h>
#include <algochain/proc/ri_reconstruction/ProcComplexIOR.h>
#include <algochain/proc/ri_reconstruction/ProcCountUnconvergedPixels.h>
#include <algochain/proc/ri_reconstruction/ProcCylinderTukeyWindow.h>
#include <algochain/proc/ri_reconstruction/ProcFourierFilter.h>
#include <algochain/proc/ri_reconstruction/ProcIOR.h>
#include <algochain/proc/ri_reconstruction/ProcImaginaryIOR.h>
#include <algochain/proc/ri_reconstruction/ProcLocalConstraint.h>
#include <algochain/proc/ri_reconstruction/ProcSyntheticBandPassMask.h>
#include <algochain/testing/GpuFixture.h>

#include <logging/Logger.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using RiReconstructionTest = GpuFixture;

/// The chain's and the logging library's loggers at trace level for the lifetime of the object.
class TraceLevel
{
private:
    ScopedLogLevel m_algochain{"Algochain", spdlog::level::trace};
    ScopedLogLevel m_logging{"Logging", spdlog::level::trace};
};

// Maps a stored index to its signed frequency. For n = 12, index 6 stays 6 and 7 becomes -5; for n
// = 5, index 2 stays 2 and 3 becomes -2. With even n the middle frequency is therefore positive
// only, which matters for mirror images.
int signedFrequency(int k, int n)
{
    return k > n / 2 ? k - n : k;
}

// ---------------------------------------------------------------------------------------------
// Back-propagation

struct Optics
{
    // The illumination is a position in field samples, row then column, and is scaled by the
    // field's frequency step where it is used. With an aperture radius of 10 samples the default
    // does not cut off the small test fields.
    ProcBackPropagateParams params{1.33, 10.0, 0.5, 0.1, 0.2};
    std::array<double, 2> illumination{1.0, -1.0};
};

/// Where one field sample (signed r, c) must land and with which values, from the formulas in
/// double precision: (voxel index, value) pairs, empty when the sample is skipped.
std::vector<std::pair<std::size_t, std::complex<double>>> expectedLanding(int r, int c, std::complex<double> u,
                                                                          int fieldCols,
                                                                          const std::array<int, 3>& volume,
                                                                          const Optics& o)
{
    const double twoPi = 2.0 * std::numbers::pi;
    const auto [depth, rows, cols] = volume;
    // One frequency step of the field. The volume uses the same lateral steps, so a sample keeps
    // its signed row and column and only its depth has to be computed.
    const double dkField = twoPi / o.params.fieldPixelSize / fieldCols;
    const double km = o.params.mediumIndex * twoPi / o.params.wavelength;
    const double pRow = o.illumination[0] * dkField;
    const double pCol = o.illumination[1] * dkField;
    const double dkVolume = twoPi / o.params.voxelDepth / depth;
    // The illumination itself must propagate, that is, pRow and pCol together must stay within km,
    // or this root has no real value.
    const double kz0 = std::sqrt(km * km - pRow * pRow - pCol * pCol);
    const double kr = r * dkField;
    const double kc = c * dkField;
    const double s = (kr - pRow) * (kr - pRow) + (kc - pCol) * (kc - pCol);
    // The sample is dropped when its wave would be evanescent or when it lies further from the
    // illumination than the aperture, which is measured in field samples.
    if (km * km - s < 0 || s > o.params.apertureRadius * o.params.apertureRadius * dkField * dkField)
        return {};
    // Field sample (0, 0) gives s equal to the illumination's own square, so kz is 0 there and the
    // sample belongs to the zero axial frequency.
    const double kz = std::sqrt(km * km - s) - kz0;
    const double zf = kz / dkVolume;
    // The sample falls between two planes and is spread over both. In the first case of the test,
    // sample (1, 2) has kz of about -9.27 and a step of 1.96, so zf is -4.72, z0 is -5 and z1 is
    // -4, stored as planes 11 and 12 of 16.
    const int z0 = static_cast<int>(std::floor(zf));
    const int z1 = z0 + 1;
    // Frequencies down to -depth and up to depth - 1 are accepted, a full period to either side;
    // negative ones are wrapped once below.
    if (z0 < -depth || z1 >= depth)
        return {};
    const double n = depth;
    // The response of a transform of n planes to a frequency t steps away from a plane.
    const auto weight = [&](double t) {
        const std::complex<double> numerator(0.0, -2.0 * std::sin(std::numbers::pi * t));
        return numerator / std::complex<double>(1.0 - std::cos(twoPi * t / n), -std::sin(twoPi * t / n));
    };
    // At distance 0 the quotient is 0 / 0, and its limit is n, so close distances use n directly.
    // For a sample exactly on a plane the other weight vanishes and everything lands on that
    // plane.
    std::complex<double> w0 = std::abs(zf - z0) < 1e-6 ? std::complex<double>(n) : weight(zf - z0);
    std::complex<double> w1 = std::abs(zf - z1) < 1e-6 ? std::complex<double>(n) : weight(zf - z1);
    // Scales the pair so that the squared moduli of g * w0 and g * w1 add up to n squared,
    // wherever the sample falls between its planes.
    const double g = n / std::sqrt(std::norm(w0) + std::norm(w1));
    // The density compensation is proportional to the cross product of sample and illumination. It
    // is zero for normal incidence and for samples in line with the illumination.
    const double jacobian =
        0.5 * std::abs(kr * pCol - kc * pRow) / km / km * o.params.mediumIndex * o.params.mediumIndex;
    const std::complex<double> v = std::complex<double>(0.0, jacobian) * u;
    const std::size_t vr = r < 0 ? r + rows : r;
    const std::size_t vc = c < 0 ? c + cols : c;
    const std::size_t p0 = z0 < 0 ? z0 + depth : z0;
    const std::size_t p1 = z1 < 0 ? z1 + depth : z1;
    return {{(p0 * rows + vr) * cols + vc, g * w0 * v}, {(p1 * rows + vr) * cols + vc, g * w1 * v}};
}

TEST_F(RiReconstructionTest, OneFieldSampleLandsOnTheTwoPlanesOfItsFormulas)
{
    // A 12 x 12 field is not a multiple of the 8 x 8 blocks: samples of the last partial tile
    // are processed too.
    const int fieldSide = 12;
    // y and x are stored positions of the one non-zero sample, so 10 and 11 in a field of 12 stand
    // for -2 and -1. lands is kept apart from the formulas because one case is skipped for a
    // reason expectedLanding doesn't model.
    struct Case
    {
        const char* name;
        int y;
        int x;
        Optics optics;
        std::array<int, 3> volume;
        bool lands;
    };
    Optics normal;
    normal.illumination = {0.0, 0.0};
    // Sample (1, 2) is three steps away from the illumination at (1, -1), outside a radius of 1.
    Optics narrowAperture;
    narrowAperture.params.apertureRadius = 1.0;
    // In a volume of four such planes the sample's axial position is about -5.9, so z0 is -6 and
    // lies below -4.
    Optics deepVoxels;
    deepVoxels.params.voxelDepth = 1.0;
    // Sample (5, 5) is six steps away on both axes. That distance exceeds km yet stays within the
    // aperture of 10, since the square root of 72 is about 8.5, so this case tests the evanescent
    // rule by itself.
    Optics evanescent;
    evanescent.illumination = {-1.0, -1.0};
    // In the last case column 5 exceeds the half-range 4 of a volume 8 wide. expectedLanding has
    // no such rule, so lands = false alone decides that the volume must stay empty.
    const std::vector<Case> cases{
        {"first tile", 1, 2, {}, {16, 12, 12}, true},
        {"last partial tile, negative frequencies", 10, 11, {}, {16, 12, 12}, true},
        {"normal incidence adds nothing", 1, 2, normal, {16, 12, 12}, false},
        {"beyond the aperture", 1, 2, narrowAperture, {16, 12, 12}, false},
        {"evanescent", 5, 5, evanescent, {16, 12, 12}, false},
        {"planes outside the volume depth", 1, 2, deepVoxels, {4, 12, 12}, false},
        {"outside the volume's lateral half-range", 1, 5, {}, {16, 8, 8}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::complex<double> u(0.75, -0.5);
        std::vector<float2> field(fieldSide * fieldSide, make_float2(0, 0));
        field[static_cast<std::size_t>(c.y) * fieldSide + c.x] = make_float2(0.75f, -0.5f);
        const std::size_t voxels = static_cast<std::size_t>(c.volume[0]) * c.volume[1] * c.volume[2];
        // A guard band after the volume shows that nothing is written past its end.
        DeviceVectorWrapper<float2> volume(voxels + 64, make_float2(0, 0));
        const DeviceVectorWrapper<float2> spectrum(field);
        ProcBackPropagate({fieldSide, fieldSide}, c.volume)
            .apply(volume.data(), spectrum.data(), c.optics.params, c.optics.illumination);
        std::vector<float2> result;
        volume.copyTo(result);

        const auto expected = expectedLanding(signedFrequency(c.y, fieldSide), signedFrequency(c.x, fieldSide), u,
                                              fieldSide, c.volume, c.optics);
        if (c.name == std::string("normal incidence adds nothing")) {
            ASSERT_EQ(expected.size(), 2u) << "the sample itself lands; the density compensation vanishes";
        }
        // Includes the 64 guard elements, which stay zero in the expectation, so the loop below
        // also checks that the band past the volume is untouched.
        std::vector<float2> want(voxels + 64, make_float2(0, 0));
        if (c.lands) {
            ASSERT_EQ(expected.size(), 2u);
            ASSERT_NE(expected[0].first, expected[1].first);
            for (const auto& [index, value] : expected)
                want[index] = make_float2(static_cast<float>(value.real()), static_cast<float>(value.imag()));
            // Both values must stand well above the tolerance of about 1e-4, otherwise a step that
            // writes nothing could pass.
            EXPECT_GT(std::abs(expected[0].second), 1e-3);
            EXPECT_GT(std::abs(expected[1].second), 1e-3);
        }
        for (std::size_t i = 0; i < result.size(); ++i) {
            const double scale = 1e-4 * (1.0 + std::abs(want[i].x) + std::abs(want[i].y));
            ASSERT_NEAR(result[i].x, want[i].x, scale) << "voxel " << i;
            ASSERT_NEAR(result[i].y, want[i].y, scale) << "voxel " << i;
        }
    }
}

TEST_F(RiReconstructionTest, BackPropagationAddsToTheVolumeSpectrum)
{
    std::vector<float2> field(8 * 8, make_float2(0, 0));
    // Sample (1, 0) is not in line with the illumination (1, -1), so its density compensation
    // isn't zero and it contributes to the volume.
    field[1 * 8 + 0] = make_float2(1.0f, 0.0f);
    const DeviceVectorWrapper<float2> spectrum(field);
    const std::array<int, 3> dims{16, 8, 8};
    DeviceVectorWrapper<float2> volume(16 * 8 * 8, make_float2(0, 0));
    const ProcBackPropagate step({8, 8}, dims);
    const Optics o;
    step.apply(volume.data(), spectrum.data(), o.params, o.illumination);
    std::vector<float2> once;
    volume.copyTo(once);
    // The volume is not cleared in between. Adding an equal value to itself doubles it, whereas a
    // step that overwrites would leave the first result.
    step.apply(volume.data(), spectrum.data(), o.params, o.illumination);
    std::vector<float2> twice;
    volume.copyTo(twice);
    int touched = 0;
    for (std::size_t i = 0; i < once.size(); ++i) {
        EXPECT_FLOAT_EQ(twice[i].x, 2 * once[i].x);
        EXPECT_FLOAT_EQ(twice[i].y, 2 * once[i].y);
        touched += once[i].x != 0 || once[i].y != 0;
    }
    // One sample reaches exactly the two planes next to its depth, both times the same ones.
    EXPECT_EQ(touched, 2);
}

TEST_F(RiReconstructionTest, FieldsAddedTogetherEqualOneApplyPerFieldInTheirOrder)
{
    // More fields than one launch takes, on illuminations around a ring that share many voxels,
    // one of them evanescent: the sums must be the very floats of one apply after the other.
    constexpr int side = 32;
    const std::array<int, 3> dims{24, side, side};
    const ProcBackPropagateParams params{1.33, 12.0, 0.5, 0.1, 0.2};
    // Five more than one launch takes, so applyFields has to go on with a second launch and carry
    // the field order across it.
    const int count = ProcBackPropagate::MAX_BATCH + 5;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::unique_ptr<DeviceVectorWrapper<float2>>> fields;
    std::vector<std::array<double, 2>> illuminations;
    for (int f = 0; f < count; ++f) {
        std::vector<float2> samples(std::size_t(side) * side);
        for (auto& sample : samples)
            sample = make_float2(value(random), value(random));
        fields.push_back(std::make_unique<DeviceVectorWrapper<float2>>(samples));
        const double angle = 2.0 * std::numbers::pi * f / count;
        illuminations.push_back(f == 3 ? std::array<double, 2>{400.0, 0.0}
                                       : std::array<double, 2>{3.0 * std::cos(angle), 3.0 * std::sin(angle)});
    }
    const std::size_t voxels = std::size_t(dims[0]) * side * side;
    const ProcBackPropagate step({side, side}, dims);
    // Starting from values other than zero shows that the existing content is added to and takes
    // part in the sums first.
    DeviceVectorWrapper<float2> oneByOne(voxels, make_float2(0.5f, -0.25f));
    for (int f = 0; f < count; ++f)
        step.apply(oneByOne.data(), fields[std::size_t(f)]->data(), params, illuminations[std::size_t(f)]);
    DeviceVectorWrapper<float2> together(voxels, make_float2(0.5f, -0.25f));
    std::vector<const float2*> spectra;
    for (const auto& field : fields)
        spectra.push_back(field->data());
    step.applyFields(together.data(), spectra, params, illuminations);
    std::vector<float2> want;
    std::vector<float2> got;
    oneByOne.copyTo(want);
    together.copyTo(got);
    int changed = 0;
    for (std::size_t i = 0; i < voxels; ++i) {
        // Floating-point addition depends on its order. Exact equality therefore demands that each
        // voxel receives the fields in the order they were given.
        ASSERT_EQ(got[i].x, want[i].x) << "voxel " << i;
        ASSERT_EQ(got[i].y, want[i].y) << "voxel " << i;
        changed += want[i].x != 0.5f || want[i].y != -0.25f;
    }
    // Guards against a pass in which hardly any field lands and both volumes merely keep their
    // start value.
    EXPECT_GT(changed, 1000);

    // Pieces of field rows of uneven sizes, the last first, each given its fields in two calls
    // that split them elsewhere: the same floats again.
    DeviceVectorWrapper<float2> inPieces(voxels, make_float2(0.5f, -0.25f));
    // Half-open row ranges of 19, 8, 1 and 4 rows that cover the 32 rows once. A field row lands
    // on the same row of the volume, so the order of the pieces can't change a voxel's sum; the
    // order of the fields within a piece can.
    const std::vector<std::array<int, 2>> pieces{{13, side}, {5, 13}, {0, 1}, {1, 5}};
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        // The splits are at 3, 8, 13 and 18. There must be at least 18 fields for the last one, so
        // MAX_BATCH has to be 13 or more.
        const auto split = static_cast<std::ptrdiff_t>(3 + 5 * p);
        step.applyFields(inPieces.data(), std::vector<const float2*>(spectra.begin(), spectra.begin() + split), params,
                         std::vector<std::array<double, 2>>(illuminations.begin(), illuminations.begin() + split),
                         pieces[p]);
        step.applyFields(inPieces.data(), std::vector<const float2*>(spectra.begin() + split, spectra.end()), params,
                         std::vector<std::array<double, 2>>(illuminations.begin() + split, illuminations.end()),
                         pieces[p]);
    }
    inPieces.copyTo(got);
    for (std::size_t i = 0; i < voxels; ++i) {
        ASSERT_EQ(got[i].x, want[i].x) << "voxel " << i;
        ASSERT_EQ(got[i].y, want[i].y) << "voxel " << i;
    }
    // One piece alone reaches only voxels of its own rows.
    DeviceVectorWrapper<float2> onePiece(voxels, make_float2(0.5f, -0.25f));
    step.applyFields(onePiece.data(), spectra, params, illuminations, {5, 13});
    onePiece.copyTo(got);
    int reached = 0;
    for (std::size_t i = 0; i < voxels; ++i)
        reached += got[i].x != 0.5f || got[i].y != -0.25f;
    EXPECT_GT(reached, 0);
    EXPECT_LT(reached, changed);

    // A start below zero, a start after its end, and an end one past the 32 rows. The message must
    // name both bounds.
    for (const std::array<int, 2> tasks : {std::array<int, 2>{-1, 4}, {9, 8}, {0, side + 1}}) {
        SCOPED_TRACE(tasks[0]);
        expectLoggedThrow<LogicError>([&] { step.applyFields(together.data(), spectra, params, illuminations, tasks); },
                                      "Back-propagation tasks " + std::to_string(tasks[0]) + " to "
                                          + std::to_string(tasks[1]) + " lie outside the field's 32 rows.");
    }

    // Leaves one illumination more than there are spectra. This comes last because it alters the
    // list the calls above use.
    spectra.pop_back();
    expectLoggedThrow<LogicError>([&] { step.applyFields(together.data(), spectra, params, illuminations); },
                                  "Back-propagation needs one illumination per field.");
}

TEST_F(RiReconstructionTest, BackPropagationConstructorRefusesNonSquareShapes)
{
    expectLoggedThrow<LogicError>(
        [] {
            ProcBackPropagate({8, 8}, {16, 8, 12});
        },
        "Volume with different x and y dimensions not supported.");
    expectLoggedThrow<LogicError>(
        [] {
            ProcBackPropagate({8, 12}, {16, 8, 8});
        },
        "Non-square Rytov fields not supported.");
}

// ---------------------------------------------------------------------------------------------
// Axial compensation

TEST_F(RiReconstructionTest, AxialCompensationGivesAThinSheetTheSameContrastAtEveryHeight)
{
    // One field whose cap samples all describe a thin sheet at height h (in planes): after the
    // back-propagation the sheet's value at h is the two-plane kernel's response there, averaged
    // over where the samples fall between their planes. Without the compensation it fades away
    // from the focal plane; with it, the sheet keeps the focal plane's value.
    constexpr int depth = 64;
    constexpr int side = 64;
    Optics o;
    o.params = ProcBackPropagateParams{1.33, 12.0, 0.5, 0.1, 0.5};
    o.illumination = {3.0, -2.0};
    const double twoPi = 2.0 * std::numbers::pi;
    const double dkField = twoPi / o.params.fieldPixelSize / side;
    const double km = o.params.mediumIndex * twoPi / o.params.wavelength;
    const double pRow = o.illumination[0] * dkField;
    const double pCol = o.illumination[1] * dkField;
    const double kz0 = std::sqrt(km * km - pRow * pRow - pCol * pCol);
    const ProcBackPropagate step({side, side}, {depth, side, side});
    // Gives the complex value at height h, on the axis, of a sheet placed at that same height. The
    // values carry a common unnormalised scale, so only their ratio to the focal plane's value is
    // used.
    const auto sheetAt = [&](int h) {
        std::vector<float2> spectrum(std::size_t(side) * side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double kr = signedFrequency(y, side) * dkField;
                const double kc = signedFrequency(x, side) * dkField;
                const double left = km * km - (kr - pRow) * (kr - pRow) - (kc - pCol) * (kc - pCol);
                // Samples with no real axial component get 0 under the root so that the input
                // stays finite; the back-propagation drops them anyway.
                const double kz = std::sqrt(std::max(left, 0.0)) - kz0;
                // A sheet at height h multiplies each sample by a phase that grows with its axial
                // frequency. At h = 0 every sample is 1.
                const std::complex<double> u = std::polar(1.0, -kz * h * o.params.voxelDepth);
                spectrum[std::size_t(y) * side + x] = make_float2(float(u.real()), float(u.imag()));
            }
        const DeviceVectorWrapper<float2> field(spectrum);
        DeviceVectorWrapper<float2> volume(std::size_t(depth) * side * side);
        step.apply(volume.data(), field.data(), o.params, o.illumination);
        std::vector<float2> v;
        volume.copyTo(v);
        // The volume's value at height h on the axis.
        std::complex<double> sum;
        // This is an inverse transform for a single point. Summing a whole plane gives the value
        // at row 0 and column 0, and the phase over p selects the height, so no full 3D transform
        // is needed.
        for (int p = 0; p < depth; ++p) {
            std::complex<double> plane;
            for (int i = 0; i < side * side; ++i)
                plane +=
                    std::complex<double>(v[std::size_t(p) * side * side + i].x, v[std::size_t(p) * side * side + i].y);
            sum += plane * std::polar(1.0, twoPi * p * h / depth);
        }
        return sum;
    };
    const std::vector<float> factors = ProcAxialCompensation::factors(depth);
    EXPECT_EQ(factors[0], 1.0f);
    const std::complex<double> focal = sheetAt(0);
    ASSERT_GT(std::abs(focal), 0.0);
    for (const int h : {4, 8, 16, 24, -8, -16, -24}) {
        SCOPED_TRACE(h);
        const double response = std::abs(sheetAt(h) / focal);
        // Shows that the test has something to correct: without a visible fade, factors of 1 would
        // pass too. Near the focal plane the loss is small, so only the farther heights are held
        // to it.
        if (std::abs(h) >= 16) {
            EXPECT_LT(response, 0.85) << "the sheet fades without the compensation";
        }
        // Negative heights are stored from the end: -8 uses factor 56 of 64. The 3 percent covers
        // the gap between these particular samples and the factors' average over all offsets
        // between planes.
        EXPECT_NEAR(response * factors[std::size_t((h + depth) % depth)], 1.0, 0.03);
    }
}

TEST_F(RiReconstructionTest, AxialCompensationMultipliesEachPlaneByItsFactor)
{
    // Factors of a 192-plane volume from the kernel's weights averaged over 1024 sample offsets,
    // computed apart in double precision. The kernel's response is symmetric about the point half
    // a plane below the focal plane: plane 152, 40 planes below, is raised as plane 39 is.
    const std::vector<float> deep = ProcAxialCompensation::factors(192);
    ASSERT_EQ(deep.size(), 192u);
    // Symmetry about minus one half pairs plane p with 191 - p. So 191 has the factor of plane 0,
    // and 152 that of 39, a little below the factor of plane 40.
    for (const auto& [plane, expected] : std::vector<std::pair<int, double>>{{0, 1.0},
                                                                             {1, 1.0002},
                                                                             {20, 1.0402},
                                                                             {32, 1.1051},
                                                                             {40, 1.1693},
                                                                             {48, 1.2540},
                                                                             {96, 2.6598},
                                                                             {152, 1.1602},
                                                                             {191, 1.0}}) {
        SCOPED_TRACE(plane);
        EXPECT_NEAR(deep[std::size_t(plane)], expected, 1e-3);
    }
    // Includes a single plane and odd depths. The symmetry is checked for even depths only, where
    // for example planes 1 and 14 of 16 form a pair.
    for (const int depth : {1, 2, 5, 16, 64}) {
        SCOPED_TRACE(depth);
        const std::vector<float> f = ProcAxialCompensation::factors(depth);
        ASSERT_EQ(f.size(), std::size_t(depth));
        EXPECT_EQ(f[0], 1.0f);
        for (int p = 1; p < depth; ++p) {
            if (depth % 2 == 0) {
                EXPECT_NEAR(f[std::size_t(p)], f[std::size_t(depth - 1 - p)], 1e-4) << "symmetric about -1/2";
            }
            EXPECT_GE(f[std::size_t(p)], 1.0f);
            EXPECT_LE(f[std::size_t(p)], 10.0f);
        }
        // Each plane has 3 x 5 = 15 samples, so i / 15 is the plane whose factor applies. The
        // lateral extents differ, which keeps rows and columns distinguishable.
        const std::array<int, 3> dims{depth, 3, 5};
        std::vector<float2> input(std::size_t(depth) * 15, make_float2(1.5f, -2.0f));
        DeviceVectorWrapper<float2> data(input);
        ProcAxialCompensation(dims).apply(data.data(), data.data());
        std::vector<float2> out;
        data.copyTo(out);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Exact, because a single float multiplication by the published factor is all the step
            // may do.
            ASSERT_EQ(out[i].x, 1.5f * f[i / 15]) << i;
            ASSERT_EQ(out[i].y, -2.0f * f[i / 15]) << i;
        }
    }
    expectLoggedThrow<LogicError>(
        [] {
            ProcAxialCompensation({0, 4, 4});
        },
        "The axial compensation needs extents of at least 1.");
}

// ---------------------------------------------------------------------------------------------
// Refractive index

TEST_F(RiReconstructionTest, RefractiveIndexFromThePotential)
{
    const double nm = 1.337;
    struct Case
    {
        float2 v;
        double real;
        double imaginary; // minus the imaginary part of nm * sqrt(1 + v)
    };
    // The index is nm times the root of 1 + v, so v = (0.05, 0.2) becomes the root of 1.05 + 0.2i.
    // The imaginary output has the sign reversed.
    const std::complex<double> withLoss = nm * std::sqrt(std::complex<double>(1.05, 0.2));
    const std::complex<double> withGain = nm * std::sqrt(std::complex<double>(1.05, -0.2));
    // v = -1 makes the root's argument zero, so both outputs must be 0 there.
    const std::vector<Case> cases{
        {make_float2(0, 0), nm, 0.0},
        {make_float2(0.1f, 0), nm * std::sqrt(1.1), 0.0},
        {make_float2(-1, 0), 0.0, 0.0},
        {make_float2(0.05f, 0.2f), withLoss.real(), -withLoss.imag()},
        {make_float2(0.05f, -0.2f), withGain.real(), -withGain.imag()},
    };
    std::vector<float2> potential;
    for (const auto& c : cases)
        potential.push_back(c.v);
    const DeviceVectorWrapper<float2> in(potential);
    DeviceVectorWrapper<float> real(cases.size());
    DeviceVectorWrapper<float> imaginary(cases.size());
    const std::array<int, 3> dims{1, 1, static_cast<int>(cases.size())};
    ProcIOR(dims).apply(real.data(), in.data(), nm);
    ProcImaginaryIOR(dims).apply(imaginary.data(), in.data(), nm);
    std::vector<float> re;
    std::vector<float> im;
    real.copyTo(re);
    imaginary.copyTo(im);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(re[i], cases[i].real, 1e-6);
        EXPECT_NEAR(im[i], cases[i].imaginary, 1e-6);
    }
    // A zero potential must give the medium index exactly, not just within the tolerance, so empty
    // regions aren't shifted by rounding.
    EXPECT_EQ(re[0], static_cast<float>(nm));
    EXPECT_EQ(im[0], 0.0f);
    EXPECT_LT(im[3], 0.0f) << "a positive imaginary potential gives a negative output";
    EXPECT_GT(im[4], 0.0f) << "a negative imaginary potential gives a positive output";
}

TEST_F(RiReconstructionTest, BothIndexVolumesInOnePassAreTheStepsInTurnWithThePlanesShifted)
{
    const double nm = 1.337;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Values where two ways of computing a complex root tend to differ: zeros of both signs,
    // arguments at or below zero, infinities, NaN, the smallest denormal, and 3e38, whose square
    // overflows a float.
    const std::vector<float2> special{
        make_float2(0.0f, -0.0f),  make_float2(-0.0f, 0.0f),  make_float2(-1.0f, 0.0f),   make_float2(-1.0f, -0.0f),
        make_float2(-2.0f, 0.0f),  make_float2(-2.0f, -0.0f), make_float2(inf, 1.0f),     make_float2(-inf, 1.0f),
        make_float2(1.0f, -inf),   make_float2(nan, 0.5f),    make_float2(0.5f, nan),     make_float2(tiny, -tiny),
        make_float2(3e38f, 3e38f), make_float2(1e-20f, 0.3f), make_float2(-1.0f, -1e-30f)};
    struct Case
    {
        std::array<int, 3> dims;
        // Number of planes the output is rolled by; plane p ends up at p + shift, wrapped around
        // the depth.
        int shift;
    };
    // Depths odd and even, a row longer than a vector of the widest build, shifts of every kind.
    const std::vector<Case> cases{{{1, 1, 1}, 0}, {{2, 3, 5}, 1}, {{5, 2, 37}, 2}, {{6, 4, 3}, 3}, {{7, 1, 9}, -1}};
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-3.0f, 3.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dims[0] << "x" << c.dims[1] << "x" << c.dims[2] << " shift " << c.shift);
        const std::size_t plane = std::size_t(c.dims[1]) * std::size_t(c.dims[2]);
        const std::size_t n = std::size_t(c.dims[0]) * plane;
        std::vector<float2> potential(n);
        // The special values fill the first 15 samples of every volume except the one with a
        // single voxel, which gets a random sample.
        for (std::size_t i = 0; i < n; ++i)
            potential[i] = i < special.size() && n > 1 ? special[i] : make_float2(value(random), value(random));
        // Drawn below as 1 + 0.37 times a value in [-3, 3), so they run from about -0.11 to 2.11
        // and differ from plane to plane. Using a neighbouring plane's factor would show.
        std::vector<float> factors(std::size_t(c.dims[0]));
        for (auto& f : factors)
            f = 1.0f + 0.37f * value(random);

        // The steps in turn: each plane multiplied by its factor, then each index, then the roll.
        std::vector<float2> compensated(n);
        for (std::size_t i = 0; i < n; ++i)
            compensated[i] = make_float2(potential[i].x * factors[i / plane], potential[i].y * factors[i / plane]);
        const DeviceVectorWrapper<float2> stepIn(compensated);
        DeviceVectorWrapper<float> stepReal(n);
        DeviceVectorWrapper<float> stepImag(n);
        ProcIOR(c.dims).apply(stepReal.data(), stepIn.data(), nm);
        ProcImaginaryIOR(c.dims).apply(stepImag.data(), stepIn.data(), nm);
        std::vector<float> expectedReal;
        std::vector<float> expectedImag;
        stepReal.copyTo(expectedReal);
        stepImag.copyTo(expectedImag);

        const DeviceVectorWrapper<float2> in(potential);
        DeviceVectorWrapper<float> real(n);
        DeviceVectorWrapper<float> imaginary(n);
        // One pass takes the uncompensated potential and does factor, both indices and roll
        // together.
        ProcComplexIOR(c.dims, factors, c.shift).apply(real.data(), in.data(), nm, imaginary.data());
        std::vector<float> re;
        std::vector<float> im;
        real.copyTo(re);
        imaginary.copyTo(im);
        for (std::size_t i = 0; i < n; ++i) {
            const int p = static_cast<int>(i / plane);
            // The remainder in C++ keeps the sign of its left side, hence the second addition. For
            // p = 0, shift -1 and depth 7: -1 % 7 is -1, plus 7 is 6, so plane 0 goes to plane 6.
            const std::size_t target =
                std::size_t(((p + c.shift) % c.dims[0] + c.dims[0]) % c.dims[0]) * plane + i % plane;
            // Compares bit patterns, because NaN is unequal to itself as a number and 0.0 equals
            // -0.0. The single pass has to agree in those too.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(re[target]), std::bit_cast<std::uint32_t>(expectedReal[i])) << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(im[target]), std::bit_cast<std::uint32_t>(expectedImag[i])) << i;
        }
    }
    // The empty factor list does match a depth of 0, so it is the extents that must be refused
    // here.
    expectLoggedThrow<LogicError>(
        [] {
            ProcComplexIOR({0, 4, 4}, {}, 0);
        },
        "The index volumes need extents of at least 1.");
    expectLoggedThrow<LogicError>(
        [] {
            ProcComplexIOR({3, 4, 4}, {1.0f, 1.0f}, 1);
        },
        "The index volumes need one factor per plane.");
}

TEST_F(RiReconstructionTest, TheIndexVolumesPassNormalisesAndFindsTheRealVolumesExtremesAsTheSearchDoes)
{
    const double nm = 1.337;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::array<int, 3> dims;
        int shift;
        std::vector<std::pair<std::size_t, float2>> planted; // samples of the potential set
    };
    // With a NaN the search's result depends on where the NaN lies: the largest it gives is the
    // largest after it. The NaN is planted in a plane the shift moves to the end of the volume,
    // the largest number in one it moves to the start.
    const std::vector<Case> cases{
        {"numbers", {5, 3, 37}, 2, {{4 * 111 + 40, make_float2(2.5f, 0.1f)}, {4 * 111 + 7, make_float2(-2.9f, 0.2f)}}},
        {"one row", {1, 1, 9}, 0, {}},
        {"a NaN", {4, 2, 33}, 1, {{2 * 66 + 5, make_float2(nan, 0.0f)}, {3 * 66 + 40, make_float2(2.5f, 0.1f)}}},
        {"a zero index", {3, 2, 8}, -1, {{7, make_float2(-2.0f, 0.0f)}}},
    };
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t n = std::size_t(c.dims[0]) * std::size_t(c.dims[1]) * std::size_t(c.dims[2]);
        std::vector<float2> potential(n);
        for (auto& p : potential)
            p = make_float2(value(random), value(random));
        for (const auto& [at, sample] : c.planted)
            potential[at] = sample;
        std::vector<float> factors(std::size_t(c.dims[0]));
        for (auto& f : factors)
            f = 1.0f + 0.37f * value(random);
        // The potential as an inverse transform leaves it, before its normalisation.
        const float divisor = 3.0f * static_cast<float>(n);
        // Multiplying and dividing again need not return the same float, so the reference below
        // starts from these values and not from potential.
        std::vector<float2> unnormalised(n);
        for (std::size_t i = 0; i < n; ++i)
            unnormalised[i] = make_float2(potential[i].x * divisor, potential[i].y * divisor);
        std::vector<float> real(n);
        std::vector<float> imaginary(n);
        // Gives the volumes as apply does, plus the smallest and largest real index, with the
        // division by divisor done in the same pass.
        const auto found = ProcComplexIOR(c.dims, factors, c.shift)
                               .applyWithExtremes(real.data(), unnormalised.data(), nm, imaginary.data(), divisor);

        // The normalisation as the transform divides, then the pass on its own.
        std::vector<float2> normalised(n);
        // It has to be a division. Multiplying by 1 / divisor rounds differently in some samples,
        // and the comparison is by bytes.
        for (std::size_t i = 0; i < n; ++i)
            normalised[i] = make_float2(unnormalised[i].x / divisor, unnormalised[i].y / divisor);
        std::vector<float> plainReal(n);
        std::vector<float> plainImaginary(n);
        ProcComplexIOR(c.dims, factors, c.shift).apply(plainReal.data(), normalised.data(), nm, plainImaginary.data());
        EXPECT_EQ(std::memcmp(real.data(), plainReal.data(), n * sizeof(float)), 0) << "the same volumes";
        EXPECT_EQ(std::memcmp(imaginary.data(), plainImaginary.data(), n * sizeof(float)), 0);
        // The search runs over the shifted output in memory order. With a NaN in it the result
        // depends on that order, so the pass has to compare samples as if it walked the finished
        // volume.
        const auto [low, high] = std::minmax_element(real.begin(), real.end());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(found.first), std::bit_cast<std::uint32_t>(*low));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(found.second), std::bit_cast<std::uint32_t>(*high));
    }
}

// ---------------------------------------------------------------------------------------------
// Window, band-pass, constraints, count

TEST_F(RiReconstructionTest, TukeyWindowHardEdgesWithoutTapers)
{
    // Rows and columns are both 16 while the depth is 12, so the signed axial range is -5 to 6 and
    // the lateral one -7 to 8.
    const std::array<int, 3> dims{12, 16, 16};
    const auto w = ProcCylinderTukeyWindow::window(dims, 5.0, -3, 4, 0.0, 0.0);
    for (int z = 0; z < 12; ++z)
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const int zs = signedFrequency(z, 12);
                const double rho = std::hypot(signedFrequency(r, 16), signedFrequency(c, 16));
                // The radius is exclusive and the band half-open: a sample at distance 5 is
                // already 0, and of the planes only -3 to 3 are kept, stored as 9 to 11 and 0 to
                // 3.
                const float expected = (rho < 5.0 && zs >= -3 && zs < 4) ? 1.0f : 0.0f;
                ASSERT_EQ(w[(z * 16 + r) * 16 + c], expected) << z << " " << r << " " << c;
            }

    // The step multiplies both components by the window.
    std::vector<float2> input(12 * 16 * 16, make_float2(1.5f, -2.0f));
    DeviceVectorWrapper<float2> data(input);
    ProcCylinderTukeyWindow(dims, 5.0, -3, 4, 0.0, 0.0).apply(data.data(), data.data());
    std::vector<float2> out;
    data.copyTo(out);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Exact equality is possible because each component is one product with the same weight,
        // and the test weights are 0 or 1.
        ASSERT_EQ(out[i].x, 1.5f * w[i]);
        ASSERT_EQ(out[i].y, -2.0f * w[i]);
    }
}

TEST_F(RiReconstructionTest, TukeyWindowIsHalfInTheMiddleOfEachTaper)
{
    // Radius 10, radial taper 0.4: the taper runs from 6 to 10. Band [-6, 6) with axial taper
    // 1/3: each taper is 2 wide, their middles at -5 and 5.
    const std::array<int, 3> dims{16, 24, 24};
    const auto w = ProcCylinderTukeyWindow::window(dims, 10.0, -6, 6, 0.4, 1.0 / 3.0);
    // Reads the window at signed positions; for example z = -5 is stored plane 11 of 16.
    const auto at = [&](int z, int r, int c) {
        const auto wrap = [](int k, int n) { return k < 0 ? k + n : k; };
        return w[(static_cast<std::size_t>(wrap(z, 16)) * 24 + wrap(r, 24)) * 24 + wrap(c, 24)];
    };
    EXPECT_FLOAT_EQ(at(0, 0, 0), 1.0f);
    // Distance 4.24 is below 6 and plane 2 below 4, so this point is still on the flat part
    // although it is off the axes.
    EXPECT_FLOAT_EQ(at(2, 3, -3), 1.0f);
    EXPECT_NEAR(at(0, 0, 8), 0.5f, 1e-6f);
    EXPECT_NEAR(at(0, -8, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(at(-5, 0, 0), 0.5f, 1e-6f);
    EXPECT_NEAR(at(5, 0, 0), 0.5f, 1e-6f);
    // The window is the product of its radial and axial parts, so the middles of both tapers
    // together give 0.5 * 0.5.
    EXPECT_NEAR(at(-5, 0, 8), 0.25f, 1e-6f);
    EXPECT_EQ(at(0, 0, 11), 0.0f);
    EXPECT_EQ(at(-7, 0, 0), 0.0f);
    // Plane 6 is the band's exclusive end. Together with -7 it shows that nothing passes on either
    // side.
    EXPECT_EQ(at(6, 0, 0), 0.0f);
}

/// The band-pass mask as the step applies it: reference 1 where the mask is set, current 0.
std::vector<float2> bandPassOf(const ProcSyntheticBandPassMask& step, std::size_t n,
                               const std::array<double, 3>& spacing, double ringRadius)
{
    const DeviceVectorWrapper<float2> current(n, make_float2(0, 0));
    const DeviceVectorWrapper<float2> reference(n, make_float2(1, 2));
    // Starts at -1, a value neither input contains, so a sample the step failed to write would be
    // seen.
    DeviceVectorWrapper<float2> out(n, make_float2(-1, -1));
    step.apply(out.data(), current.data(), reference.data(), spacing, ringRadius);
    std::vector<float2> host;
    out.copyTo(host);
    return host;
}

TEST_F(RiReconstructionTest, BandPassKeepsTheZeroFrequencyAndDropsTheAxialLine)
{
    const std::array<int, 3> dims{32, 32, 32};
    const std::size_t n = 32 * 32 * 32;
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror);
        const ProcSyntheticBandPassMask step(dims, 10.0, 0.5, 1.33, mirror);
        const auto mask = bandPassOf(step, n, {0.2, 0.2, 0.2}, 6.0);
        std::size_t inside = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // A sample must come whole from the reference, (1, 2), or whole from the current
            // spectrum, (0, 0). A mix of the two or an untouched -1 fails.
            ASSERT_TRUE((mask[i].x == 1 && mask[i].y == 2) || (mask[i].x == 0 && mask[i].y == 0));
            inside += mask[i].x == 1;
        }
        // More than a handful but less than half of the 32768 samples, which rules out a mask that
        // is almost empty or almost full.
        EXPECT_GT(inside, 100u);
        EXPECT_LT(inside, n / 2);
        EXPECT_EQ(mask[0].x, 1.0f);
        // Row 0 and column 0 at every axial frequency but zero: the band-pass has nothing to offer
        // there, with or without the mirror.
        for (int z = 1; z < 32; ++z)
            EXPECT_EQ(mask[static_cast<std::size_t>(z) * 32 * 32].x, 0.0f) << z;
    }
}

TEST_F(RiReconstructionTest, BandPassMirrorAddsTheAxialMirrorImage)
{
    const std::array<int, 3> dims{32, 32, 32};
    const std::size_t n = 32 * 32 * 32;
    const auto plain = bandPassOf(ProcSyntheticBandPassMask(dims, 10.0, 0.5, 1.33, false), n, {0.2, 0.2, 0.2}, 6.0);
    const auto both = bandPassOf(ProcSyntheticBandPassMask(dims, 10.0, 0.5, 1.33, true), n, {0.2, 0.2, 0.2}, 6.0);
    for (int z = 0; z < 32; ++z)
        for (int rc = 0; rc < 32 * 32; ++rc) {
            // Stored plane z holds the frequency whose negative is at 32 - z: 1 pairs with 31, and
            // the remainder keeps plane 0 as its own mirror.
            const int mirrored = (32 - z) % 32;
            const bool expected = plain[static_cast<std::size_t>(z) * 1024 + rc].x == 1
                                  || plain[static_cast<std::size_t>(mirrored) * 1024 + rc].x == 1;
            // The mirror of z = 16 (signed 16) is -16, which the axis does not hold.
            if (z == 16)
                continue;
            ASSERT_EQ(both[static_cast<std::size_t>(z) * 1024 + rc].x == 1, expected) << z << " " << rc;
        }
}

TEST_F(RiReconstructionTest, BandPassVoxelInsideBothCirclesIsOutside)
{
    // km 10, ring radius 0.5: the two meridional circles, centred at lateral -0.5 and +0.5 and
    // axial ringKz, overlap almost entirely. (z', r', c') = (10, 0, 3) lies inside both,
    // (10, 0, 10) inside one only.
    const SyntheticBandPassFunctor rule{32, 32, 32, 10.0f, 0.5f, 9.9875f, 1.0f, 1.0f, 100.0f, false};
    // The functor takes the linear index (z * rows + r) * cols + c. At lateral 3 the distances to
    // the two centres are about 2.5 and 3.5, both under 10. At lateral 10 they are about 9.5 and
    // 10.5, so just one circle contains the point.
    const long long inBoth = (10LL * 32 + 0) * 32 + 3;
    EXPECT_EQ(rule(inBoth), 0);
    const long long inOne = (10LL * 32 + 0) * 32 + 10;
    EXPECT_EQ(rule(inOne), 1);
}

TEST_F(RiReconstructionTest, BandPassMaskIsReusedForSmallRingChanges)
{
    // Find a ring radius whose mask changes within 0.0009: then a step that keeps its cached mask
    // still gives the old one, and a change of 0.001 or more rebuilds it.
    const std::array<int, 3> dims{32, 32, 32};
    const std::size_t n = 32 * 32 * 32;
    const std::array<double, 3> spacing{0.2, 0.2, 0.2};
    bool found = false;
    // Tries up to 400 radii from 4.0 to about 8.5, since a change of 0.0009 moves the mask only
    // where a voxel lies close to an edge.
    for (int step = 0; step < 400 && !found; ++step) {
        const double radius = 4.0 + 0.0113 * step;
        // Both masks come from newly made steps, so neither can be a cached one and they show what
        // the two radii really give.
        const auto before = bandPassOf(ProcSyntheticBandPassMask(dims, 10.0, 0.5, 1.33, false), n, spacing, radius);
        const auto after =
            bandPassOf(ProcSyntheticBandPassMask(dims, 10.0, 0.5, 1.33, false), n, spacing, radius + 0.0009);
        bool differ = false;
        for (std::size_t i = 0; i < n && !differ; ++i)
            differ = before[i].x != after[i].x;
        if (!differ)
            continue;
        found = true;
        const ProcSyntheticBandPassMask cached(dims, 10.0, 0.5, 1.33, false);
        // Called for its effect on the step: it builds and stores the mask for this radius. The
        // returned samples aren't needed.
        bandPassOf(cached, n, spacing, radius);
        const auto reused = bandPassOf(cached, n, spacing, radius + 0.0009);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(reused[i].x, before[i].x) << i;
        // A spacing change rebuilds it.
        const auto rebuilt = bandPassOf(cached, n, {0.2, 0.2, 0.2 + 1e-9}, radius + 0.0009);
        // The rebuild must pick up the radius as well, so the mask now equals that of radius +
        // 0.0009, which the cached one had ignored.
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(rebuilt[i].x, after[i].x) << i;
    }
    // Without this the test would pass without checking anything if no suitable radius turned up.
    EXPECT_TRUE(found) << "no ring radius found whose mask moves within 0.0009";
}

TEST_F(RiReconstructionTest, BandPassWithAWindowGivesTheWindowStepThenTheBandPassBitForBit)
{
    // Odd extents, random samples with infinities and a NaN among them, a window with tapers:
    // the one pass must give exactly what the two steps give one after the other.
    const std::array<int, 3> dims{14, 18, 22};
    const std::size_t n = 14 * 18 * 22;
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> dist(-50.0f, 50.0f);
    std::vector<float2> current(n);
    std::vector<float2> reference(n);
    for (std::size_t i = 0; i < n; ++i) {
        current[i] = make_float2(dist(gen), dist(gen));
        reference[i] = make_float2(dist(gen), dist(gen));
    }
    // The infinity and the NaN show what happens to values that a weight of 0 does not turn into
    // 0, and the negative zero shows a change of sign.
    current[5] = make_float2(std::numeric_limits<float>::infinity(), -0.0f);
    current[n / 2] = make_float2(std::numeric_limits<float>::quiet_NaN(), 1.0f);
    // A flat top, tapers and zeros are all present. The window is shared with the band-pass step
    // below and is also applied on its own for the reference.
    const auto window = std::make_shared<const ProcCylinderTukeyWindow>(dims, 7.0, -4, 5, 0.3, 0.25);
    const std::array<double, 3> spacing{0.2, 0.2, 0.2};
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror);
        DeviceVectorWrapper<float2> apart(current);
        const DeviceVectorWrapper<float2> measured(reference);
        // Order matters: the window weights the current spectrum before the measured samples are
        // put in. The other way round the measured samples would be tapered too.
        window->apply(apart.data(), apart.data());
        ProcSyntheticBandPassMask(dims, 10.0, 0.5, 1.33, mirror)
            .apply(apart.data(), apart.data(), measured.data(), spacing, 6.0);
        DeviceVectorWrapper<float2> together(current);
        ProcSyntheticBandPassMask(dims, 10.0, 0.5, 1.33, mirror, window)
            .apply(together.data(), together.data(), measured.data(), spacing, 6.0);
        std::vector<float2> expected;
        std::vector<float2> got;
        apart.copyTo(expected);
        together.copyTo(got);
        std::size_t replaced = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Compares both floats of a sample at once as 64 bits, so NaN and signed zeros have to
            // agree as well.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(expected[i])) << i;
            // Counts samples that equal the measured ones. The random values make a chance match
            // unlikely, so the count tells how much of the band-pass was used.
            replaced += got[i].x == reference[i].x && got[i].y == reference[i].y;
        }
        // Both parts of the rule are exercised: samples replaced and samples apodised.
        EXPECT_GT(replaced, 100u);
        EXPECT_LT(replaced, n - 100);
    }
}

TEST_F(RiReconstructionTest, BandPassRefusesAWindowOfOtherExtents)
{
    // The columns differ by one, 16 against 17, while depth and rows agree, so a check of the
    // first extents alone would not catch it.
    const auto window =
        std::make_shared<const ProcCylinderTukeyWindow>(std::array<int, 3>{8, 16, 16}, 5.0, -3, 4, 0.0, 0.0);
    expectLoggedThrow<LogicError>(
        [&] {
            ProcSyntheticBandPassMask(std::array<int, 3>{8, 16, 17}, 10.0, 0.5, 1.33, false, window);
        },
        "The band-pass's window does not have the band-pass's extents.");
}

TEST_F(RiReconstructionTest, LocalConstraintsTable)
{
    const std::vector<float2> input{make_float2(-1, 2), make_float2(3, -4), make_float2(0, 0), make_float2(-5, -6)};
    struct Case
    {
        const char* name;
        // Plain pointers to the four step objects below, which have to stay alive as long as the
        // table is used.
        const Proc<float2, float2, int>* step;
        std::vector<float2> expected;
    };
    // The first two rules limit real and imaginary part separately, so (3, -4) becomes (3, 0)
    // under non-negativity. The other two limit the real part and set the imaginary one to zero.
    const ProcLocalConstraint<local_constraint::NonNegativity<float2>> nonNegative;
    const ProcLocalConstraint<local_constraint::NonPositivity<float2>> nonPositive;
    const ProcLocalConstraint<local_constraint::NonNegativityNoImaginaryPart> nonNegativeReal;
    const ProcLocalConstraint<local_constraint::NonPositivityNoImaginaryPart> nonPositiveReal;
    const std::vector<Case> cases{
        {"non-negativity", &nonNegative, {{0, 2}, {3, 0}, {0, 0}, {0, 0}}},
        {"non-positivity", &nonPositive, {{-1, 0}, {0, -4}, {0, 0}, {-5, -6}}},
        {"non-negativity, no imaginary part", &nonNegativeReal, {{0, 0}, {3, 0}, {0, 0}, {0, 0}}},
        {"non-positivity, no imaginary part", &nonPositiveReal, {{-1, 0}, {0, 0}, {0, 0}, {-5, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceVectorWrapper<float2> data(input);
        // Only the first three elements are constrained.
        c.step->apply(data.data(), data.data(), 3);
        std::vector<float2> out;
        data.copyTo(out);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i].x, c.expected[i].x) << i;
            EXPECT_EQ(out[i].y, c.expected[i].y) << i;
        }
        // The fourth element lies past the length of 3 and must keep its input. The table's fourth
        // entry is what the rule would give and isn't compared; under non-negativity that is (0,
        // 0), so running on too far would show here.
        EXPECT_EQ(out[3].x, -5.0f);
        EXPECT_EQ(out[3].y, -6.0f);
    }
}

TEST_F(RiReconstructionTest, CountOfUnconvergedSamples)
{
    // The pairs of a and b are 0, 0, 5, 5.1 and about 9.9 apart.
    const std::vector<float2> a{{0, 0}, {1, 1}, {3, 4}, {-2, 0}, {7, 7}};
    const std::vector<float2> b{{0, 0}, {1, 1}, {0, 0}, {3.1f, 0}, {0, 0}};
    const DeviceVectorWrapper<float2> da(a);
    const DeviceVectorWrapper<float2> db(b);
    // Starts at a value no count can take, so a step that fails to write its result is noticed.
    int count = -1;
    ProcCountUnconvergedPixels<float2>(make_float2(0, 0)).apply(&count, da.data(), da.data(), 5);
    EXPECT_EQ(count, 0) << "identical arrays";
    ProcCountUnconvergedPixels<float2>(make_float2(0, 0)).apply(&count, da.data(), db.data(), 5);
    EXPECT_EQ(count, 3) << "threshold 0 counts every differing element";
    // A complex threshold acts through its modulus 5: a distance of exactly 5 does not count.
    ProcCountUnconvergedPixels<float2>(make_float2(3, -4)).apply(&count, da.data(), db.data(), 5);
    // The pairs 5.1 and 9.9 apart exceed the modulus 5; the pair exactly 5 apart does not.
    EXPECT_EQ(count, 2);
    // Within the first three pairs the largest distance is 5, which isn't above the threshold. The
    // two that would count come after them.
    ProcCountUnconvergedPixels<float2>(make_float2(3, -4)).apply(&count, da.data(), db.data(), 3);
    EXPECT_EQ(count, 0) << "only the first n elements";
}

TEST_F(RiReconstructionTest, CountOfUnconvergedSamplesMatchesTheRuleSampleBySample)
{
    // Counted by blocks of samples side by side: every length around a block's edge, and values
    // at the threshold, tiny, huge, infinite and NaN, counted as the rule counts them one by one.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float2> specials{{0.6f, 0.8f}, {1e-30f, 0}, {3e38f, 3e38f}, {inf, 0},
                                       {-inf, -inf}, {nan, 0},    {0, -1.0f},     {-0.0f, 0.0f}};
    // Three full blocks of 4096 and a remainder of 17, 12305 samples in all.
    const std::size_t longest = 3 * 4096 + 17;
    std::vector<float2> a(longest);
    std::vector<float2> b(longest);
    for (std::size_t i = 0; i < longest; ++i) {
        a[i] = make_float2(dist(gen), dist(gen));
        b[i] = i % 7 == 0 ? specials[(i / 7) % specials.size()] : make_float2(dist(gen), dist(gen));
        // Distances of exactly a threshold: none, and the modulus of (0.6, 0.8).
        if (i % 13 == 0)
            b[i] = a[i];
        // The assignments override one another, the last one winning. Index 0 meets all three
        // conditions and ends as (0, 0) against (0.6, 0.8).
        if (i % 17 == 0) {
            a[i] = make_float2(0, 0);
            b[i] = make_float2(0.6f, 0.8f);
        }
    }
    const DeviceVectorWrapper<float2> da(a);
    const DeviceVectorWrapper<float2> db(b);
    // The moduli are 0, 1 and 1.5. The middle one equals the distance planted at every 17th
    // sample, which must not count when the two are computed alike.
    for (const float2 threshold : {make_float2(0, 0), make_float2(0.6f, 0.8f), make_float2(1.5f, 0)}) {
        // The same rule for a single pair, so the loop below is the reference for the count made
        // in blocks.
        const IsDistanceGreaterThan<float2> rule{threshold};
        const ProcCountUnconvergedPixels<float2> step(threshold);
        // One sample, one short of a block, exactly one, one more, two blocks, and the full length
        // with a partial block at the end.
        for (const std::size_t n : {std::size_t(1), std::size_t(4095), std::size_t(4096), std::size_t(4097),
                                    std::size_t(2 * 4096), longest}) {
            int expected = 0;
            for (std::size_t i = 0; i < n; ++i)
                expected += rule(a[i], b[i]) ? 1 : 0;
            int count = -1;
            step.apply(&count, da.data(), db.data(), static_cast<int>(n));
            EXPECT_EQ(count, expected) << n << " samples, threshold " << threshold.x << " " << threshold.y;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Fourier-domain peak filter

constexpr int SIDE = 64;

// Takes a signed row and column, from -SIDE up to SIDE - 1, and gives the stored position: (-10,
// -12) is row 54, column 52.
std::size_t indexOf(int r, int c)
{
    return static_cast<std::size_t>(r < 0 ? r + SIDE : r) * SIDE + (c < 0 ? c + SIDE : c);
}

/// Unit amplitude with random phases, and a peak of 50 at (10, 12) and at its mirror.
std::vector<float2> spectrumWithPeak()
{
    std::mt19937 gen(4);
    std::uniform_real_distribution<float> phase(-3.0f, 3.0f);
    std::vector<float2> s(SIDE * SIDE);
    for (auto& z : s) {
        const float p = phase(gen);
        z = make_float2(std::cos(p), std::sin(p));
    }
    // The mirror peak is the complex conjugate, as in the spectrum of a real hologram. The
    // background phases are drawn independently and have no such symmetry.
    s[indexOf(10, 12)] = make_float2(50 * std::cos(0.3f), 50 * std::sin(0.3f));
    s[indexOf(-10, -12)] = make_float2(50 * std::cos(0.3f), -50 * std::sin(0.3f));
    return s;
}

TEST_F(RiReconstructionTest, PeakFilterPullsThePeakToTheBackgroundKeepingItsPhase)
{
    auto input = spectrumWithPeak();
    // A zero sample under the peak has no phase to keep: it passes unchanged.
    input[indexOf(11, 12)] = make_float2(0, 0);
    const DeviceVectorWrapper<float2> in(input);
    DeviceVectorWrapper<float2> out(input.size());
    // The disk to filter is centred at row 10, column 12 with radius 3 and a taper of 0.5. The
    // radius 20 and centre given to apply describe where the background amplitude is taken from.
    const ProcFourierFilter filter(SIDE, SIDE, {10.0, 12.0, 3.0}, 0.5);
    filter.apply(out.data(), in.data(), 20.0, {10.0, 12.0});
    std::vector<float2> result;
    out.copyTo(result);
    // The amplitude goes from 50 to the background's 1 while the phase stays 0.3, so the filter
    // scales the sample and does not replace it.
    const float2 peak = result[indexOf(10, 12)];
    EXPECT_NEAR(std::hypot(peak.x, peak.y), 1.0f, 1e-4f) << "the ring's amplitudes are all 1";
    EXPECT_NEAR(std::atan2(peak.y, peak.x), 0.3f, 1e-5f);
    for (const auto& [r, c] :
         {std::pair{10, 25}, std::pair{30, -30}, std::pair{-10, -12}, std::pair{0, 0}, std::pair{11, 12}}) {
        // Unchanged samples of three kinds: outside the disk, the mirror peak, which this filter
        // isn't aimed at, and (11, 12), which lies inside the disk but is zero.
        SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
        EXPECT_EQ(result[indexOf(r, c)].x, input[indexOf(r, c)].x);
        EXPECT_EQ(result[indexOf(r, c)].y, input[indexOf(r, c)].y);
    }
    // In place gives the same.
    DeviceVectorWrapper<float2> inPlace(input);
    // Input and output are the same memory here, so the filter must not read background samples it
    // has already changed.
    filter.apply(inPlace.data(), inPlace.data(), 20.0, {10.0, 12.0});
    std::vector<float2> again;
    inPlace.copyTo(again);
    for (std::size_t i = 0; i < again.size(); ++i)
        ASSERT_EQ(again[i].x, result[i].x);
}

TEST_F(RiReconstructionTest, PeakFilterOfRadiusZeroCopies)
{
    const auto input = spectrumWithPeak();
    const DeviceVectorWrapper<float2> in(input);
    // Filled with 9, which the input does not hold, so an early return that leaves the output
    // unwritten would fail.
    DeviceVectorWrapper<float2> out(input.size(), make_float2(9, 9));
    ProcFourierFilter(SIDE, SIDE, {10.0, 12.0, 0.0}, 0.5).apply(out.data(), in.data(), 20.0, {10.0, 12.0});
    std::vector<float2> result;
    out.copyTo(result);
    for (std::size_t i = 0; i < result.size(); ++i) {
        ASSERT_EQ(result[i].x, input[i].x);
        ASSERT_EQ(result[i].y, input[i].y);
    }
}

TEST_F(RiReconstructionTest, PeakFilterWithoutRingSamplesLeavesTheSpectrumAndSaysSo)
{
    // The message is logged at trace level and would otherwise not reach the capture.
    const TraceLevel trace;
    const auto input = spectrumWithPeak();
    const DeviceVectorWrapper<float2> in(input);
    DeviceVectorWrapper<float2> out(input.size(), make_float2(9, 9));
    LogCapture log;
    // The ring leaves out the bands |r'|, |c'| <= 5: a disk of radius 3 at the origin holds none.
    ProcFourierFilter(SIDE, SIDE, {10.0, 12.0, 3.0}, 0.5).apply(out.data(), in.data(), 3.0, {0.0, 0.0});
    // With no background amplitude to pull towards, the step says so once for the hologram, not
    // once per sample, and then still has to write the output as a copy.
    EXPECT_EQ(log.matching("Cannot filter this hologram.").size(), 1u);
    EXPECT_TRUE(log.contains("Cannot filter this hologram.", spdlog::level::trace));
    std::vector<float2> result;
    out.copyTo(result);
    for (std::size_t i = 0; i < result.size(); ++i) {
        ASSERT_EQ(result[i].x, input[i].x);
        ASSERT_EQ(result[i].y, input[i].y);
    }
}

// Uses no fixture because the taper is a static function that needs no device.
TEST(FourierFilterTaper, TukeyShape)
{
    // The argument is the distance as a fraction of the radius. With taper 0.5 the weight is 1 up
    // to 0.5 and falls to 0 at 1.0, so 0.75 is halfway down. A negative argument gives 0.
    EXPECT_EQ(ProcFourierFilter::tukey(0.5f, -0.1f), 0.0f);
    EXPECT_EQ(ProcFourierFilter::tukey(0.5f, 0.2f), 1.0f);
    EXPECT_NEAR(ProcFourierFilter::tukey(0.5f, 0.75f), 0.5f, 1e-6f);
    EXPECT_EQ(ProcFourierFilter::tukey(0.5f, 1.0f), 0.0f);
}

} // namespace
} // namespace zv::test
