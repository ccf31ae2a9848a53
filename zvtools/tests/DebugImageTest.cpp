/*
 * Saves tiny images with saveImageForDebug into temporary folders, then checks the file names that
 * appear and the grey values Qt reads back from the PNG files. Bytes, planes and floats are each
 * covered, the floats with their scaling to 0..255. File names carry a number taken from the
 * content of the folder, so each test starts with a fresh one and the order of calls within a test
 * decides the names it expects.
 */
#include <zvtools/DebugImage.h>

#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/exception.hpp>

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

namespace {

// The function under test takes boost paths and the test helpers give std paths; the two types
// meet only through a string.
boost::filesystem::path toBoost(const std::filesystem::path& path)
{
    return boost::filesystem::path(path.string());
}

// A set, because a directory is listed in no particular order. Names of sub-folders are included.
std::set<std::string> fileNames(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The grey values of a PNG, row by row.
std::vector<int> greyValues(const std::filesystem::path& file, int expectedWidth, int expectedHeight)
{
    QImage image(QString::fromStdString(file.string()));
    // Failures here do not stop the function. An image that could not be loaded has size 0 x 0, so
    // the loops below do not run and the caller gets an empty vector to compare.
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), expectedWidth);
    EXPECT_EQ(image.height(), expectedHeight);
    EXPECT_TRUE(image.isGrayscale());
    std::vector<int> values;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            values.push_back(qGray(image.pixel(x, y)));
    return values;
}

} // namespace

TEST(DebugImageTest, DumpsAreNumberedByTheFilesAlreadyThere)
{
    zv::test::TemporaryDir dir;
    const auto folder = toBoost(dir.path());
    const unsigned char pixels[] = {1, 2, 3, 4, 5, 6};

    zv::saveImageForDebug(pixels, 3, 2, folder, "a", "");
    zv::saveImageForDebug(pixels, 3, 2, folder, "a", "");
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"0_a.png", "1_a.png"}));

    // A sub-folder does not count; the text file does.
    std::filesystem::create_directory(dir / "sub");
    dir.writeFile("notes", "x");
    // The folder holds 0_a.png, 1_a.png and notes, which makes this dump number 3. Its text is not
    // empty, so a .txt file is written beside the image.
    zv::saveImageForDebug(pixels, 3, 2, folder, "x", "line 1\nline 2");
    // The two files of the previous dump raise the count from 3 to 5, so number 4 is skipped.
    zv::saveImageForDebug(pixels, 3, 2, folder, "y", "");
    EXPECT_EQ(fileNames(dir.path()),
              (std::set<std::string>{"0_a.png", "1_a.png", "notes", "sub", "3_x.png", "3_x.txt", "5_y.png"}));
    EXPECT_EQ(zv::test::readFile(dir / "3_x.txt"), "line 1\nline 2");
    EXPECT_EQ(greyValues(dir / "5_y.png", 3, 2), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST(DebugImageTest, PlaneIsWrittenRowByRow)
{
    zv::test::TemporaryDir dir;
    // Rows come first and columns second: the file is expected to be 5 wide and 2 high. Swapped
    // dimensions would fail the size check in greyValues.
    zv::PlaneData<unsigned char> plane(2, 5);
    for (int i = 0; i < 10; ++i)
        plane.data()[i] = static_cast<unsigned char>(25 * i);
    zv::saveImageForDebug(plane, toBoost(dir.path()), "plane", "");
    EXPECT_EQ(greyValues(dir / "0_plane.png", 5, 2), (std::vector<int>{0, 25, 50, 75, 100, 125, 150, 175, 200, 225}));
}

// The minimum maps to 0, the maximum to 255, and fractions are cut off: with 2 to 4 as the range,
// 3 gives 127.5 and so 127, and 2.5 gives 63.75 and so 63. When all values are equal there is no
// range to divide by, and the result is black.
TEST(DebugImageTest, FloatValuesAreStretchedFromMinimumToMaximum)
{
    struct Case
    {
        const char* what;
        std::vector<float> values;
        bool logarithmic;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"linear", {2.0f, 3.0f, 4.0f, 2.5f}, false, {0, 127, 255, 63}},
        {"constant", {7.0f, 7.0f, 7.0f, 7.0f}, false, {0, 0, 0, 0}},
        // ln(1e-6) .. ln(1): zero and negatives sit at the floor, e^-6.9 halfway
        {"logarithmic", {0.0f, -3.0f, 1.0f, std::exp(std::log(1e-6f) / 2)}, true, {0, 0, 255, 127}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zv::test::TemporaryDir dir;
        zv::saveImageForDebug(c.values.data(), 2, 2, c.logarithmic, toBoost(dir.path()), "f", "");
        EXPECT_EQ(greyValues(dir / "0_f.png", 2, 2), c.expected);
    }
}

// The folder has to exist beforehand; it is not created on demand, and neither image nor text is
// left behind.
TEST(DebugImageTest, MissingFolderThrowsAndWritesNothing)
{
    zv::test::TemporaryDir dir;
    const unsigned char pixel = 0;
    EXPECT_THROW(zv::saveImageForDebug(&pixel, 1, 1, toBoost(dir / "missing"), "a", "text"),
                 boost::filesystem::filesystem_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(DebugImageTest, EmptyImageReadsNoPixels)
{
    zv::test::TemporaryDir dir;
    // With a width or height of zero the null pointer must not be read. No PNG appears, but a text
    // that is not empty is still saved, which is why only the .txt file of this first call is
    // found.
    zv::saveImageForDebug(static_cast<const float*>(nullptr), 0, 4, false, toBoost(dir.path()), "empty", "note");
    zv::saveImageForDebug(static_cast<const unsigned char*>(nullptr), 4, 0, toBoost(dir.path()), "empty", "");
    EXPECT_EQ(fileNames(dir.path()), (std::set<std::string>{"0_empty.txt"}));
}
