// What the TIFF frame readers allocate is bounded by the file: the size a file claims is
// checked before any allocation (wrapped products, strips that cannot hold the page, pages
// sharing strips, the frame size limit), while the largest frames real files hold still read.

#include <testsupport/Expect.h>
#include "TiffCrafting.h"
#include "TiffReading.h"

#include <framestore/serialization/SerializeTiff.h>
#include <framestore/serialization/SerializerNBitsTiff.h>
#include <framestore/serialization/tiffutils.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::framedata {
namespace {

using test::CraftedPage;
using test::craftTiff;

const std::string TOO_LARGE = "Image size in TIFF file exceeds the frame size limit.";
const std::string NO_DATA = "Image size in TIFF file is larger than its data.";

template <typename T, std::size_t N>
std::function<void()> typedRead(const QByteArray& bytes)
{
    return [bytes] { delete[] std::get<0>(SerializeTiff<T, N>().unserialize(bytes)); };
}

template <typename T, std::size_t N, int bits>
std::function<void()> nbitsRead(const QByteArray& bytes)
{
    return [bytes] { delete[] std::get<0>(SerializeNBitsTiff<T, N, bits, 0>().unserialize(bytes)); };
}

std::vector<CraftedPage> pagesOf(const CraftedPage& page, int count)
{
    return std::vector<CraftedPage>(static_cast<std::size_t>(count), page);
}

CraftedPage floatPage(std::uint32_t width, std::uint32_t height, std::uint32_t stripBytes)
{
    return {width, height, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, test::PAYLOAD_OFFSET, stripBytes};
}

TEST(TiffSizeCheck, ClaimsTheFileCannotHoldAreRefusedBeforeAllocating)
{
    const CraftedPage huge{1u << 30, 1u << 30, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, test::PAYLOAD_OFFSET, 16};
    // 32768 x 32768 bytes (1 GiB) per page from one strip of 1.1 MB under a codec this software
    // never writes (bound 4096:1): each page could be real, five together exceed the limit.
    const QByteArray shared(1100000, '\0');
    const CraftedPage gib{32768, 32768, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZMA, test::PAYLOAD_OFFSET, 1100000};
    const struct
    {
        std::string name;
        std::function<void()> read;
        std::string message;
    } cases[] = {
        // 16 pages of 2^30 x 2^30 once wrapped the element count to 0.
        {"wrapped product of a stack", typedRead<unsigned char, 3>(craftTiff(pagesOf(huge, 16), QByteArray(16, 'x'))),
         TOO_LARGE},
        {"one page above the limit",
         typedRead<unsigned char, 2>(
             craftTiff({{65536, 65537, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 8, 16}}, QByteArray(16, 'x'))),
         TOO_LARGE},
        {"five shared pages above the limit", typedRead<unsigned char, 3>(craftTiff(pagesOf(gib, 5), shared)),
         TOO_LARGE},
        // A 4.9 GB float page is above the limit; 1.6 GB from 16 bytes is no frame either.
        {"float page above the limit",
         typedRead<float, 2>(craftTiff({floatPage(35000, 35000, 16)}, QByteArray(16, 'x'))), TOO_LARGE},
        {"float page from 16 bytes", typedRead<float, 2>(craftTiff({floatPage(20000, 20000, 16)}, QByteArray(16, 'x'))),
         NO_DATA},
        {"strip longer than the file",
         typedRead<float, 2>(craftTiff({floatPage(100, 100, 40000)}, QByteArray(1000, 'x'))), NO_DATA},
        {"strip beyond the file",
         typedRead<float, 2>(
             craftTiff({{3, 2, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, 1u << 30, 24}}, QByteArray(24, 'x'))),
         NO_DATA},
        {"pages sharing one strip",
         typedRead<float, 3>(craftTiff(pagesOf(floatPage(32, 32, 4096), 2), QByteArray(4096, 'x'))), NO_DATA},
        {"deflate beyond its ratio",
         typedRead<unsigned char, 2>(craftTiff(
             {{40000, 40000, 8, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, 8, 1000}}, QByteArray(1000, 'x'))),
         NO_DATA},
        {"8-bit codes from a short strip",
         nbitsRead<float, 2, 8>(
             craftTiff({{60000, 60000, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 8, 300, true}}, QByteArray(300, 'x'))),
         NO_DATA},
        {"16-bit stack from a short strip",
         nbitsRead<float, 3, 16>(craftTiff(
             pagesOf({30000, 30000, 16, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 8, 700, true}, 2), QByteArray(700, 'x'))),
         NO_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::expectLoggedThrow<RuntimeError>(c.read, c.message);
    }
}

TEST(TiffSizeCheck, FramesTheirStripsHoldExactlyAreRead)
{
    QByteArray payload;
    for (int i = 0; i < 6; ++i) {
        const float value = static_cast<float>(i) + 0.5f;
        payload.append(reinterpret_cast<const char*>(&value), sizeof(value));
    }
    const auto [single, size] = SerializeTiff<float, 2>().unserialize(craftTiff({floatPage(3, 2, 24)}, payload));
    const std::unique_ptr<float[]> owned(single);
    EXPECT_EQ(size, (std::array<int, 2>{2, 3}));
    // Rows are stored last row first.
    EXPECT_EQ(owned[0], 3.5f);
    EXPECT_EQ(owned[5], 2.5f);

    // Two pages, each with its own strip: together exactly the file's payload.
    CraftedPage second = floatPage(3, 1, 12);
    second.stripOffset += 12;
    const auto [stack, stackSize] =
        SerializeTiff<float, 3>().unserialize(craftTiff({floatPage(3, 1, 12), second}, payload));
    delete[] stack;
    EXPECT_EQ(stackSize, (std::array<int, 3>{2, 1, 3}));
}

TEST(TiffSizeCheck, WrittenFramesStillReadAtTheirLargestRatio)
{
    // A constant frame deflates near the format's best ratio: it must not pass for hostile.
    const test::TemporaryDir dir;
    const std::string path = (dir / "constant.tif").string();
    const int side = 2048;
    {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 9);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, side);
        const std::vector<unsigned char> row(side, 7);
        for (int i = 0; i < side; ++i)
            ASSERT_EQ(TIFFWriteScanline(tif, const_cast<unsigned char*>(row.data()), static_cast<std::uint32_t>(i), 0),
                      1);
        TIFFClose(tif);
    }
    const QByteArray bytes = test::readBytes(path);
    ASSERT_LT(bytes.size(), side * side / 500) << "not compressed near the best ratio";
    const auto [data, size] = SerializeTiff<unsigned char, 2>().unserialize(bytes);
    const std::unique_ptr<unsigned char[]> owned(data);
    EXPECT_EQ(size, (std::array<int, 2>{side, side}));
    EXPECT_EQ(owned[0], 7);
    EXPECT_EQ(owned[side * side - 1], 7);

    // Our own writers' largest frames: uncompressed, every byte of the file is a strip byte.
    const std::vector<float> plane(512 * 512, 1.25f);
    const QByteArray written = SerializeTiff<float, 2>().serialize(plane.data(), {512, 512});
    EXPECT_NO_THROW(delete[] std::get<0>(SerializeTiff<float, 2>().unserialize(written)));
}

} // namespace
} // namespace zv::framedata
