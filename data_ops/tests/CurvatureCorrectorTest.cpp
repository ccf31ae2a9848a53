/*
 * Tests correctCurvatureIfNeeded(), which subtracts a reference image from a plane when the
 * plate's well radius has one. The fixture writes small constant references into a temporary
 * folder and registers it as the resources path before a test body runs, because the first
 * correction loads the table for the whole process. The bodies therefore run through inChild(),
 * and the test of the missing reference uses a child process with an empty folder. Constant
 * references keep the arithmetic plain: a corrected pixel is the original minus 0.5.
 */
#include "data_ops/CurvatureCorrector.h"
#include "data_ops/testing/SegBuilder.h"

#include <definitions/sarnik/zv_paths.h>
#include <framestore/serialization/tiffutils.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace zv::data_ops {
namespace {

using testing::locationAt;
using testing::riPlane;

// The planes have 4 x 6 = 24 pixels, so the last index is 23, which the ramp test below uses for
// its maximum. The size also appears in the expected text of the size mismatch.
constexpr int ROWS = 4;
constexpr int COLUMNS = 6;

// The radius is given in metres: 0.0033 stands for the 3.3 mm reference.
WellPlate plateWithRadius(double metres)
{
    WellPlate plate;
    plate.wellRadius().setValue(Distance(metres));
    return plate;
}

void writeReference(const boost::filesystem::path& path, float value, int rows, int columns)
{
    const std::vector<float> pixels(static_cast<std::size_t>(rows) * columns, value);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    tiffutils::put<float, 2>()(tif, pixels.data(), {rows, columns}, tiffutils::Compression::None, false);
    // Closing writes out what libtiff still buffers, including the page's directory; the file
    // cannot be read as a TIFF before that.
    TIFFClose(tif);
}

/// Synthetic references in a resources folder of the test: 0.5 everywhere for 3.3 mm, 0.25 for
/// 3.6 mm, the latter smaller than the planes so that its use fails with the size text. The
/// table is loaded once per process, so every test runs in a fresh process of its own.
class CurvatureCorrectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const boost::filesystem::path folder(m_resources.path().string());
        writeReference(folder / "ref_image_3_3mm.tiff", 0.5f, ROWS, COLUMNS);
        writeReference(folder / "ref_image_3_6mm.tiff", 0.25f, ROWS - 1, COLUMNS);
        // Held as a member, so the path object lives at least as long as the test body that relies
        // on it.
        m_override = std::make_shared<boost::filesystem::path>(folder);
        tests::pushTestingResourcesPath(m_override);
    }

    // The body is skipped where inFreshProcess() returns false, so expectations about the
    // corrector belong inside it.
    static void inChild(const std::function<void()>& body)
    {
        // A fresh process (fork and exec): a forked child of a test program whose earlier tests
        // started OpenMP's workers hangs in its first parallel loop.
        if (zv::test::inFreshProcess())
            body();
    }

    zv::test::TemporaryDir m_resources;
    std::shared_ptr<boost::filesystem::path> m_override;
};

TEST_F(CurvatureCorrectorTest, OnlyARadiusOfAReferenceIsCorrected)
{
    inChild([] {
        const auto plane = riPlane(ROWS, COLUMNS, locationAt(1, 1, 1), 0);
        struct Case
        {
            double radius;
            bool corrected;
        };
        // A radius just 0.01 mm off, 3.31 mm, already counts as having no reference, as does 2.5
        // mm. This overload reports "not corrected" by an empty pointer rather than by a copy of
        // the pixels.
        for (const Case& c : {Case{0.0033, true}, Case{0.00331, false}, Case{0.0025, false}}) {
            SCOPED_TRACE(c.radius);
            const auto result = correctCurvatureIfNeeded(plane.data(), plane.dims(), plateWithRadius(c.radius));
            EXPECT_EQ(static_cast<bool>(result), c.corrected);
            if (result) {
                EXPECT_FLOAT_EQ(result[7], plane.data()[7] - 0.5f);
            }
        }
        // 3.6 mm reached through millimetres: 3.6 * 0.001 != 0.0036 as doubles; the reference of
        // 3.6 mm is used (and is too small here).
        EXPECT_THROW(correctCurvatureIfNeeded(plane, plateWithRadius(3.6 * 0.001)), RuntimeError);
    });
}

TEST_F(CurvatureCorrectorTest, AReferenceOfAnotherSizeIsRefused)
{
    inChild([] {
        const auto plane = riPlane(ROWS, COLUMNS, locationAt(1, 1, 1), 0);
        // The text gives the reference's size first: its 3 rows against the plane's 4, then 6
        // columns against 6.
        zv::test::expectLoggedThrow<RuntimeError>([&] { correctCurvatureIfNeeded(plane, plateWithRadius(0.0036)); },
                                                  "Images doesn t have the same size:3 vs 4 and: 6 vs 6");
    });
}

TEST_F(CurvatureCorrectorTest, ACorrectedPlaneCarriesItsRangeAnUncorrectedOneKeepsItsOwn)
{
    inChild([] {
        // All pixels 2.0: corrected to 1.5 everywhere.
        const auto flat = riPlane(ROWS, COLUMNS, locationAt(1, 1, 1), 0, 2.0f, 0.0f, 1.3, 1.4);
        const auto corrected = correctCurvatureIfNeeded(flat, plateWithRadius(0.0033));
        // The annotated range 1.3 to 1.4 must give way to the range of the corrected pixels, here
        // the single value 2.0 - 0.5.
        EXPECT_DOUBLE_EQ(double(corrected.annotations().minRIValue().value()), 1.5);
        EXPECT_DOUBLE_EQ(double(corrected.annotations().maxRIValue().value()), 1.5);
        EXPECT_EQ(corrected.dims(), flat.dims());
        EXPECT_FLOAT_EQ(corrected.data()[0], 1.5f);
        // The input plane keeps its pixels: the correction works on a buffer of its own.
        EXPECT_FLOAT_EQ(flat.data()[0], 2.0f);

        // The ramp runs from 1.0 to 1.0 + 0.25 * 23 = 6.75, so after subtracting 0.5 the range is
        // 0.5 to 6.25. A flat plane could not show a swapped minimum and maximum.
        const auto ramp = riPlane(ROWS, COLUMNS, locationAt(1, 1, 1), 0, 1.0f, 0.25f, 1.3, 1.4);
        const auto rampCorrected = correctCurvatureIfNeeded(ramp, plateWithRadius(0.0033));
        EXPECT_DOUBLE_EQ(double(rampCorrected.annotations().minRIValue().value()), 0.5);
        EXPECT_DOUBLE_EQ(double(rampCorrected.annotations().maxRIValue().value()), 0.5 + 0.25 * 23);

        // No reference for 5 mm: the annotated range stays 1.3 to 1.4 although the pixels are 2.0,
        // which shows that it is not recomputed.
        const auto kept = correctCurvatureIfNeeded(flat, plateWithRadius(0.005));
        EXPECT_DOUBLE_EQ(double(kept.annotations().minRIValue().value()), 1.3);
        EXPECT_DOUBLE_EQ(double(kept.annotations().maxRIValue().value()), 1.4);
        EXPECT_FLOAT_EQ(kept.data()[0], 2.0f);
    });
}

TEST_F(CurvatureCorrectorTest, ConcurrentFirstCallsLoadTheTableOnce)
{
    inChild([this] {
        const auto plane = riPlane(ROWS, COLUMNS, locationAt(1, 1, 1), 0);
        std::atomic<int> corrected{0};
        std::vector<std::thread> threads;
        // The fresh process has not loaded the table yet, so these eight calls compete for the
        // first load. The threads only count their successes; the expectation is checked after the
        // join.
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                if (correctCurvatureIfNeeded(plane.data(), plane.dims(), plateWithRadius(0.0033)))
                    ++corrected;
            });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(corrected, 8);
        // Loaded once and kept: the files are no longer needed.
        boost::filesystem::remove(boost::filesystem::path(m_resources.path().string()) / "ref_image_3_3mm.tiff");
        boost::filesystem::remove(boost::filesystem::path(m_resources.path().string()) / "ref_image_3_6mm.tiff");
        // With both files gone, a second load would fail, so a correction here must come from the
        // table in memory.
        EXPECT_TRUE(correctCurvatureIfNeeded(plane.data(), plane.dims(), plateWithRadius(0.0033)));
    });
}

// Stands outside the fixture, which would write the references that have to be missing here. The
// child's exit code tells which step failed: 2 for a correction at 2.5 mm, 3 for a missing
// exception, 4 for another error text.
TEST(CurvatureCorrectorMissing, AMissingReferenceFailsOnlyThePlatesThatNeedIt)
{
    const zv::test::TemporaryDir empty;
    const auto folder = std::make_shared<boost::filesystem::path>(empty.path().string());
    tests::pushTestingResourcesPath(folder);
    const auto outcome = zv::test::runInChildProcess([&] {
        const auto plane = riPlane(ROWS, COLUMNS, locationAt(1, 1, 1), 0);
        if (correctCurvatureIfNeeded(plane.data(), plane.dims(), plateWithRadius(0.0025)))
            return 2;
        const std::string expected = "File \"" + (empty.path() / "ref_image_3_3mm.tiff").string() + "\" does not exist";
        // The second attempt must give the same message as the first, so a failed load neither
        // passes for a loaded table nor changes the error.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                correctCurvatureIfNeeded(plane.data(), plane.dims(), plateWithRadius(0.0033));
                return 3;
            } catch (const RuntimeError& error) {
                if (error.what() != expected)
                    return 4;
            }
        }
        return 0;
    });
    EXPECT_TRUE(outcome.exited && outcome.exitCode == 0) << outcome.output;
}

} // namespace
} // namespace zv::data_ops
