/*
 * Writes small TIFF files with libtiff into a temporary folder and reads them back through
 * file_loader, so the loaders are checked against input that their own code did not produce. Sizes
 * come back with the slowest-varying dimension first, as pages, rows, columns. The failure tests
 * count the open descriptors of the process before and after a call, which shows whether a
 * throwing loader still closed its file.
 */
#include "data_ops/FileLoader.h"

#include <framestore/serialization/tiffutils.h>
#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include <dirent.h>

#include <array>
#include <string>
#include <vector>

namespace zv::data_ops {
namespace {

/// A TIFF file of the given pages written with libtiff directly.
template <typename T>
void writePages(const boost::filesystem::path& path, const std::vector<std::vector<T>>& pages, int rows, int columns)
{
    // An ASSERT macro returns from the enclosing function without a value, so this helper has to
    // be void.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const auto& page : pages)
        tiffutils::put<T, 2>()(tif, page.data(), {rows, columns}, tiffutils::Compression::None, false);
    TIFFClose(tif);
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. That
// surplus is the same on each call, so only the difference between two counts means anything. It
// relies on /proc and therefore on Linux.
int openDescriptors()
{
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (readdir(folder))
        ++count;
    closedir(folder);
    return count;
}

class FileLoaderTest : public ::testing::Test
{
protected:
    boost::filesystem::path file(const std::string& name) const
    {
        return boost::filesystem::path(m_folder.path().string()) / name;
    }

    // GoogleTest builds a new fixture for each test, so two tests can both write mask.tif without
    // meeting.
    zv::test::TemporaryDir m_folder;
};

TEST_F(FileLoaderTest, AMaskKeepsItsRowsAndColumns)
{
    // 3 wide, 2 high: the second row starts with 3.
    writePages<unsigned short>(file("mask.tif"), {{0, 1, 2, 3, 4, 5}}, 2, 3);
    const auto mask = file_loader::loadMask(file("mask.tif"));
    EXPECT_EQ(mask.shape()[0], 2u);
    EXPECT_EQ(mask.shape()[1], 3u);
    EXPECT_EQ(mask.data()[3], 3);
    EXPECT_EQ(mask.data()[5], 5);
}

TEST_F(FileLoaderTest, FloatImagesAndStacksComePageAfterPage)
{
    // The value is page * 100 + i, so a number names its origin: stack[16] is page 1, pixel 0,
    // hence 100, and stack[47] is page 2, pixel 15, hence 215.
    std::vector<std::vector<float>> pages(3, std::vector<float>(16));
    for (int page = 0; page < 3; ++page)
        for (int i = 0; i < 16; ++i)
            pages[page][i] = static_cast<float>(page * 100 + i);
    writePages(file("stack.tif"), pages, 4, 4);
    const auto [stack, size] = file_loader::loadTiffStack(file("stack.tif"));
    EXPECT_EQ(size, (std::array<int, 3>{3, 4, 4}));
    EXPECT_EQ(stack[0], 0.0f);
    EXPECT_EQ(stack[16], 100.0f);
    EXPECT_EQ(stack[47], 215.0f);

    // The same three-page file read as a single image gives its first page; pixel 5 of the second
    // page would be 105.
    const auto [image, imageSize] = file_loader::loadTiff(file("stack.tif"));
    EXPECT_EQ(imageSize, (std::array<int, 2>{4, 4}));
    EXPECT_EQ(image[5], 5.0f);

    writePages<unsigned char>(file("fluo.tif"), {{1, 2}, {3, 4}}, 1, 2);
    const auto [fluo, fluoSize] = file_loader::loadFluoTiffStack(file("fluo.tif"));
    EXPECT_EQ(fluoSize, (std::array<int, 3>{2, 1, 2}));
    EXPECT_EQ(fluo[3], 4);
}

TEST_F(FileLoaderTest, AWrongSampleFormatFailsAndLeavesNoDescriptorOpen)
{
    // The pages hold 16-bit integers while loadTiff delivers floats, so it must refuse them rather
    // than reinterpret the bytes.
    writePages<unsigned short>(file("mask.tif"), {{0, 1, 2, 3}}, 2, 2);
    const int before = openDescriptors();
    EXPECT_THROW(file_loader::loadTiff(file("mask.tif")), RuntimeError);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(FileLoaderTest, MissingFilesGiveTheirTextsWithThePathQuoted)
{
    const std::string folder = m_folder.path().string();
    const boost::filesystem::path missing = folder + "/say \"hi\" & go.tiff";
    // A Boost path written to a stream is put in quotes, with & as the escape character: each
    // inner quote becomes &" and each & becomes &&.
    const std::string quoted = "\"" + folder + "/say &\"hi&\" && go.tiff\"";
    zv::test::expectLoggedThrow<RuntimeError>([&] { file_loader::loadMask(missing); },
                                              "File does not exist: " + quoted);
    for (const auto& load : std::vector<std::function<void()>>{[&] { file_loader::loadTiff(missing); },
                                                               [&] { file_loader::loadTiffStack(missing); },
                                                               [&] { file_loader::loadFluoTiffStack(missing); }})
        zv::test::expectLoggedThrow<RuntimeError>(load, "File " + quoted + " does not exist");
}

TEST_F(FileLoaderTest, AFolderPassesTheExistenceCheckAndFailsInTheTiffLibrary)
{
    const int before = openDescriptors();
    try {
        file_loader::loadTiff(boost::filesystem::path(m_folder.path().string()));
        ADD_FAILURE() << "no exception";
    } catch (const RuntimeError& error) {
        // The text is checked only for what it must not say, since the rest depends on the TIFF
        // library.
        EXPECT_EQ(std::string(error.what()).find("does not exist"), std::string::npos) << error.what();
    }
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace zv::data_ops
